// How `ventolo` reaches the window: it executes the window program, found beside it in
// the build tree or where an installation puts it, in the same process with the same
// words, environment and standard streams; an installation without it says so.
#include <gtest/gtest.h>

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "e2e/window_fixture.h"

namespace vt_e2e {
namespace {

std::string exe_of(int pid) {
  char target[PATH_MAX];
  const ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

TEST_F(WindowTest, TheWindowRunsInTheProcessThatWasStarted) {
  ASSERT_NO_FATAL_FAILURE(launch());
  const std::string exe = exe_of(app_->pid());
  EXPECT_TRUE(exe.ends_with("/ventolo-window")) << "the started process runs " << exe;
  // Its standard output is the one the start was given: the example report arrives there.
  const vt_test::ProcessResult& r = close_window();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, example_);
}

// A copy of the console program alone in `prefix`/bin, as an installation that lost its
// window program would have it.
std::string lone_console_program(const vt_test::TempDir& prefix) {
  vt_test::make_dirs(prefix.file("bin"));
  const std::string program = prefix.file("bin/ventolo");
  vt_test::write_file(program, vt_test::read_file(vt_test::ventolo_binary()));
  chmod(program.c_str(), 0755);
  return program;
}

vt_test::ProcessResult start_window(const std::string& program) {
  vt_test::ProcessOptions opts;
  // Nothing needs to listen there: the window program is never reached.
  opts.env["DISPLAY"] = ":0";
  opts.timeout_seconds = 20;
  return vt_test::run_process({program, "--theme", "nord"}, opts);
}

// A copy of the window program at `relative` below `prefix` that no one may execute, not
// even root.
void unrunnable_window(const vt_test::TempDir& prefix, const std::string& relative) {
  const std::string window = prefix.file(relative);
  vt_test::make_dirs(window.substr(0, window.rfind('/')));
  vt_test::write_file(window, vt_test::read_file(VT_WINDOW_BINARY));
  chmod(window.c_str(), 0644);
}

// An installation whose window program cannot be started: the console program says which
// file it tried and why, and exits 1 without a report.
struct LaunchFailure {
  const char* name;
  void (*setup)(const vt_test::TempDir& prefix);
  const char* named;  // below the prefix
  const char* reason;
};

void PrintTo(const LaunchFailure& c, std::ostream* os) { *os << c.name; }

const LaunchFailure kLaunchFailures[] = {
    {"WithoutTheWindowProgram", [](const vt_test::TempDir&) {}, "libexec/ventolo/ventolo-window",
     "No such file or directory"},
    {"WindowProgramNotExecutable",
     [](const vt_test::TempDir& prefix) { unrunnable_window(prefix, "libexec/ventolo/ventolo-window"); },
     "libexec/ventolo/ventolo-window", "Permission denied"},
    // Both places hold a program that cannot run: the first one tried is the one named.
    {"BothPlacesNotExecutable",
     [](const vt_test::TempDir& prefix) {
       unrunnable_window(prefix, "bin/ventolo-window");
       unrunnable_window(prefix, "libexec/ventolo/ventolo-window");
     },
     "bin/ventolo-window", "Permission denied"},
    // A file where a folder of the path should be leaves the program as absent as no
    // file at all; its "Not a directory" would send the reader looking for the wrong fault.
    {"LibexecIsAFile", [](const vt_test::TempDir& prefix) { vt_test::write_file(prefix.file("libexec"), ""); },
     "libexec/ventolo/ventolo-window", "No such file or directory"},
};

class WindowLaunchFailure : public testing::TestWithParam<LaunchFailure> {};

TEST_P(WindowLaunchFailure, NamesTheProgramAndTheReasonAndExitsOne) {
  const LaunchFailure& c = GetParam();
  vt_test::TempDir prefix;
  const std::string program = lone_console_program(prefix);
  c.setup(prefix);
  const vt_test::ProcessResult r = start_window(program);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ventolo: cannot start the window: " + prefix.file(c.named) + ": " + c.reason + "\n");
  EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(Installations, WindowLaunchFailure, testing::ValuesIn(kLaunchFailures),
                         [](const testing::TestParamInfo<LaunchFailure>& info) { return std::string(info.param.name); });

// The installed layout, reached through a link to the program as a user's own bin folder
// may hold it: the link is resolved, so the window program is found from the real place.
TEST(WindowLaunchTest, AnInstalledProgramStartsTheInstalledWindow) {
  vt_test::Xvfb server;
  ASSERT_TRUE(server.ok()) << server.why();
  vt_test::TempDir prefix;
  const std::string build = VT_BINARY;
  const vt_test::ProcessResult installed =
      vt_test::run_process({"cmake", "--install", build.substr(0, build.rfind('/')), "--prefix", prefix.path()});
  ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
  vt_test::make_dirs(prefix.file("links"));
  vt_test::make_symlink(prefix.file("bin/ventolo"), prefix.file("links/ventolo"));

  vt_test::ProcessOptions opts;
  opts.env["DISPLAY"] = server.display();
  opts.timeout_seconds = 30;
  const std::string shot = prefix.file("shot.png");
  const vt_test::ProcessResult r = vt_test::run_process({prefix.file("links/ventolo"), "--screenshot", shot}, opts);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "screenshot written to " + shot + "\n");
  Image image;
  std::string why;
  EXPECT_TRUE(read_png(shot, image, why)) << why;
  EXPECT_EQ(image.width, 760);
}

// The install folders as a distribution's build passes them: relative to the prefix, or
// absolute ("@" stands for the prefix). Either way the installed program starts the
// installed window. The tree is configured into a build folder of the test's own, once,
// and configured again for each row, so that only the console program is built again.
TEST(WindowLaunchTest, AbsoluteAndRelativeInstallFoldersBothReachTheInstalledWindow) {
  vt_test::Xvfb server;
  ASSERT_TRUE(server.ok()) << server.why();
  struct Row {
    const char* bindir;
    const char* libexecdir;
  };
  const Row rows[] = {{"bin", "lib/exec"}, {"bin", "@/lib/exec"}, {"@/usr/bin", "@/usr/lib/exec"}};
  vt_test::TempDir build;
  vt_test::ProcessOptions quiet;
  quiet.timeout_seconds = 240;
  for (const Row& row : rows) {
    vt_test::TempDir prefix;
    auto place = [&](std::string dir) { return dir[0] == '@' ? prefix.path() + dir.substr(1) : dir; };
    const std::string bindir = place(row.bindir), libexecdir = place(row.libexecdir);
    SCOPED_TRACE("CMAKE_INSTALL_BINDIR=" + bindir + " CMAKE_INSTALL_LIBEXECDIR=" + libexecdir);
    const vt_test::ProcessResult configured = vt_test::run_process(
        {"cmake", "-S", VT_SOURCE_DIR, "-B", build.path(), "-G", "Ninja", "-DVT_TESTS=OFF",
         "-DCMAKE_INSTALL_PREFIX=" + prefix.path(), "-DCMAKE_INSTALL_BINDIR=" + bindir,
         "-DCMAKE_INSTALL_LIBEXECDIR=" + libexecdir},
        quiet);
    ASSERT_EQ(configured.status, 0) << configured.out << configured.err;
    const vt_test::ProcessResult built = vt_test::run_process({"cmake", "--build", build.path(), "-j4"}, quiet);
    ASSERT_EQ(built.status, 0) << built.out << built.err;
    const vt_test::ProcessResult installed = vt_test::run_process({"cmake", "--install", build.path()}, quiet);
    ASSERT_EQ(installed.status, 0) << installed.out << installed.err;

    const std::string program = (bindir[0] == '/' ? bindir : prefix.file(bindir)) + "/ventolo";
    vt_test::ProcessOptions opts;
    opts.env["DISPLAY"] = server.display();
    opts.timeout_seconds = 30;
    const std::string shot = prefix.file("shot.png");
    const vt_test::ProcessResult r = vt_test::run_process({program, "--screenshot", shot}, opts);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "screenshot written to " + shot + "\n");
  }
}

}  // namespace
}  // namespace vt_e2e
