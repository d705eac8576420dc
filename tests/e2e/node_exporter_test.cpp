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

#include "e2e/engine_tree.h"
#include "e2e/scrape.h"
#include "support/test_support.h"

namespace vt_e2e {
namespace {

using Clock = std::chrono::steady_clock;

vt_test::ProcessResult write_metrics(const vt_test::TempDir& tree, const std::string& output) {
  return vt_test::run_process({vt_test::ventolo_binary(), "--logic", "metrics", "--sysfs", tree.path(), "--output", output});
}

// ---- The tests ---------------------------------------------------------------------------

// Every fan of the tree reaches a scrape with its speed and its six labels as the file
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
    const std::map<std::string, std::string> labels = {{"id", fan.id},         {"chip", fan.node_chip},
                                                       {"chip_name", fan.chip}, {"device", fan.device},
                                                       {"fan", fan.fan},       {"label", fan.label}};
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

// node_exporter's own hwmon collector on the same tree names each chip as ventolo's chip
// label does, so that one `on (instance, chip)` joins the two: every fan's speed is there
// under that chip and its channel, and node_hwmon_chip_names gives the chip's name.
TEST(NodeExporterTest, ItsHwmonCollectorNamesTheChipsAsVentoloDoes) {
  vt_test::TempDir tree, textfiles;
  write_engine_tree(tree);
  const vt_test::ProcessResult written = write_metrics(tree, textfiles.file("ventolo.prom"));
  ASSERT_EQ(written.status, 0) << written.err;

  NodeExporter exporter(textfiles.path(), {"--collector.hwmon", "--path.sysfs=" + tree.path()});
  if (!exporter.ok()) GTEST_SKIP() << exporter.why();
  const std::string scrape = exporter.scrape();
  const std::vector<Sample> hwmon_rpm = samples_named(scrape, "node_hwmon_fan_rpm");
  const std::vector<Sample> names = samples_named(scrape, "node_hwmon_chip_names");
  const std::vector<Sample> ventolo = samples_named(scrape, "ventolo_fan_rpm");
  ASSERT_EQ(hwmon_rpm.size(), std::size(kEngineFans)) << scrape;
  for (const EngineFan& fan : kEngineFans) {
    std::string chip;
    for (const Sample& sample : ventolo)
      if (sample.labels.at("id") == fan.id) chip = sample.labels.at("chip");
    EXPECT_EQ(chip, fan.node_chip) << fan.id;
    int same = 0;
    for (const Sample& sample : hwmon_rpm) {
      if (sample.labels.at("chip") == chip && sample.labels.at("sensor") == fan.fan) {
        ++same;
        EXPECT_EQ(sample.value, std::to_string(fan.rpm)) << fan.id;
      }
    }
    EXPECT_EQ(same, 1) << fan.id << " as chip " << chip << " in:\n" << scrape;
    int named = 0;
    for (const Sample& sample : names) {
      if (sample.labels.at("chip") == chip) {
        ++named;
        EXPECT_EQ(sample.labels.at("chip_name"), fan.chip) << fan.id;
      }
    }
    EXPECT_EQ(named, 1) << fan.id << " as chip " << chip << " in:\n" << scrape;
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
