// Both logs where files misbehave: a full disk, a FIFO nobody reads, a read-only place,
// a directory, and a process killed while it logs. The console log is driven through the
// built binary; the window-mode logger in-process, in a forked child where the test must
// mount a file system or could hang.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/console_log.h"
#include "support/test_support.h"
#include "toolkit/csv_logger.h"

namespace {

using vt_test::ProcessResult;
using vt_test::TempDir;

const std::string kConsoleHeader = kConsoleLogHeader;
const std::string kSamplerHeader = "timestamp,app,event,max_temp_millic,battery_percent";
const std::vector<std::string> kSamplerColumns = {"max_temp_millic", "battery_percent"};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// "2024-05-01T12:00:00Z" and nothing else.
bool is_timestamp(const std::string& s) {
  static const char kShape[] = "dddd-dd-ddTdd:dd:ddZ";
  if (s.size() != sizeof kShape - 1) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (kShape[i] == 'd' ? s[i] < '0' || s[i] > '9' : s[i] != kShape[i]) return false;
  }
  return true;
}

// A whole console-log row: the time, then ",ventolo,<event>,,,".
bool is_console_row(const std::string& line) {
  if (line.size() < 21 || !is_timestamp(line.substr(0, 20))) return false;
  const std::string rest = line.substr(20);
  return rest == ",ventolo,sample,,," || rest == ",ventolo,shutdown,,,";
}

// True when `text` is the header and then only whole rows, every line ended.
bool header_then_whole_rows(const std::string& text, std::string& why) {
  if (text.empty() || text.back() != '\n') {
    why = "the file does not end in a newline";
    return false;
  }
  const std::vector<std::string> lines = lines_of(text);
  if (lines[0] != kConsoleHeader) {
    why = "first line '" + lines[0] + "'";
    return false;
  }
  for (size_t i = 1; i < lines.size(); ++i) {
    if (!is_console_row(lines[i])) {
      why = "line " + std::to_string(i + 1) + " is not a whole row: '" + lines[i] + "'";
      return false;
    }
  }
  return true;
}

// A console log of header and rows that ends `room` bytes short of the 4096-byte page,
// so that on a file system with no page left the next row can only be written in part.
std::string log_filling_a_page_but(size_t room) {
  std::string text = kConsoleHeader + "\n";
  const std::string row = "2024-05-01T12:00:00Z,ventolo,sample,,,\n";
  while (text.size() + row.size() <= 4096 - room) text += row;
  return text;
}

ProcessResult run_sh(const std::string& script, const std::map<std::string, std::string>& vars,
                     bool private_mounts) {
  std::vector<std::string> argv = {"sh", "-ec", script};
  if (private_mounts) argv.insert(argv.begin(), {"unshare", "-m"});
  vt_test::ProcessOptions opts;
  for (const auto& [name, value] : vars) opts.env[name] = value;
  opts.env["V"] = vt_test::ventolo_binary();
  opts.env["DISPLAY"] = std::nullopt;
  opts.timeout_seconds = 60;  // a hang shows as status 137
  return vt_test::run_process(argv, opts);
}

#define SKIP_WITHOUT_PRIVATE_MOUNTS(dir)                                                      \
  do {                                                                                        \
    if (std::string why = vt_test::private_mount_unavailable(dir); !why.empty()) GTEST_SKIP() << why; \
  } while (0)

class ConsoleLogFaults : public testing::Test {
 protected:
  TempDir mnt;  // mounted over inside the namespace
  TempDir out;  // what the script leaves for the test
};

// A full disk cuts a row off half way: the log keeps no fragment, the run reports the lost
// row as a logging error, and once there is room again the rows are whole.
TEST_F(ConsoleLogFaults, FullDiskLosesNoRowsSilentlyAndLeavesNoHalfRow) {
  SKIP_WITHOUT_PRIVATE_MOUNTS(mnt.path());
  const std::string before = log_filling_a_page_but(20);
  vt_test::write_file(out.file("before.csv"), before);
  const ProcessResult r = run_sh(
      "mount -t tmpfs -o size=8k none \"$D\"\n"
      "cp \"$O/before.csv\" \"$D/fans.csv\"\n"
      "cat /dev/zero > \"$D/filler\" 2>/dev/null || true\n"
      "set +e\n"
      "\"$V\" --logic run --logging \"$D/fans.csv\" >/dev/null 2>\"$O/full.err\"; echo $? > \"$O/full.status\"\n"
      "cp \"$D/fans.csv\" \"$O/full.csv\"\n"
      "rm \"$D/filler\"\n"
      "\"$V\" --logic run --logging \"$D/fans.csv\" >/dev/null 2>\"$O/freed.err\"; echo $? > \"$O/freed.status\"\n"
      "cp \"$D/fans.csv\" \"$O/freed.csv\"\n",
      {{"D", mnt.path()}, {"O", out.path()}}, true);
  ASSERT_EQ(r.status, 0) << r.err;

  EXPECT_EQ(vt_test::read_file(out.file("full.status")), "2\n");
  EXPECT_EQ(vt_test::read_file(out.file("full.err")),
            "ventolo: error: cannot write logging file " + mnt.path() + "/fans.csv: No space left on device\n");
  EXPECT_EQ(vt_test::read_file(out.file("full.csv")), before);  // not even the shutdown row's fragment

  EXPECT_EQ(vt_test::read_file(out.file("freed.status")), "0\n");
  EXPECT_EQ(vt_test::read_file(out.file("freed.err")), "");
  const std::string freed = vt_test::read_file(out.file("freed.csv"));
  std::string why;
  EXPECT_TRUE(header_then_whole_rows(freed, why)) << why;
  ASSERT_EQ(freed.compare(0, before.size(), before), 0);
  EXPECT_EQ(lines_of(freed).size(), lines_of(before).size() + 2);  // its sample and shutdown rows
}

// Places the run cannot append to: each ends the run at once with status 2 and the open
// error, and never waits (a FIFO nobody reads, or a terminal, once blocked the open).
TEST_F(ConsoleLogFaults, UnwritablePlacesFailTheRunWithoutWaiting) {
  struct Case {
    const char* what;
    const char* setup;  // shell, run in $D before ventolo
    const char* log;    // below $D
    bool needs_mount;
  };
  const Case cases[] = {
      {"a directory", "mkdir \"$D/logs.csv\"", "logs.csv", false},
      {"a FIFO nobody reads", "mkfifo \"$D/fifo.csv\"", "fifo.csv", false},
      {"an existing log on a read-only mount",
       "mount -t tmpfs none \"$D\"; printf '%s\\n' \"$H\" > \"$D/fans.csv\"; mount -o remount,ro \"$D\"", "fans.csv",
       true},
      {"a new log on a read-only mount", "mount -t tmpfs -o ro none \"$D\"", "new/fans.csv", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_mount && !vt_test::private_mount_unavailable(mnt.path()).empty()) {
      std::printf("skipped: %s: %s\n", c.what, vt_test::private_mount_unavailable(mnt.path()).c_str());
      continue;
    }
    TempDir dir;
    const std::string log = dir.path() + "/" + c.log;
    const ProcessResult r = run_sh(std::string(c.setup) +
                                       "\nset +e; \"$V\" --logic run --logging \"$L\"; echo \"status $?\"",
                                   {{"D", dir.path()}, {"L", log}, {"H", kConsoleHeader}}, c.needs_mount);
    EXPECT_EQ(r.out, "status 2\n");
    EXPECT_EQ(r.err, "ventolo: error: cannot open logging file " + log + "\n");
  }
}

// Runs killed with SIGKILL at every stage of their short life, all appending to one log:
// whatever point a kill hits, the log holds only whole rows.
TEST_F(ConsoleLogFaults, KillNineLeavesOnlyWholeRows) {
  const std::string log = out.file("fans.csv");
  vt_test::write_file(log, kConsoleHeader + "\n");
  // The delays spread the kills over start-up, the log step, the survey and the exit.
  const ProcessResult r = run_sh(
      "i=0; while [ $i -lt 80 ]; do\n"
      "  timeout -s KILL 0.00$((i % 9 + 1)) \"$V\" --logic run --logging \"$L\" >/dev/null 2>&1 &\n"
      "  i=$((i + 1))\n"
      "done; wait",
      {{"L", log}}, false);
  ASSERT_EQ(r.status, 0) << r.err;
  std::string why;
  EXPECT_TRUE(header_then_whole_rows(vt_test::read_file(log), why)) << why;
}

// Runs started together on a log that does not exist yet: each finds no header, but only
// the first to write puts one down, so the log is one header and then rows.
TEST_F(ConsoleLogFaults, RunsStartedTogetherWriteOneHeader) {
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string log = out.file("together" + std::to_string(round) + ".csv");
    const ProcessResult r = run_sh(
        "i=0; while [ $i -lt 30 ]; do \"$V\" --logic run --logging \"$L\" >/dev/null 2>&1 & i=$((i + 1)); done; wait",
        {{"L", log}}, false);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string why;
    ASSERT_TRUE(header_then_whole_rows(vt_test::read_file(log), why)) << why;
  }
}

// Two processes append to one log while every row of one of them fails: its file-size
// limit lies below the log's size, so its writes stop short or write nothing. The rows it
// could not write are cut back without ever taking a row of the other process along.
TEST(SharedLogFaults, FailedRowsNeverCutAnotherWritersRows) {
  TempDir dir;
  const std::string path = dir.file("shared.csv");
  vt_test::write_file(path, "");
  const int kRows = 20000;
  auto append_rows = [&](const char* name, rlim_t limit) {
    if (limit != RLIM_INFINITY) {
      std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
      const rlimit lim{limit, limit};
      setrlimit(RLIMIT_FSIZE, &lim);
    }
    FILE* file = nc_open_log_file(path, true);
    if (file == nullptr) _exit(3);
    int failed = 0;
    for (int i = 0; i < kRows; ++i) failed += !nc_append_lines(file, std::string(name) + "-row-" + std::to_string(i) + "\n");
    _exit(limit == RLIM_INFINITY && failed != 0 ? 1 : 0);
  };
  pid_t writers[2];
  for (int k = 0; k < 2; ++k) {
    writers[k] = fork();
    ASSERT_GE(writers[k], 0);
    // The first writes without limit; the second fails from 64 KiB on, half way into a row.
    if (writers[k] == 0) append_rows(k == 0 ? "whole" : "failing", k == 0 ? RLIM_INFINITY : 65536 + 5);
  }
  for (pid_t pid : writers) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }

  int next_whole = 0, last_failing = -1;
  for (const std::string& line : lines_of(vt_test::read_file(path))) {
    if (line.starts_with("failing-row-")) {
      // The few rows written before the limit, whole and in order.
      const int i = std::stoi(line.substr(12));
      ASSERT_EQ(line, "failing-row-" + std::to_string(i));
      ASSERT_GT(i, last_failing);
      last_failing = i;
      continue;
    }
    ASSERT_EQ(line, "whole-row-" + std::to_string(next_whole)) << "a row lost, cut or glued";
    ++next_whole;
  }
  EXPECT_EQ(next_whole, kRows);
  EXPECT_EQ(vt_test::read_file(path).back(), '\n');
}

// A row whose write stops short and then fails (the disk filled up), while a writer that
// takes no lock appends between the two: the fragment is cut back only while it still ends
// the log, so the other writer's bytes stay, glued to the fragment, and the shutdown row
// follows on a line of its own. With nobody appending, the fragment is cut back.
TEST(SharedLogFaults, AFailedRowIsCutBackOnlyWhileItEndsTheLog) {
  if (std::string why = vt_test::fuse_fixture_unavailable(); !why.empty()) GTEST_SKIP() << why;
  struct Case {
    const char* what;
    const char* foreign;  // appended by the other writer before the write fails
    const char* middle;   // what the log holds between the header and the shutdown row
  };
  for (const Case& c : {Case{"another writer appended", "FOREIGN\n", "TIMESTAMP" "FOREIGN\n"},
                        Case{"nobody appended", "", ""}}) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string log = dir.file("fans.csv");
    vt_test::write_file(log, kConsoleHeader + "\n");
    // The sample row's first write takes its timestamp only (20 bytes); the rest fails.
    vt_test::ProcessOptions opts;
    opts.env["DISPLAY"] = std::nullopt;
    const ProcessResult r = vt_test::run_process(
        vt_test::under_fuse_mounts({vt_test::fuse_fail_write_once(1, 20, c.foreign, log)},
                                   {vt_test::ventolo_binary(), "--logic", "run", "--logging", log}),
        opts);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "ventolo: error: cannot write logging file " + log + ": " + std::strerror(ENOSPC) + "\n");

    const std::vector<std::string> lines = lines_of(vt_test::read_file(log));
    ASSERT_GE(lines.size(), 2u) << vt_test::read_file(log);
    std::string middle;
    for (size_t i = 1; i + 1 < lines.size(); ++i) {
      const std::string& line = lines[i];
      middle += (is_timestamp(line.substr(0, 20)) ? "TIMESTAMP" + line.substr(20) : line) + "\n";
    }
    EXPECT_EQ(lines[0], kConsoleHeader);
    EXPECT_EQ(middle, c.middle);
    EXPECT_TRUE(is_console_row(lines.back()) && lines.back().ends_with(",shutdown,,,")) << lines.back();
  }
}

// The window-mode logger in a forked child: `body` returns an empty string on success or
// what went wrong. A watchdog turns a hang into a failure instead of a stuck test.
template <typename Body>
void expect_in_child(Body body) {
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(
      {
        alarm(30);
        const std::string problem = body();
        if (!problem.empty()) std::fprintf(stderr, "%s\n", problem.c_str());
        std::fflush(stderr);
        _exit(problem.empty() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// Anyone who can read a log can lock it. A lock another process keeps for good delays each
// row a little but never stops it: the rows are written whole and the writer goes on.
TEST(SharedLogFaults, ALockKeptByAReaderNeverStopsTheRows) {
  TempDir dir;
  const std::string path = dir.file("locked.csv");
  vt_test::write_file(path, "");
  expect_in_child([&] {
    // A descriptor of its own: its lock conflicts with the writer's, as another process's would.
    const int reader = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (reader < 0 || flock(reader, LOCK_SH) != 0) return std::string("cannot lock the log: ") + std::strerror(errno);
    FILE* file = nc_open_log_file(path, true);
    if (file == nullptr) return std::string("cannot open the log");
    for (int i = 0; i < 2; ++i) {
      if (!nc_append_lines(file, "row-" + std::to_string(i) + "\n")) return "row " + std::to_string(i) + " failed";
    }
    std::fclose(file);
    close(reader);
    const std::string text = vt_test::read_file(path);
    return text == "row-0\nrow-1\n" ? std::string() : "the log holds '" + text + "'";
  });
}

TEST(SamplerLogFaults, FifoNobodyReadsIsRefusedWithoutWaiting) {
  TempDir dir;
  const std::string fifo = dir.file("samples.csv");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0) << std::strerror(errno);
  expect_in_child([&] {
    NcCsvLogger logger;
    std::string error;
    if (logger.open(fifo, "ventolo", kSamplerColumns, error)) return std::string("the open succeeded");
    const std::string want = "cannot open logging file " + fifo + ": " + std::strerror(ENXIO);
    return error == want ? std::string() : "error '" + error + "', want '" + want + "'";
  });
}

// Mounts a tmpfs of two pages over `mnt` (see mount_private_tmpfs), writes a sample log at
// `path` (in `before` too) of header and rows 10 bytes short of its page, and fills the
// rest of the disk: the next row can only be written in part.
std::string full_disk_with_a_sampler_log(const TempDir& mnt, const std::string& path, std::string& before) {
  if (std::string why = vt_test::mount_private_tmpfs(mnt.path(), 2); !why.empty()) return why;
  before = kSamplerHeader + "\n";
  while (before.size() + 40 <= 4096 - 10) before += "2024-05-01T12:00:00Z,ventolo,sample,1,2\n";
  vt_test::write_file(path, before);
  return vt_test::fill_up(mnt.file("filler"));
}

// A directory, and a read-only mount with and without the log on it: the open fails with
// the system's reason and writes nothing.
TEST(SamplerLogFaults, UnwritablePlacesFailTheOpenWithTheReason) {
  TempDir mnt;
  SKIP_WITHOUT_PRIVATE_MOUNTS(mnt.path());
  expect_in_child([&] {
    if (std::string why = vt_test::mount_private_tmpfs(mnt.path(), 4); !why.empty()) return why;
    ::mkdir(mnt.file("folder.csv").c_str(), 0755);
    vt_test::write_file(mnt.file("old.csv"), kSamplerHeader + "\n");
    if (mount("none", mnt.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      return std::string("remount read-only: ") + std::strerror(errno);
    }
    struct Case {
      std::string path;
      int errno_value;
    };
    for (const Case& c : {Case{mnt.file("folder.csv"), EISDIR}, Case{mnt.file("old.csv"), EROFS},
                          // Its folder cannot be made there, so the open finds it missing.
                          Case{mnt.file("new/samples.csv"), ENOENT}}) {
      NcCsvLogger logger;
      std::string error;
      if (logger.open(c.path, "ventolo", kSamplerColumns, error)) return "opened " + c.path;
      const std::string want = "cannot open logging file " + c.path + ": " + std::strerror(c.errno_value);
      if (error != want) return "error '" + error + "', want '" + want + "'";
    }
    return vt_test::read_file(mnt.file("old.csv")) == kSamplerHeader + "\n" ? std::string() : std::string("old.csv changed");
  });
}

// Rows that a full disk cuts off are dropped whole: once there is room again the log goes
// on with whole rows right after the last complete one.
TEST(SamplerLogFaults, FullDiskDropsRowsWholeAndLoggingResumes) {
  TempDir mnt;
  SKIP_WITHOUT_PRIVATE_MOUNTS(mnt.path());
  expect_in_child([&] {
    const std::string path = mnt.file("samples.csv");
    std::string before;
    if (std::string why = full_disk_with_a_sampler_log(mnt, path, before); !why.empty()) return why;

    NcCsvLogger logger;
    std::string error;
    if (!logger.open(path, "ventolo", kSamplerColumns, error)) return "open on the full disk: " + error;
    const std::string want = "cannot write logging file " + path + ": " + std::strerror(ENOSPC);
    for (int i = 0; i < 3; ++i) {
      error.clear();
      if (logger.log({"45000", "80"}, "sample", error)) return std::string("a row on the full disk succeeded");
      if (error != want) return "error '" + error + "', want '" + want + "'";
    }
    if (vt_test::read_file(path) != before) return std::string("the full disk left part of a row");
    std::remove(mnt.file("filler").c_str());
    if (!logger.log({"46000", "81"}, "sample", error) || !logger.close(error)) return "after the full disk: " + error;
    const std::vector<std::string> lines = lines_of(vt_test::read_file(path).substr(before.size()));
    if (lines.size() != 2) return "after the full disk: " + vt_test::read_file(path).substr(before.size());
    if (lines[0].substr(20) != ",ventolo,sample,46000,81" || lines[1].substr(20) != ",ventolo,shutdown,,") {
      return "rows after the full disk: " + lines[0] + " / " + lines[1];
    }
    return std::string();
  });
}

// A lock another process keeps, and a full disk: once the wait for the lock ran out, a row
// cut short is not cut back (another writer may be appending at that moment), and the next
// row starts on a line of its own instead of being glued onto the fragment.
TEST(SamplerLogFaults, ARowCutShortWithoutTheLockIsLeftAndTheNextRowStartsALine) {
  TempDir mnt;
  SKIP_WITHOUT_PRIVATE_MOUNTS(mnt.path());
  expect_in_child([&] {
    const std::string path = mnt.file("samples.csv");
    std::string before;
    if (std::string why = full_disk_with_a_sampler_log(mnt, path, before); !why.empty()) return why;
    const int reader = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (reader < 0 || flock(reader, LOCK_SH) != 0) return std::string("cannot lock the log: ") + std::strerror(errno);

    NcCsvLogger logger;
    std::string error;
    if (!logger.open(path, "ventolo", kSamplerColumns, error)) return "open: " + error;
    if (logger.log({"45000", "80"}, "sample", error)) return std::string("a row on the full disk succeeded");
    const std::string cut = vt_test::read_file(path);
    if (cut.size() <= before.size() || cut.compare(0, before.size(), before) != 0 || cut.back() == '\n')
      return "after the failed row without the lock, the log ends in '" + cut.substr(before.size()) + "'";
    close(reader);
    std::remove(mnt.file("filler").c_str());
    if (!logger.log({"46000", "81"}, "sample", error)) return "after the full disk: " + error;
    const std::vector<std::string> lines = lines_of(vt_test::read_file(path).substr(cut.size()));
    if (lines.size() != 2 || !lines[0].empty() || lines[1].substr(20) != ",ventolo,sample,46000,81")
      return "after the fragment: '" + vt_test::read_file(path).substr(cut.size()) + "'";
    return std::string();
  });
}

// A new log on a full disk cannot get its header: the open fails rather than leave the
// first row where the header belongs, which would make the file foreign to the next run.
TEST(SamplerLogFaults, HeaderThatCannotBeWrittenFailsTheOpen) {
  TempDir mnt;
  SKIP_WITHOUT_PRIVATE_MOUNTS(mnt.path());
  expect_in_child([&] {
    if (std::string why = vt_test::mount_private_tmpfs(mnt.path(), 1); !why.empty()) return why;
    if (std::string why = vt_test::fill_up(mnt.file("filler")); !why.empty()) return why;
    const std::string path = mnt.file("samples.csv");
    NcCsvLogger logger;
    std::string error;
    if (logger.open(path, "ventolo", kSamplerColumns, error)) return std::string("the open succeeded");
    const std::string want = "cannot write logging file " + path + ": " + std::strerror(ENOSPC);
    if (error != want) return "error '" + error + "', want '" + want + "'";
    logger.log({"1", "2"}, "sample", error);
    logger.close(error);
    return vt_test::read_file(path).empty() ? std::string() : "the file holds " + vt_test::read_file(path);
  });
}

// A new log whose header a full disk swallowed: the run fails, and the next run in the same
// process (the window's buttons run the console path again) writes the header before its
// row, so that no row ever takes the header's place.
TEST(ConsoleLogInProcessFaults, HeaderLostToAFullDiskIsWrittenByTheNextRun) {
  TempDir mnt;
  SKIP_WITHOUT_PRIVATE_MOUNTS(mnt.path());
  expect_in_child([&] {
    if (std::string why = vt_test::mount_private_tmpfs(mnt.path(), 1); !why.empty()) return why;
    if (std::string why = vt_test::fill_up(mnt.file("filler")); !why.empty()) return why;
    const std::string path = mnt.file("fans.csv");
    Result full;
    if (console_logic_log(full, path)) return std::string("the run on the full disk succeeded");
    const std::string want = "ventolo: error: cannot write logging file " + path + ": " + std::strerror(ENOSPC);
    if (full.code != 2 || full.err != std::vector<std::string>{want}) return "result: " + full.err.at(0);
    std::remove(mnt.file("filler").c_str());
    Result freed;
    if (!console_logic_log(freed, path)) return "the run after the full disk: " + freed.err.at(0);
    console_logic_log_close();
    const std::vector<std::string> lines = lines_of(vt_test::read_file(path));
    if (lines.size() != 3 || lines[0] != kConsoleHeader || !is_console_row(lines[1]) || !is_console_row(lines[2])) {
      return "the log holds: " + vt_test::read_file(path);
    }
    return std::string();
  });
}

}  // namespace
