// `ventolo --logic check` as Icinga 2 runs it: the real daemon, with a configuration of
// its own in a scratch folder (nothing of the system's /etc/icinga2), checking the fans
// every second through the CheckCommand that docs/icinga2/ventolo.conf defines, the very
// file a reader copies. What Icinga recorded is read back from its perfdata writer's
// files: the state, the plugin's first line and the performance data as Icinga parsed it.
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "e2e/engine_tree.h"
#include "e2e/icinga2_daemon.h"
#include "support/test_support.h"

namespace vt_e2e {
namespace {

// The README's local service as it is written, on the host "fanless", with the line the
// README gives a machine without fans, and the test's program, tree and interval.
std::string readme_fanless_service(const vt_test::TempDir& fanless) {
  const std::string readme = vt_test::read_file(std::string(VT_SOURCE_DIR) + "/README.md");
  const size_t start = readme.find("object Service \"fans\" {\n");
  const size_t end = readme.find("\n}\n", start);
  EXPECT_NE(end, std::string::npos) << "the README's service is gone";
  if (end == std::string::npos) return "";
  std::string service = readme.substr(start, end + 1 - start);  // up to its closing brace
  const std::string host = "host_name = NodeName";
  EXPECT_NE(service.find(host), std::string::npos) << service;
  if (service.find(host) != std::string::npos) service.replace(service.find(host), host.size(), "host_name = \"fanless\"");
  const std::string fanless_line = "vars.ventolo_expect = 0";
  EXPECT_NE(readme.find("`" + fanless_line + "`"), std::string::npos) << "the README no longer says what a fanless machine sets";
  return service + "  " + fanless_line + "\n"
         "  vars.ventolo_program = \"" + vt_test::ventolo_binary() + "\"\n"
         "  vars.ventolo_sysfs = \"" + fanless.path() + "\"\n"
         "  check_interval = 1s\n"
         "}\n";
}

// The daemon's configuration: the shipped CheckCommand, a host that is never checked and
// one service of ventolo's on the test's tree, checked every second; and the README's
// service on a machine without fans, which sets ventolo_expect = 0.
std::string icinga2_config(const vt_test::TempDir& dir, const vt_test::TempDir& tree,
                           const vt_test::TempDir& fanless) {
  return "include <itl>\n"
         "include \"" + std::string(VT_SOURCE_DIR) + "/docs/icinga2/ventolo.conf\"\n"
         "object CheckerComponent \"checker\" { }\n"
         + icinga2_perfdata_writer(dir) +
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
         "}\n"
         "object Host \"fanless\" {\n"
         "  check_command = \"dummy\"\n"
         "  enable_active_checks = false\n"
         "}\n"
         + readme_fanless_service(fanless);
}

// OK on the healthy tree, every fan's speed in the performance data with the warning
// threshold it was given (and the highest speed where the chip gives one); then, once a
// fan's fault flag is raised, CRITICAL, naming that fan first. A machine without fans
// whose service sets ventolo_expect = 0 is OK.
TEST(Icinga2Test, RecordsOkThenCriticalOnceAFanFaults) {
  vt_test::TempDir dir, tree, fanless;
  write_engine_tree(tree);
  vt_test::make_dirs(fanless.file("class/hwmon"));
  const std::string config = dir.file("icinga2.conf");
  vt_test::write_file(config, icinga2_config(dir, tree, fanless));
  Icinga2 icinga(dir, config);
  if (!icinga.ok()) GTEST_SKIP() << icinga.why();
  const vt_test::ProcessResult valid = icinga.validate();
  ASSERT_EQ(valid.status, 0) << valid.out << valid.err;
  // The fan memory of the checks stays in the test's folder.
  icinga.start({{"STATE_DIRECTORY", dir.file("spool")}});

  const std::optional<Recorded> healthy = icinga.wait_for("machine", "OK");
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

  const std::optional<Recorded> none = icinga.wait_for("fanless", "OK");
  ASSERT_TRUE(none.has_value()) << "no OK result for the machine without fans";
  EXPECT_EQ(none->output, "FANS OK - 0 fans");

  const size_t before = icinga.recorded().size();
  raise_engine_fault(tree);
  const std::optional<Recorded> faulty = icinga.wait_for("machine", "CRITICAL", before);
  ASSERT_TRUE(faulty.has_value()) << "no CRITICAL result within 60 s of the fault; Icinga 2 said:\n"
                                  << vt_test::read_file(icinga.log());
  EXPECT_TRUE(faulty->output.starts_with(std::string("FANS CRITICAL - ") + kFaultyFan.id)) << faulty->output;
  EXPECT_EQ(access(dir.file("spool/fans.json").c_str(), F_OK), 0) << "the checks kept their memory elsewhere";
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
