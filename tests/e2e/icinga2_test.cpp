// `ventolo --logic check` as Icinga 2 runs it: the real daemon, with a configuration of
// its own in a scratch folder (nothing of the system's /etc/icinga2), checking the fans
// every second through the CheckCommand that docs/icinga2/ventolo.conf defines, the very
// file a reader copies. What Icinga recorded is read back from its perfdata writer's
// files: the state, the plugin's first line and the performance data as Icinga parsed it.
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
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

// One check result as the perfdata writer recorded it.
struct Recorded {
  std::string state;     // OK, WARNING, CRITICAL, UNKNOWN
  std::string output;    // what the plugin printed but its perfdata: its first line, then one per fan
  std::string perfdata;  // as Icinga re-wrote it
};

// Icinga 2 on `config`, everything it keeps in folders of `dir`, run as this process's
// own user. `why()` is non-empty when it could not start.
class Icinga2 {
 public:
  Icinga2(const vt_test::TempDir& dir, const std::string& config) : dir_(dir) {
    if (find_program("icinga2").empty()) {
      why_ = "icinga2 is not installed (scripts/setup --tests installs it)";
      return;
    }
    const passwd* user = getpwuid(geteuid());
    const group* group = getgrgid(getegid());
    if (user == nullptr || group == nullptr) {
      why_ = "this process's user or group has no name for Icinga 2 to run as";
      return;
    }
    for (const char* folder : {"data", "log", "cache", "spool", "run/icinga2", "perfdata"}) {
      vt_test::make_dirs(dir.file(folder));
    }
    argv_ = {"icinga2", "daemon", "-c", config,
             "-DDataDir=" + dir.file("data"), "-DLogDir=" + dir.file("log"), "-DCacheDir=" + dir.file("cache"),
             "-DSpoolDir=" + dir.file("spool"), "-DInitRunDir=" + dir.file("run"),
             std::string("-DRunAsUser=") + user->pw_name, std::string("-DRunAsGroup=") + group->gr_name};
  }

  // What `icinga2 daemon -C` says of the configuration: a mistake in it (the shipped
  // CheckCommand's included) fails here, before anything runs.
  vt_test::ProcessResult validate() const {
    std::vector<std::string> argv = argv_;
    argv.push_back("-C");
    return vt_test::run_process(argv);
  }

  void start() { daemon_ = std::make_unique<Background>(argv_, vt_test::ProcessOptions{}, log()); }
  bool ok() const { return why_.empty(); }
  const std::string& why() const { return why_; }
  std::string log() const { return dir_.file("icinga2.log"); }
  bool running() const { return daemon_ && daemon_->running(); }

  // Every check result recorded so far, oldest first: the writer's closed files (one per
  // rotation, named after the time it closed them), never the one it is writing.
  std::vector<Recorded> recorded() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.file("perfdata"))) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("service.") && name != "service.tmp") files[name] = entry.path().string();
    }
    // A record is "SERVICESTATE::S\tSERVICEPERFDATA::P\tSERVICEOUTPUT::O\n", and the
    // output holds the plugin's lines as they were, so a record starts where a line
    // starts with SERVICESTATE:: and the output is the rest of it.
    std::vector<Recorded> results;
    for (const auto& [name, path] : files) {
      const std::string text = "\n" + vt_test::read_file(path);
      for (size_t start = text.find("\nSERVICESTATE::"); start != std::string::npos;) {
        const size_t next = text.find("\nSERVICESTATE::", start + 1);
        const std::string record = text.substr(start + 1, next == std::string::npos ? std::string::npos : next - start - 1);
        start = next;
        const size_t perfdata = record.find("\tSERVICEPERFDATA::");
        const size_t output = record.find("\tSERVICEOUTPUT::");
        if (perfdata == std::string::npos || output == std::string::npos || output < perfdata) continue;
        std::string out = record.substr(output + 16);
        while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
        results.push_back({record.substr(14, perfdata - 14), out, record.substr(perfdata + 18, output - perfdata - 18)});
      }
    }
    return results;
  }

  // The first result recorded after the first `skip` ones whose state is `state`,
  // waiting up to 60 s for it.
  std::optional<Recorded> wait_for(const std::string& state, size_t skip = 0) const {
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < deadline && running()) {
      const std::vector<Recorded> results = recorded();
      for (size_t i = skip; i < results.size(); ++i) {
        if (results[i].state == state) return results[i];
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return std::nullopt;
  }

 private:
  const vt_test::TempDir& dir_;
  std::vector<std::string> argv_;
  std::unique_ptr<Background> daemon_;
  std::string why_;
};

// The daemon's configuration: the shipped CheckCommand, a host that is never checked and
// one service of ventolo's on the test's tree, checked every second.
std::string icinga2_config(const vt_test::TempDir& dir, const vt_test::TempDir& tree) {
  return "include <itl>\n"
         "include \"" + std::string(VT_SOURCE_DIR) + "/docs/icinga2/ventolo.conf\"\n"
         "object CheckerComponent \"checker\" { }\n"
         "object PerfdataWriter \"perfdata\" {\n"
         "  service_perfdata_path = \"" + dir.file("perfdata/service") + "\"\n"
         "  service_temp_path = \"" + dir.file("perfdata/service.tmp") + "\"\n"
         "  host_perfdata_path = \"" + dir.file("perfdata/host") + "\"\n"
         "  host_temp_path = \"" + dir.file("perfdata/host.tmp") + "\"\n"
         "  service_format_template = \"SERVICESTATE::$service.state$\\tSERVICEPERFDATA::$service.perfdata$"
         "\\tSERVICEOUTPUT::$service.output$\"\n"
         "  rotation_interval = 1s\n"
         "}\n"
         "object Host \"machine\" {\n"
         "  check_command = \"dummy\"\n"
         "  enable_active_checks = false\n"
         "}\n"
         "object Service \"fans\" {\n"
         "  host_name = \"machine\"\n"
         "  check_command = \"ventolo\"\n"
         "  vars.ventolo_program = \"" + vt_test::ventolo_binary() + "\"\n"
         "  vars.ventolo_sysfs = \"" + tree.path() + "\"\n"
         "  vars.ventolo_warning = \"500:\"\n"
         "  check_interval = 1s\n"
         "  retry_interval = 1s\n"
         "  max_check_attempts = 1\n"
         "}\n";
}

// One item's "value;warn;crit;min;max" as its five fields, those Icinga left out empty.
std::vector<std::string> perfdata_fields(const std::string& item) {
  std::vector<std::string> fields;
  std::istringstream parts(item);
  for (std::string field; std::getline(parts, field, ';');) fields.push_back(field);
  fields.resize(5);
  return fields;
}

// Performance data as Icinga writes it back: label (unquoted) to "value;warn;crit;min;max".
std::map<std::string, std::string> perfdata_items(const std::string& perfdata) {
  std::map<std::string, std::string> items;
  size_t i = 0;
  while (i < perfdata.size()) {
    if (perfdata[i] == ' ') {
      ++i;
      continue;
    }
    std::string label;
    if (perfdata[i] == '\'') {
      const size_t end = perfdata.find("'=", i + 1);
      if (end == std::string::npos) break;
      label = perfdata.substr(i + 1, end - i - 1);
      i = end + 1;
    } else {
      const size_t end = perfdata.find('=', i);
      if (end == std::string::npos) break;
      label = perfdata.substr(i, end - i);
      i = end;
    }
    const size_t end = perfdata.find(' ', i);
    items[label] = perfdata.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
    i = end == std::string::npos ? perfdata.size() : end;
  }
  return items;
}

// OK on the healthy tree, every fan's speed in the performance data with the warning
// threshold it was given (and the highest speed where the chip gives one); then, once a
// fan's fault flag is raised, CRITICAL, naming that fan first.
TEST(Icinga2Test, RecordsOkThenCriticalOnceAFanFaults) {
  vt_test::TempDir dir, tree;
  write_engine_tree(tree);
  const std::string config = dir.file("icinga2.conf");
  vt_test::write_file(config, icinga2_config(dir, tree));
  Icinga2 icinga(dir, config);
  if (!icinga.ok()) GTEST_SKIP() << icinga.why();
  const vt_test::ProcessResult valid = icinga.validate();
  ASSERT_EQ(valid.status, 0) << valid.out << valid.err;
  icinga.start();

  const std::optional<Recorded> healthy = icinga.wait_for("OK");
  if (!healthy && !icinga.running() && icinga.recorded().empty()) {
    GTEST_SKIP() << "Icinga 2 did not start: " << vt_test::read_file(icinga.log());
  }
  ASSERT_TRUE(healthy.has_value()) << "no OK result within 60 s; Icinga 2 said:\n" << vt_test::read_file(icinga.log());
  EXPECT_TRUE(healthy->output.starts_with("FANS OK - 4 fans")) << healthy->output;
  const std::map<std::string, std::string> items = perfdata_items(healthy->perfdata);
  EXPECT_EQ(items.size(), std::size(kEngineFans)) << healthy->perfdata;
  for (const EngineFan& fan : kEngineFans) {
    ASSERT_TRUE(items.count(fan.id)) << fan.id << " in " << healthy->perfdata;
    const std::string max = &fan == &kFaultyFan ? std::to_string(kFaultyFanMaxRpm) : "";
    EXPECT_EQ(perfdata_fields(items.at(fan.id)), (std::vector<std::string>{std::to_string(fan.rpm), "500:", "", "0", max}))
        << fan.id << ": " << items.at(fan.id);
  }

  const size_t before = icinga.recorded().size();
  raise_engine_fault(tree);
  const std::optional<Recorded> faulty = icinga.wait_for("CRITICAL", before);
  ASSERT_TRUE(faulty.has_value()) << "no CRITICAL result within 60 s of the fault; Icinga 2 said:\n"
                                  << vt_test::read_file(icinga.log());
  EXPECT_TRUE(faulty->output.starts_with(std::string("FANS CRITICAL - ") + kFaultyFan.id)) << faulty->output;
  // The failed fan has no reading ("U", not the speed its input still shows); the others
  // keep theirs.
  const std::map<std::string, std::string> after = perfdata_items(faulty->perfdata);
  ASSERT_TRUE(after.count(kFaultyFan.id)) << faulty->perfdata;
  EXPECT_EQ(perfdata_fields(after.at(kFaultyFan.id))[0], "U") << after.at(kFaultyFan.id);
  for (const EngineFan& fan : kEngineFans) {
    if (&fan == &kFaultyFan) continue;
    ASSERT_TRUE(after.count(fan.id)) << fan.id << " in " << faulty->perfdata;
    EXPECT_EQ(perfdata_fields(after.at(fan.id))[0], std::to_string(fan.rpm)) << after.at(fan.id);
  }
}

}  // namespace
}  // namespace vt_e2e
