// The FUSE fixture of the test support (tests/support/fuse_fixture.cpp) in each of its
// modes, driven by the shell as the tests that use it drive the program.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace {

using vt_test::ProcessResult;
using vt_test::TempDir;

#define SKIP_WITHOUT_FUSE()                                                                  \
  do {                                                                                       \
    if (std::string why = vt_test::fuse_fixture_unavailable(); !why.empty()) GTEST_SKIP() << why; \
  } while (0)

// Runs the shell `script` under `mounts`; $0 is the scratch folder `dir`.
ProcessResult run_script(const std::vector<vt_test::FuseMount>& mounts, const std::string& script, const TempDir& dir) {
  vt_test::ProcessOptions opts;
  opts.timeout_seconds = 60;  // a reader held by the server shows as status 137
  return vt_test::run_process(vt_test::under_fuse_mounts(mounts, {"sh", "-c", script, dir.path()}), opts);
}

int milliseconds_in(const TempDir& dir, const std::string& name) { return std::stoi(vt_test::read_file(dir.file(name))); }

// A sleeping file answers each read after its time, two readers at once in one time, and
// lets a reader go at once when it is killed or a signal interrupts it; a file of another
// mount answers meanwhile.
TEST(FuseFixture, SlowReadSleepsForItsReaderOnly) {
  SKIP_WITHOUT_FUSE();
  TempDir dir;
  dir.write("slow", "");
  dir.write("fast", "");
  const ProcessResult r = run_script(
      {vt_test::fuse_slow_read(3, "1200\n", dir.file("slow")), vt_test::fuse_slow_read(0, "fast\n", dir.file("fast"))},
      // One read() each (dd count=1), so that only one sleep is counted.
      "ms() { echo $(( ($(date +%s%N) - $1) / 1000000 )); }\n"
      "start=$(date +%s%N)\n"
      "dd if=\"$0/slow\" bs=64 count=1 2>/dev/null > \"$0/first\" &\n"
      "dd if=\"$0/slow\" bs=64 count=1 2>/dev/null > \"$0/second\" &\n"
      "dd if=\"$0/fast\" bs=64 count=1 2>/dev/null > \"$0/other\"; ms $start > \"$0/other_ms\"\n"
      "wait; ms $start > \"$0/slow_ms\"\n"
      // A reader killed, and one that a signal interrupts: both are let go at once.
      "for signal in KILL INT; do\n"
      "  start=$(date +%s%N)\n"
      "  timeout -s $signal 0.3 dd if=\"$0/slow\" bs=64 count=1 2>/dev/null; echo $? > \"$0/$signal.status\"\n"
      "  ms $start > \"$0/$signal.ms\"\n"
      "done\n"
      "dd if=\"$0/slow\" bs=64 count=1 2>/dev/null > \"$0/after\"\n",
      dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(vt_test::read_file(dir.file("first")), "1200\n");
  EXPECT_EQ(vt_test::read_file(dir.file("second")), "1200\n");
  EXPECT_EQ(vt_test::read_file(dir.file("other")), "fast\n");
  EXPECT_LT(milliseconds_in(dir, "other_ms"), 1500);
  EXPECT_GE(milliseconds_in(dir, "slow_ms"), 2900);
  EXPECT_LT(milliseconds_in(dir, "slow_ms"), 5500);  // not one sleep after the other
  for (const char* signal : {"KILL", "INT"}) {
    SCOPED_TRACE(signal);
    EXPECT_EQ(vt_test::read_file(dir.file(std::string(signal) + ".status")), signal == std::string("KILL") ? "137\n" : "124\n");
    EXPECT_LT(milliseconds_in(dir, std::string(signal) + ".ms"), 2000);
  }
  EXPECT_EQ(vt_test::read_file(dir.file("after")), "1200\n");  // the server lived on
}

// A hung file holds its reader for its whole time, a killed one too, and its server lives
// on after the command, until the reads it took are answered.
TEST(FuseFixture, HungReadHoldsEvenAKilledReaderAndOutlivesTheCommand) {
  SKIP_WITHOUT_FUSE();
  TempDir dir;
  dir.write("hung", "");
  const ProcessResult r = run_script(
      {vt_test::fuse_hung_read(2, "1200\n", dir.file("hung"))},
      "ms() { echo $(( ($(date +%s%N) - $1) / 1000000 )); }\n"
      "start=$(date +%s%N)\n"
      "dd if=\"$0/hung\" bs=64 count=1 2>/dev/null & reader=$!\n"
      "sleep 0.3; kill -KILL $reader; wait $reader; echo $? > \"$0/KILL.status\"\n"
      "ms $start > \"$0/KILL.ms\"\n"
      // A reader left behind by a command that has ended.
      "(dd if=\"$0/hung\" bs=64 count=1 2>/dev/null > \"$0/late\" &)\n"
      "sleep 0.3\n",  // in its read by now
      dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(vt_test::read_file(dir.file("KILL.status")), "137\n");
  EXPECT_GE(milliseconds_in(dir, "KILL.ms"), 1900) << "the killed reader was let go before its read's time";
  std::string late;
  for (int i = 0; i < 100 && late.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    late = vt_test::read_file(dir.file("late"));
  }
  EXPECT_EQ(late, "1200\n") << "the read left behind was answered after the command ended";
}

// A view of a sysfs-like tree: links stay links and resolve through the view, listings and
// stats open nothing, writes are refused, and the log holds exactly the opens and reads.
TEST(FuseFixture, RecordingViewLogsEachOpenAndRead) {
  SKIP_WITHOUT_FUSE();
  TempDir dir;
  dir.write("tree/class/hwmon0/name", "chip\n");
  dir.write("tree/class/hwmon0/fan1_input", "900\n");
  dir.write("tree/devices/dev0/power/runtime_status", "suspended\n");
  vt_test::make_symlink("../../devices/dev0", dir.file("tree/class/hwmon0/device"));
  vt_test::make_dirs(dir.file("view"));
  const ProcessResult r = run_script(
      {vt_test::fuse_record(dir.file("log"), dir.file("tree"), dir.file("view"))},
      "cd \"$0/view\"\n"
      "ls -lR . > /dev/null; stat class/hwmon0/fan1_input > /dev/null\n"
      "readlink class/hwmon0/device\n"
      "dd if=class/hwmon0/name bs=64 count=1 2>/dev/null\n"
      "dd if=class/hwmon0/device/power/runtime_status bs=64 count=1 2>/dev/null\n"
      "if echo 1 2>/dev/null > class/hwmon0/fan1_input; then echo written; fi\n",
      dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "../../devices/dev0\nchip\nsuspended\n");
  EXPECT_EQ(vt_test::read_file(dir.file("log")),
            "open class/hwmon0/name\n"
            "read class/hwmon0/name\n"
            "open devices/dev0/power/runtime_status\n"
            "read devices/dev0/power/runtime_status\n");
  EXPECT_EQ(vt_test::read_file(dir.file("tree/class/hwmon0/fan1_input")), "900\n");
}

// The chosen write stops short, the other writer's bytes follow the fragment, the write
// after it fails, and the next ones go on whole; the bytes end up in the file beneath.
TEST(FuseFixture, WriteFailsOnceAfterAnotherWriterAppended) {
  SKIP_WITHOUT_FUSE();
  TempDir dir;
  dir.write("log", "head\n");
  // The shell's printf goes on after a short write, so the failure is the write after it.
  const ProcessResult r = run_script({vt_test::fuse_fail_write_once(2, 3, "FOREIGN\n", dir.file("log"))},
                                     "for row in one two-two three; do\n"
                                     "  printf '%s\\n' $row 2>/dev/null >> \"$0/log\"; echo \"$row $?\"\n"
                                     "done\n",
                                     dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "one 0\ntwo-two 1\nthree 0\n");
  EXPECT_EQ(vt_test::read_file(dir.file("log")), "head\none\ntwoFOREIGN\nthree\n");
}

// The chosen write takes only its first bytes, and the next one is taken whole.
TEST(FuseFixture, WriteStopsShortOnceThenTakesWhatComes) {
  SKIP_WITHOUT_FUSE();
  TempDir dir;
  dir.write("file", "head\n");
  const ProcessResult r = run_script({vt_test::fuse_short_write_once(1, 3, dir.file("file"))},
                                     "exec python3 -c 'import os, sys\n"
                                     "fd = os.open(sys.argv[1], os.O_WRONLY | os.O_APPEND)\n"
                                     "print(os.write(fd, b\"abcdef\"), os.write(fd, b\"def\\n\"), os.write(fd, b\"gh\\n\"))' "
                                     "\"$0/file\"",
                                     dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "3 4 3\n");
  EXPECT_EQ(vt_test::read_file(dir.file("file")), "head\nabcdef\ngh\n");
}

// A folder shown as itself: files are made, written, renamed, given a mode and removed in
// the folder beneath, and the flush that was asked to fail fails, with its errno, while
// the other works.
TEST(FuseFixture, FlushesOfAFolderFailAsAsked) {
  SKIP_WITHOUT_FUSE();
  const struct {
    const char* what;
    vt_test::FuseMount (*mount)(int, const std::string&);
    int error;
    const char* statuses;  // of the file's flush and the folder's
    const char* said;
  } cases[] = {
      {"file flush EIO", vt_test::fuse_fail_fsync, EIO, "file 1\nfolder 0\n", "Input/output error"},
      {"folder flush EINVAL", vt_test::fuse_fail_fsyncdir, EINVAL, "file 0\nfolder 1\n", "Invalid argument"},
      {"folder flush EIO", vt_test::fuse_fail_fsyncdir, EIO, "file 0\nfolder 1\n", "Input/output error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("d/keep", "old\n");
    const ProcessResult r = run_script({c.mount(c.error, dir.file("d"))},
                                       "cd \"$0/d\"\n"
                                       "printf 'new\\n' > t; echo \"write $?\"\n"
                                       "sync t 2>> \"$0/said\"; echo \"file $?\"\n"
                                       "sync . 2>> \"$0/said\"; echo \"folder $?\"\n"
                                       "mv t keep; echo \"rename $?\"\n"
                                       "chmod 600 keep; echo \"mode $(stat -c %a keep)\"\n"
                                       "printf 'x\\n' > gone; rm gone; echo \"remove $?\"\n"
                                       "cat keep; ls -A\n",
                                       dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string("write 0\n") + c.statuses + "rename 0\nmode 600\nremove 0\nnew\nkeep\n");
    EXPECT_NE(vt_test::read_file(dir.file("said")).find(c.said), std::string::npos) << vt_test::read_file(dir.file("said"));
    EXPECT_EQ(vt_test::read_file(dir.file("d/keep")), "new\n") << "the folder beneath has what was written";
    EXPECT_FALSE(std::filesystem::exists(dir.file("d/t")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("d/gone")));
  }
}

}  // namespace
