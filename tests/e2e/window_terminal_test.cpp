// What the real binary shows a terminal: the window's copy of a report whose fan label
// holds a title sequence, and diagnostics that quote a log path holding one, with
// standard output and standard error on a pseudo-terminal.
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/window_fixture.h"

namespace vt_e2e {
namespace {

// Sets the terminal's title to PWNED when it reaches one raw.
const std::string kTitleSequence = "\x1b]0;PWNED\x07";
const std::string kTitleShown = "?]0;PWNED?";

TEST(WindowTerminalTest, TheReportCopyShowsControlBytesAsQuestionMarks) {
  if (std::string why = vt_test::private_mount_unavailable("/sys/class"); !why.empty()) GTEST_SKIP() << why;
  vt_test::TempDir tree;
  tree.write("hwmon/hwmon0/fan1_input", "1200\n");
  tree.write("hwmon/hwmon0/fan1_label", "evil" + kTitleSequence + "\n");
  vt_test::Xvfb server;
  ASSERT_TRUE(server.ok()) << server.why();
  XSession x(server.display());
  Ventolo app(server.display(), {}, {}, tree.path(), {}, {}, /*terminal=*/true);
  const xcb_window_t win = x.find_window(kTitle);
  ASSERT_NE(win, 0u) << app.finish().out;
  const Image first = x.settled(win, first_frame_drawn);
  x.click(win, kReadButton.cx(), kReadButton.cy());
  x.changed(win, first);
  x.close_request(win);
  const vt_test::ProcessResult& r = app.finish();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << "an escape reached the terminal";
  EXPECT_NE(r.out.find("fan evil" + kTitleShown + " "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("example fans, nothing was read\n"), std::string::npos) << "the launch report is missing";
}

// A log path with a title sequence in its name, on a file with another header: the
// refusal quotes the path on standard error, from a console run and from the window's
// start alike.
TEST(WindowTerminalTest, DiagnosticsShowControlBytesAsQuestionMarks) {
  vt_test::Xvfb server;
  ASSERT_TRUE(server.ok()) << server.why();
  vt_test::TempDir dir;
  const std::string name = "evil" + kTitleSequence + ".csv";
  vt_test::write_file(dir.file(name), "when,what\n");
  const std::string shown_path = dir.path() + "/evil" + kTitleShown + ".csv";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string out;  // all the terminal receives
  };
  const Case cases[] = {
      {"console run",
       {"--logic", "run", "--logging", dir.file(name)},
       "ventolo: error: logging file " + shown_path +
           " exists with different header 'when,what', expected "
           "'timestamp,app,event,max_temp_c,thermal_zones,fan_max_rpm'; refusing to append/truncate\n"},
      {"window start",
       {"--logging", dir.file(name)},
       "error: logging file " + shown_path +
           " exists with different header 'when,what', expected "
           "'timestamp,app,event,max_temp_millic,battery_percent'; refusing to append/truncate\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vt_test::ProcessOptions opts;
    opts.env["DISPLAY"] = server.display();
    opts.terminal = true;
    std::vector<std::string> argv = {vt_test::ventolo_binary()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const vt_test::ProcessResult r = vt_test::run_process(argv, opts);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, c.out);
  }
}

}  // namespace
}  // namespace vt_e2e
