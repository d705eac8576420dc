// ventolo's metrics as node_exporter serves them: the real exporter on a loopback port
// of its own, with only its textfile collector, reading the folder that
// `ventolo --logic metrics --output` writes; and that file replaced while a reader and
// the exporter keep reading it, never seen half written.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/desktops.h"
#include "e2e/engine_tree.h"
#include "support/test_support.h"

namespace vt_e2e {
namespace {

using Clock = std::chrono::steady_clock;

// ---- The exposition format, as far as these tests read it ---------------------------

struct Sample {
  std::string name;
  std::map<std::string, std::string> labels;  // unescaped values
  std::string value;
};

// One sample line, `name{label="value",...} value`; false when the line is not one.
bool parse_sample(const std::string& line, Sample& sample) {
  size_t i = line.find_first_of("{ ");
  if (i == std::string::npos || i == 0) return false;
  sample = {line.substr(0, i), {}, {}};
  if (line[i] == '{') {
    ++i;
    while (i < line.size() && line[i] != '}') {
      const size_t eq = line.find("=\"", i);
      if (eq == std::string::npos) return false;
      const std::string name = line.substr(i, eq - i);
      std::string value;
      for (i = eq + 2; i < line.size() && line[i] != '"'; ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) {
          ++i;
          value += line[i] == 'n' ? '\n' : line[i];
        } else {
          value += line[i];
        }
      }
      if (i >= line.size()) return false;
      sample.labels[name] = value;
      ++i;  // the closing quote
      if (i < line.size() && line[i] == ',') ++i;
    }
    if (i >= line.size()) return false;
    ++i;  // the closing brace
  }
  if (i >= line.size() || line[i] != ' ') return false;
  sample.value = line.substr(i + 1);
  return !sample.value.empty();
}

std::vector<Sample> samples_named(const std::string& text, const std::string& name) {
  std::vector<Sample> found;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    Sample sample;
    if (!line.starts_with('#') && parse_sample(line, sample) && sample.name == name) found.push_back(sample);
  }
  return found;
}

// ---- node_exporter ----------------------------------------------------------------------

// A plain HTTP/1.0 GET of 127.0.0.1:port/path: the body of a 200 answer, or nothing
// with `why` said.
std::optional<std::string> http_get(int port, const std::string& path, std::string& why) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    why = std::string("socket: ") + strerror(errno);
    return std::nullopt;
  }
  std::unique_ptr<int, void (*)(int*)> closer(new int(fd), [](int* f) {
    close(*f);
    delete f;
  });
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    why = std::string("connect: ") + strerror(errno);
    return std::nullopt;
  }
  const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    why = std::string("send: ") + strerror(errno);
    return std::nullopt;
  }
  // HTTP/1.0: the answer ends where the server closes the connection.
  std::string answer;
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    if (left <= 0 || poll(&p, 1, left) <= 0) {
      why = "no complete answer within 10 s";
      return std::nullopt;
    }
    char buffer[65536];
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n < 0) {
      why = std::string("recv: ") + strerror(errno);
      return std::nullopt;
    }
    if (n == 0) break;
    answer.append(buffer, static_cast<size_t>(n));
  }
  const size_t body = answer.find("\r\n\r\n");
  if (!answer.starts_with("HTTP/1.") || answer.find(" 200 ") != answer.find(' ') || body == std::string::npos) {
    why = "not a 200 answer: " + answer.substr(0, answer.find('\r'));
    return std::nullopt;
  }
  return answer.substr(body + 4);
}

// node_exporter with only the textfile collector on `folder`, on a free loopback port.
// `why()` is non-empty when it did not come up.
class NodeExporter {
 public:
  explicit NodeExporter(const std::string& folder) {
    if (find_program("prometheus-node-exporter").empty()) {
      why_ = "prometheus-node-exporter is not installed (scripts/setup --tests installs it)";
      return;
    }
    // A port found free can be taken before the exporter binds it: try again then.
    for (int attempt = 0; attempt < 3; ++attempt) {
      port_ = vt_test::free_loopback_port();
      if (port_ < 0) {
        why_ = "no free port on 127.0.0.1";
        return;
      }
      const std::string log = log_dir_.file("node_exporter.log");
      exporter_ = std::make_unique<Background>(
          std::vector<std::string>{"prometheus-node-exporter",
                                   "--web.listen-address=127.0.0.1:" + std::to_string(port_),
                                   "--collector.disable-defaults", "--collector.textfile",
                                   "--collector.textfile.directory=" + folder},
          vt_test::ProcessOptions{}, log);
      const auto deadline = Clock::now() + std::chrono::seconds(15);
      while (Clock::now() < deadline && exporter_->running()) {
        std::string ignored;
        if (http_get(port_, "/", ignored)) {
          why_.clear();
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      why_ = "node_exporter did not come up on 127.0.0.1:" + std::to_string(port_) + ": " +
             vt_test::read_file(log);
      exporter_.reset();
    }
  }
  bool ok() const { return why_.empty(); }
  const std::string& why() const { return why_; }

  // The exporter's /metrics, or an empty string with the failure recorded.
  std::string scrape() const {
    std::string why;
    const std::optional<std::string> body = http_get(port_, "/metrics", why);
    EXPECT_TRUE(body.has_value()) << "scrape of 127.0.0.1:" << port_ << ": " << why;
    return body.value_or("");
  }

 private:
  vt_test::TempDir log_dir_;
  std::unique_ptr<Background> exporter_;
  int port_ = -1;
  std::string why_;
};

vt_test::ProcessResult write_metrics(const vt_test::TempDir& tree, const std::string& output) {
  return vt_test::run_process({vt_test::ventolo_binary(), "--logic", "metrics", "--sysfs", tree.path(), "--output", output});
}

// ---- The tests ---------------------------------------------------------------------------

// Every fan of the tree reaches a scrape with its speed and its five labels as the file
// gave them (escaped quote and backslash included), and the collector read the file
// without an error.
TEST(NodeExporterTest, AScrapeShowsEveryFanWithItsLabels) {
  vt_test::TempDir tree, textfiles;
  write_engine_tree(tree);
  const vt_test::ProcessResult written = write_metrics(tree, textfiles.file("ventolo.prom"));
  ASSERT_EQ(written.status, 0) << written.err;

  NodeExporter exporter(textfiles.path());
  if (!exporter.ok()) GTEST_SKIP() << exporter.why();
  const std::string scrape = exporter.scrape();

  const std::vector<Sample> errors = samples_named(scrape, "node_textfile_scrape_error");
  ASSERT_EQ(errors.size(), 1u) << scrape;
  EXPECT_EQ(errors[0].value, "0");
  const std::vector<Sample> rpm = samples_named(scrape, "ventolo_fan_rpm");
  EXPECT_EQ(rpm.size(), std::size(kEngineFans)) << scrape;
  for (const EngineFan& fan : kEngineFans) {
    const std::map<std::string, std::string> labels = {
        {"id", fan.id}, {"chip", fan.chip}, {"device", fan.device}, {"fan", fan.fan}, {"label", fan.label}};
    int found = 0;
    for (const Sample& sample : rpm) {
      if (sample.labels.at("id") != fan.id) continue;
      ++found;
      EXPECT_EQ(sample.labels, labels) << fan.id;
      EXPECT_EQ(sample.value, std::to_string(fan.rpm)) << fan.id;
    }
    EXPECT_EQ(found, 1) << fan.id << " in:\n" << scrape;
  }
}

// The file as a reader finds it, with the one value that differs between runs of the
// same tree (how long the survey took) blanked.
std::string without_duration(const std::string& text) {
  static const std::regex duration("\nventolo_survey_duration_seconds [^\n]*");
  return std::regex_replace(text, duration, "\nventolo_survey_duration_seconds X");
}

// A process of its own that reads `path` whole, again and again, until finish(), and
// counts the reads that were exactly `first` or `second` (after without_duration) and
// those that were neither. finish() returns "READS FIRST SECOND BAD" and, on the next
// line, the first read that was neither.
class FileReader {
 public:
  FileReader(const std::string& path, const std::string& first, const std::string& second) {
    int stop[2], report[2];
    if (pipe2(stop, O_CLOEXEC) != 0) return;
    if (pipe2(report, O_CLOEXEC) != 0) {
      close(stop[0]);
      close(stop[1]);
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      close(stop[1]);
      close(report[0]);
      run(path, first, second, stop[0], report[1]);
    }
    close(stop[0]);
    close(report[1]);
    stop_ = stop[1];
    report_ = report[0];
  }
  ~FileReader() {
    if (pid_ > 0) finish();
  }
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;
  bool started() const { return pid_ > 0; }

  std::string finish() {
    close(stop_);
    std::string summary;
    char buffer[65536];
    for (ssize_t n; (n = read(report_, buffer, sizeof buffer)) > 0;) summary.append(buffer, static_cast<size_t>(n));
    close(report_);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return summary;
  }

 private:
  [[noreturn]] static void run(const std::string& path, const std::string& first, const std::string& second,
                               int stop, int report) {
    long reads = 0, seen[2] = {0, 0}, bad = 0;
    std::string first_bad;
    for (;;) {
      pollfd p{stop, POLLIN, 0};
      if (poll(&p, 1, 0) > 0) break;  // the other end closed
      std::string text;
      const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        text = std::string("(open failed: ") + strerror(errno) + ")";
      } else {
        char buffer[65536];
        for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
        close(fd);
      }
      ++reads;
      text = without_duration(text);
      if (text == first) {
        ++seen[0];
      } else if (text == second) {
        ++seen[1];
      } else if (bad++ == 0) {
        first_bad = text;
      }
    }
    const std::string summary = std::to_string(reads) + " " + std::to_string(seen[0]) + " " +
                                std::to_string(seen[1]) + " " + std::to_string(bad) + "\n" + first_bad;
    for (size_t done = 0; done < summary.size();) {
      const ssize_t n = write(report, summary.data() + done, summary.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    _exit(0);
  }

  pid_t pid_ = -1;
  int stop_ = -1;
  int report_ = -1;
};

// 200 replacements of the file, alternately from two trees whose files differ in
// length, while another process reads it as fast as it can and the exporter is scraped
// every tenth time: every read is one of the two whole files, and every scrape has every
// fan and no error. A file written in place, or removed before the new one is there,
// shows up as a short, mixed or missing read.
TEST(NodeExporterTest, ReplacingTheFileNeverShowsAPartOfIt) {
  vt_test::TempDir tree, textfiles;
  write_engine_tree(tree);
  const std::string output = textfiles.file("ventolo.prom");
  const std::string fan_input = tree.file(engine_hwmon_dir(kEngineFans[0]) + kEngineFans[0].fan + "_input");
  const std::string speeds[2] = {"1450\n", "14500000\n"};
  std::string whole[2];
  for (int i : {0, 1}) {
    vt_test::write_file(fan_input, speeds[i]);
    ASSERT_EQ(write_metrics(tree, output).status, 0);
    whole[i] = without_duration(vt_test::read_file(output));
  }
  ASSERT_NE(whole[0].size(), whole[1].size());

  NodeExporter exporter(textfiles.path());
  if (!exporter.ok()) GTEST_SKIP() << exporter.why();

  FileReader reader(output, whole[0], whole[1]);
  ASSERT_TRUE(reader.started());

  for (int i = 0; i < 200; ++i) {
    vt_test::write_file(fan_input, speeds[i % 2]);
    const vt_test::ProcessResult r = write_metrics(tree, output);
    ASSERT_EQ(r.status, 0) << "rewrite " << i << ": " << r.err;
    if (i % 10 == 9) {
      const std::string scrape = exporter.scrape();
      const std::vector<Sample> errors = samples_named(scrape, "node_textfile_scrape_error");
      ASSERT_EQ(errors.size(), 1u) << scrape;
      EXPECT_EQ(errors[0].value, "0") << "after rewrite " << i;
      EXPECT_EQ(samples_named(scrape, "ventolo_fan_rpm").size(), std::size(kEngineFans)) << "after rewrite " << i;
      EXPECT_EQ(samples_named(scrape, "ventolo_survey_success").size(), 1u) << "after rewrite " << i;
    }
  }
  const std::string summary = reader.finish();
  long reads = 0, seen0 = 0, seen1 = 0, bad = -1;
  std::istringstream(summary) >> reads >> seen0 >> seen1 >> bad;
  EXPECT_EQ(bad, 0) << "the first of " << bad << " partial reads (of " << reads << "):\n"
                    << summary.substr(summary.find('\n') + 1);
  // The reader overlapped the rewrites: it found both files, not one left in place.
  EXPECT_GT(seen0, 0) << summary;
  EXPECT_GT(seen1, 0) << summary;
}

}  // namespace
}  // namespace vt_e2e
