// The three commands for other programs over fixture trees laid out as sysfs lays them
// out: every JSON document strict and valid against its schema, every exposition clean
// to promtool, the metrics file replaced atomically, and the check's options, statuses
// and answers as a monitoring engine reads them.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/commands/command_words.h"
#include "app/commands/machine_commands.h"
#include "app/fan_records.h"
#include "app/hwmon_fixtures.h"
#include "app/replace_file.h"
#include "app/survey/chip_lock.h"
#include "support/test_support.h"

namespace {

using vt_test::TempDir;

// Hostile names and labels as drivers could give them: quotes, backslashes, control
// bytes, bytes that are not UTF-8, labels that repeat, and two chips that share a name
// and have no device to tell them apart.
void write_hostile_chips(const TempDir& root) {
  std::vector<std::pair<std::string, std::string>> files = {{"name", "we\"ird\\ chip\x01\xff\n"}};
  int channel = 1;
  for (const std::string& label : kHostileLabels) {
    const std::string fan = "fan" + std::to_string(channel++);
    files.push_back({fan + "_input", "1200\n"});
    // A label file holds its first line; a newline inside cuts it there.
    files.push_back({fan + "_label", label + "\n"});
  }
  files.push_back({"fan20_input", "800\n"});
  files.push_back({"fan20_label", "CPU \"FAN\" \\ 1\n"});
  write_chip(root, {"platform/odd.1", files}, 0);
  write_chip(root, {"", {{"name", "twin\n"}, {"fan1_input", "700\n"}}}, 1);
  write_chip(root, {"", {{"name", "twin\n"}, {"fan1_input", "710\n"}}}, 2);
}

// Every fixture tree the survey's tests know, each in a folder of its own.
struct Tree {
  const char* name;
  std::function<void(const TempDir&)> write;
};

const Tree kTrees[] = {
    {"desktop", [](const TempDir& root) {
       int hwmon = 0;
       for (const ChipFiles& chip : desktop_chips()) write_chip(root, chip, hwmon++);
     }},
    {"three devices", [](const TempDir& root) { write_three_devices(root, "class/"); }},
    {"old-style device", [](const TempDir& root) { write_old_style_device(root, "class/"); }},
    {"power supply", [](const TempDir& root) { write_power_supply(root, "class/"); }},
    {"handheld", [](const TempDir& root) { write_handheld(root, "class/"); }},
    {"mixed device", [](const TempDir& root) { write_mixed_device(root, "class/"); }},
    {"hostile", write_hostile_chips},
    {"no fans", [](const TempDir& root) { vt_test::make_dirs(root.file("class/hwmon")); }},
};

// The "id" values of a JSON document, in order.
std::vector<std::string> ids_in(const std::string& json) {
  std::vector<std::string> ids;
  for (size_t at = json.find("{\"id\": \""); at != std::string::npos; at = json.find("{\"id\": \"", at + 1)) {
    const size_t start = at + 8;
    ids.push_back(json.substr(start, json.find("\", ", start) - start));
  }
  return ids;
}

TEST(JsonCommand, EveryTreeGivesAStrictValidDocument) {
  for (const Tree& tree : kTrees) {
    TempDir root;
    tree.write(root);
    const Result result = json_command({"--sysfs", root.path()});
    EXPECT_EQ(result.code, 0) << tree.name;
    EXPECT_TRUE(result.err.empty()) << tree.name;
    ASSERT_EQ(strict_json_fault(result.out), "") << tree.name << "\n" << result.out;
    // Sorted by chip id then channel number, each id once.
    const std::vector<std::string> ids = ids_in(result.out);
    for (size_t i = 1; i < ids.size(); ++i) EXPECT_NE(ids[i - 1], ids[i]) << tree.name;
  }
}

// A fan whose input gave no number is in the document as unreadable, and its input is
// listed among the errors with the reason; so is an attribute of a fan that was read.
TEST(JsonCommand, ErrorsNameWhatCouldNotBeRead) {
  TempDir root;
  write_chip(root, {"platform/nct6775.656",
                    {{"name", "nct6798\n"}, {"fan1_input", "900\n"}, {"fan1_min", "n/a\n"}, {"fan2_input", "n/a\n"}}},
             0);
  const Result result = json_command({"--sysfs", root.path()});
  EXPECT_EQ(result.code, 0);
  std::string canonical;
  ASSERT_EQ(strict_json_fault(result.out, &canonical), "") << result.out;
  const std::string chip = root.file("class/hwmon/hwmon0/");
  // In whatever order the survey met them.
  const std::string errors = canonical.substr(0, canonical.find("], \"fans\": ["));
  for (const char* file : {"fan2_input", "fan1_min"}) {
    EXPECT_NE(errors.find(R"({"path": ")" + chip + file + R"(", "reason": "not a number"})"), std::string::npos)
        << file << "\n" << canonical;
  }
  EXPECT_NE(canonical.find(R"("reason": "not a number", "rpm": null, "state": "unreadable"})"), std::string::npos)
      << canonical;
}

TEST(JsonCommand, RecordsComeSortedWhateverTheListing) {
  TempDir root;
  // fan10 before fan2 in any listing by name; chips listed in the other order too.
  write_chip(root, {"platform/b.1", {{"name", "zeta\n"}, {"fan10_input", "1\n"}, {"fan2_input", "2\n"}}}, 0);
  write_chip(root, {"platform/a.1", {{"name", "alpha\n"}, {"fan1_input", "3\n"}}}, 1);
  const Result result = json_command({"--sysfs", root.path()});
  EXPECT_EQ(ids_in(result.out), (std::vector<std::string>{"alpha:fan1", "zeta:fan2", "zeta:fan10"})) << result.out;
}

TEST(MetricsCommand, EveryTreeIsCleanToPromtool) {
  if (const std::string why = promtool_unavailable(); !why.empty()) GTEST_SKIP() << why;
  for (const Tree& tree : kTrees) {
    TempDir root;
    tree.write(root);
    const Result result = metrics_command({"--sysfs", root.path()});
    EXPECT_EQ(result.code, 0) << tree.name;
    const vt_test::ProcessResult r = promtool_check(result.out);
    EXPECT_EQ(r.status, 0) << tree.name << ": " << r.out << r.err << "\n" << result.out;
    EXPECT_EQ(r.out + r.err, "") << tree.name << "\n" << result.out;
  }
}

// The desktop's states as series: the stalled board fan, the GPU in its zero-RPM mode
// and the suspended GPU, whose speed nobody read.
TEST(MetricsCommand, DesktopStatesAsSeries) {
  TempDir root;
  kTrees[0].write(root);
  const std::string text = metrics_command({"--sysfs", root.path()}).out;
  for (const char* line : {
           "ventolo_fan_state{id=\"nct6798:fan3\",chip=\"platform_nct6775_656\",chip_name=\"nct6798\","
           "device=\"platform/nct6775.656\",fan=\"fan3\",label=\"\",state=\"stalled\"} 1\n",
           "ventolo_fan_state{id=\"amdgpu@0000:03:00.0:fan1\",chip=\"0000:02:00_0_0000:03:00_0\",chip_name=\"amdgpu\","
           "device=\"pci0000:00/0000:00:01.1/0000:01:00.0/0000:02:00.0/0000:03:00.0\",fan=\"fan1\",label=\"\","
           "state=\"stopped\"} 1\n",
           "ventolo_fan_state{id=\"amdgpu@0000:0a:00.0:fan1\",chip=\"0000:00:03_1_0000:0a:00_0\",chip_name=\"amdgpu\","
           "device=\"pci0000:00/0000:00:03.1/0000:0a:00.0\",fan=\"fan1\",label=\"\",state=\"asleep\"} 1\n",
           "ventolo_fan_rpm{id=\"nct6798:fan1\",chip=\"platform_nct6775_656\",chip_name=\"nct6798\","
           "device=\"platform/nct6775.656\",fan=\"fan1\",label=\"\"} 1046\n",
           "ventolo_fan_temp_celsius{id=\"nct6798:fan1\",chip=\"platform_nct6775_656\",chip_name=\"nct6798\","
           "device=\"platform/nct6775.656\",fan=\"fan1\",label=\"\",sensor=\"temp1\",sensor_label=\"SYSTIN\"} 34.0\n",
           "\nventolo_fans 6\n",
           "\nventolo_survey_success 1\n",
       }) {
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  }
  EXPECT_EQ(text.find("ventolo_fan_rpm{id=\"amdgpu@0000:0a:00.0:fan1\""), std::string::npos) << text;
}

std::vector<std::string> folder_names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// --output replaces the file whole, readable by a collector running as another user
// whatever the old file's mode and this process's umask, and leaves nothing beside it.
TEST(MetricsCommand, OutputReplacesTheFileWithMode0644) {
  TempDir root, out;
  kTrees[1].write(root);
  const std::string file = out.file("ventolo.prom");
  vt_test::write_file(file, "old\n");
  ASSERT_EQ(chmod(file.c_str(), 0600), 0);
  const mode_t saved = umask(077);
  const Result result = metrics_command({"--sysfs", root.path(), "--output", file});
  umask(saved);
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(result.err.empty());
  // What standard output would have had, but for the survey's duration.
  const auto without_duration = [](std::string text) {
    const size_t at = text.find("\nventolo_survey_duration_seconds ");
    return at == std::string::npos ? text : text.erase(at, text.find('\n', at + 1) - at);
  };
  EXPECT_EQ(without_duration(vt_test::read_file(file)), without_duration(metrics_command({"--sysfs", root.path()}).out));
  EXPECT_NE(vt_test::read_file(file).find("ventolo_fan_rpm{"), std::string::npos) << vt_test::read_file(file);
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(folder_names(out.path()), std::vector<std::string>{"ventolo.prom"});
}

// Where the file cannot be replaced, the run fails with status 2 and the reason, the old
// file (if any) stays as it was, and no temporary file is left.
TEST(MetricsCommand, OutputFailureKeepsTheOldFile) {
  TempDir root, out;
  kTrees[1].write(root);
  vt_test::make_dirs(out.file("folder.prom"));
  vt_test::write_file(out.file("folder.prom/keep"), "kept\n");
  const struct {
    std::string path;
    std::string message;
  } cases[] = {
      {out.file("folder.prom"), "ventolo: error: cannot write " + out.file("folder.prom") + ": Is a directory"},
      {out.file("missing/ventolo.prom"),
       "ventolo: error: cannot write " + out.file("missing/ventolo.prom") + ": No such file or directory"},
      {out.file("folder.prom/"), "ventolo: error: cannot write " + out.file("folder.prom/") + ": Is a directory"},
  };
  for (const auto& c : cases) {
    const Result result = metrics_command({"--sysfs", root.path(), "--output", c.path});
    EXPECT_EQ(result.code, 2) << c.path;
    EXPECT_EQ(result.err, std::vector<std::string>{c.message});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(folder_names(out.path()), std::vector<std::string>{"folder.prom"}) << c.path;
    EXPECT_EQ(folder_names(out.file("folder.prom")), std::vector<std::string>{"keep"}) << c.path;
  }
}

// Only a regular file is replaced: a device, a FIFO or a link named by mistake (a
// mistyped /dev/null, /dev/stdout) is an error and stays what it was, and nothing is left
// beside it.
TEST(MetricsCommand, OutputReplacesOnlyARegularFile) {
  TempDir root, out;
  kTrees[1].write(root);
  vt_test::write_file(out.file("target"), "kept\n");
  const struct {
    const char* name;
    const char* kind;
    std::function<int(const std::string&)> make;  // 0 when made
    mode_t type;
  } cases[] = {
      {"fifo.prom", "a FIFO", [](const std::string& path) { return mkfifo(path.c_str(), 0644); }, S_IFIFO},
      {"null.prom", "a character device",
       [](const std::string& path) { return mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)); }, S_IFCHR},
      {"link.prom", "a symbolic link", [](const std::string& path) { return symlink("target", path.c_str()); },
       S_IFLNK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = out.file(c.name);
    if (c.make(path) != 0) {
      // Only root may make a device node; the other cases still run.
      EXPECT_EQ(c.type, S_IFCHR) << std::strerror(errno);
      continue;
    }
    const Result result = metrics_command({"--sysfs", root.path(), "--output", path});
    EXPECT_EQ(result.code, 2);
    EXPECT_EQ(result.err, std::vector<std::string>{"ventolo: error: cannot write " + path + ": it is " + c.kind +
                                                   ", not a regular file, and is left as it is"});
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & S_IFMT, c.type);
    EXPECT_EQ(vt_test::read_file(out.file("target")), "kept\n");
    for (const std::string& name : folder_names(out.path())) EXPECT_FALSE(name.starts_with(".")) << name;
  }
}

// A folder that may be written but not read cannot be flushed after the rename. That is
// found before anything is replaced: the run fails, the old file stays, nothing is left
// beside it. Run by a user who is not root, whom the folder's mode holds.
TEST(MetricsCommand, AFolderThatCannotBeFlushedFailsBeforeTheRename) {
  TempDir root, out;
  kTrees[1].write(root);
  const std::string folder = out.file("write-only");
  vt_test::make_dirs(folder);
  vt_test::write_file(folder + "/ventolo.prom", "old\n");
  std::vector<std::string> argv = {vt_test::ventolo_binary(), "--logic", "metrics", "--sysfs", root.path(),
                                   "--output", folder + "/ventolo.prom"};
  if (geteuid() == 0) {
    // The user nobody, who owns the folder and may reach the tree.
    for (const std::string& path : {root.path(), out.path()}) ASSERT_EQ(chmod(path.c_str(), 0755), 0);
    ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
    argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  }
  ASSERT_EQ(chmod(folder.c_str(), 0333), 0);
  vt_test::ProcessOptions options;
  options.env["DISPLAY"] = std::nullopt;
  // A home of its own, where the user finds no settings of root's.
  options.env["HOME"] = out.path();
  options.env["XDG_CONFIG_HOME"] = std::nullopt;
  const vt_test::ProcessResult r = vt_test::run_process(argv, options);
  ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "ventolo: error: cannot write " + folder +
                       "/ventolo.prom: cannot open its folder to flush it: Permission denied\n");
  EXPECT_EQ(vt_test::read_file(folder + "/ventolo.prom"), "old\n");
  EXPECT_EQ(folder_names(folder), std::vector<std::string>{"ventolo.prom"});
}

// A full disk: the new file cannot be written whole, so the old one stays, and the
// temporary file is gone. The binary in a private tmpfs of a few pages.
TEST(MetricsCommand, FullDiskKeepsTheOldFile) {
  TempDir root, mnt;
  if (std::string why = vt_test::private_mount_unavailable(mnt.path()); !why.empty()) GTEST_SKIP() << why;
  kTrees[0].write(root);
  const std::string script =
      "mount -t tmpfs -o size=8k,mode=0755 none \"$D\"\n"
      "printf 'old\\n' > \"$D/ventolo.prom\"\n"
      "cat /dev/zero > \"$D/filler\" 2>/dev/null || true\n"
      "status=0; \"$V\" --logic metrics --sysfs \"$R\" --output \"$D/ventolo.prom\" || status=$?\n"
      "echo \"status $status\"; cat \"$D/ventolo.prom\"; ls -A \"$D\"\n";
  vt_test::ProcessOptions options;
  options.env["D"] = mnt.path();
  options.env["R"] = root.path();
  options.env["V"] = vt_test::ventolo_binary();
  const vt_test::ProcessResult r = vt_test::run_process({"unshare", "-m", "sh", "-ec", script}, options);
  EXPECT_EQ(r.out, "status 2\nold\nfiller\nventolo.prom\n") << r.err;
  EXPECT_EQ(r.err, "ventolo: error: cannot write " + mnt.path() + "/ventolo.prom: No space left on device\n");
}

// Flushes that fail, on a file system that can fail them. The new file's own flush
// failing means it may not be on disk: it is not renamed over the old one, the run
// fails, and nothing is left beside it. A folder that cannot be flushed at all (EINVAL,
// as some file systems answer) is as durable as it gets: a success; a folder whose flush
// fails (EIO) is a failure, after the rename.
TEST(MetricsCommand, FailingFlushesAndTheOldFile) {
  if (std::string why = vt_test::fuse_fixture_unavailable(); !why.empty()) GTEST_SKIP() << why;
  const struct {
    const char* what;
    vt_test::FuseMount (*mount)(int, const std::string&);
    int error;
    int status;
    const char* said;  // the end of what standard error says, "" for nothing
    bool replaced;
  } cases[] = {
      {"the new file's flush fails", vt_test::fuse_fail_fsync, EIO, 2, ": Input/output error\n", false},
      {"the folder cannot be flushed", vt_test::fuse_fail_fsyncdir, EINVAL, 0, "", true},
      {"the folder's flush fails", vt_test::fuse_fail_fsyncdir, EIO, 2, ": Input/output error\n", true},
  };
  TempDir root;
  kTrees[1].write(root);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir out;
    const std::string file = out.file("ventolo.prom");
    vt_test::write_file(file, "old\n");
    vt_test::ProcessOptions options;
    options.env["DISPLAY"] = std::nullopt;
    const vt_test::ProcessResult r = vt_test::run_process(
        vt_test::under_fuse_mounts({c.mount(c.error, out.path())},
                                   {vt_test::ventolo_binary(), "--logic", "metrics", "--sysfs", root.path(), "--output", file}),
        options);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.said[0] == '\0') {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_TRUE(r.err.starts_with("ventolo: error: ") && r.err.ends_with(c.said) &&
                  r.err.find(file) != std::string::npos)
          << r.err;
    }
    if (c.status == 2 && !c.replaced) {
      EXPECT_EQ(r.err, "ventolo: error: cannot write " + file + ": Input/output error\n");
    }
    const std::string now = vt_test::read_file(file);
    if (c.replaced) {
      EXPECT_TRUE(now.starts_with("# HELP ventolo_fan_rpm ")) << now;
    } else {
      EXPECT_EQ(now, "old\n");
    }
    EXPECT_EQ(folder_names(out.path()), std::vector<std::string>{"ventolo.prom"});
  }
}

// A reader that opens the file in a loop while it is replaced 200 times sees one whole
// version or the other, never a mix or a cut.
TEST(MetricsCommand, ReadersNeverSeeAPartialFile) {
  TempDir out;
  const std::string file = out.file("ventolo.prom");
  const std::string versions[] = {std::string(100000, 'a') + "\n", std::string(50000, 'b') + "\n"};
  std::string reason;
  ASSERT_TRUE(replace_file(file, versions[0], reason)) << reason;
  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, torn{0};
  std::thread reader([&] {
    while (!done.load()) {
      const std::string seen = vt_test::read_file(file);
      if (seen != versions[0] && seen != versions[1]) ++torn;
      ++reads;
    }
  });
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(replace_file(file, versions[i % 2], reason)) << reason;
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0) << "of " << reads.load() << " reads";
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(folder_names(out.path()), std::vector<std::string>{"ventolo.prom"});
}

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// The survey leaves a tenth of -t, at most half a second, for writing the answer.
TEST(SurveyCommand, DeadlineLeavesTimeToAnswer) {
  const struct {
    double timeout, deadline;
  } cases[] = {{10, 9.5}, {5, 4.5}, {2, 1.8}, {0.3, 0.27}, {3600, 3599.5}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(survey_deadline(c.timeout), c.deadline) << c.timeout;
}

// Whatever is wrong with the words, the engine gets UNKNOWN and one line saying what.
TEST(CheckCommand, BadOptionsAreUnknownWithOneLine) {
  TempDir root;
  kTrees[1].write(root);
  const struct {
    std::vector<std::string> words;
    const char* line;
  } cases[] = {
      {{"--bogus"}, "FANS UNKNOWN - unknown option --bogus"},
      {{"-w"}, "FANS UNKNOWN - -w/--warning needs RANGE"},
      {{"-w", "20:10"}, "FANS UNKNOWN - invalid range '20:10' for -w/--warning: the start of a range is greater than its end"},
      {{"--critical=abc"}, "FANS UNKNOWN - invalid range 'abc' for -c/--critical: a range is [@]START:END, or END alone"},
      {{"--fan", "cpu*"}, "FANS UNKNOWN - invalid --fan 'cpu*' (want SELECTOR=WARN,CRIT, either range may be empty)"},
      {{"--fan", "cpu*=500:"}, "FANS UNKNOWN - invalid --fan 'cpu*=500:' (want SELECTOR=WARN,CRIT, either range may be empty)"},
      {{"--fan", "cpu*=x,"}, "FANS UNKNOWN - invalid range 'x' for --fan: a range is [@]START:END, or END alone"},
      // A label may hold "=" and a range never does: the selector ends at the last one.
      {{"--fan", "a=b=x,"}, "FANS UNKNOWN - invalid range 'x' for --fan: a range is [@]START:END, or END alone"},
      {{"--expect", "-1"}, "FANS UNKNOWN - invalid --expect '-1' (want a count of fans, 0 or more)"},
      {{"--expect", "2x"}, "FANS UNKNOWN - invalid --expect '2x' (want a count of fans, 0 or more)"},
      {{"--zero-rpm", "off"}, "FANS UNKNOWN - invalid --zero-rpm 'off' (want auto or alert)"},
      {{"-t", "0"}, "FANS UNKNOWN - invalid -t/--timeout '0' (want seconds above 0, at most 3600)"},
      {{"--timeout=1e9"}, "FANS UNKNOWN - invalid -t/--timeout '1e9' (want seconds above 0, at most 3600)"},
      {{"-tnan"}, "FANS UNKNOWN - invalid -t/--timeout 'nan' (want seconds above 0, at most 3600)"},
      {{"--sysfs", root.file("nowhere")}, "FANS UNKNOWN - %/nowhere: No such file or directory"},
      {{"--include="}, "FANS UNKNOWN - --include needs GLOB"},
      {{"-V3"}, "FANS UNKNOWN - unknown option -V3"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> words = c.words;
    words.insert(words.begin(), {"--sysfs", root.path()});
    const Result result = check_command(words);
    std::string line = c.line;
    if (const size_t at = line.find('%'); at != std::string::npos) line.replace(at, 1, root.path());
    EXPECT_EQ(result.code, 3) << line;
    EXPECT_EQ(result.out, line + "\n");
    EXPECT_TRUE(result.err.empty()) << line;
  }
}

TEST(CheckCommand, HelpAndVersionExitUnknown) {
  for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
           {"-h"}, {"--help"}, {"-w", "10", "--help", "--bogus"}, {"-V"}, {"--version"}}) {
    const Result result = check_command(words);
    EXPECT_EQ(result.code, 3) << words[0];
    const bool version = words[0] == "-V" || words[0] == "--version";
    EXPECT_EQ(first_line(result.out), version ? "ventolo 1.0.0" : "Usage: ventolo --logic check [-w RANGE] [-c RANGE] [--fan SELECTOR=WARN,CRIT]...");
  }
  // A help word that is an option's value is that value.
  EXPECT_EQ(first_line(check_command({"--include", "--help"}).out).substr(0, 13), "FANS UNKNOWN ");
}

// The desktop as a plugin sees it, and the thresholds that change its verdict.
TEST(CheckCommand, DesktopVerdicts) {
  TempDir root;
  kTrees[0].write(root);
  const std::string sysfs = root.path();
  const Result plain = check_command({"--sysfs", sysfs});
  EXPECT_EQ(plain.code, 2);
  EXPECT_EQ(plain.out,
            "FANS CRITICAL - nct6798:fan3 stalled, alarm - 6 fans, lowest nct6798:fan1 1046 RPM | "
            "'amdgpu@0000:03:00.0:fan1'=0;;;0;3300 'nct6798:fan1'=1046;300:;;0 'nct6798:fan2'=0;;;0 "
            "'nct6798:fan3'=0;300:;;0 'nct6798:fan4'=0;;;0\n"
            "[OK] amdgpu@0000:03:00.0:fan1: 0 RPM, stopped by its device\n"
            "[OK] amdgpu@0000:0a:00.0:fan1: asleep (its device is suspended and was not woken)\n"
            "[OK] nct6798:fan1: 1046 RPM\n"
            "[OK] nct6798:fan2: 0 RPM, stopped by its device\n"
            "[CRITICAL] nct6798:fan3: 0 RPM, stalled, alarm raised\n"
            "[OK] nct6798:fan4: 0 RPM, stopped by its device\n");
  const struct {
    std::vector<std::string> words;
    int code;
    const char* line;
  } cases[] = {
      {{"--exclude", "*:fan3"}, 0, "FANS OK - 5 fans, lowest nct6798:fan1 1046 RPM"},
      {{"--exclude", "*:fan3", "-w", "1100:"}, 1, "FANS WARNING - nct6798:fan1 1046 RPM (warning 1100:) - 5 fans, lowest nct6798:fan1 1046 RPM"},
      {{"--exclude", "*:fan3", "-w", "1100:", "--fan", "nct6798:fan1=1000:,"}, 0, "FANS OK - 5 fans, lowest nct6798:fan1 1046 RPM"},
      {{"--exclude", "*:fan3", "--zero-rpm", "alert", "-c", "1:"}, 2,
       "FANS CRITICAL - amdgpu@0000:03:00.0:fan1 0 RPM (critical 1:), nct6798:fan2 0 RPM (critical 1:), "
       "nct6798:fan4 0 RPM (critical 1:) - 5 fans, lowest amdgpu@0000:03:00.0:fan1 0 RPM"},
      {{"--include", "amdgpu*", "--expect", "3"}, 2, "FANS CRITICAL - 3 fans expected - 2 fans, lowest amdgpu@0000:03:00.0:fan1 0 RPM"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> words = c.words;
    words.insert(words.begin(), {"--sysfs", sysfs});
    const Result result = check_command(words);
    EXPECT_EQ(result.code, c.code) << c.line;
    EXPECT_EQ(first_line(result.out).substr(0, first_line(result.out).find(" | ")), c.line);
  }
}

TEST(CheckCommand, NoFanIsUnknownUnlessNoneIsExpected) {
  TempDir root;
  kTrees[7].write(root);
  const Result none = check_command({"--sysfs", root.path()});
  EXPECT_EQ(none.code, 3);
  EXPECT_EQ(none.out, "FANS UNKNOWN - no fan found\n");
  const Result expected = check_command({"--sysfs", root.path(), "--expect", "0"});
  EXPECT_EQ(expected.code, 0);
  EXPECT_EQ(expected.out, "FANS OK - 0 fans\n");
}

// A chip's files, with some of them replaced or added.
ChipFiles board_with(const std::string& device, std::map<std::string, std::string> files,
                     const std::map<std::string, std::string>& changes) {
  for (const auto& [name, text] : changes) files[name] = text;
  return {device, {files.begin(), files.end()}};
}

// A board with two of its four headers used and every PWM on automatic at 40 to 50 %:
// the empty headers are idle and the machine is OK. A fan that dies is still caught
// wherever its files say so (its chip's alarm, a duty set by hand, a target it does not
// reach), and --expect catches one that dies without a word from its chip.
TEST(CheckCommand, EmptyHeadersAreIdleAndADeadFanIsStillCaught) {
  const std::map<std::string, std::string> board = {
      {"name", "nct6798\n"},
      {"fan1_input", "1100\n"}, {"pwm1", "115\n"}, {"pwm1_enable", "5\n"},
      {"fan2_input", "870\n"}, {"pwm2", "128\n"}, {"pwm2_enable", "5\n"},
      {"fan3_input", "0\n"}, {"pwm3", "102\n"}, {"pwm3_enable", "5\n"},
      {"fan4_input", "0\n"}, {"pwm4", "127\n"}, {"pwm4_enable", "5\n"},
  };
  const struct {
    const char* what;
    std::map<std::string, std::string> changes;
    std::vector<std::string> words;
    int code;
    const char* line;
  } cases[] = {
      {"two of four headers used", {}, {}, 0, "FANS OK - 4 fans, lowest nct6798:fan2 870 RPM"},
      {"the same, with the README's thresholds", {}, {"-w", "500:", "-c", "200:"}, 0,
       "FANS OK - 4 fans, lowest nct6798:fan2 870 RPM"},
      {"fan2 died, its alarm raised", {{"fan2_input", "0\n"}, {"fan2_alarm", "1\n"}}, {}, 2,
       "FANS CRITICAL - nct6798:fan2 stalled, alarm - 4 fans, lowest nct6798:fan1 1100 RPM"},
      {"fan2 died at a duty set by hand", {{"fan2_input", "0\n"}, {"pwm2_enable", "1\n"}}, {}, 2,
       "FANS CRITICAL - nct6798:fan2 stalled - 4 fans, lowest nct6798:fan1 1100 RPM"},
      {"fan2 died short of its target", {{"fan2_input", "0\n"}, {"fan2_target", "900\n"}}, {}, 2,
       "FANS CRITICAL - nct6798:fan2 stalled - 4 fans, lowest nct6798:fan1 1100 RPM"},
      {"both fans there, two expected", {}, {"--expect", "2"}, 0, "FANS OK - 4 fans, lowest nct6798:fan2 870 RPM"},
      {"fan2 died, its chip says nothing, two expected", {{"fan2_input", "0\n"}}, {"--expect", "2"}, 2,
       "FANS CRITICAL - 2 fans expected - 4 fans, lowest nct6798:fan1 1100 RPM"},
  };
  for (const auto& c : cases) {
    // A memory of its own for each case: what an earlier case saw turning is no evidence here.
    TempDir root, state;
    const vt_test::ScopedEnv memory("STATE_DIRECTORY", state.path());
    write_chip(root, board_with("platform/nct6775.656", board, c.changes), 0);
    std::vector<std::string> words = {"--sysfs", root.path()};
    words.insert(words.end(), c.words.begin(), c.words.end());
    const Result result = check_command(words);
    EXPECT_EQ(result.code, c.code) << c.what << "\n" << result.out;
    EXPECT_EQ(first_line(result.out).substr(0, first_line(result.out).find(" | ")), c.line) << c.what;
    if (c.changes.empty()) {
      EXPECT_NE(result.out.find("\n[OK] nct6798:fan3: 0 RPM, idle (nothing says it should turn, as on a header "
                                "with no fan)\n"),
                std::string::npos)
          << result.out;
    }
  }
}

// A fan below the minimum its driver holds it to warns where the chip has no alarm file,
// and its line says whose threshold it broke; the driver's limits fill the performance
// data the owner left empty, and the owner's own warning replaces the driver's.
TEST(CheckCommand, BelowItsDriversMinimumWarns) {
  TempDir root, state;
  const vt_test::ScopedEnv memory("STATE_DIRECTORY", state.path());
  write_chip(root, {"platform/it87.2624", {{"name", "it8688\n"}, {"fan1_input", "1200\n"}, {"fan1_min", "300\n"},
                                           {"fan6_input", "250\n"}, {"fan6_min", "300\n"}, {"fan6_max", "3000\n"}}},
             0);
  const Result plain = check_command({"--sysfs", root.path()});
  EXPECT_EQ(plain.code, 1);
  EXPECT_EQ(plain.out,
            "FANS WARNING - it8688:fan6 250 RPM (warning 300:, the driver's minimum) - 2 fans, lowest it8688:fan6 "
            "250 RPM | 'it8688:fan1'=1200;300:;;0 'it8688:fan6'=250;300:;;0;3000\n"
            "[OK] it8688:fan1: 1200 RPM\n"
            "[WARNING] it8688:fan6: 250 RPM (warning 300:, the driver's minimum)\n");
  const Result owned = check_command({"--sysfs", root.path(), "-w", "200:", "-c", "100:"});
  EXPECT_EQ(owned.code, 0) << owned.out;
  EXPECT_EQ(first_line(owned.out).substr(first_line(owned.out).find(" | ")),
            " | 'it8688:fan1'=1200;200:;100:;0 'it8688:fan6'=250;200:;100:;0;3000");
}

// pwmK_enable 0 runs the fan at full speed whatever pwmK holds: the state, the check's
// line, the metrics and the JSON all say the duty the chip applies, not the register.
TEST(MachineCommands, SpeedControlOffIsFullDutyInEveryOutput) {
  TempDir root, state;
  const vt_test::ScopedEnv memory("STATE_DIRECTORY", state.path());
  write_chip(root, {"platform/nct6775.656", {{"name", "nct6798\n"}, {"fan1_input", "0\n"}, {"pwm1", "0\n"},
                                             {"pwm1_enable", "0\n"}}},
             0);
  const Result check = check_command({"--sysfs", root.path()});
  EXPECT_EQ(check.code, 2);
  EXPECT_NE(check.out.find("\n[CRITICAL] nct6798:fan1: 0 RPM, stalled (driven at 100 %)\n"), std::string::npos)
      << check.out;
  const std::string metrics = metrics_command({"--sysfs", root.path()}).out;
  const size_t ratio = metrics.find("\nventolo_fan_pwm_ratio{");
  ASSERT_NE(ratio, std::string::npos) << metrics;
  const std::string line = metrics.substr(ratio + 1, metrics.find('\n', ratio + 1) - ratio - 1);
  EXPECT_TRUE(line.ends_with("} 1.0")) << line;
  EXPECT_NE(metrics.find("state=\"stalled\"} 1\n"), std::string::npos) << metrics;
  const std::string json = json_command({"--sysfs", root.path()}).out;
  EXPECT_NE(json.find("\"state\": \"stalled\", \"rpm\": 0, \"pwm\": 1.0, \"pwm_enable\": 0"), std::string::npos)
      << json;
}

// The real binary, as an engine runs it: statuses as exit codes, the output on standard
// output only, and the console's status 2 for the other commands' usage errors.
TEST(MachineCommandsBinary, StatusesAndStreams) {
  TempDir root;
  kTrees[3].write(root);  // the power supply: one fan turning, two failed
  const struct {
    std::vector<std::string> words;
    int status;
    const char* out_start;
    const char* err;
  } cases[] = {
      {{"check"}, 2, "FANS CRITICAL - pmbus:fan2 fault, alarm, pmbus:fan3 fault, alarm - 3 fans, lowest pmbus:fan1 10000 RPM | ", ""},
      {{"check", "--bogus"}, 3, "FANS UNKNOWN - unknown option --bogus\n", ""},
      {{"check", "-V"}, 3, "ventolo 1.0.0\n", ""},
      {{"json"}, 0, "{\n  \"schema\": \"ventolo.fans/2\",\n", ""},
      {{"json", "--help"}, 0, "Usage: ventolo --logic json [--sysfs DIR] [-t SECONDS]\n", ""},
      {{"json", "-x"}, 2, "", "ventolo: unknown option -x\n"},
      {{"metrics"}, 0, "# HELP ventolo_fan_rpm ", ""},
      {{"metrics", "-h"}, 0, "Usage: ventolo --logic metrics [--sysfs DIR] [-t SECONDS] [--output FILE]\n", ""},
      {{"metrics", "--output"}, 2, "", "ventolo: error: --output needs FILE\n"},
      {{"metrics", "-t", "-1"}, 2, "", "ventolo: error: invalid -t/--timeout '-1' (want seconds above 0, at most 3600)\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {vt_test::ventolo_binary(), "--logic", c.words[0], "--sysfs", root.path()};
    argv.insert(argv.end(), c.words.begin() + 1, c.words.end());
    vt_test::ProcessOptions options;
    options.env["DISPLAY"] = std::nullopt;
    const vt_test::ProcessResult r = vt_test::run_process(argv, options);
    EXPECT_EQ(r.status, c.status) << argv[2];
    EXPECT_EQ(r.out.substr(0, std::string(c.out_start).size()), c.out_start) << argv[2] << ": " << r.out;
    if (c.out_start[0] == '\0') {
      EXPECT_EQ(r.out, "") << argv[2];
    }
    EXPECT_EQ(r.err, c.err) << argv[2];
  }
}

// An answer that cannot reach standard output (a full disk, or a descriptor closed at the
// start, whose place /dev/null only holds) is no success: the plugin is UNKNOWN whatever
// the fans are, json and metrics exit as a console report that could not be written does,
// and each says why on standard error. A metrics file written elsewhere needs no output.
TEST(MachineCommandsBinary, AnAnswerThatCannotBeWrittenIsNotASuccess) {
  TempDir healthy, failing, out;
  kTrees[1].write(healthy);  // three fans turning: OK
  kTrees[3].write(failing);  // the power supply: CRITICAL
  const struct {
    std::vector<std::string> words;
    const TempDir& tree;
    const char* redirect;
    int status;
    const char* err;
  } cases[] = {
      {{"check"}, healthy, ">/dev/full", 3, "ventolo: error: cannot write the check's output: No space left on device\n"},
      {{"check"}, healthy, ">&-", 3, "ventolo: error: cannot write the check's output: Bad file descriptor\n"},
      {{"check"}, failing, ">/dev/full", 3, "ventolo: error: cannot write the check's output: No space left on device\n"},
      {{"check", "--bogus"}, healthy, ">&-", 3, "ventolo: error: cannot write the check's output: Bad file descriptor\n"},
      {{"json"}, healthy, ">&-", 1, "ventolo: error: cannot write the JSON document: Bad file descriptor\n"},
      {{"json"}, healthy, ">/dev/full", 1, "ventolo: error: cannot write the JSON document: No space left on device\n"},
      {{"metrics"}, healthy, ">&-", 1, "ventolo: error: cannot write the metrics: Bad file descriptor\n"},
      {{"metrics", "--output", out.file("v.prom")}, healthy, ">&-", 0, ""},
      {{"json", "-x"}, healthy, ">&-", 2, "ventolo: unknown option -x\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {"/bin/sh", "-c", std::string("exec \"$@\" ") + c.redirect, "sh",
                                     vt_test::ventolo_binary(), "--logic", c.words[0], "--sysfs", c.tree.path()};
    argv.insert(argv.end(), c.words.begin() + 1, c.words.end());
    SCOPED_TRACE(c.words[0] + " " + c.redirect);
    vt_test::ProcessOptions options;
    options.env["DISPLAY"] = std::nullopt;
    const vt_test::ProcessResult r = vt_test::run_process(argv, options);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
  }
}

}  // namespace

namespace {

// The lock file of the chip folder `dir`, as root's runs name it.
std::string chip_lock_of(const std::string& dir) {
  struct stat st {};
  EXPECT_EQ(stat(dir.c_str(), &st), 0) << dir;
  return vt_test::chip_lock_folder() + "/" + chip_lock_name(st.st_dev, st.st_ino);
}

double seconds_since(std::chrono::steady_clock::time_point started) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

// A sensor whose read hangs like a driver stuck on its bus (no signal frees its reader):
// every command's exit status comes within its -t, with that fan timed out and the others
// read; a second run while the first one's reader is still stuck answers at once with the
// chip timed out; once the read returns, no process is left holding the chip, and the
// next run reads it.
TEST(MachineCommandsBinary, AnswerWithinTheTimeoutWhateverASensorDoes) {
  if (std::string why = vt_test::fuse_fixture_unavailable(); !why.empty()) GTEST_SKIP() << why;
  const struct {
    const char* command;
    int status, beside_status;  // of the first run, and of the run beside its stuck reader
    const char* shows;          // in both
    const char* why, *why_beside;  // what each says of the fan, where the format says it
    const char* timed_out;         // says the fan timed out
  } cases[] = {
      // The fan that timed out keeps its chip's id, so that a rule written for it sees it.
      // Beside the stuck reader the chip's failed fans are not read either: UNKNOWN.
      {"check", 2, 3, " pmbus:fan1 timeout", "no answer within 1.8 s", "an earlier run is still waiting for it", " pmbus:fan1 timeout"},
      {"json", 0, 0, "{\"id\": \"pmbus:fan1\", \"id_stable\": true, \"chip\": \"pmbus\", \"hwmon\": \"hwmon1\", \"channel\": \"fan1\", \"path\": \"",
       "no answer within 1.8 s", "an earlier run is still waiting for it", "\"state\": \"timeout\""},
      {"metrics", 0, 0, "ventolo_fan_state{id=\"pmbus:fan1\",chip=\"pmbus\",chip_name=\"pmbus\",device=\"\",fan=\"fan1\",label=\"\",state=\"timeout\"} 1\n", "\nventolo_survey_success 0\n", "\nventolo_survey_success 0\n",
       "state=\"timeout\"} 1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    TempDir root;
    write_power_supply(root, "class/");
    const std::string chip = root.file("class/hwmon/hwmon1");
    const std::vector<std::string> command = {vt_test::ventolo_binary(), "--logic", c.command, "--sysfs", root.path(), "-t", "2"};
    const auto started = std::chrono::steady_clock::now();
    const vt_test::ProcessResult first =
        vt_test::run_process(vt_test::under_fuse_mounts({vt_test::fuse_hung_read(4, "10000\n", chip + "/fan1_input")}, command));
    const double first_s = seconds_since(started);
    EXPECT_LT(first_s, 2.5) << "the exit status came after -t";
    EXPECT_EQ(first.status, c.status) << first.err;
    EXPECT_NE(first.out.find(c.shows), std::string::npos) << first.out;
    EXPECT_NE(first.out.find(c.why), std::string::npos) << first.out;
    EXPECT_NE(first.out.find("pmbus:fan3"), std::string::npos) << "the other fans are shown: " << first.out;

    const auto beside = std::chrono::steady_clock::now();
    const vt_test::ProcessResult second = vt_test::run_process(command);
    EXPECT_LT(seconds_since(beside), 1.0) << "the second run waited for the stuck reader";
    EXPECT_EQ(second.status, c.beside_status) << second.err;
    EXPECT_NE(second.out.find(c.shows), std::string::npos) << second.out;
    EXPECT_NE(second.out.find(c.why_beside), std::string::npos) << second.out;

    EXPECT_TRUE(vt_test::wait_until_nobody_holds(chip_lock_of(chip), 10)) << "a reader outlived its read";
    const vt_test::ProcessResult after = vt_test::run_process(command);
    EXPECT_EQ(after.out.find(c.timed_out), std::string::npos) << "still timed out: " << after.out;
  }
}

}  // namespace
