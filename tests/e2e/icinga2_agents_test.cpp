// The README's recipes for many machines, run for real on loopback ports: an Icinga 2
// master and an agent, each a daemon with its own configuration, data and certificates
// (made by `icinga2 pki`), the master holding ventolo's CheckCommand in the global zone
// and docs/icinga2/ventolo-agents.conf in its own, the agent running the check; and NRPE
// on a monitored machine with the line of docs/nrpe/ventolo.cfg, asked by the master's
// check_nrpe. What the master recorded is read back from its perfdata writer's files.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "e2e/engine_tree.h"
#include "e2e/icinga2_daemon.h"
#include "support/test_support.h"

namespace vt_e2e {
namespace {

const std::string kDocs = std::string(VT_SOURCE_DIR) + "/docs/";

// The zones every node of the test's cluster declares, as `icinga2 node wizard` writes
// them: the master, the agent below it, and the global zone both receive.
std::string zones(int agent_port) {
  return "object Endpoint \"master\" { }\n"
         "object Endpoint \"agent\" {\n" +
         (agent_port > 0 ? "  host = \"127.0.0.1\"\n  port = \"" + std::to_string(agent_port) + "\"\n" : "") +
         "}\n"
         "object Zone \"master\" { endpoints = [ \"master\" ] }\n"
         "object Zone \"agent\" { endpoints = [ \"agent\" ]; parent = \"master\" }\n"
         "object Zone \"global-templates\" { global = true }\n";
}

// The master: the ITL with Debian's plugin folder, the template Debian's conf.d defines
// for services (checked every second here), the API on `port` (none for 0), the checker
// and the writer.
std::string master_config(const vt_test::TempDir& dir, int port, const std::string& zones_text) {
  return "include <itl>\n"
         "const PluginDir = \"/usr/lib/nagios/plugins\"\n"
         "include <plugins>\n" +
         zones_text +
         (port > 0 ? "object ApiListener \"api\" {\n"
                     "  bind_host = \"127.0.0.1\"\n"
                     "  bind_port = " + std::to_string(port) + "\n"
                     "}\n"
                   : "") +
         "template Service \"generic-service\" {\n"
         "  check_interval = 1s\n"
         "  retry_interval = 1s\n"
         "  max_check_attempts = 1\n"
         "}\n"
         "object CheckerComponent \"checker\" { }\n" +
         icinga2_perfdata_writer(dir);
}

// A Host of the agent's, on the master, as the recipe writes one: named after nothing in
// particular, naming its agent's endpoint, with what this machine needs on top.
std::string agent_host(const std::string& name, const std::string& tree, const std::string& more) {
  return "object Host \"" + name + "\" {\n"
         "  check_command = \"dummy\"\n"
         "  enable_active_checks = false\n"
         "  vars.agent_endpoint = \"agent\"\n"
         "  vars.ventolo_program = \"" + vt_test::ventolo_binary() + "\"\n"
         "  vars.ventolo_sysfs = \"" + tree + "\"\n" +
         more + "}\n";
}

void print_recorded(const char* what, const Recorded& result) {
  std::cout << what << " as the master recorded it: state " << result.state << "\n  output: " << result.output
            << "\n  perfdata: " << result.perfdata << "\n";
}

// Every fan of the engine tree in the performance data, with the recipe's thresholds.
void expect_engine_fans(const Recorded& result) {
  EXPECT_TRUE(result.output.starts_with("FANS OK - 4 fans")) << result.output;
  const std::map<std::string, std::string> items = perfdata_items(result.perfdata);
  EXPECT_EQ(items.size(), std::size(kEngineFans)) << result.perfdata;
  for (const EngineFan& fan : kEngineFans) {
    ASSERT_TRUE(items.count(fan.id)) << fan.id << " in " << result.perfdata;
    const std::vector<std::string> fields = perfdata_fields(items.at(fan.id));
    EXPECT_EQ(std::vector<std::string>(fields.begin(), fields.begin() + 3),
              (std::vector<std::string>{std::to_string(fan.rpm), "500:", "200:"}))
        << fan.id << ": " << items.at(fan.id);
  }
}

// The master hands the CheckCommand to its agent through the global zone, applies the
// service to every Host that names the agent's endpoint, and records what the agent
// checked on its machine: the fans with the recipe's thresholds, and a machine without
// fans whose Host sets ventolo_expect = 0 as OK.
TEST(Icinga2AgentTest, TheMasterRecordsWhatItsAgentChecked) {
  vt_test::TempDir master_dir, agent_dir, tree, fanless;
  write_engine_tree(tree);
  vt_test::make_dirs(fanless.file("class/hwmon"));
  const int master_port = vt_test::free_loopback_port(), agent_port = vt_test::free_loopback_port();
  ASSERT_GT(master_port, 0);
  ASSERT_GT(agent_port, 0);

  const std::string master_config_path = master_dir.file("icinga2.conf");
  vt_test::write_file(master_config_path, master_config(master_dir, master_port, zones(agent_port)));
  Icinga2 master(master_dir, master_config_path, "master");
  if (!master.ok()) GTEST_SKIP() << master.why();
  // The recipe's two files where it puts them, and the agents' Hosts beside them.
  master_dir.write("zones.d/global-templates/ventolo.conf", vt_test::read_file(kDocs + "icinga2/ventolo.conf"));
  master_dir.write("zones.d/master/ventolo-agents.conf", vt_test::read_file(kDocs + "icinga2/ventolo-agents.conf"));
  master_dir.write("zones.d/master/hosts.conf", agent_host("machine", tree.path(), "") +
                                                    agent_host("fanless", fanless.path(), "  vars.ventolo_expect = 0\n"));

  const std::string agent_config_path = agent_dir.file("icinga2.conf");
  vt_test::write_file(agent_config_path, "include <itl>\n" + zones(0) +
                                             "object ApiListener \"api\" {\n"
                                             "  bind_host = \"127.0.0.1\"\n"
                                             "  bind_port = " + std::to_string(agent_port) + "\n"
                                             "  accept_config = true\n"
                                             "  accept_commands = true\n"
                                             "}\n");
  Icinga2 agent(agent_dir, agent_config_path, "agent");
  ASSERT_EQ(master.issue_certificates({&master, &agent}), "");
  for (const Icinga2* node : {&master, &agent}) {
    const vt_test::ProcessResult valid = node->validate();
    ASSERT_EQ(valid.status, 0) << node->node() << ": " << valid.out << valid.err;
  }
  // The fan memory of the checks stays in the test's folder.
  agent.start({{"STATE_DIRECTORY", agent_dir.file("spool")}});
  master.start();

  // Until the global zone reached the agent, its checks cannot find the command.
  const std::optional<Recorded> machine = master.wait_for("machine", "OK", 0, 90);
  if (!machine && !master.running() && master.recorded().empty()) {
    GTEST_SKIP() << "Icinga 2 did not start: " << vt_test::read_file(master.log());
  }
  ASSERT_TRUE(machine.has_value()) << "no OK result of the agent's within 90 s; the master said:\n"
                                   << vt_test::read_file(master.log()) << "\nthe agent said:\n"
                                   << vt_test::read_file(agent.log());
  print_recorded("The agent's check", *machine);
  expect_engine_fans(*machine);

  const std::optional<Recorded> none = master.wait_for("fanless", "OK", 0, 30);
  ASSERT_TRUE(none.has_value()) << "no OK result for the machine without fans; the master recorded:\n"
                                << (master.recorded().empty() ? "" : master.recorded().back().output);
  print_recorded("The fanless machine's check", *none);
  EXPECT_EQ(none->output, "FANS OK - 0 fans");
  // The checks ran where the agent runs them, and kept their memory in its folder.
  EXPECT_EQ(access(agent_dir.file("spool/fans.json").c_str(), F_OK), 0);
}

// NRPE on a monitored machine with the recipe's line (the plugin where the package puts
// it, made from the same wrapper), asked by the master's check_nrpe: the master records
// the fans with the thresholds the line holds.
TEST(NrpeTest, TheMasterRecordsTheCheckThroughNrpe) {
  for (const char* program : {"nrpe", "icinga2"}) {
    if (find_program(program).empty()) GTEST_SKIP() << program << " is not installed (scripts/setup --tests installs it)";
  }
  if (access("/usr/lib/nagios/plugins/check_nrpe", X_OK) != 0) {
    GTEST_SKIP() << "check_nrpe is not installed (scripts/setup --tests installs nagios-nrpe-plugin)";
  }
  // NRPE refuses to run its commands as root: as root it takes Debian's nagios user.
  const passwd* nagios = getpwnam("nagios");
  if (geteuid() == 0 && nagios == nullptr) GTEST_SKIP() << "no nagios user, which nagios-nrpe-server makes";
  const std::string user = geteuid() == 0 ? "nagios" : getpwuid(geteuid())->pw_name;

  vt_test::TempDir master_dir, machine, tree;
  write_engine_tree(tree);
  // What NRPE's user reads and runs: the tree, a copy of the program and its plugin.
  for (const vt_test::TempDir* dir : {&machine, &tree}) ASSERT_EQ(chmod(dir->path().c_str(), 0755), 0);
  const std::string program = machine.file("ventolo"), plugin = machine.file("check_ventolo");
  vt_test::write_file(program, vt_test::read_file(vt_test::ventolo_binary()));
  std::string wrapper = vt_test::read_file(kDocs + "nagios/check_ventolo.in");
  wrapper.replace(wrapper.find("@VT_INSTALLED_PROGRAM@"), 22, program);
  vt_test::write_file(plugin, wrapper);
  for (const std::string& file : {program, plugin}) ASSERT_EQ(chmod(file.c_str(), 0755), 0);
  vt_test::make_dirs(machine.file("state"));
  ASSERT_EQ(chmod(machine.file("state").c_str(), 0777), 0);

  // The recipe's line, the plugin at the test's place: NRPE clears the environment, so
  // the fan memory's folder is set on the line.
  std::string line = vt_test::read_file(kDocs + "nrpe/ventolo.cfg");
  line = line.substr(line.find("command[check_ventolo]="));
  const std::string installed = "/usr/lib/nagios/plugins/check_ventolo";
  ASSERT_NE(line.find(installed), std::string::npos) << line;
  line.replace(line.find(installed), installed.size(),
               "/usr/bin/env STATE_DIRECTORY=" + machine.file("state") + " " + plugin + " --sysfs " + tree.path());
  const int nrpe_port = vt_test::free_loopback_port();
  ASSERT_GT(nrpe_port, 0);
  vt_test::write_file(machine.file("ventolo.cfg"), line);
  vt_test::write_file(machine.file("nrpe.cfg"), "pid_file=" + machine.file("nrpe.pid") + "\n"
                                                "server_address=127.0.0.1\n"
                                                "server_port=" + std::to_string(nrpe_port) + "\n"
                                                "nrpe_user=" + user + "\nnrpe_group=" + user + "\n"
                                                "allowed_hosts=127.0.0.1\n"
                                                "dont_blame_nrpe=0\n"
                                                "command_timeout=30\n"
                                                "include=" + machine.file("ventolo.cfg") + "\n");
  Background nrpe({"nrpe", "-c", machine.file("nrpe.cfg"), "-f"}, {}, machine.file("nrpe.log"));

  const std::string config = master_dir.file("icinga2.conf");
  vt_test::write_file(config, master_config(master_dir, 0, "") +
                                  "object Host \"machine\" {\n"
                                  "  check_command = \"dummy\"\n"
                                  "  enable_active_checks = false\n"
                                  "  address = \"127.0.0.1\"\n"
                                  "}\n"
                                  "object Service \"fans\" {\n"
                                  "  import \"generic-service\"\n"
                                  "  host_name = \"machine\"\n"
                                  "  check_command = \"nrpe\"\n"
                                  "  vars.nrpe_port = " + std::to_string(nrpe_port) + "\n"
                                  "  vars.nrpe_command = \"check_ventolo\"\n"
                                  "}\n");
  Icinga2 master(master_dir, config);
  if (!master.ok()) GTEST_SKIP() << master.why();
  const vt_test::ProcessResult valid = master.validate();
  ASSERT_EQ(valid.status, 0) << valid.out << valid.err;
  master.start();

  const std::optional<Recorded> fans = master.wait_for("machine", "OK");
  if (!fans && !master.running() && master.recorded().empty()) {
    GTEST_SKIP() << "Icinga 2 did not start: " << vt_test::read_file(master.log());
  }
  ASSERT_TRUE(fans.has_value()) << "no OK result through NRPE within 60 s; the master recorded:\n"
                                << (master.recorded().empty() ? "nothing" : master.recorded().back().output)
                                << "\nNRPE said:\n" << vt_test::read_file(machine.file("nrpe.log"));
  print_recorded("NRPE's check", *fans);
  expect_engine_fans(*fans);
  EXPECT_EQ(access(machine.file("state/fans.json").c_str(), F_OK), 0);
}

}  // namespace
}  // namespace vt_e2e
