// `ventolo --logic watch` as a user runs it: the JSON Lines stream over a tree the test
// rewrites between samples, a hung read in the middle of a watch, the record file, the
// words, and the terminal view under tmux.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include "app/fan_records.h"
#include "app/watch/recorder.h"
#include "support/test_support.h"

namespace {

using vt_test::TempDir;

// A watch running on its own, its standard output read line by line as it comes.
class WatchProcess {
 public:
  WatchProcess(const std::vector<std::string>& argv, const std::string& err_file,
               const std::map<std::string, std::string>& env = {}) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      const int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(err, STDERR_FILENO);
      unsetenv("DISPLAY");
      for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
      std::vector<char*> words;
      for (const std::string& word : argv) words.push_back(const_cast<char*>(word.c_str()));
      words.push_back(nullptr);
      execvp(words[0], words.data());
      _exit(127);
    }
    close(out[1]);
    out_ = out[0];
  }
  ~WatchProcess() {
    if (pid_ > 0) stop(SIGKILL);
    close(out_);
  }

  // The next line, without its newline; empty when none came within `seconds` or the
  // output ended.
  std::string next_line(double seconds = 20) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
      if (const size_t end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return "";
      pollfd fd = {out_, POLLIN, 0};
      if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) return "";
      char bytes[65536];
      const ssize_t n = read(out_, bytes, sizeof bytes);
      if (n <= 0) return "";
      buffer_.append(bytes, static_cast<size_t>(n));
    }
  }

  pid_t pid() const { return pid_; }

  // Sends `signal` and waits for the end: the exit status, or 128 + the signal.
  int stop(int signal = SIGTERM) {
    kill(pid_, signal);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
};

// "id=state:rpm" for every fan of a JSON Lines document, in its order, after holding
// the document to RFC 8259 and the schema; or why it is not one.
std::string summary(const std::string& line) {
  std::string canonical;
  if (std::string fault = strict_json_fault(line, &canonical); !fault.empty()) return "not a document: " + fault;
  static const char kSummary[] =
      "import json, sys\n"
      "doc = json.loads(sys.stdin.read())\n"
      "print(' '.join('%s=%s:%s' % (f['id'], f['state'], f['rpm']) for f in doc['fans']), end='')\n";
  vt_test::ProcessOptions options;
  options.stdin_text = canonical;
  return vt_test::run_process({"python3", "-c", kSummary}, options).out;
}

// The first line of `watch` whose summary holds `wanted` (begins with it, with `at_start`),
// reading at most `lines` lines.
std::string line_with(WatchProcess& watch, const std::string& wanted, int lines = 15, bool at_start = false) {
  std::string seen;
  for (int i = 0; i < lines; ++i) {
    const std::string line = watch.next_line();
    if (line.empty()) return "the stream ended; last: " + seen;
    seen = summary(line);
    const size_t at = seen.find(wanted);
    if (at != std::string::npos && (!at_start || at == 0)) return seen;
  }
  return "not in " + std::to_string(lines) + " lines; last: " + seen;
}

// The field after the command's name in /proc/PID/stat (the state is the first), or -1.
long stat_field(int pid, int field, std::string* name = nullptr) {
  const std::string text = vt_test::read_file("/proc/" + std::to_string(pid) + "/stat");
  const size_t open = text.find('('), close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return -1;
  if (name != nullptr) *name = text.substr(open + 1, close - open - 1);
  std::istringstream fields(text.substr(close + 1));
  std::string value;
  for (int i = 0; i <= field && fields >> value;) ++i;
  return std::strtol(value.c_str(), nullptr, 10);
}

// The reading children below `ancestor` (by their name), in no order.
std::vector<int> readers_below(pid_t ancestor) {
  std::vector<int> readers;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string leaf = entry.path().filename();
    if (leaf.empty() || leaf[0] < '1' || leaf[0] > '9') continue;
    const int pid = std::atoi(leaf.c_str());
    std::string name;
    if (stat_field(pid, 1, &name) < 0 || name != "ventolo-reader") continue;
    for (long up = pid; up > 1; up = stat_field(static_cast<int>(up), 1)) {
      if (up == ancestor) {
        readers.push_back(pid);
        break;
      }
    }
  }
  return readers;
}

void write_board(const TempDir& root) {
  root.write("class/hwmon/hwmon0/name", "nct6798\n");
  root.write("class/hwmon/hwmon0/fan1_input", "1000\n");
  root.write("class/hwmon/hwmon0/fan1_label", "CPU fan\n");
  root.write("class/hwmon/hwmon0/pwm1", "128\n");
  root.write("class/hwmon/hwmon0/temp1_input", "45000\n");
  root.write("class/hwmon/hwmon0/fan2_input", "500\n");
  root.write("class/hwmon/hwmon1/name", "amdgpu\n");
  root.write("class/hwmon/hwmon1/fan1_input", "800\n");
}

std::vector<std::string> watch_words(const TempDir& root, std::vector<std::string> more = {}) {
  std::vector<std::string> words = {vt_test::ventolo_binary(), "--logic", "watch", "--console", "--sysfs", root.path(),
                                    "--interval", "0.5"};
  words.insert(words.end(), more.begin(), more.end());
  return words;
}

TEST(WatchLines, FollowTheTreeBetweenSamples) {
  TempDir root, out;
  write_board(root);
  WatchProcess watch(watch_words(root), out.file("err"));
  EXPECT_EQ(summary(watch.next_line()), "amdgpu:fan1=ok:800 nct6798:fan1=ok:1000 nct6798:fan2=ok:500");

  // A new speed, and an input that stops giving a number: a gap (null), never 0.
  root.write("class/hwmon/hwmon0/fan1_input", "1500\n");
  root.write("class/hwmon/hwmon0/fan2_input", "n/a\n");
  EXPECT_EQ(line_with(watch, "nct6798:fan2=unreadable"),
            "amdgpu:fan1=ok:800 nct6798:fan1=ok:1500 nct6798:fan2=unreadable:None");

  // The GPU's chip goes, and comes back under another hwmonN with the same id. Samples
  // taken before each change may still be in the stream: each look waits for the first
  // line that shows the change (no GPU first; then the last file written).
  std::filesystem::remove_all(root.file("class/hwmon/hwmon1"));
  EXPECT_EQ(line_with(watch, "nct6798:fan1=ok:1500 ", 15, true), "nct6798:fan1=ok:1500 nct6798:fan2=unreadable:None");
  root.write("class/hwmon/hwmon4/name", "amdgpu\n");
  root.write("class/hwmon/hwmon4/fan1_input", "0\n");
  root.write("class/hwmon/hwmon0/fan2_input", "650\n");
  EXPECT_EQ(line_with(watch, "nct6798:fan2=ok:650"), "amdgpu:fan1=idle:0 nct6798:fan1=ok:1500 nct6798:fan2=ok:650");

  EXPECT_EQ(watch.stop(SIGTERM), 0);
  EXPECT_EQ(vt_test::read_file(out.file("err")), "");
}

// A read that hangs as a driver stuck on its bus does (no signal frees its reader) in the
// middle of a watch: that chip is timeout, and the other fans keep following the tree
// sample after sample, and the watch ends on SIGTERM with status 0.
TEST(WatchLines, AHungReadTimesOutItsChipAndTheOthersGoOn) {
  if (std::string why = vt_test::fuse_fixture_unavailable(); !why.empty()) GTEST_SKIP() << why;
  TempDir root, out;
  write_board(root);
  const std::string hung = root.file("class/hwmon/hwmon1/fan1_input");
  WatchProcess watch(vt_test::under_fuse_mounts({vt_test::fuse_hung_read(30, "800\n", hung)},
                                                watch_words(root, {"-t", "0.5"})),
                     out.file("err"));
  EXPECT_EQ(line_with(watch, "amdgpu:fan1=timeout"), "amdgpu:fan1=timeout:None nct6798:fan1=ok:1000 nct6798:fan2=ok:500");
  for (const char* speed : {"1100", "1200", "1300"}) {
    root.write("class/hwmon/hwmon0/fan1_input", std::string(speed) + "\n");
    EXPECT_EQ(line_with(watch, std::string("nct6798:fan1=ok:") + speed, 5),
              std::string("amdgpu:fan1=timeout:None nct6798:fan1=ok:") + speed + " nct6798:fan2=ok:500");
  }
  // Each sample since found the chip stuck and left it alone: one reader waits in it, not
  // one per sample.
  const std::vector<int> holders = vt_test::processes_holding(hung);
  EXPECT_EQ(holders.size(), 1u);
  // The reader left in the read answers no more: another one reads, and only one.
  const std::vector<int> readers = readers_below(watch.pid());
  EXPECT_EQ(readers.size(), 2u);
  if (!holders.empty()) {
    EXPECT_NE(std::find(readers.begin(), readers.end(), holders[0]), readers.end());
  }
  // The read is still stuck (for 30 s): SIGTERM ends the watch all the same, long before.
  const auto stopped = std::chrono::steady_clock::now();
  EXPECT_EQ(watch.stop(SIGTERM), 0);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count(), 5.0)
      << "the watch waited for the stuck read";
}

// The reading child keeps what each chip's folder lists from sample to sample: a fan
// added to a chip, one taken away and a chip replaced under the same hwmonN, each after
// the listings were kept, show in the samples that follow.
TEST(WatchLines, ChangesInTheFoldersOfChipsAlreadyListedShow) {
  TempDir root, out;
  write_board(root);
  WatchProcess watch(watch_words(root), out.file("err"));
  ASSERT_EQ(summary(watch.next_line()), "amdgpu:fan1=ok:800 nct6798:fan1=ok:1000 nct6798:fan2=ok:500");
  // A few samples on: the folders have not changed for a while, and their listings are kept.
  for (int i = 0; i < 4; ++i) ASSERT_NE(watch.next_line(), "");

  root.write("class/hwmon/hwmon0/fan3_input", "700\n");
  EXPECT_EQ(line_with(watch, "nct6798:fan3"),
            "amdgpu:fan1=ok:800 nct6798:fan1=ok:1000 nct6798:fan2=ok:500 nct6798:fan3=ok:700");
  for (int i = 0; i < 4; ++i) ASSERT_NE(watch.next_line(), "");

  std::filesystem::remove(root.file("class/hwmon/hwmon0/fan2_input"));
  EXPECT_EQ(line_with(watch, "nct6798:fan1=ok:1000 nct6798:fan3", 15),
            "amdgpu:fan1=ok:800 nct6798:fan1=ok:1000 nct6798:fan3=ok:700");
  for (int i = 0; i < 4; ++i) ASSERT_NE(watch.next_line(), "");

  // Another chip in the same folder, its files written one by one as a driver's appear.
  std::filesystem::remove_all(root.file("class/hwmon/hwmon1"));
  root.write("class/hwmon/hwmon1/name", "nouveau\n");
  root.write("class/hwmon/hwmon1/fan1_input", "1900\n");
  EXPECT_EQ(line_with(watch, "nouveau:fan1"), "nct6798:fan1=ok:1000 nct6798:fan3=ok:700 nouveau:fan1=ok:1900");

  EXPECT_EQ(watch.stop(SIGTERM), 0);
  EXPECT_EQ(vt_test::read_file(out.file("err")), "");
}

// One reading child answers sample after sample; killed from outside, it is replaced and
// the samples go on following the tree.
TEST(WatchLines, TheReaderIsKeptAndOneKilledIsReplaced) {
  TempDir root, out;
  write_board(root);
  WatchProcess watch(watch_words(root), out.file("err"));
  ASSERT_EQ(summary(watch.next_line()), "amdgpu:fan1=ok:800 nct6798:fan1=ok:1000 nct6798:fan2=ok:500");
  const std::vector<int> first = readers_below(watch.pid());
  ASSERT_EQ(first.size(), 1u);
  for (int i = 0; i < 3; ++i) ASSERT_NE(watch.next_line(), "");
  EXPECT_EQ(readers_below(watch.pid()), first) << "a sample started a reader of its own";

  ASSERT_EQ(kill(first[0], SIGKILL), 0);
  root.write("class/hwmon/hwmon0/fan1_input", "1700\n");
  EXPECT_EQ(line_with(watch, "nct6798:fan1=ok:1700"), "amdgpu:fan1=ok:800 nct6798:fan1=ok:1700 nct6798:fan2=ok:500");
  const std::vector<int> second = readers_below(watch.pid());
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(second, first);

  EXPECT_EQ(watch.stop(SIGTERM), 0);
  EXPECT_EQ(vt_test::read_file(out.file("err")), "");
}

// The rows of a record, read back: the header once, a row per fan per sample, gaps as
// empty fields.
TEST(WatchRecord, RowsAfterTheHeaderAndAForeignFileRefused) {
  TempDir root, out;
  write_board(root);
  root.write("class/hwmon/hwmon0/fan2_input", "n/a\n");
  const std::string record = out.file("logs/fans.csv");
  {
    WatchProcess watch(watch_words(root, {"--record", record}), out.file("err"));
    for (int i = 0; i < 3; ++i) ASSERT_NE(watch.next_line(), "");
    EXPECT_EQ(watch.stop(SIGTERM), 0);
  }
  std::istringstream lines(vt_test::read_file(record));
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, kWatchRecordHeader);
  std::map<std::string, int> rows;
  while (std::getline(lines, line)) {
    ASSERT_GT(line.size(), 21u) << line;
    ++rows[line.substr(21)];  // past "2027-01-03T16:20:00Z,"
  }
  ASSERT_EQ(rows.size(), 3u);
  const int samples = rows["amdgpu:fan1,,800,,,ok"];
  EXPECT_GE(samples, 3);
  EXPECT_EQ(rows["nct6798:fan1,CPU fan,1000,45.0,0.502,ok"], samples);
  EXPECT_EQ(rows["nct6798:fan2,,,,,unreadable"], samples);

  // Another program's log is refused before anything is read, and left as it was.
  const std::string foreign = out.file("other.csv");
  vt_test::write_file(foreign, "timestamp,app,event,max_temp_c,thermal_zones,fan_max_rpm\n");
  vt_test::ProcessOptions options;
  options.env["DISPLAY"] = std::nullopt;
  const vt_test::ProcessResult r = vt_test::run_process(watch_words(root, {"--record", foreign}), options);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "ventolo: error: record file " + foreign +
                       " exists with different header 'timestamp,app,event,max_temp_c,thermal_zones,fan_max_rpm', "
                       "expected 'timestamp,id,label,rpm,temp_c,duty,state'; refusing to append\n");
  EXPECT_EQ(vt_test::read_file(foreign), "timestamp,app,event,max_temp_c,thermal_zones,fan_max_rpm\n");
}

// The user's fans.toml: the stream names and leaves out the fans as `--logic json` does,
// and the record follows it; without a file, the driver's names and every fan.
TEST(WatchLines, TheUsersFileNamesAndHidesFansAsJsonDoes) {
  static const char kNames[] =
      "import json, sys\n"
      "doc = json.loads(sys.stdin.read())\n"
      "print(' '.join('%s=%s' % (f['id'], f.get('label')) for f in doc['fans']), end='')\n";
  const auto names = [](const std::string& document) {
    vt_test::ProcessOptions options;
    options.stdin_text = document;
    return vt_test::run_process({"python3", "-c", kNames}, options).out;
  };
  const struct Case {
    const char* file;  // fans.toml, or none
    const char* names;
    std::vector<std::string> rows;  // of a sample, past the timestamp
  } cases[] = {
      {nullptr,
       "amdgpu:fan1=None nct6798:fan1=CPU fan nct6798:fan2=None",
       {"amdgpu:fan1,,800,,,ok", "nct6798:fan1,CPU fan,1000,45.0,0.502,ok", "nct6798:fan2,,500,45.0,,ok"}},
      // Selected by the driver's label, and an empty header hidden by its id.
      {"[fan.\"CPU*\"]\nlabel = \"Processor, top\"\n[fan.\"nct6798:fan2\"]\nhide = true\n",
       "amdgpu:fan1=None nct6798:fan1=Processor, top",
       {"amdgpu:fan1,,800,,,ok", "nct6798:fan1,\"Processor, top\",1000,45.0,0.502,ok"}},
  };
  for (const Case& c : cases) {
    TempDir root, out, config;
    write_board(root);
    if (c.file != nullptr) config.write("ventolo/fans.toml", c.file);
    const std::string record = out.file("fans.csv");
    vt_test::ProcessOptions json;
    json.env["XDG_CONFIG_HOME"] = config.path();
    const vt_test::ProcessResult once =
        vt_test::run_process({vt_test::ventolo_binary(), "--logic", "json", "--sysfs", root.path()}, json);
    ASSERT_EQ(once.status, 0) << once.err;
    EXPECT_EQ(names(once.out), c.names);
    {
      WatchProcess watch(watch_words(root, {"--record", record}), out.file("err"), {{"XDG_CONFIG_HOME", config.path()}});
      for (int i = 0; i < 2; ++i) EXPECT_EQ(names(watch.next_line()), c.names);
      EXPECT_EQ(watch.stop(SIGTERM), 0);
    }
    EXPECT_EQ(vt_test::read_file(out.file("err")), "");
    std::istringstream lines(vt_test::read_file(record));
    std::string line;
    std::getline(lines, line);
    std::vector<std::string> sample;
    while (sample.size() < c.rows.size() && std::getline(lines, line)) sample.push_back(line.substr(21));
    EXPECT_EQ(sample, c.rows) << (c.file ? c.file : "no file");
  }
}

// A disk that fills while the watch records: the loss is said once, the status is a
// logging error's, and once there is room again the file holds only whole rows.
TEST(WatchRecord, AFullDiskLosesRowsWholeSaysSoOnceAndFailsTheStatus) {
  TempDir root, mnt, out;
  if (std::string why = vt_test::private_mount_unavailable(mnt.path()); !why.empty()) GTEST_SKIP() << why;
  write_board(root);
  // Rows up to 20 bytes short of the file's page: on a disk with no page left, the next
  // sample's rows can only be written in part.
  std::string before = std::string(kWatchRecordHeader) + "\n";
  const std::string row = "2027-01-03T16:20:00Z,nct6798:fan1,CPU fan,1000,45.0,0.502,ok\n";
  while (before.size() + row.size() <= 4096 - 20) before += row;
  vt_test::write_file(out.file("before.csv"), before);
  vt_test::ProcessOptions options;
  options.env["DISPLAY"] = std::nullopt;
  options.env["V"] = vt_test::ventolo_binary();
  options.env["D"] = mnt.path();
  options.env["R"] = root.path();
  options.env["O"] = out.path();
  const vt_test::ProcessResult r = vt_test::run_process(
      {"unshare", "-m", "sh", "-ec",
       "mount -t tmpfs -o size=8k none \"$D\"\n"
       "cp \"$O/before.csv\" \"$D/fans.csv\"\n"
       "cat /dev/zero > \"$D/filler\" 2>/dev/null || true\n"
       "\"$V\" --logic watch --console --sysfs \"$R\" --interval 0.5 --record \"$D/fans.csv\" >/dev/null 2>\"$O/err\" &\n"
       "sleep 1.5; rm \"$D/filler\"; sleep 1.5\n"
       "kill -TERM $!; set +e; wait $!; echo $? > \"$O/status\"\n"
       "cp \"$D/fans.csv\" \"$O/fans.csv\"\n"},
      options);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(vt_test::read_file(out.file("status")), "2\n");
  const std::string err = vt_test::read_file(out.file("err"));
  EXPECT_EQ(err.find("ventolo: error: cannot write record file " + mnt.path() + "/fans.csv: No space left on device"),
            0u)
      << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  const std::string after = vt_test::read_file(out.file("fans.csv"));
  ASSERT_EQ(after.compare(0, before.size(), before), 0);
  ASSERT_EQ(after.back(), '\n');
  std::istringstream lines(after.substr(before.size()));
  std::string line;
  int rows = 0;
  while (std::getline(lines, line)) {
    ++rows;
    EXPECT_EQ(std::count(line.begin(), line.end(), ','), 6) << line;
  }
  EXPECT_GT(rows, 0);  // the rows once there was room again
}

TEST(WatchWords, BadWordsAreRefusedWithTheReason) {
  TempDir root;
  write_board(root);
  struct Case {
    std::vector<std::string> words;
    std::string err;
  } cases[] = {
      {{"--interval", "0"}, "ventolo: error: invalid --interval '0' (want seconds above 0)\n"},
      {{"--interval", "inf"}, "ventolo: error: invalid --interval 'inf' (want seconds above 0)\n"},
      {{"--interval", "1e309"}, "ventolo: error: invalid --interval '1e309' (want seconds above 0)\n"},
      {{"--history", "25h"},
       "ventolo: error: invalid --history '25h' (want a duration above 0, at most 24h: 90s, 15m, 2h)\n"},
      {{"--history", "0m"},
       "ventolo: error: invalid --history '0m' (want a duration above 0, at most 24h: 90s, 15m, 2h)\n"},
      {{"--window", "--console"}, "ventolo: error: --window and --console exclude each other\n"},
      {{"--record"}, "ventolo: error: --record needs FILE.csv\n"},
      {{"--bogus"}, "ventolo: unknown option --bogus\n"},
  };
  vt_test::ProcessOptions options;
  options.env["DISPLAY"] = std::nullopt;
  for (const Case& c : cases) {
    std::vector<std::string> words = {vt_test::ventolo_binary(), "--logic", "watch", "--sysfs", root.path()};
    words.insert(words.end(), c.words.begin(), c.words.end());
    const vt_test::ProcessResult r = vt_test::run_process(words, options);
    EXPECT_EQ(r.status, 2) << c.words[0];
    EXPECT_EQ(r.out, "") << c.words[0];
    EXPECT_EQ(r.err, c.err);
  }
  // --window without a display cannot be had: said, status 1.
  const vt_test::ProcessResult r =
      vt_test::run_process({vt_test::ventolo_binary(), "--logic", "watch", "--window", "--sysfs", root.path()}, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ventolo: --window needs a display (DISPLAY is not set)\n");
}

// An interval below half a second is allowed, and said once however long the watch runs.
TEST(WatchWords, AFastIntervalIsSaidOnce) {
  TempDir root, out;
  write_board(root);
  WatchProcess watch(watch_words(root, {"--interval", "0.05", "--history", "90s"}), out.file("err"));
  for (int i = 0; i < 5; ++i) ASSERT_NE(watch.next_line(), "");
  EXPECT_EQ(watch.stop(SIGINT), 0);
  EXPECT_EQ(vt_test::read_file(out.file("err")),
            "ventolo: an interval below 0.5 s reads every sensor more than twice a second, which some drivers and "
            "buses feel; the watch goes on\n");
}

}  // namespace

namespace {

// A tmux server of the test's own, with one window running `command` in a terminal of
// `width` x `height`; after the command, the shell says how it ended and waits.
class Tmux {
 public:
  Tmux(const std::string& command, int width, int height)
      : socket_("vt-watch-" + std::to_string(getpid()) + "-" + std::to_string(++servers_)) {
    const vt_test::ProcessResult r = run({"new-session", "-d", "-x", std::to_string(width), "-y", std::to_string(height),
                                          command + "; echo \"ended $?\"; sleep 600"});
    ok_ = r.status == 0;
    why_ = r.err;
  }
  ~Tmux() { run({"kill-server"}); }
  bool ok() const { return ok_; }
  const std::string& why() const { return why_; }

  vt_test::ProcessResult run(std::vector<std::string> words) const {
    words.insert(words.begin(), {"tmux", "-L", socket_, "-f", "/dev/null"});
    return vt_test::run_process(words);
  }
  // The screen as shown (`escapes`: with its colour sequences).
  std::string screen(bool escapes = false) const {
    return run(escapes ? std::vector<std::string>{"capture-pane", "-p", "-e"}
                       : std::vector<std::string>{"capture-pane", "-p"}).out;
  }
  // The screen once it holds `text`, waiting up to 20 s; the last screen otherwise.
  std::string screen_with(const std::string& text, bool escapes = false) const {
    std::string shown;
    for (int i = 0; i < 200; ++i) {
      shown = screen(escapes);
      if (shown.find(text) != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return shown;
  }

 private:
  static inline int servers_ = 0;
  std::string socket_;
  bool ok_ = false;
  std::string why_;
};

std::string tmux_unavailable() {
  return vt_test::run_process({"sh", "-c", "command -v tmux"}).status == 0
             ? ""
             : "tmux is not installed (scripts/setup --tests installs it)";
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string terminal_command(const TempDir& root, const std::string& env) {
  return "env -u DISPLAY " + env + " " + vt_test::ventolo_binary() + " --logic watch --sysfs " + root.path() +
         " --interval 0.5";
}

// The fans a line each, the sparkline growing, a resize laid out again, and q giving the
// screen back as it was.
TEST(WatchTerminal, LinesPerFanResizeAndQRestoresTheScreen) {
  if (std::string why = tmux_unavailable(); !why.empty()) GTEST_SKIP() << why;
  TempDir root;
  write_board(root);
  root.write("class/hwmon/hwmon0/fan1_label", "CPU \x1b[31mfan\n");  // an escape in a label
  Tmux tmux("clear; echo before the watch; " + terminal_command(root, "LANG=C.UTF-8 TERM=xterm-256color"), 120, 12);
  ASSERT_TRUE(tmux.ok()) << tmux.why();
  std::string screen = tmux.screen_with("4 samples");
  std::vector<std::string> lines = lines_of(screen);
  ASSERT_GE(lines.size(), 5u) << screen;
  EXPECT_EQ(lines[0].find("ventolo watch  every 0.5 s, history 15 min, "), 0u) << screen;
  EXPECT_EQ(screen.find("before the watch"), std::string::npos) << "not on the alternate screen:\n" << screen;
  // One line per fan, in the order first seen, with its speed, state, temperature, duty
  // and a block sparkline; the label's escape shown as "?", never acted on.
  EXPECT_NE(lines[2].find("amdgpu:fan1"), std::string::npos) << screen;
  EXPECT_NE(lines[3].find("CPU ?[31mfan"), std::string::npos) << screen;
  EXPECT_NE(lines[3].find("1000 RPM  ok"), std::string::npos) << screen;
  EXPECT_NE(lines[3].find("45.0 C   50%"), std::string::npos) << screen;
  EXPECT_NE(lines[3].find("\u2584\u2584\u2584\u2584"), std::string::npos) << screen;
  EXPECT_NE(lines[4].find("nct6798:fan2"), std::string::npos) << screen;

  // A rise, then an input that gives no number: the line shows a dash and a gap.
  root.write("class/hwmon/hwmon0/fan1_input", "2000\n");
  screen = tmux.screen_with("2000 RPM");
  EXPECT_NE(screen.find("\u2581\u2588"), std::string::npos) << screen;
  root.write("class/hwmon/hwmon0/fan2_input", "n/a\n");
  screen = tmux.screen_with("unreadable");
  EXPECT_NE(lines_of(screen)[4].find("- RPM  unreadable"), std::string::npos) << screen;

  // Narrower and shorter: every line fits, and the fans left out are counted.
  tmux.run({"resize-window", "-x", "60", "-y", "4"});
  screen = tmux.screen_with("2 more fans");
  lines = lines_of(screen);
  ASSERT_EQ(lines.size(), 4u) << screen;
  for (const std::string& line : lines) EXPECT_LE(line.size(), 60u + 2 * 3) << line;  // a block is 3 bytes
  EXPECT_NE(lines[2].find("amdgpu:fan1"), std::string::npos) << screen;

  tmux.run({"send-keys", "q"});
  screen = tmux.screen_with("ended 0");
  EXPECT_NE(screen.find("before the watch"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("ventolo watch"), std::string::npos) << screen;
}

// States in colour on a colour terminal; none with NO_COLOR or TERM=dumb, which takes no
// control sequence at all and gets each frame below the last; ASCII sparklines where the
// locale is not UTF-8.
TEST(WatchTerminal, ColourAndCharactersFollowTheEnvironment) {
  if (std::string why = tmux_unavailable(); !why.empty()) GTEST_SKIP() << why;
  TempDir root;
  write_board(root);
  // A user's fans.toml that renames the CPU fan and hides the header beside it.
  TempDir config;
  config.write("ventolo/fans.toml", "[fan.\"CPU*\"]\nlabel = \"Processor\"\n[fan.\"nct6798:fan2\"]\nhide = true\n");
  const std::string users_file = "XDG_CONFIG_HOME=" + config.path() + " ";
  const struct Case {
    std::string env;
    bool colour;
    bool utf8;
    const char* cpu_name = "CPU fan";
    bool header_shown = true;
  } cases[] = {
      {"LANG=C.UTF-8 TERM=xterm-256color", true, true},
      {"LANG=C.UTF-8 TERM=xterm-256color NO_COLOR=1", false, true},
      {"LANG=C.UTF-8 TERM=dumb", false, true},
      {"LC_ALL=C TERM=xterm-256color", true, false},
      {users_file + "LANG=C.UTF-8 TERM=xterm-256color", true, true, "Processor", false},
  };
  for (const Case& c : cases) {
    Tmux tmux(terminal_command(root, c.env), 100, 8);
    ASSERT_TRUE(tmux.ok()) << tmux.why();
    const std::string screen = tmux.screen_with("3 samples", true);
    EXPECT_NE(screen.find(std::string(c.cpu_name) + " "), std::string::npos) << c.env << "\n" << screen;
    EXPECT_EQ(screen.find("nct6798:fan2") != std::string::npos, c.header_shown) << c.env << "\n" << screen;
    // tmux writes the colours it shows as SGR sequences of its own.
    EXPECT_EQ(screen.find("\x1b[32mok") != std::string::npos, c.colour) << c.env << "\n" << screen;
    EXPECT_EQ(screen.find("\u2584\u2584\u2584") != std::string::npos, c.utf8) << c.env << "\n" << screen;
    EXPECT_EQ(screen.find("~~~") != std::string::npos, !c.utf8) << c.env << "\n" << screen;
    // Ended by a signal as by q: the screen given back, status 0; a dumb terminal keeps
    // the frames it was shown.
    tmux.run({"send-keys", "C-c"});
    const std::string after = tmux.screen_with("ended 0");
    EXPECT_NE(after.find("ended 0"), std::string::npos) << c.env;
    const bool dumb = std::string(c.env).find("TERM=dumb") != std::string::npos;
    EXPECT_EQ(after.find("ventolo watch") != std::string::npos, dumb) << c.env << "\n" << after;
  }
}

// q ends the view at once while a read is stuck in the kernel (for 30 s), after the
// other fans went on being read.
TEST(WatchTerminal, QEndsTheWatchWhileAReadIsStuck) {
  if (std::string why = tmux_unavailable(); !why.empty()) GTEST_SKIP() << why;
  if (std::string why = vt_test::fuse_fixture_unavailable(); !why.empty()) GTEST_SKIP() << why;
  TempDir root;
  write_board(root);
  std::string command;
  for (const std::string& word : vt_test::under_fuse_mounts(
           {vt_test::fuse_hung_read(30, "800\n", root.file("class/hwmon/hwmon1/fan1_input"))}, {})) {
    std::string quoted;
    for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    command += "'" + quoted + "' ";
  }
  Tmux tmux(command + terminal_command(root, "LANG=C.UTF-8 TERM=xterm-256color") + " -t 0.5", 120, 12);
  ASSERT_TRUE(tmux.ok()) << tmux.why();
  std::string screen = tmux.screen_with("timeout");
  ASSERT_NE(screen.find("timeout"), std::string::npos) << screen;
  root.write("class/hwmon/hwmon0/fan1_input", "2000\n");
  screen = tmux.screen_with("2000 RPM");
  EXPECT_NE(screen.find("2000 RPM"), std::string::npos) << "the other fans were not read again\n" << screen;
  const auto pressed = std::chrono::steady_clock::now();
  tmux.run({"send-keys", "q"});
  screen = tmux.screen_with("ended 0");
  EXPECT_NE(screen.find("ended 0"), std::string::npos) << screen;
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - pressed).count(), 5.0)
      << "the watch waited for the stuck read";
}

// SIGTERM and SIGHUP end the view as q does, and give the terminal back: the shell that
// ran it reads its next line with echo on.
TEST(WatchTerminal, SignalsGiveTheTerminalBack) {
  if (std::string why = tmux_unavailable(); !why.empty()) GTEST_SKIP() << why;
  TempDir root;
  write_board(root);
  for (const char* signal : {"TERM", "HUP"}) {
    Tmux tmux("echo shell; " + terminal_command(root, "LANG=C.UTF-8") + " & pid=$!; sleep 1.5; kill -" + signal +
                  " $pid; wait $pid; echo \"status $?\"; stty -a | grep -o -- '-\\?echo ' | head -1",
              100, 8);
    ASSERT_TRUE(tmux.ok()) << tmux.why();
    const std::string screen = tmux.screen_with("ended");
    EXPECT_NE(screen.find("shell"), std::string::npos) << signal << "\n" << screen;
    EXPECT_NE(screen.find("status 0"), std::string::npos) << signal << "\n" << screen;
    EXPECT_NE(screen.find("\necho\n"), std::string::npos) << signal << ": echo is off\n" << screen;
    EXPECT_EQ(screen.find("ventolo watch"), std::string::npos) << signal << "\n" << screen;
  }
}

}  // namespace

namespace {

// A chip whose read takes longer than the bound is read at most every 10 s: its fans keep
// their last values meanwhile, and the document says how old they are.
TEST(WatchLines, ASlowChipIsReadLessOftenAndSaysSo) {
  if (std::string why = vt_test::fuse_fixture_unavailable(); !why.empty()) GTEST_SKIP() << why;
  TempDir root, out;
  write_board(root);
  root.write("class/hwmon/hwmon1/fan2_input", "300\n");
  const std::string slow = root.file("class/hwmon/hwmon1/fan1_input");
  WatchProcess watch(vt_test::under_fuse_mounts({vt_test::fuse_slow_read(0.05, "800\n", slow)}, watch_words(root)),
                     out.file("err"));
  const std::string first = watch.next_line();
  EXPECT_EQ(summary(first), "amdgpu:fan1=ok:800 amdgpu:fan2=ok:300 nct6798:fan1=ok:1000 nct6798:fan2=ok:500");
  EXPECT_EQ(first.find("slow to read"), std::string::npos);
  root.write("class/hwmon/hwmon1/fan2_input", "350\n");
  root.write("class/hwmon/hwmon0/fan1_input", "1100\n");
  // The board follows at once; the slow chip keeps what it read, and says why.
  std::string line = watch.next_line();
  line = watch.next_line();
  EXPECT_EQ(summary(line), "amdgpu:fan1=ok:800 amdgpu:fan2=ok:300 nct6798:fan1=ok:1100 nct6798:fan2=ok:500");
  EXPECT_NE(line.find("{\"path\": \"" + root.file("class/hwmon/hwmon1") +
                      "\", \"reason\": \"slow to read ("),
            std::string::npos)
      << line;
  EXPECT_NE(line.find(" ms): read every 10 s, these values are "), std::string::npos) << line;
  EXPECT_EQ(watch.stop(SIGTERM), 0);
}

}  // namespace
