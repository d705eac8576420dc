// The built ventolo in console mode against a fixture hwmon tree: a tmpfs over /sys/class in
// a private mount namespace, so the binary reads the real paths without touching the host.
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "app/hwmon_fixtures.h"
#include "app/survey/chip_lock.h"
#include "support/test_support.h"

namespace {

using vt_test::ProcessResult;
using vt_test::TempDir;

#define SKIP_WITHOUT_NAMESPACE()                                              \
  do {                                                                        \
    if (std::string why = vt_test::private_mount_unavailable("/sys/class"); !why.empty()) GTEST_SKIP() << why; \
  } while (0)

#define SKIP_WITHOUT_FAILING_READS()                                                      \
  do {                                                                                    \
    SKIP_WITHOUT_NAMESPACE();                                                             \
    if (std::string why = vt_test::fuse_fixture_unavailable(); !why.empty()) GTEST_SKIP() << why; \
  } while (0)

// The words that run `command` with the reads of `failing` (fixture paths) failing, and
// the further FUSE `mounts` made.
std::vector<std::string> with_failing_reads(const std::vector<FailingRead>& failing, std::vector<std::string> command,
                                            std::vector<vt_test::FuseMount> mounts = {}) {
  for (const FailingRead& read : failing) mounts.push_back(vt_test::fuse_fail_read(read.error, "/sys/class/" + read.path));
  if (mounts.empty()) return command;
  return vt_test::under_fuse_mounts(mounts, command);
}

struct FixtureRun {
  ProcessResult result;
  std::string listing;  // "ls -U" of the mounted hwmon folders, in their listing order
};

// Mounts a tmpfs over /sys/class, copies `fixture` into it and runs ventolo with `args`,
// every read of the files of `failing` failing with its errno.
FixtureRun run_ventolo(const TempDir& fixture, const std::vector<std::string>& args, const std::string& cwd = "",
                       const std::vector<FailingRead>& failing = {}, const std::vector<vt_test::FuseMount>& mounts = {}) {
  TempDir scratch;
  const std::string script =
      "mount -t tmpfs none /sys/class && cp -a \"$0\"/. /sys/class/ &&"
      " for d in /sys/class/hwmon /sys/class/hwmon/* /sys/class/hwmon/*/device; do [ -d \"$d\" ] && echo \"$d:\" && ls -U \"$d\"; done"
      " > \"$1\" 2>/dev/null; shift; exec \"$@\"";
  std::vector<std::string> command = {vt_test::ventolo_binary()};
  command.insert(command.end(), args.begin(), args.end());
  std::vector<std::string> argv = {"unshare", "-m", "sh", "-c", script, fixture.path(), scratch.file("listing")};
  for (std::string& word : with_failing_reads(failing, command, mounts)) argv.push_back(std::move(word));
  vt_test::ProcessOptions opts;
  opts.env["DISPLAY"] = std::nullopt;  // console mode even for an empty command line
  opts.cwd = cwd;
  FixtureRun run;
  run.result = vt_test::run_process(argv, opts);
  run.listing = vt_test::read_file(scratch.file("listing"));
  return run;
}

// As run_ventolo, with standard output on a pseudo-terminal (raw, so that every byte
// arrives as written) instead of a pipe. What the terminal received, then the status.
std::pair<std::string, int> run_ventolo_on_terminal(const TempDir& fixture, const std::vector<std::string>& args,
                                                    const std::vector<FailingRead>& failing = {}) {
  const std::string script = "mount -t tmpfs none /sys/class && cp -a \"$0\"/. /sys/class/ && exec \"$@\"";
  std::vector<std::string> command = {vt_test::ventolo_binary()};
  command.insert(command.end(), args.begin(), args.end());
  std::vector<std::string> words = {"env", "-u", "DISPLAY", "unshare", "-m", "sh", "-c", script, fixture.path()};
  for (std::string& word : with_failing_reads(failing, command)) words.push_back(std::move(word));
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return {"forkpty failed", -1};
  if (pid == 0) {
    termios raw{};
    tcgetattr(0, &raw);
    cfmakeraw(&raw);
    tcsetattr(0, TCSANOW, &raw);
    vt_test::start_as_a_shell_does();
    execvp(argv[0], argv.data());
    _exit(127);
  }
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  close(master);  // read() ends with EIO once the program and its children are gone
  int status = 0;
  waitpid(pid, &status, 0);
  return {got, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)};
}

// What ventolo printed through a pipe (with the tree's listing) and on a terminal.
struct BothWays {
  FixtureRun piped;
  std::string shown;
  int shown_status = -1;
};

BothWays run_both_ways(const TempDir& fixture, const std::vector<std::string>& args,
                       const std::vector<FailingRead>& failing = {}) {
  BothWays run;
  run.piped = run_ventolo(fixture, args, "", failing);
  std::tie(run.shown, run.shown_status) = run_ventolo_on_terminal(fixture, args, failing);
  return run;
}

// Both ways printed `report` (a report without control bytes looks the same on a
// terminal), nothing else, and succeeded.
void expect_report_both_ways(const BothWays& run, const std::string& report) {
  EXPECT_EQ(run.piped.result.out, report);
  EXPECT_EQ(run.piped.result.err, "");
  EXPECT_EQ(run.piped.result.status, 0);
  EXPECT_EQ(run.shown, report) << "on a terminal";
  EXPECT_EQ(run.shown_status, 0) << "on a terminal";
}

// The names of `dir`'s entries in the order the "ls -U" listing gave them.
std::vector<std::string> listed(const std::string& listing, const std::string& dir) {
  std::vector<std::string> names;
  std::istringstream in(listing);
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    if (line.ends_with(":")) inside = line == dir + ":";
    else if (inside) names.push_back(line);
  }
  return names;
}

// The report lines of one device of the three-device fixture, in its listing order.
std::string three_device_lines(const std::string& listing, const std::string& device) {
  std::string out;
  {
    const std::string dir = "/sys/class/hwmon/" + device;
    for (const std::string& name : listed(listing, dir)) {
      if (device == "hwmon0" && name == "fan1_input") {
        out += "fan cpu_fan                   1450 RPM   /sys/class/hwmon/hwmon0/fan1_input  \n"
               "                                   (nearest temp 54.0 C)\n";
      } else if (device == "hwmon0" && name == "fan2_input") {
        out += "fan (unlabeled)                900 RPM   /sys/class/hwmon/hwmon0/fan2_input  \n"
               "                                   (nearest temp 54.0 C)\n";
      } else if (device == "hwmon1" && name == "fan1_input") {
        out += "fan gpu_fan                   2100 RPM   /sys/class/hwmon/hwmon1/fan1_input  \n";
      }
    }
  }
  return out;
}

// The report for the three-device fixture, with the fans in the order the tree lists them.
std::string three_device_report(const std::string& listing) {
  std::string out;
  for (const std::string& device : listed(listing, "/sys/class/hwmon")) out += three_device_lines(listing, device);
  return out + "3 fan(s) found\n";
}

const char* const kSelftestLine3 = "selftest: ok (3 fans, graceful when absent)\n";

TEST(ConsoleBinary, ReportsOfTheFixture) {
  SKIP_WITHOUT_NAMESPACE();
  TempDir fixture;
  write_three_devices(fixture);
  struct Case {
    std::vector<std::string> args;
    bool selftest;
  };
  const Case cases[] = {
      {{}, false},
      {{"--selftest"}, true},
      {{"--logic", "selftest"}, true},
      {{"--logic", "selftest", "--verbose"}, true},
      {{"--logic", "run"}, false},
      {{"--logic", "run", "--selftest", "--quiet"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    FixtureRun run = run_ventolo(fixture, c.args);
    EXPECT_EQ(run.result.out, three_device_report(run.listing) + (c.selftest ? kSelftestLine3 : ""));
    EXPECT_EQ(run.result.err, "");
    EXPECT_EQ(run.result.status, 0);
  }
}

// No fan input anywhere, not even below a device folder: the fanless machine's two lines.
TEST(ConsoleBinary, NoFansAnywhere) {
  SKIP_WITHOUT_NAMESPACE();
  TempDir fixture;
  fixture.write("hwmon/hwmon0/temp1_input", "40000\n");
  fixture.write("hwmon/hwmon0/device/name", "acpitz\n");
  fixture.write("hwmon/hwmon0/device/fan1_min", "0\n");
  FixtureRun run = run_ventolo(fixture, {"--selftest"});
  EXPECT_EQ(run.result.out,
            "ventolo: no fan sensors found under /sys/class/hwmon\n"
            "This box has no readable fan (common on VPSs / VMs); nothing is wrong.\n"
            "selftest: ok (0 fans, graceful when absent)\n");
  EXPECT_EQ(run.result.err, "");
  EXPECT_EQ(run.result.status, 0);
}

// The power supply whose fan2 and fan3 failed: FAULT in the speed's nine columns, the
// same through a pipe and on a terminal, each fan counted.
TEST(ConsoleBinary, PowerSupplyWithFailedFans) {
  SKIP_WITHOUT_NAMESPACE();
  TempDir fixture;
  write_power_supply(fixture);
  const BothWays run = run_both_ways(fixture, {"--selftest"});
  const std::string dir = "/sys/class/hwmon/hwmon1";
  std::string temp_line;
  for (const std::string& name : listed(run.piped.listing, dir)) {
    if (!temp_line.empty() || !name.starts_with("temp")) continue;
    const char* c = name == "temp1_input" ? "31.0" : name == "temp2_input" ? "42.5" : "38.0";
    temp_line = std::string("                                   (nearest temp ") + c + " C)\n";
  }
  std::string expected;
  for (const std::string& name : listed(run.piped.listing, dir)) {
    if (!name.starts_with("fan") || !name.ends_with("_input")) continue;
    const std::string speed = name == "fan1_input" ? "10000 RPM" : "    FAULT";
    expected += "fan (unlabeled)              " + speed + "   " + dir + "/" + name + "  \n" + temp_line;
  }
  expect_report_both_ways(run, expected + "3 fan(s) found\nselftest: ok (3 fans, graceful when absent)\n");
}

// The handheld whose only fan input answers every read() with ENXIO: the report names the
// input and the system's reason, says nothing is fine, and the run succeeds.
TEST(ConsoleBinary, HandheldWhoseFanCannotBeRead) {
  SKIP_WITHOUT_FAILING_READS();
  TempDir fixture;
  const std::vector<FailingRead> failing = write_handheld(fixture);
  expect_report_both_ways(run_both_ways(fixture, {}, failing),
                          "ventolo: 1 fan input found under /sys/class/hwmon, none could be read "
                          "(/sys/class/hwmon/hwmon4/fan1_input: No such device or address)\n");
}

// One fan reads and one fails: the report is the one that reads, without a word about the
// other; beside the handheld, whose failing fan is left out the same way.
TEST(ConsoleBinary, MixedDeviceReportsTheFanThatReads) {
  SKIP_WITHOUT_FAILING_READS();
  TempDir fixture;
  const std::vector<FailingRead> failing = write_mixed_device(fixture);
  const std::string report =
      "fan (unlabeled)               2900 RPM   /sys/class/hwmon/hwmon3/fan1_input  \n"
      "                                   (nearest temp 47.0 C)\n"
      "1 fan(s) found\n";
  expect_report_both_ways(run_both_ways(fixture, {}, failing), report);

  std::vector<FailingRead> both = failing;
  for (const FailingRead& read : write_handheld(fixture)) both.push_back(read);
  FixtureRun beside = run_ventolo(fixture, {"--selftest"}, "", both);
  EXPECT_EQ(beside.result.out, report + "selftest: ok (1 fans, graceful when absent)\n");
  EXPECT_EQ(beside.result.status, 0);
}

// Runs ventolo with `args` on `fixture` itself, bound over /sys/class (so that runs one
// after another see the same folders, as runs on a machine see its /sys), under `mounts`.
ProcessResult run_on_bound_fixture(const TempDir& fixture, const std::vector<std::string>& args,
                                   const std::vector<vt_test::FuseMount>& mounts = {}) {
  std::vector<std::string> command = {vt_test::ventolo_binary()};
  command.insert(command.end(), args.begin(), args.end());
  std::vector<std::string> argv = {"unshare", "-m", "sh", "-c", "mount --bind \"$0\" /sys/class && exec \"$@\"", fixture.path()};
  for (std::string& word : with_failing_reads({}, command, mounts)) argv.push_back(std::move(word));
  vt_test::ProcessOptions opts;
  opts.env["DISPLAY"] = std::nullopt;  // console mode even for an empty command line
  return vt_test::run_process(argv, opts);
}

double seconds_since(std::chrono::steady_clock::time_point started) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

// A fan whose read hangs like a driver stuck on its bus (no signal frees its reader),
// beside three that answer: the report and the exit status come within the 5 s deadline
// and a margin, with that fan timed out and counted and every other fan shown as usual; a
// second run while the first one's reader is still stuck answers at once; once the read
// returns no process holds the chip, and the next run reads it.
TEST(ConsoleBinary, AFanThatNeverAnswersTimesOutOnTime) {
  SKIP_WITHOUT_FAILING_READS();
  for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{{"--selftest"}, {"--logic", "run", "--selftest"}}) {
    SCOPED_TRACE(words.back());
    TempDir fixture;
    write_three_devices(fixture);
    fixture.write("hwmon/hwmon3/fan1_input", "1200\n");
    fixture.write("hwmon/hwmon3/fan1_label", "stuck fan\n");
    const auto started = std::chrono::steady_clock::now();
    const ProcessResult first =
        run_on_bound_fixture(fixture, words, {vt_test::fuse_hung_read(8, "1200\n", "/sys/class/hwmon/hwmon3/fan1_input")});
    const double seconds = seconds_since(started);
    EXPECT_LT(seconds, 5.5) << "the exit status came after the deadline";
    EXPECT_GT(seconds, 4.5) << "the survey waited for its deadline";
    EXPECT_NE(first.out.find("fan stuck fan                  timeout   /sys/class/hwmon/hwmon3/fan1_input  \n"), std::string::npos)
        << first.out;
    EXPECT_NE(first.out.find("4 fan(s) found\nselftest: ok (4 fans, graceful when absent)\n"), std::string::npos) << first.out;
    EXPECT_EQ(first.err, "");
    EXPECT_EQ(first.status, 0);

    const auto beside = std::chrono::steady_clock::now();
    const ProcessResult second = run_on_bound_fixture(fixture, words);
    EXPECT_LT(seconds_since(beside), 1.0) << "the second run waited for the stuck reader";
    EXPECT_NE(second.out.find(" timeout   /sys/class/hwmon/hwmon3/fan1_input  \n"), std::string::npos) << second.out;
    EXPECT_NE(second.out.find("4 fan(s) found\n"), std::string::npos) << second.out;

    struct stat chip {};
    ASSERT_EQ(stat(fixture.file("hwmon/hwmon3").c_str(), &chip), 0);
    EXPECT_TRUE(vt_test::wait_until_nobody_holds(vt_test::chip_lock_folder() + "/" + chip_lock_name(chip.st_dev, chip.st_ino), 15))
        << "a reader outlived its read";
    const ProcessResult after = run_on_bound_fixture(fixture, words);
    EXPECT_NE(after.out.find("fan stuck fan                 1200 RPM   /sys/class/hwmon/hwmon3/fan1_input  \n"), std::string::npos)
        << after.out;
  }
}

// A runtime-suspended GPU beside an awake chip, seen through a view that records every
// open and read: of the GPU nothing is touched but its power status and its fan's
// label, its fan is shown asleep and counted, and the awake chip is read as usual.
TEST(ConsoleBinary, ASuspendedGpuIsLeftAsleep) {
  SKIP_WITHOUT_FAILING_READS();
  TempDir fixture;
  fixture.write("hwmon/hwmon0/name", "amdgpu\n");
  fixture.write("hwmon/hwmon0/fan1_input", "900\n");
  fixture.write("hwmon/hwmon0/fan1_label", "gpu fan\n");
  fixture.write("hwmon/hwmon0/fan1_min", "0\n");
  fixture.write("hwmon/hwmon0/pwm1", "80\n");
  fixture.write("hwmon/hwmon0/temp1_input", "29000\n");
  fixture.write("gpu0/power/runtime_status", "suspended\n");
  fixture.write("gpu0/gpu_od/fan_ctrl/fan_zero_rpm_enable", zero_rpm_control(1));
  vt_test::make_symlink("../../gpu0", fixture.file("hwmon/hwmon0/device"));
  fixture.write("hwmon/hwmon1/fan1_input", "1450\n");
  fixture.write("hwmon/hwmon1/temp1_input", "41000\n");
  TempDir logs;
  FixtureRun run = run_ventolo(fixture, {"--selftest"}, "", {},
                               {vt_test::fuse_record(logs.file("opened"), fixture.path(), "/sys/class")});

  // In the order the recording view lists the chips, which is the backing folder's.
  const std::string asleep = "fan gpu fan                     asleep   /sys/class/hwmon/hwmon0/fan1_input  \n";
  const std::string awake =
      "fan (unlabeled)               1450 RPM   /sys/class/hwmon/hwmon1/fan1_input  \n"
      "                                   (nearest temp 41.0 C)\n";
  const std::string counts = "2 fan(s) found\nselftest: ok (2 fans, graceful when absent)\n";
  EXPECT_TRUE(run.result.out == asleep + awake + counts || run.result.out == awake + asleep + counts) << run.result.out;
  EXPECT_EQ(run.result.status, 0);

  std::vector<std::string> of_gpu, of_awake;
  std::istringstream log(vt_test::read_file(logs.file("opened")));
  for (std::string line; std::getline(log, line);) {
    const std::string path = line.substr(line.find(' ') + 1);
    (path.starts_with("hwmon/hwmon1/") ? of_awake : of_gpu).push_back(line);
  }
  std::sort(of_gpu.begin(), of_gpu.end());
  of_gpu.erase(std::unique(of_gpu.begin(), of_gpu.end()), of_gpu.end());
  EXPECT_EQ(of_gpu, (std::vector<std::string>{"open gpu0/power/runtime_status", "open hwmon/hwmon0/fan1_label",
                                              "read gpu0/power/runtime_status", "read hwmon/hwmon0/fan1_label"}));
  EXPECT_NE(std::find(of_awake.begin(), of_awake.end(), "read hwmon/hwmon1/fan1_input"), of_awake.end())
      << "the view records the awake chip's reads";
}

// An old-style driver whose fans live only in hwmon2/device/: reported at those paths,
// counted by the self-test line.
TEST(ConsoleBinary, FansOnlyBelowTheDeviceFolder) {
  SKIP_WITHOUT_NAMESPACE();
  TempDir fixture;
  write_old_style_device(fixture);
  FixtureRun run = run_ventolo(fixture, {"--selftest"});
  std::string expected;
  for (const std::string& name : listed(run.listing, "/sys/class/hwmon/hwmon2/device")) {
    if (name == "fan1_input") expected += "fan Left side                 2003 RPM   /sys/class/hwmon/hwmon2/device/fan1_input  \n";
    else if (name == "fan2_input") expected += "fan Right side                1998 RPM   /sys/class/hwmon/hwmon2/device/fan2_input  \n";
    else continue;
    expected += "                                   (nearest temp 41.5 C)\n";
  }
  EXPECT_EQ(run.result.out, expected + "2 fan(s) found\nselftest: ok (2 fans, graceful when absent)\n");
  EXPECT_EQ(run.result.err, "");
  EXPECT_EQ(run.result.status, 0);
}

// A label holding terminal escapes and a carriage return: a terminal is shown "?" for
// each control byte, a pipe gets the label as read.
TEST(ConsoleBinary, LabelControlBytesOnATerminalAndThroughAPipe) {
  SKIP_WITHOUT_NAMESPACE();
  TempDir fixture;
  fixture.write("hwmon/hwmon0/fan1_input", "1200\n");
  fixture.write("hwmon/hwmon0/fan1_label", "\x1b[31mhot\x1b]0;title\x07\r\n");
  const std::string line = "   1200 RPM   /sys/class/hwmon/hwmon0/fan1_input  \n1 fan(s) found\n";
  FixtureRun piped = run_ventolo(fixture, {});
  EXPECT_EQ(piped.result.out, "fan \x1b[31mhot\x1b]0;title\x07\r    " + line);
  EXPECT_EQ(piped.result.status, 0);
  const auto [shown, status] = run_ventolo_on_terminal(fixture, {"--selftest"});
  EXPECT_EQ(shown, "fan ?[31mhot?]0;title??    " + line + "selftest: ok (1 fans, graceful when absent)\n");
  EXPECT_EQ(status, 0);
}

TEST(ConsoleBinary, ExampleReportReadsNothing) {
  SKIP_WITHOUT_NAMESPACE();
  TempDir fixture;
  write_three_devices(fixture);
  FixtureRun run = run_ventolo(fixture, {"--logic", "mock", "--anything"});
  EXPECT_EQ(run.result.out,
            "fan cpu_fan                   1450 RPM   /sys/class/hwmon/hwmon2/fan1_input  \n"
            "                                   (nearest temp 54.0 C)\n"
            "fan chassis_fan                900 RPM   /sys/class/hwmon/hwmon2/fan2_input  \n"
            "                                   (nearest temp 54.0 C)\n"
            "fan (unlabeled)                  0 RPM   /sys/class/hwmon/hwmon3/fan1_input  \n"
            "3 fan(s) found\n"
            "example fans, nothing was read\n");
  EXPECT_EQ(run.result.err, "");
  EXPECT_EQ(run.result.status, 0);
}

TEST(ConsoleBinary, ErrorsOnStandardErrorWithStatus2) {
  SKIP_WITHOUT_NAMESPACE();
  TempDir fixture;
  write_three_devices(fixture);
  TempDir work;
  work.write("foreign.csv", "timestamp,app,event,max_temp_millic,battery_percent\n");
  work.write("folder/keep", "");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"--logic", "run", "--theme=nord"}, "ventolo: error: console-only app: GUI option --theme is not supported\n"},
      {{"--logic", "run", "--geometry", "800x600"},
       "ventolo: error: console-only app: GUI option --geometry is not supported\n"},
      {{"--logic", "run", "--logging"}, "ventolo: error: --logging needs a file\n"},
      {{"--logic", "run", "--interval"}, "ventolo: error: --interval needs a value (seconds > 0)\n"},
      {{"--logic", "run", "--interval", "0"}, "ventolo: error: invalid --interval '0' (want seconds > 0)\n"},
      {{"--logic", "run", "--bogus"}, "ventolo: unknown option --bogus\n"},
      {{"--logic=mock"}, "ventolo: unknown option --logic=mock\n"},
      {{"--logic", "run", "--verbose", "--selftest", "bogus"},
       "ventolo: console options: logging=off interval=5s verbosity=1\nventolo: unknown option bogus\n"},
      {{"--logic", "run", "--logging", "foreign.csv"},
       "ventolo: error: logging file foreign.csv exists with different header "
       "'timestamp,app,event,max_temp_millic,battery_percent', expected "
       "'timestamp,app,event,max_temp_c,thermal_zones,fan_max_rpm'; refusing to append/truncate\n"},
      {{"--logic", "run", "--logging", "folder"}, "ventolo: error: cannot open logging file folder\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    FixtureRun run = run_ventolo(fixture, c.args, work.path());
    EXPECT_EQ(run.result.out, "");
    EXPECT_EQ(run.result.err, c.err);
    EXPECT_EQ(run.result.status, 2);
  }
  EXPECT_EQ(vt_test::read_file(work.file("foreign.csv")), "timestamp,app,event,max_temp_millic,battery_percent\n");
}

TEST(ConsoleBinary, HelpAndVersionOfTheConsole) {
  SKIP_WITHOUT_NAMESPACE();
  TempDir fixture;
  FixtureRun version = run_ventolo(fixture, {"--logic", "run", "--version", "--help"});
  EXPECT_EQ(version.result.out, "ventolo 0.1.0\n");
  EXPECT_EQ(version.result.status, 0);
  FixtureRun help = run_ventolo(fixture, {"--logic", "run", "--help"});
  EXPECT_TRUE(help.result.out.starts_with("ventolo - fan speeds from /sys/hwmon\nUsage: ventolo [--selftest]\n"))
      << help.result.out;
  EXPECT_EQ(help.result.err, "");
  EXPECT_EQ(help.result.status, 0);
}

// Each process writes the header once at most, a sample row per run and a shutdown row at exit.
TEST(ConsoleBinary, ConsoleLogAcrossProcesses) {
  SKIP_WITHOUT_NAMESPACE();
  TempDir fixture;
  write_three_devices(fixture);
  TempDir work;
  FixtureRun first = run_ventolo(fixture, {"--logic", "run", "--logging", "logs/2024/fans.csv", "--selftest"}, work.path());
  EXPECT_EQ(first.result.out, three_device_report(first.listing) + kSelftestLine3);
  EXPECT_EQ(first.result.err, "");
  EXPECT_EQ(first.result.status, 0);
  FixtureRun second = run_ventolo(fixture, {"--logic", "run", "--logging=logs/2024/fans.csv", "--bogus"}, work.path());
  EXPECT_EQ(second.result.out, "");
  EXPECT_EQ(second.result.err, "ventolo: unknown option --bogus\n");
  EXPECT_EQ(second.result.status, 2);
  // Common options before the console words do not reach the console log.
  FixtureRun window_option = run_ventolo(fixture, {"--logging", "other.csv"}, work.path());
  EXPECT_EQ(window_option.result.status, 0);
  EXPECT_FALSE(std::filesystem::exists(work.file("other.csv")));

  const std::string text = vt_test::read_file(work.file("logs/2024/fans.csv"));
  std::vector<std::string> events;
  std::istringstream in(text);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(line, "timestamp,app,event,max_temp_c,thermal_zones,fan_max_rpm");
  while (std::getline(in, line)) {
    size_t comma = line.find(",ventolo,");
    ASSERT_NE(comma, std::string::npos) << line;
    events.push_back(line.substr(comma + 9));
  }
  EXPECT_EQ(events, (std::vector<std::string>{"sample,,,", "shutdown,,,", "sample,,,", "shutdown,,,"}));
}

}  // namespace
