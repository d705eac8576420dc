// The guard and the commands that read the user's file, run as a user's shell runs them:
// a bad fans.toml stops each with its path, line and column; --on-alert runs its command
// with no shell and the event in VENTOLO_* variables; SIGTERM ends the guard with 0, at
// once even while a read is stuck in the kernel.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace {

using vt_test::ProcessOptions;
using vt_test::TempDir;

TEST(GuardCommand, ABadFileStopsEveryCommandThatReadsIt) {
  const TempDir config;
  const TempDir tree;
  tree.write("class/hwmon/hwmon0/fan1_input", "900\n");
  config.write("ventolo/fans.toml", "[fan.\"nct*\"]\nmin_rpm = \"300\"\n");
  const std::string path = config.file("ventolo/fans.toml");
  const std::string fault = path + ":2:11: min_rpm must be an integer (RPM), not a string";
  ProcessOptions opts;
  opts.env["XDG_CONFIG_HOME"] = config.path();
  const struct {
    const char* command;
    int status;
    bool on_stdout;  // the check says it in its status line, as plugins do
  } cases[] = {{"json", 2, false}, {"metrics", 2, false}, {"check", 3, true}, {"guard", 2, false}};
  for (const auto& c : cases) {
    const vt_test::ProcessResult run =
        vt_test::run_process({vt_test::ventolo_binary(), "--logic", c.command, "--sysfs", tree.path()}, opts);
    EXPECT_EQ(run.status, c.status) << c.command << "\n" << run.out << run.err;
    if (c.on_stdout) {
      EXPECT_EQ(run.out, "FANS UNKNOWN - " + fault + "\n") << c.command;
    } else {
      EXPECT_EQ(run.err, "ventolo: error: " + fault + "\n") << c.command;
      EXPECT_EQ(run.out, "") << c.command;
    }
  }
}

// Starts `argv` in the background with its settings and state in `dir` (config/, state/)
// and its diagnostics in dir/guard.log.
pid_t start_guard(const TempDir& dir, const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
    setenv("STATE_DIRECTORY", dir.file("state").c_str(), 1);
    const int log = open(dir.file("guard.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (log >= 0) dup2(log, STDERR_FILENO);
    execvp(args[0], args.data());
    _exit(127);
  }
  return pid;
}

TEST(GuardCommand, OnAlertRunsItsWordsWithoutAShellAndTheEventInItsVariables) {
  const TempDir dir;
  dir.write("tree/class/hwmon/hwmon0/name", "nct6798\n");
  dir.write("tree/class/hwmon/hwmon0/fan2_input", "1250\n");
  dir.write("tree/class/hwmon/hwmon0/fan2_label", "CPU FAN\n");
  dir.write("config/ventolo/fans.toml", "[guard]\nstall_seconds = 1\n");
  const std::string out = dir.file("events");
  // Each run appends its words after the file, then its VENTOLO_ variables, sorted. The
  // words that a shell would expand or split must arrive as they were written.
  dir.write("hook.sh",
            "out=$1; shift\n"
            "{ printf '%s' \"$1\"; shift; for w; do printf '|%s' \"$w\"; done; echo\n"
            "  env | grep '^VENTOLO_' | LC_ALL=C sort; } >> \"$out\"\n");
  const std::string hook = "/bin/sh " + dir.file("hook.sh") + " " + out + " 'a; b' \"$HOME\" `id` \\*";

  std::vector<std::string> argv = {vt_test::ventolo_binary(), "--logic", "guard", "--no-notify", "--interval", "0.25",
                                   "--sysfs", dir.file("tree"), "--on-alert", hook, "--record", dir.file("rows.csv")};
  const pid_t pid = start_guard(dir, argv);
  ASSERT_GE(pid, 0);
  const auto wait_for = [&](const std::string& text) {
    // An alert ends 10 s after its condition cleared.
    for (int i = 0; i < 200; ++i) {
      if (vt_test::read_file(out).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  };
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  dir.write("tree/class/hwmon/hwmon0/fan2_input", "0\n");
  const bool raised = wait_for("VENTOLO_EVENT=raised");
  dir.write("tree/class/hwmon/hwmon0/fan2_input", "1190\n");
  const bool resolved = raised && wait_for("VENTOLO_EVENT=resolved");
  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_TRUE(raised && resolved) << vt_test::read_file(out) << vt_test::read_file(dir.file("guard.log"));

  const std::string events = vt_test::read_file(out);
  const std::string first = events.substr(0, events.find("VENTOLO_TIME="));
  EXPECT_EQ(first,
            "a; b|$HOME|`id`|*\n"
            "VENTOLO_CONDITION=stopped\n"
            "VENTOLO_DETAIL=0 RPM for 1 s\n"
            "VENTOLO_EVENT=raised\n"
            "VENTOLO_FAN_ID=nct6798:fan2\n"
            "VENTOLO_FAN_LABEL=CPU FAN\n"
            "VENTOLO_LEVEL=critical\n"
            "VENTOLO_RPM=0\n"
            "VENTOLO_TEMP_C=\n");
  EXPECT_NE(events.find("VENTOLO_EVENT=resolved\nVENTOLO_FAN_ID=nct6798:fan2\nVENTOLO_FAN_LABEL=CPU FAN\n"
                        "VENTOLO_LEVEL=critical\nVENTOLO_RPM=1190\n"),
            std::string::npos)
      << events;
  // The record has the watch's rows and one for each end of the alert.
  const std::string rows = vt_test::read_file(dir.file("rows.csv"));
  EXPECT_EQ(rows.rfind("timestamp,id,label,rpm,temp_c,duty,state\n", 0), 0u) << rows;
  EXPECT_NE(rows.find(",nct6798:fan2,CPU FAN,1250,,,ok\n"), std::string::npos) << rows;
  EXPECT_NE(rows.find(",nct6798:fan2,CPU FAN,0,,,alert:critical:stopped\n"), std::string::npos) << rows;
  EXPECT_NE(rows.find(",nct6798:fan2,CPU FAN,1190,,,resolved:stopped\n"), std::string::npos) << rows;
  // The memory was kept on the way out.
  EXPECT_NE(vt_test::read_file(dir.file("state/fans.json")).find("\"nct6798:fan2\": {\"first_seen\""),
            std::string::npos);
}

// SIGTERM ends the guard at once while a read is stuck in the kernel (for 30 s), after
// the other fans went on being read and recorded.
TEST(GuardCommand, SigtermEndsItWhileAReadIsStuck) {
  if (std::string why = vt_test::fuse_fixture_unavailable(); !why.empty()) GTEST_SKIP() << why;
  const TempDir dir;
  dir.write("tree/class/hwmon/hwmon0/name", "nct6798\n");
  dir.write("tree/class/hwmon/hwmon0/fan2_input", "1250\n");
  dir.write("tree/class/hwmon/hwmon1/name", "amdgpu\n");
  dir.write("tree/class/hwmon/hwmon1/fan1_input", "800\n");
  dir.write("config/ventolo/fans.toml", "");
  const std::vector<std::string> argv = vt_test::under_fuse_mounts(
      {vt_test::fuse_hung_read(30, "800\n", dir.file("tree/class/hwmon/hwmon1/fan1_input"))},
      {vt_test::ventolo_binary(), "--logic", "guard", "--no-notify", "--interval", "0.5", "-t", "0.5", "--sysfs",
       dir.file("tree"), "--record", dir.file("rows.csv")});
  const pid_t pid = start_guard(dir, argv);
  ASSERT_GE(pid, 0);
  const auto wait_for = [&](const std::string& text) {
    for (int i = 0; i < 200; ++i) {
      if (vt_test::read_file(dir.file("rows.csv")).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  };
  const bool stuck = wait_for(",amdgpu:fan1,");
  dir.write("tree/class/hwmon/hwmon0/fan2_input", "2000\n");
  const bool read_on = stuck && wait_for(",nct6798:fan2,,2000,");
  const auto stopped = std::chrono::steady_clock::now();
  kill(pid, SIGTERM);
  int status = 0;
  pid_t ended = 0;
  while ((ended = waitpid(pid, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() - stopped < std::chrono::seconds(5)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(ended, pid) << "the guard waited for the stuck read";
  if (ended != pid) waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(stuck && read_on) << vt_test::read_file(dir.file("rows.csv")) << vt_test::read_file(dir.file("guard.log"));
}

TEST(GuardCommand, RefusesWhatIsNotAnOption) {
  const struct {
    std::vector<std::string> words;
    const char* said;
  } cases[] = {
      {{"--interval", "0"}, "ventolo: error: invalid --interval '0' (want seconds above 0, at most 3600)\n"},
      {{"--on-alert", "notify 'unfinished"}, "ventolo: error: invalid --on-alert: a ' without its end\n"},
      {{"--on-alert", "  "}, "ventolo: error: invalid --on-alert: an empty command\n"},
      {{"--bogus"}, "ventolo: unknown option --bogus\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {vt_test::ventolo_binary(), "--logic", "guard"};
    argv.insert(argv.end(), c.words.begin(), c.words.end());
    const vt_test::ProcessResult run = vt_test::run_process(argv);
    EXPECT_EQ(run.status, 2) << c.words[0];
    EXPECT_EQ(run.err, c.said);
  }
}

}  // namespace
