// The alert rules of docs/prometheus/ventolo.rules.yml, and the README's own rule, held
// to what they promise: promtool checks them, then runs them on the series ventolo
// writes for fixture trees (every state a fan can be in, a fan that died silently, a
// survey that hung), expecting exactly the alerts named in a table here; then a real
// Prometheus server scrapes a real node_exporter that serves ventolo's file and its own
// hwmon collector for the same tree, evaluates the rules and answers the join of the two.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/hwmon_fixtures.h"
#include "e2e/desktops.h"
#include "e2e/engine_tree.h"
#include "e2e/scrape.h"
#include "support/test_support.h"

namespace vt_e2e {
namespace {

using Clock = std::chrono::steady_clock;
using Labels = std::map<std::string, std::string>;

const std::string kRules = std::string(VT_SOURCE_DIR) + "/docs/prometheus/ventolo.rules.yml";

std::string promtool_missing() {
  return find_program("promtool").empty() ? "promtool is not installed (scripts/setup --tests installs it)" : "";
}

// The README's rule for a slow CPU fan that leaves out one its device stopped: the one
// line of its promql block.
std::string readme_rule() {
  const std::string readme = vt_test::read_file(std::string(VT_SOURCE_DIR) + "/README.md");
  const std::string fence = "```promql\n";
  const size_t start = readme.find(fence);
  if (start == std::string::npos) return "";
  const size_t end = readme.find("\n```", start + fence.size());
  return readme.substr(start + fence.size(), end - start - fence.size());
}

// ---- The fixture machines ------------------------------------------------------------

// A board with a fan in each state the rules tell apart; a machine whose CPU fan died
// without a word from its chip; one whose only chip hangs in a read.
void write_desk(const vt_test::TempDir& root) {
  write_chip(root,
             {"platform/nct6775.656",
              {{"name", "nct6798\n"},
               {"fan1_input", "1100\n"}, {"fan1_label", "CPU fan\n"}, {"fan1_min", "300\n"}, {"pwm1", "115\n"},
               {"pwm1_enable", "5\n"},
               // Set by hand to 78 %, not turning; below its minimum too, which the
               // stalled alert says alone.
               {"fan2_input", "0\n"}, {"fan2_min", "300\n"}, {"pwm2", "200\n"}, {"pwm2_enable", "1\n"},
               // A header with nothing on it.
               {"fan3_input", "0\n"}, {"pwm3", "102\n"}, {"pwm3_enable", "5\n"},
               // A CPU fan its curve stops while cool: no alert, the README's rule included.
               {"fan4_input", "0\n"}, {"fan4_label", "CPU fan\n"}, {"fan4_min", "300\n"}, {"pwm4", "0\n"},
               {"pwm4_enable", "5\n"},
               {"fan5_input", "250\n"}, {"fan5_min", "300\n"},
               {"fan6_input", "900\n"}, {"fan6_fault", "1\n"},
               {"fan7_input", "n/a\n"}}},
             0);
}

void write_dead(const vt_test::TempDir& root) {
  write_chip(root, {"platform/it87.2624", {{"name", "it8688\n"}, {"fan1_input", "0\n"}, {"fan1_label", "CPU fan\n"},
                                           {"fan2_input", "1300\n"}}},
             0);
}

void write_hung(const vt_test::TempDir& root) {
  write_chip(root, {"platform/pmbus.1", {{"name", "pmbus\n"}, {"fan1_input", "1000\n"}}}, 0);
}

struct Machine {
  const char* instance;
  std::function<void(const vt_test::TempDir&)> write;
  bool hangs;       // its fan's read never returns (needs the FUSE fixture)
  bool file_fresh;  // node_exporter reports its file as rewritten every minute
};

const Machine kMachines[] = {
    {"desk:9100", write_desk, false, true},
    {"dead:9100", write_dead, false, false},
    {"hung:9100", write_hung, true, true},
};

// What `ventolo --logic metrics` writes for `machine`.
std::string metrics_of(const Machine& machine, std::string& why) {
  vt_test::TempDir root;
  machine.write(root);
  std::vector<std::string> argv = {vt_test::ventolo_binary(), "--logic", "metrics", "--sysfs", root.path(), "-t", "1"};
  if (machine.hangs) {
    if (std::string missing = vt_test::fuse_fixture_unavailable(); !missing.empty()) {
      why = missing;
      return "";
    }
    argv = vt_test::under_fuse_mounts(
        {vt_test::fuse_slow_read(30, "1000\n", root.file("devices/platform/pmbus.1/hwmon/hwmon0/fan1_input"))}, argv);
  }
  const vt_test::ProcessResult r = vt_test::run_process(argv);
  EXPECT_EQ(r.status, 0) << machine.instance << ": " << r.err;
  return r.out;
}

// ---- promtool's test file ---------------------------------------------------------------

std::string yaml_quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string yaml_map(const Labels& labels) {
  std::string out = "{";
  for (const auto& [name, value] : labels) {
    if (out.size() > 1) out += ", ";
    out += yaml_quoted(name) + ": " + yaml_quoted(value);
  }
  return out + "}";
}

// `sample` as a series of promtool's input: its labels with the scrape's instance and job.
std::string series_selector(const Sample& sample) {
  std::string text = sample.name + "{";
  bool first = true;
  for (const auto& [name, value] : sample.labels) {
    if (!first) text += ",";
    first = false;
    text += name + "=\"";
    for (const char c : value) {
      if (c == '"' || c == '\\') text += '\\';
      if (c == '\n') {
        text += "\\n";
        continue;
      }
      text += c;
    }
    text += "\"";
  }
  return text + "}";
}

std::string single_quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// Every sample of an exposition, with the labels a scrape of `instance` adds.
std::vector<Sample> scraped(const std::string& exposition, const std::string& instance) {
  std::vector<Sample> samples;
  std::istringstream lines(exposition);
  for (std::string line; std::getline(lines, line);) {
    Sample sample;
    if (line.starts_with('#') || !parse_sample(line, sample)) continue;
    sample.labels["instance"] = instance;
    sample.labels["job"] = "node";
    samples.push_back(sample);
  }
  return samples;
}

struct Expected {
  const char* alert;
  const char* instance;
  const char* id;      // the fan's, "" for an alert of the machine
  const char* series;  // whose labels the alert carries: "state", "rpm", "mtime", "survey", "none"
};

// The alerts the rules must raise at ten minutes, and none besides.
const Expected kExpected[] = {
    {"VentoloFanStalled", "desk:9100", "nct6798:fan2", "state"},
    {"VentoloFanFault", "desk:9100", "nct6798:fan6", "state"},
    {"VentoloFanUnreadable", "desk:9100", "nct6798:fan7", "state"},
    {"VentoloFanUnreadable", "hung:9100", "pmbus:fan1", "state"},
    {"VentoloFanBelowMinimum", "desk:9100", "nct6798:fan5", "rpm"},
    {"VentoloSurveyIncomplete", "hung:9100", "", "survey"},
    {"VentoloMetricsStale", "dead:9100", "", "mtime"},
    {"ReadmeCpuFanSlow", "dead:9100", "it8688:fan1", "rpm"},
};

const char* const kAlerts[] = {"VentoloFanStalled",       "VentoloFanFault",     "VentoloFanUnreadable",
                               "VentoloFanBelowMinimum",  "VentoloSurveyIncomplete", "VentoloMetricsStale",
                               "VentoloMetricsAbsent",    "ReadmeCpuFanSlow"};

std::string severity_of(const std::string& alert) {
  if (alert == "ReadmeCpuFanSlow") return "";
  return alert == "VentoloFanStalled" || alert == "VentoloFanFault" ? "critical" : "warning";
}

// The summary each rule's annotation gives, for the alert's labels and value.
std::string summary_of(const std::string& alert, const Labels& labels, const std::string& value) {
  const std::string id = labels.count("id") ? labels.at("id") : "";
  const std::string instance = labels.count("instance") ? labels.at("instance") : "";
  if (alert == "VentoloFanStalled") return "Fan " + id + " on " + instance + " does not turn";
  if (alert == "VentoloFanFault") return "The driver of fan " + id + " on " + instance + " says it failed";
  if (alert == "VentoloFanUnreadable") return "Fan " + id + " on " + instance + " cannot be read (" + labels.at("state") + ")";
  if (alert == "VentoloFanBelowMinimum")
    return "Fan " + id + " on " + instance + " turns at " + value + " RPM, below its driver's minimum";
  if (alert == "VentoloSurveyIncomplete") return "A fan survey on " + instance + " did not finish within its deadline";
  if (alert == "VentoloMetricsStale") return "ventolo's metrics on " + instance + " were last written " + value + " ago";
  if (alert == "VentoloMetricsAbsent") return "No ventolo metrics reach Prometheus";
  return "";
}

std::string exp_alert(const std::string& alert, Labels labels, const std::string& value) {
  labels.erase("__name__");
  // A label with an empty value is no label to Prometheus.
  std::erase_if(labels, [](const auto& label) { return label.second.empty(); });
  if (const std::string severity = severity_of(alert); !severity.empty()) labels["severity"] = severity;
  std::string text = "          - exp_labels: " + yaml_map(labels) + "\n";
  if (const std::string summary = summary_of(alert, labels, value); !summary.empty())
    text += "            exp_annotations: " + yaml_map({{"summary", summary}}) + "\n";
  return text;
}

const char kTextfile[] = "/var/lib/prometheus/node-exporter/ventolo.prom";

TEST(PrometheusRulesTest, PromtoolChecksThem) {
  if (const std::string why = promtool_missing(); !why.empty()) GTEST_SKIP() << why;
  const vt_test::ProcessResult r = vt_test::run_process({"promtool", "check", "rules", kRules});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("SUCCESS: 7 rules found"), std::string::npos) << r.out << r.err;
}

// Each alert on exactly the fans and machines of kExpected: a stalled, a failed, an
// unreadable and a timed-out fan, one below its minimum, a survey that hung, a file left
// unwritten, and the README's rule on a CPU fan that died; none on an idle header, on
// fans their device stopped (one of them labelled "CPU fan" and below its minimum), nor
// absent() while metrics arrive; absent() once none do.
TEST(PrometheusRulesTest, AlertOnTheFixtureMachinesSeries) {
  if (const std::string why = promtool_missing(); !why.empty()) GTEST_SKIP() << why;
  const std::string rule = readme_rule();
  ASSERT_NE(rule.find("ventolo_fan_rpm{label=\"CPU fan\"} < 300"), std::string::npos) << "README's rule: " << rule;

  std::map<std::string, std::vector<Sample>> machines;
  std::string skipped;
  for (const Machine& machine : kMachines) {
    std::string why;
    const std::string text = metrics_of(machine, why);
    if (!why.empty()) {
      skipped = std::string(machine.instance) + ": " + why;
      continue;
    }
    machines[machine.instance] = scraped(text, machine.instance);
    Sample mtime{"node_textfile_mtime_seconds", {{"file", kTextfile}, {"instance", machine.instance}, {"job", "node"}},
                 machine.file_fresh ? "fresh" : "stale"};
    machines[machine.instance].push_back(mtime);
  }
  if (!skipped.empty()) std::cout << "without the machine " << skipped << "\n";

  vt_test::TempDir dir;
  dir.write("readme.rules.yml", "groups:\n  - name: readme\n    rules:\n      - alert: ReadmeCpuFanSlow\n        expr: " +
                                    single_quoted(rule) + "\n");
  std::string test = "rule_files:\n  - " + yaml_quoted(kRules) + "\n  - " + yaml_quoted(dir.file("readme.rules.yml")) +
                     "\nevaluation_interval: 1m\ntests:\n  - interval: 1m\n    input_series:\n";
  for (const auto& [instance, samples] : machines) {
    for (const Sample& sample : samples) {
      // The file's time: rewritten every minute, or last written at the start.
      const std::string values = sample.value == "fresh" ? "0+60x15" : sample.value == "stale" ? "0x15" : sample.value + "x15";
      test += "      - series: " + single_quoted(series_selector(sample)) + "\n        values: " + single_quoted(values) + "\n";
    }
  }
  test += "    alert_rule_test:\n";
  for (const char* alert : kAlerts) {
    test += "      - eval_time: 10m\n        alertname: " + std::string(alert) + "\n        exp_alerts:\n";
    size_t expected = 0;
    for (const Expected& e : kExpected) {
      if (alert != std::string(e.alert) || machines.count(e.instance) == 0) continue;
      ++expected;
      const std::vector<Sample>& samples = machines.at(e.instance);
      const Sample* source = nullptr;
      for (const Sample& sample : samples) {
        const std::string series = e.series;
        const bool fan = sample.labels.count("id") && sample.labels.at("id") == e.id;
        if ((series == "state" && fan && sample.name == "ventolo_fan_state" && sample.value == "1") ||
            (series == "rpm" && fan && sample.name == "ventolo_fan_rpm") ||
            (series == "mtime" && sample.name == "node_textfile_mtime_seconds") ||
            (series == "survey" && sample.name == "ventolo_survey_success")) {
          source = &sample;
        }
      }
      ASSERT_NE(source, nullptr) << e.alert << " " << e.instance << " " << e.id;
      const std::string value = std::string(e.series) == "mtime" ? "10m 0s" : source->value;
      test += exp_alert(alert, source->labels, value);
    }
    if (expected == 0) test.replace(test.size() - 1, 1, " []\n");
  }
  // No ventolo series at all, as from a node whose collector cannot read the file.
  test += "  - interval: 1m\n    input_series:\n      - series: 'up{instance=\"desk:9100\",job=\"node\"}'\n"
          "        values: '1x15'\n    alert_rule_test:\n      - eval_time: 12m\n        alertname: VentoloMetricsAbsent\n"
          "        exp_alerts:\n" + exp_alert("VentoloMetricsAbsent", {}, "");
  dir.write("ventolo.test.yml", test);

  const vt_test::ProcessResult r = vt_test::run_process({"promtool", "test", "rules", dir.file("ventolo.test.yml")});
  EXPECT_EQ(r.status, 0) << r.out << r.err << "\nthe test file:\n" << test;
  EXPECT_NE(r.out.find("SUCCESS"), std::string::npos) << r.out << r.err;
  std::cout << r.out << r.err;
}


// ---- A real Prometheus server ------------------------------------------------------------

// `text` for a URL's query string.
std::string url_encoded(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += ch;
    } else {
      ((out += '%') += kHex[c >> 4]) += kHex[c & 0xF];
    }
  }
  return out;
}

// Prometheus on a free loopback port, scraping node_exporter on `target_port` every
// second and evaluating the shipped rules every second, its data in a folder of its own.
class PrometheusServer {
 public:
  explicit PrometheusServer(int target_port) {
    if (find_program("prometheus").empty()) {
      why_ = "prometheus is not installed (scripts/setup --tests installs it)";
      return;
    }
    dir_.write("prometheus.yml", "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\nrule_files:\n  - " +
                                     yaml_quoted(kRules) +
                                     "\nscrape_configs:\n  - job_name: node\n    static_configs:\n      - targets: ['127.0.0.1:" +
                                     std::to_string(target_port) + "']\n");
    const auto argv_for = [&](int port) {
      return std::vector<std::string>{"prometheus", "--config.file=" + dir_.file("prometheus.yml"),
                                      "--storage.tsdb.path=" + dir_.file("data"),
                                      "--web.listen-address=127.0.0.1:" + std::to_string(port)};
    };
    server_ = start_on_loopback(argv_for, "/-/ready", dir_.file("prometheus.log"), std::chrono::seconds(30), port_, why_);
  }
  bool ok() const { return why_.empty(); }
  const std::string& why() const { return why_; }

  // The body of GET `path`, or "" with the failure recorded.
  std::string get(const std::string& path) const {
    std::string why;
    const std::optional<std::string> body = http_get(port_, path, why);
    EXPECT_TRUE(body.has_value()) << path << ": " << why;
    return body.value_or("");
  }

  // The first answer of the query API to `query` that `done` accepts, waiting up to 60 s
  // for the scrapes and evaluations that make it; the last answer when none did.
  std::string query_until(const std::string& query, const std::function<bool(const std::string&)>& done) const {
    return get_until("/api/v1/query?query=" + url_encoded(query), done);
  }
  std::string get_until(const std::string& path, const std::function<bool(const std::string&)>& done) const {
    std::string body;
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < deadline) {
      std::string why;
      body = http_get(port_, path, why).value_or(why);
      if (done(body)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return body;
  }

 private:
  vt_test::TempDir dir_;
  std::unique_ptr<Background> server_;
  int port_ = -1;
  std::string why_;
};

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The engine tree with a stalled fan and an idle header added to its board.
void write_server_tree(const vt_test::TempDir& root) {
  write_engine_tree(root);
  const std::string board = engine_hwmon_dir(kEngineFans[0]);
  for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
           {"fan3_input", "0\n"}, {"pwm3", "200\n"}, {"pwm3_enable", "1\n"},
           {"fan4_input", "0\n"}, {"pwm4", "110\n"}, {"pwm4_enable", "5\n"}}) {
    root.write(board + name, text);
  }
}

// Prometheus scraping node_exporter, which serves ventolo's file and its own hwmon
// collector for the same tree: one `on (instance, chip)` joins every fan of ventolo's to
// node_exporter's name for its chip; the shipped rules evaluate without an error, the
// stalled fan's alert is raised, and no other (the idle header's, absent(), the file's
// age) is.
TEST(PrometheusServerTest, JoinsNodeExportersChipsAndRaisesTheStalledFan) {
  vt_test::TempDir tree, textfiles;
  write_server_tree(tree);
  const vt_test::ProcessResult written = vt_test::run_process(
      {vt_test::ventolo_binary(), "--logic", "metrics", "--sysfs", tree.path(), "--output", textfiles.file("ventolo.prom")});
  ASSERT_EQ(written.status, 0) << written.err;
  NodeExporter exporter(textfiles.path(), {"--collector.hwmon", "--path.sysfs=" + tree.path()});
  if (!exporter.ok()) GTEST_SKIP() << exporter.why();
  PrometheusServer prometheus(exporter.port());
  if (!prometheus.ok()) GTEST_SKIP() << prometheus.why();

  const size_t fans = std::size(kEngineFans) + 2;
  const std::string join = "ventolo_fan_rpm * on (instance, chip) group_left node_hwmon_chip_names";
  const std::string joined =
      prometheus.query_until(join, [&](const std::string& body) { return count_of(body, "\"metric\":") == fans; });
  std::cout << "query: " << join << "\nanswer: " << joined << "\n";
  EXPECT_EQ(count_of(joined, "\"metric\":"), fans) << joined;
  for (const EngineFan& fan : kEngineFans) {
    const size_t at = joined.find("\"id\":\"" + std::string(fan.id) + "\"");
    ASSERT_NE(at, std::string::npos) << fan.id << " in " << joined;
    const size_t start = joined.rfind("{\"metric\":", at);
    const std::string result = joined.substr(start, joined.find("]}", at) - start);
    EXPECT_NE(result.find("\"chip\":\"" + std::string(fan.node_chip) + "\""), std::string::npos) << result;
    EXPECT_NE(result.find(",\"" + std::to_string(fan.rpm) + "\""), std::string::npos) << result;
  }

  const std::string alerts = prometheus.get_until(
      "/api/v1/alerts", [](const std::string& body) { return body.find("VentoloFanStalled") != std::string::npos; });
  std::cout << "alerts: " << alerts << "\n";
  EXPECT_EQ(count_of(alerts, "\"alertname\":"), 1u) << alerts;
  EXPECT_NE(alerts.find("\"alertname\":\"VentoloFanStalled\""), std::string::npos) << alerts;
  EXPECT_NE(alerts.find("\"id\":\"nct6798:fan3\""), std::string::npos) << alerts;

  const std::string rules = prometheus.get("/api/v1/rules");
  EXPECT_EQ(count_of(rules, "\"health\":\"ok\""), 7u) << rules;
  EXPECT_EQ(count_of(rules, "\"health\":\"err\""), 0u) << rules;
}

}  // namespace
}  // namespace vt_e2e
