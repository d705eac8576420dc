// The fan survey over fixture trees shaped like the messy hwmon trees of real machines.
#include <fcntl.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "app/fmt.h"
#include "app/result.h"
#include "app/survey.h"
#include "app/hwmon_fixtures.h"
#include "support/test_support.h"

namespace {

using vt_test::TempDir;

// Replaces every "@" in `text` by `hwmon`, so expected reports can name fixture paths.
std::string with_hwmon(const std::string& text, const std::string& hwmon) {
  std::string out;
  for (char c : text) {
    if (c == '@') out += hwmon;
    else out += c;
  }
  return out;
}

std::string padded(const std::string& value) {
  std::string text = value;
  text.resize(4096, '\0');  // sysfs attributes read back as a whole page on some drivers
  return text;
}

void make_dir(const std::string& path) { std::filesystem::create_directories(path); }

// Names in the order the directory listing gives them.
std::vector<std::string> listing(const std::string& dir) {
  std::vector<std::string> names;
  if (!std::filesystem::is_directory(dir)) return names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  return names;
}

const std::string kNoFans =
    "ventolo: no fan sensors found under /sys/class/hwmon\n"
    "This box has no readable fan (common on VPSs / VMs); nothing is wrong.\n";
const std::string kTempIndent = "                                   ";  // 35 blanks
// The report of a tree whose one fan input, hwmon0/fan1_input, gives no speed; the reason
// and ")" follow.
const std::string kUnreadOne =
    "ventolo: 1 fan input found under /sys/class/hwmon, none could be read (@/hwmon0/fan1_input: ";

// A Unix socket at `path`: it is listed like a file, and opening it fails with ENXIO.
void make_socket(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path) << path;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  close(fd);
}

struct SurveyCase {
  const char* name;
  // Files below <root>/class/hwmon, relative path and contents.
  std::vector<std::pair<std::string, std::string>> files;
  // Extra set-up on the hwmon folder: folders, links, special files.
  std::function<void(const std::string& hwmon)> setup;
  bool selftest;
  std::string expected;  // "@" stands for <root>/class/hwmon
  // For trees with several devices: each device's report lines, which the expected report
  // takes in the order the hwmon listing gives the devices, followed by `expected`.
  std::map<std::string, std::string> device_lines = {};
};

// A fan the survey read a speed of, as the report's records hold it.
FanRecord report_fan(const std::string& label, int64_t rpm, const std::string& path) {
  FanRecord fan;
  fan.label = label;
  fan.rpm = rpm;
  fan.path = path;
  return fan;
}

void PrintTo(const SurveyCase& c, std::ostream* os) { *os << c.name; }

void no_setup(const std::string&) {}

const SurveyCase kSurveyCases[] = {
    {"LabelSpeedTemperature",
     {{"hwmon0/fan1_input", "1200\n"}, {"hwmon0/fan1_label", "CPU Fan\n"}, {"hwmon0/temp1_input", "45000\n"}},
     no_setup, false,
     "fan CPU Fan                   1200 RPM   @/hwmon0/fan1_input  \n"
     "                                   (nearest temp 45.0 C)\n"
     "1 fan(s) found\n"},
    {"LeadingBlanksAndNulPadding",
     {{"hwmon0/fan1_input", padded("   1200\n")},
      {"hwmon0/fan1_label", padded("CPU Fan\n")},
      {"hwmon0/temp1_input", padded("  45500\n")}},
     no_setup, false,
     "fan CPU Fan                   1200 RPM   @/hwmon0/fan1_input  \n"
     "                                   (nearest temp 45.5 C)\n"
     "1 fan(s) found\n"},
    // The survey reads attributes in 512-byte pieces: the digits here straddle two of them.
    {"SpeedAcrossReadPieces", {{"hwmon0/fan1_input", std::string(510, ' ') + "1200\n"}}, no_setup, false,
     "fan (unlabeled)               1200 RPM   @/hwmon0/fan1_input  \n"
     "1 fan(s) found\n"},
    // An input that exists but gives no speed: the report says so, naming the input and
    // the reason, instead of calling the machine fanless.
    {"NotANumberCannotBeRead", {{"hwmon0/fan1_input", "n/a\n"}, {"hwmon0/temp1_input", "45000\n"}}, no_setup, false,
     kUnreadOne + "not a number)\n"},
    {"EmptyInputCannotBeRead", {{"hwmon0/fan1_input", ""}}, no_setup, false, kUnreadOne + "not a number)\n"},
    {"OnlyNulPaddingCannotBeRead", {{"hwmon0/fan1_input", padded("")}}, no_setup, false,
     kUnreadOne + "not a number)\n"},
    {"ReadFailingWithEisdir", {}, [](const std::string& hwmon) { make_dir(hwmon + "/hwmon0/fan1_input"); }, false,
     kUnreadOne + "Is a directory)\n"},
    // /proc/self/mem opens, and a read at offset 0 fails with EIO.
    {"ReadFailingWithEio", {},
     [](const std::string& hwmon) {
       make_dir(hwmon + "/hwmon0");
       vt_test::make_symlink("/proc/self/mem", hwmon + "/hwmon0/fan1_input");
     },
     true,
     kUnreadOne + "Input/output error)\nselftest: ok (0 fans, graceful when absent)\n"},
    // A socket's open fails with ENXIO: the open's reason is given as a read's would be.
    {"OpenFailingWithEnxio", {},
     [](const std::string& hwmon) {
       make_dir(hwmon + "/hwmon0");
       make_socket(hwmon + "/hwmon0/fan1_input");
     },
     false,
     kUnreadOne + "No such device or address)\n"},
    {"InputGoneBeforeItsOpen", {},
     [](const std::string& hwmon) {
       make_dir(hwmon + "/hwmon0");
       vt_test::make_symlink("gone", hwmon + "/hwmon0/fan1_input");
     },
     false,
     kUnreadOne + "No such file or directory)\n"},
    {"SpeedBeyond32BitsCannotBeRead", {{"hwmon0/fan1_input", "4294967295\n"}}, no_setup, true,
     kUnreadOne + "Numerical result out of range)\nselftest: ok (0 fans, graceful when absent)\n"},
    {"SpeedBeyondALongCannotBeRead", {{"hwmon0/fan1_input", "-99999999999999999999999\n"}}, no_setup, false,
     kUnreadOne + "Numerical result out of range)\n"},
    // Failed fans: the line keeps label and path, FAULT stands in the speed's nine columns.
    {"NegativeSpeedIsAFault",
     {{"hwmon0/fan1_input", "-1\n"}, {"hwmon0/fan1_label", "PSU Fan 2\n"}, {"hwmon0/temp1_input", "40000\n"}},
     no_setup, true,
     "fan PSU Fan 2                    FAULT   @/hwmon0/fan1_input  \n"
     "                                   (nearest temp 40.0 C)\n"
     "1 fan(s) found\n"
     "selftest: ok (1 fans, graceful when absent)\n"},
    {"NegativeBeyond32BitsIsAFault", {{"hwmon0/fan1_input", "-2147483649\n"}}, no_setup, false,
     "fan (unlabeled)                  FAULT   @/hwmon0/fan1_input  \n"
     "1 fan(s) found\n"},
    // The most negative long has no positive counterpart, so it must be read on the
    // negative side rather than rejected as out of range.
    {"LowestLongIsAFault", {{"hwmon0/fan1_input", "-9223372036854775808\n"}}, no_setup, false,
     "fan (unlabeled)                  FAULT   @/hwmon0/fan1_input  \n"
     "1 fan(s) found\n"},
    // 2^63 is one past the highest long: out of range, neither a speed nor a fault.
    {"OnePastTheHighestLongCannotBeRead", {{"hwmon0/fan1_input", "9223372036854775808\n"}}, no_setup, false,
     kUnreadOne + "Numerical result out of range)\n"},
    // A stopped fan reads 0: a speed, where only negative readings mean a failed fan.
    {"ZeroSpeedIsNotAFault", {{"hwmon0/fan1_input", "0\n"}}, no_setup, false,
     "fan (unlabeled)                  0 RPM   @/hwmon0/fan1_input  \n"
     "1 fan(s) found\n"},
    {"FaultFlagRaisedOverASpeed", {{"hwmon0/fan1_input", "1200\n"}, {"hwmon0/fan1_fault", "1\n"}}, no_setup, false,
     "fan (unlabeled)                  FAULT   @/hwmon0/fan1_input  \n"
     "1 fan(s) found\n"},
    {"FaultFlagRaisedOverAnUnreadableInput", {{"hwmon0/fan1_fault", "1\n"}},
     [](const std::string& hwmon) { make_dir(hwmon + "/hwmon0/fan1_input"); }, false,
     "fan (unlabeled)                  FAULT   @/hwmon0/fan1_input  \n"
     "1 fan(s) found\n"},
    {"FaultFlagClearKeepsTheSpeed", {{"hwmon0/fan1_input", "1200\n"}, {"hwmon0/fan1_fault", "0\n"}}, no_setup, false,
     "fan (unlabeled)               1200 RPM   @/hwmon0/fan1_input  \n"
     "1 fan(s) found\n"},
    {"FaultFlagOfAnotherChannelIgnored", {{"hwmon0/fan1_input", "1200\n"}, {"hwmon0/fan2_fault", "1\n"}}, no_setup,
     false,
     "fan (unlabeled)               1200 RPM   @/hwmon0/fan1_input  \n"
     "1 fan(s) found\n"},
    {"UnreadableFaultFlagIgnored", {{"hwmon0/fan1_input", "800\n"}},
     [](const std::string& hwmon) { make_dir(hwmon + "/hwmon0/fan1_fault"); }, false,
     "fan (unlabeled)                800 RPM   @/hwmon0/fan1_input  \n"
     "1 fan(s) found\n"},
    {"FaultFlagBelowDeviceFolder", {{"hwmon3/device/fan1_input", "700\n"}, {"hwmon3/device/fan1_fault", "1\n"}},
     no_setup, false,
     "fan (unlabeled)                  FAULT   @/hwmon3/device/fan1_input  \n"
     "1 fan(s) found\n"},
    {"NoFansWithSelftest", {}, no_setup, true,
     kNoFans + "selftest: ok (0 fans, graceful when absent)\n"},
    {"NoHwmonFolderAtAll", {}, [](const std::string& hwmon) { std::filesystem::remove(hwmon); }, false,
     kNoFans},
    {"UnreadableFirstTemperaturePassedOver",
     {{"hwmon0/fan1_input", "800\n"}, {"hwmon0/temp1_input", "n/a\n"}, {"hwmon0/temp2_input", "45500\n"}},
     no_setup, false,
     "fan (unlabeled)                800 RPM   @/hwmon0/fan1_input  \n"
     "                                   (nearest temp 45.5 C)\n"
     "1 fan(s) found\n"},
    {"ZeroTemperaturePrinted", {{"hwmon0/fan1_input", "800\n"}, {"hwmon0/temp1_input", "0\n"}}, no_setup, false,
     "fan (unlabeled)                800 RPM   @/hwmon0/fan1_input  \n"
     "                                   (nearest temp 0.0 C)\n"
     "1 fan(s) found\n"},
    {"NegativeTemperatureEndsSearchWithoutLine",
     {{"hwmon0/fan1_input", "800\n"}, {"hwmon0/temp1_input", "-5000\n"}}, no_setup, true,
     "fan (unlabeled)                800 RPM   @/hwmon0/fan1_input  \n"
     "1 fan(s) found\n"
     "selftest: ok (1 fans, graceful when absent)\n"},
    {"CarriageReturnKeptInLabel", {{"hwmon0/fan1_input", "800\n"}, {"hwmon0/fan1_label", "CPU Fan\r\n"}},
     no_setup, false,
     "fan CPU Fan\r                   800 RPM   @/hwmon0/fan1_input  \n"
     "1 fan(s) found\n"},
    {"LongLabelCutTo127Bytes", {{"hwmon0/fan1_input", "800\n"}, {"hwmon0/fan1_label", std::string(200, 'x') + "\n"}},
     no_setup, false, "fan " + std::string(127, 'x') + "   800 RPM   @/hwmon0/fan1_input  \n1 fan(s) found\n"},
    {"LabelWiderThanColumnPushesLine",
     {{"hwmon0/fan1_input", "800\n"}, {"hwmon0/fan1_label", "Front Chassis Intake Fan 2\n"}}, no_setup, false,
     "fan Front Chassis Intake Fan 2   800 RPM   @/hwmon0/fan1_input  \n"
     "1 fan(s) found\n"},
    {"EmptyLabelFileUnlabeled", {{"hwmon0/fan1_input", "800\n"}, {"hwmon0/fan1_label", ""}}, no_setup, false,
     "fan (unlabeled)                800 RPM   @/hwmon0/fan1_input  \n"
     "1 fan(s) found\n"},
    {"UnreadableLabelsUnlabeled", {{"hwmon0/fan1_input", "800\n"}, {"hwmon1/fan1_input", "900\n"}},
     [](const std::string& hwmon) {
       make_dir(hwmon + "/hwmon0/fan1_label");
       vt_test::make_symlink("/proc/self/mem", hwmon + "/hwmon1/fan1_label");
     },
     false, "2 fan(s) found\n",
     {{"hwmon0", "fan (unlabeled)                800 RPM   @/hwmon0/fan1_input  \n"},
      {"hwmon1", "fan (unlabeled)                900 RPM   @/hwmon1/fan1_input  \n"}}},
    {"GapsInNumbering", {{"hwmon3/fan2_input", "700\n"}, {"hwmon3/fan2_label", "rear\n"}}, no_setup, false,
     "fan rear                       700 RPM   @/hwmon3/fan2_input  \n"
     "1 fan(s) found\n"},
    // Old-style drivers: hwmonN lists no fan input, so its device/ folder is surveyed, with
    // that folder's labels and temperatures and its own paths in the report.
    {"FansOnlyBelowDeviceFolder",
     {{"hwmon3/device/fan1_input", "700\n"},
      {"hwmon3/device/fan1_label", "rear\n"},
      {"hwmon3/device/temp1_input", "40500\n"},
      {"hwmon3/device/name", "nct\n"},
      {"hwmon3/temp1_input", "99000\n"}},
     no_setup, true,
     "fan rear                       700 RPM   @/hwmon3/device/fan1_input  \n"
     "                                   (nearest temp 40.5 C)\n"
     "1 fan(s) found\n"
     "selftest: ok (1 fans, graceful when absent)\n"},
    {"FanBelowDeviceFolderWithoutTemperature",
     {{"hwmon3/device/fan1_input", "700\n"}, {"hwmon3/temp1_input", "99000\n"}, {"hwmon3/fan1_label", "stray\n"}},
     no_setup, false,
     "fan (unlabeled)                700 RPM   @/hwmon3/device/fan1_input  \n"
     "1 fan(s) found\n"},
    {"FansInBothPlacesHwmonFolderWins",
     {{"hwmon0/fan1_input", "800\n"}, {"hwmon0/device/fan1_input", "700\n"}, {"hwmon0/device/fan2_input", "600\n"}},
     no_setup, false,
     "fan (unlabeled)                800 RPM   @/hwmon0/fan1_input  \n"
     "1 fan(s) found\n"},
    // A listed fan input keeps the survey in hwmonN even when it cannot be read.
    {"UnreadableFanInHwmonFolderWins", {{"hwmon0/fan1_input", "n/a\n"}, {"hwmon0/device/fan1_input", "700\n"}},
     no_setup, false, kUnreadOne + "not a number)\n"},
    {"NoDeviceFolder", {{"hwmon0/name", "acpitz\n"}, {"hwmon0/temp1_input", "40000\n"}}, no_setup, true,
     kNoFans + "selftest: ok (0 fans, graceful when absent)\n"},
    {"DanglingDeviceLink", {{"hwmon0/temp1_input", "40000\n"}},
     [](const std::string& hwmon) { vt_test::make_symlink("../../gone/device", hwmon + "/hwmon0/device"); }, false,
     kNoFans},
    {"DeviceIsAFile", {{"hwmon0/device", "fan1_input\n"}}, no_setup, false, kNoFans},
    // Only one step down: a device folder that again has no fans is not searched further.
    {"OnlyOneLevelBelow", {{"hwmon0/device/device/fan1_input", "700\n"}}, no_setup, false, kNoFans},
    {"TemperatureOfAnotherDeviceNotUsed",
     {{"hwmon0/temp1_input", "40000\n"}, {"hwmon1/fan1_input", "700\n"}}, no_setup, false,
     "fan (unlabeled)                700 RPM   @/hwmon1/fan1_input  \n"
     "1 fan(s) found\n"},
    {"LargestSpeedsThatFit", {{"hwmon0/fan1_input", "65535\n"}, {"hwmon1/fan1_input", "2147483647\n"}}, no_setup,
     false, "2 fan(s) found\n",
     {{"hwmon0", "fan (unlabeled)              65535 RPM   @/hwmon0/fan1_input  \n"},
      {"hwmon1", "fan (unlabeled)              2147483647 RPM   @/hwmon1/fan1_input  \n"}}},
};

class SurveyTable : public testing::TestWithParam<SurveyCase> {};

TEST_P(SurveyTable, ReportMatches) {
  const SurveyCase& c = GetParam();
  TempDir root;
  const std::string hwmon = root.file("class/hwmon");
  make_dir(hwmon);
  for (const auto& [path, contents] : c.files) root.write("class/hwmon/" + path, contents);
  c.setup(hwmon);

  std::string expected;
  for (const std::string& device : listing(hwmon)) {
    auto lines = c.device_lines.find(device);
    if (lines != c.device_lines.end()) expected += lines->second;
  }
  expected += c.expected;

  Result result;
  survey_report(result, c.selftest, root.path());
  EXPECT_EQ(result.out, with_hwmon(expected, hwmon));
  EXPECT_TRUE(result.err.empty());
  EXPECT_EQ(result.code, 0);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SurveyTable, testing::ValuesIn(kSurveyCases),
                         [](const testing::TestParamInfo<SurveyCase>& info) { return std::string(info.param.name); });

// A fan input that opens but has no data yet (a writer holds the FIFO open): the read
// answers EAGAIN, and the survey must neither block nor report a speed.
TEST(Survey, InputAnsweringEagainSkippedWithoutBlocking) {
  TempDir root;
  const std::string dir = root.file("class/hwmon/hwmon0");
  make_dir(dir);
  const std::string fifo = dir + "/fan1_input";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int writer = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  root.write("class/hwmon/hwmon0/fan2_input", "1000\n");

  std::vector<FanRecord> rows = shown_fans(root.path());
  close(writer);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].path, dir + "/fan2_input");
  EXPECT_EQ(rows[0].rpm, 1000);
}

// Three devices: one with a labelled and an unlabelled fan, one with a fan and no
// temperature, one with temperatures and no fan. Every fan shows its own device's reading.
TEST(Survey, ThreeDevicesInListingOrder) {
  TempDir root;
  write_three_devices(root, "class/");
  const std::string hwmon = root.file("class/hwmon");

  std::vector<FanRecord> rows = shown_fans(root.path());
  std::vector<std::string> expected_paths;
  for (const std::string& device : listing(hwmon)) {
    for (const std::string& name : listing(hwmon + "/" + device)) {
      if (name.starts_with("fan") && name.ends_with("_input")) expected_paths.push_back(hwmon + "/" + device + "/" + name);
    }
  }
  ASSERT_EQ(rows.size(), 3u);
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].path, expected_paths[i]);
    const std::string name = rows[i].path.substr(hwmon.size());
    if (name == "/hwmon0/fan1_input") EXPECT_EQ(rows[i].label, "cpu_fan");
    else if (name == "/hwmon1/fan1_input") EXPECT_EQ(rows[i].label, "gpu_fan");
    else EXPECT_EQ(rows[i].label, std::nullopt);
    EXPECT_EQ(rows[i].temp_c, name.starts_with("/hwmon0/") ? std::optional<double>(54.0) : std::nullopt);
  }
}

// The layout of a real old-style driver: hwmon2 holds only its device link. Both fans are
// reported in the order the linked folder lists them, at their paths through the link,
// with the folder's labels and its temperature, beside an ordinary device.
TEST(Survey, OldStyleDriverCapture) {
  TempDir root;
  write_old_style_device(root, "class/");
  root.write("class/hwmon/hwmon0/fan1_input", "1450\n");
  const std::string hwmon = root.file("class/hwmon");

  std::string expected;
  for (const std::string& device : listing(hwmon)) {
    if (device == "hwmon0") expected += "fan (unlabeled)               1450 RPM   @/hwmon0/fan1_input  \n";
    if (device != "hwmon2") continue;
    for (const std::string& name : listing(hwmon + "/hwmon2/device")) {
      if (name == "fan1_input") expected += "fan Left side                 2003 RPM   @/hwmon2/device/fan1_input  \n";
      else if (name == "fan2_input") expected += "fan Right side                1998 RPM   @/hwmon2/device/fan2_input  \n";
      else continue;
      expected += kTempIndent + "(nearest temp 41.5 C)\n";
    }
  }
  expected += "3 fan(s) found\nselftest: ok (3 fans, graceful when absent)\n";

  Result result;
  survey_report(result, true, root.path());
  EXPECT_EQ(result.out, with_hwmon(expected, hwmon));
}

// Makes each failing read of a fixture fail the way a unit test can: a folder in the
// file's place opens, and its read() fails with EISDIR.
void fail_reads_with_eisdir(const TempDir& root, const std::vector<FailingRead>& reads) {
  for (const FailingRead& read : reads) {
    std::filesystem::remove(root.file(read.path));
    make_dir(root.file(read.path));
  }
}

// The fan*_input names of `dir` in listing order.
std::vector<std::string> fan_inputs_listed(const std::string& dir) {
  std::vector<std::string> names;
  for (const std::string& name : listing(dir)) {
    if (name.starts_with("fan") && name.ends_with("_input")) names.push_back(name);
  }
  return names;
}
// The first temp*_input name of `dir` in listing order, or "".
std::string first_temperature_listed(const std::string& dir) {
  for (const std::string& name : listing(dir)) {
    if (name.starts_with("temp") && name.ends_with("_input")) return name;
  }
  return "";
}

// The power supply whose fan2 and fan3 have failed: each fan keeps its line and path,
// the failed ones show FAULT in the speed's columns, all three count, and every line
// carries the device's temperature (whichever of the three the folder lists first).
TEST(Survey, PowerSupplyWithFailedFans) {
  TempDir root;
  write_power_supply(root, "class/");
  const std::string dir = root.file("class/hwmon/hwmon1");
  const std::map<std::string, double> temps = {{"temp1_input", 31.0}, {"temp2_input", 42.5}, {"temp3_input", 38.0}};
  const std::string temp_line = kTempIndent + fmt("(nearest temp %.1f C)\n", temps.at(first_temperature_listed(dir)));
  std::string expected;
  for (const std::string& name : fan_inputs_listed(dir)) {
    const std::string speed = name == "fan1_input" ? "10000 RPM" : "    FAULT";
    expected += "fan (unlabeled)              " + speed + "   " + dir + "/" + name + "  \n" + temp_line;
  }
  expected += "3 fan(s) found\nselftest: ok (3 fans, graceful when absent)\n";

  Result result;
  survey_report(result, true, root.path());
  EXPECT_EQ(result.out, expected);
  EXPECT_EQ(result.code, 0);
  for (const FanRecord& fan : shown_fans(root.path())) {
    const bool failed = !fan.path.ends_with("/fan1_input");
    EXPECT_EQ(fan_state_name(fan.state), std::string(failed ? "fault" : "ok")) << fan.path;
    EXPECT_EQ(fan.rpm, failed ? std::nullopt : std::optional<int64_t>(10000)) << fan.path;
  }
}

// The handheld whose one fan input fails every read: not "no fan sensors", not "nothing
// is wrong", but the input, the reason and a success.
TEST(Survey, HandheldWhoseOnlyFanCannotBeRead) {
  TempDir root;
  fail_reads_with_eisdir(root, write_handheld(root, "class/"));
  Result result;
  survey_report(result, true, root.path());
  EXPECT_EQ(result.out, "ventolo: 1 fan input found under /sys/class/hwmon, none could be read (" +
                            root.file("class/hwmon/hwmon4/fan1_input") +
                            ": Is a directory)\nselftest: ok (0 fans, graceful when absent)\n");
  EXPECT_TRUE(result.err.empty());
  EXPECT_EQ(result.code, 0);
}

// Where any fan reads, fans that do not are left out without a word: the mixed device's
// failing fan, and a whole device (the handheld) whose fan fails, beside it.
TEST(Survey, FansThatReadHideTheOnesThatDoNot) {
  TempDir root;
  fail_reads_with_eisdir(root, write_mixed_device(root, "class/"));
  fail_reads_with_eisdir(root, write_handheld(root, "class/"));
  Result result;
  survey_report(result, false, root.path());
  EXPECT_EQ(result.out, "fan (unlabeled)               2900 RPM   " + root.file("class/hwmon/hwmon3/fan1_input") +
                            "  \n" + kTempIndent + "(nearest temp 47.0 C)\n1 fan(s) found\n");
}

// Every input that gives nothing is counted, across devices and the old-style device
// folder, and the first one in survey order is named with its own reason.
TEST(Survey, UnreadInputsCountedAndTheFirstNamed) {
  TempDir root;
  root.write("class/hwmon/hwmon0/fan1_input", "n/a\n");
  make_dir(root.file("class/hwmon/hwmon0/fan2_input"));
  root.write("class/hwmon/hwmon1/device/fan1_input", "4294967295\n");
  const std::string hwmon = root.file("class/hwmon");
  const std::map<std::string, std::string> reasons = {{"hwmon0/fan1_input", "not a number"},
                                                      {"hwmon0/fan2_input", "Is a directory"},
                                                      {"hwmon1/device/fan1_input", "Numerical result out of range"}};
  std::string first;
  for (const std::string& device : listing(hwmon)) {
    const std::string folder = device == "hwmon0" ? "hwmon0" : "hwmon1/device";
    const std::vector<std::string> names = fan_inputs_listed(hwmon + "/" + folder);
    if (first.empty() && !names.empty()) first = folder + "/" + names.front();
  }
  SurveyRequest request;
  request.sysfs_root = root.path();
  const FanSurvey survey = survey_records(request);
  ASSERT_EQ(survey.fans.size(), 3u);
  for (const FanRecord& fan : survey.fans) {
    EXPECT_EQ(fan_state_name(fan.state), std::string("unreadable")) << fan.path;
    EXPECT_EQ(fan.reason, reasons.at(fan.path.substr(hwmon.size() + 1))) << fan.path;
  }
  Result result;
  survey_report(result, false, root.path());
  EXPECT_EQ(result.out, "ventolo: 3 fan inputs found under /sys/class/hwmon, none could be read (" + hwmon + "/" +
                            first + ": " + reasons.at(first) + ")\n");
}

// A device with thousands of fans: every one is reported once with its own speed and the
// device's temperature.
TEST(Survey, ThousandsOfFans) {
  TempDir root;
  const int kFans = 3000;
  for (int i = 1; i <= kFans; ++i) {
    root.write("class/hwmon/hwmon0/fan" + std::to_string(i) + "_input", std::to_string(i) + "\n");
  }
  root.write("class/hwmon/hwmon0/temp1_input", "30000\n");

  std::vector<FanRecord> rows = shown_fans(root.path());
  ASSERT_EQ(rows.size(), static_cast<size_t>(kFans));
  std::vector<bool> seen(kFans + 1, false);
  for (const FanRecord& row : rows) {
    ASSERT_TRUE(row.rpm);
    const int64_t rpm = *row.rpm;
    ASSERT_GE(rpm, 1);
    ASSERT_LE(rpm, kFans);
    EXPECT_FALSE(seen[rpm]);
    seen[rpm] = true;
    EXPECT_EQ(row.path, root.file("class/hwmon/hwmon0/fan" + std::to_string(rpm) + "_input"));
    EXPECT_EQ(row.temp_c, 30.0);
  }
  Result result;
  format_report(result, rows, true);
  EXPECT_TRUE(result.out.ends_with("3000 fan(s) found\nselftest: ok (3000 fans, graceful when absent)\n"));
}

TEST(HwmonGlob, StarsInSeveralComponentsInListingOrder) {
  TempDir root;
  root.write("a1/b1/x.txt", "");
  root.write("a1/c1/x.txt", "");
  root.write("a2/b2/x.txt", "");
  root.write("a2/b3/y.txt", "");
  root.write("z/b4/x.txt", "");
  std::vector<std::string> expected;
  for (const std::string& a : listing(root.path())) {
    if (!a.starts_with("a")) continue;
    for (const std::string& b : listing(root.file(a))) {
      if (b.starts_with("b") && std::filesystem::exists(root.file(a + "/" + b + "/x.txt")))
        expected.push_back(root.file(a + "/" + b + "/x.txt"));
    }
  }
  ASSERT_EQ(expected.size(), 2u);
  EXPECT_EQ(hwmon_glob(root.path() + "/a*/b*/x.txt"), expected);
}

TEST(HwmonGlob, UnsortedListingOrderOfOneFolder) {
  TempDir root;
  for (int i = 0; i < 40; ++i) root.write("fan" + std::to_string(i) + "_input", "");
  root.write("temp1_input", "");
  std::vector<std::string> expected;
  for (const std::string& name : listing(root.path())) {
    if (name.starts_with("fan")) expected.push_back(root.file(name));
  }
  EXPECT_EQ(hwmon_glob(root.path() + "/fan*_input"), expected);
}

TEST(HwmonGlob, PatternForms) {
  TempDir root;
  root.write("fan1_input", "");
  root.write("fan12_min", "");
  root.write("dev/name", "");
  make_dir(root.file("other"));
  // Several stars in one component, each matching any run, the empty one included.
  EXPECT_EQ(hwmon_glob(root.path() + "/f*n*_in*t"), std::vector<std::string>{root.file("fan1_input")});
  EXPECT_EQ(hwmon_glob(root.path() + "/fan1_input*"), std::vector<std::string>{root.file("fan1_input")});
  // A literal last component must exist below each match.
  EXPECT_EQ(hwmon_glob(root.path() + "/*/name"), std::vector<std::string>{root.file("dev/name")});
  // A pattern without stars names the path when it exists.
  EXPECT_EQ(hwmon_glob(root.path() + "/dev/name"), std::vector<std::string>{root.file("dev/name")});
  EXPECT_TRUE(hwmon_glob(root.path() + "/dev/nope").empty());
  EXPECT_TRUE(hwmon_glob(root.path() + "/missing/*").empty());
  EXPECT_TRUE(hwmon_glob(root.path() + "/fan1_input/*").empty());  // a file has no listing
  EXPECT_TRUE(hwmon_glob(root.path() + "/x*").empty());
  // "*" never yields "." or "..", so it cannot climb out of a folder.
  EXPECT_EQ(hwmon_glob(root.path() + "/*/name").size(), 1u);
  EXPECT_TRUE(hwmon_glob(root.file("other") + "/*").empty());
}

// Every state has its line: a speed, or in the speed's nine columns the word that says
// why there is none; an unreadable fan has no line; asleep and timed-out fans count.
TEST(Report, EveryStateHasItsLine) {
  struct Case {
    FanState state;
    std::optional<int64_t> rpm;
    const char* line;
  };
  const Case cases[] = {
      {FanState::kOk, 1200, "fan cpu                       1200 RPM   /p/fan1_input  \n"},
      {FanState::kStopped, 0, "fan cpu                          0 RPM   /p/fan1_input  \n"},
      {FanState::kStalled, 0, "fan cpu                          0 RPM   /p/fan1_input  \n"},
      {FanState::kFault, std::nullopt, "fan cpu                          FAULT   /p/fan1_input  \n"},
      {FanState::kAsleep, std::nullopt, "fan cpu                         asleep   /p/fan1_input  \n"},
      {FanState::kTimeout, std::nullopt, "fan cpu                        timeout   /p/fan1_input  \n"},
  };
  for (const Case& c : cases) {
    FanRecord fan = report_fan("cpu", 0, "/p/fan1_input");
    fan.state = c.state;
    fan.rpm = c.rpm;
    fan.temp_c = 40.0;
    FanRecord unreadable = report_fan("gpu", 0, "/p/fan2_input");
    unreadable.rpm.reset();
    unreadable.state = FanState::kUnreadable;
    unreadable.reason = "No such device or address";
    Result result;
    format_report(result, {unreadable, fan}, true);
    EXPECT_EQ(result.out, std::string(c.line) + kTempIndent +
                              "(nearest temp 40.0 C)\n1 fan(s) found\nselftest: ok (1 fans, graceful when absent)\n")
        << fan_state_name(c.state);
  }
}

TEST(Report, ExampleReport) {
  Result result = mock_result();
  EXPECT_EQ(result.out,
            "fan cpu_fan                   1450 RPM   /sys/class/hwmon/hwmon2/fan1_input  \n"
            "                                   (nearest temp 54.0 C)\n"
            "fan chassis_fan                900 RPM   /sys/class/hwmon/hwmon2/fan2_input  \n"
            "                                   (nearest temp 54.0 C)\n"
            "fan (unlabeled)                  0 RPM   /sys/class/hwmon/hwmon3/fan1_input  \n"
            "3 fan(s) found\n"
            "example fans, nothing was read\n");
  EXPECT_TRUE(result.err.empty());
  EXPECT_EQ(result.code, 0);
}

// Runs print_result with standard output and standard error sent to files.
std::pair<std::string, std::string> printed(const Result& result) {
  TempDir dir;
  std::fflush(stdout);
  std::fflush(stderr);
  int saved_out = dup(1), saved_err = dup(2);
  int out_fd = open(dir.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int err_fd = open(dir.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(out_fd, 1);
  dup2(err_fd, 2);
  print_result(result);
  dup2(saved_out, 1);
  dup2(saved_err, 2);
  for (int fd : {saved_out, saved_err, out_fd, err_fd}) close(fd);
  return {vt_test::read_file(dir.file("out")), vt_test::read_file(dir.file("err"))};
}

TEST(Report, PrintResultWritesBytesAsTheyAre) {
  Result result;
  result.out = std::string("no newline\0at end", 17);
  result.err = {"first", "", "third"};
  result.code = 2;
  auto [out, err] = printed(result);
  EXPECT_EQ(out, result.out);
  EXPECT_EQ(err, "first\n\nthird\n");
}

// Runs print_result with standard output on a terminal (a pseudo-terminal in raw mode,
// so that its line discipline passes every byte through) and returns what arrived.
std::string printed_on_terminal(const Result& result) {
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    ADD_FAILURE() << "openpty: " << std::strerror(errno);
    return {};
  }
  termios raw{};
  tcgetattr(slave, &raw);
  cfmakeraw(&raw);
  tcsetattr(slave, TCSANOW, &raw);
  std::fflush(stdout);
  const int saved_out = dup(1);
  dup2(slave, 1);
  print_result(result);
  dup2(saved_out, 1);
  close(saved_out);
  close(slave);
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  close(master);  // read() ends with EIO once the slave side is closed and drained
  return got;
}

// Labels come from drivers and files: on a terminal their control bytes show as "?"
// instead of acting on it; text, UTF-8 included, and the newlines stay.
TEST(Report, ControlBytesShownAsQuestionMarksOnATerminal) {
  const struct {
    std::string label;
    std::string shown;
  } cases[] = {
      {"\x1b[2J\x1b]0;owned\x07red", "?[2J?]0;owned?red"},
      {"CPU Fan\r", "CPU Fan?"},
      {"tab\there\x01one\x7f", "tab?here?one?"},
      {"L\xc3\xbc" "fter \xe2\x80\x94 \xf0\x9f\x8c\x80", "L\xc3\xbc" "fter \xe2\x80\x94 \xf0\x9f\x8c\x80"},
      {"\xc2\x9b" "2J \x9b" "2J \xc2\x85", "?2J ?2J ?"},  // C1 controls, as UTF-8 and as bare bytes
      {"\xc2\x9f" "end\x1f", "?end?"},                  // the last C1 control and the last C0 one
      {"\xff\xa0\xc3", "\xff\xa0\xc3"},                  // stray bytes that control nothing
      // Overlong forms of ESC and of the C1 control U+009B are no characters: byte by byte.
      {"\xe0\x80\x9b" "[2J \xe0\x82\x9b" "2J", "\xe0??[2J \xe0??2J"},
  };
  for (const auto& c : cases) {
    Result result;
    format_report(result, {report_fan(c.label, 800, "/p/fan1_input")}, false);
    std::string shown = result.out;  // the same line, padded as the label's bytes were
    shown.replace(4, c.label.size(), c.shown);
    EXPECT_EQ(printed_on_terminal(result), shown) << testing::PrintToString(c.label);
    EXPECT_EQ(printed(result).first, result.out) << "a file gets the bytes as read";
  }
}

TEST(Report, FmtCutsAt8191Characters) {
  // Built through a runtime width so the compiler sees no fixed overflow.
  Result result;
  format_report(result, {report_fan(std::string(9000, 'l'), 1, "/p")}, false);
  EXPECT_EQ(result.out, "fan " + std::string(8187, 'l') + "1 fan(s) found\n");
}

}  // namespace
