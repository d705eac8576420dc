// Smoke runs on real desktops rather than a bare Xvfb: openbox managing the
// window (its frame, a click, its own Alt+F4), and weston's Xwayland (the
// screenshot equal to one taken on Xvfb, the window on screen, a close request).
#include <gtest/gtest.h>

#include <string>

#include "e2e/desktops.h"
#include "e2e/window_fixture.h"

namespace vt_e2e {
namespace {

constexpr xcb_keysym_t kAltL = 0xFFE9, kF4 = 0xFFC1;

// Whether `window` is gone within `seconds`.
bool gone_within(XSession& x, xcb_window_t window, int seconds) {
  for (int i = 0; i < seconds * 20; ++i) {
    if (!x.window_exists(window)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST(DesktopTest, OpenboxFramesTheWindowAndItsAltF4EndsIt) {
  if (const std::string why = Openbox::missing(); !why.empty()) GTEST_SKIP() << why;
  vt_test::Xvfb server;
  ASSERT_TRUE(server.ok()) << server.why();
  Openbox wm(server.display());
  ASSERT_TRUE(wm.ok()) << wm.why();
  XSession x(server.display());
  ASSERT_TRUE(x.ok());

  Ventolo app(server.display(), {});
  const xcb_window_t win = x.find_window(kTitle);
  ASSERT_NE(win, 0u) << app.finish().err;
  EXPECT_NE(x.parent(win), x.root()) << "openbox put no frame around the window";
  const Image first = x.settled(win, first_frame_drawn);
  ASSERT_TRUE(first_frame_drawn(first)) << "the first frame never completed";

  x.click(win, kReadButton.cx(), kReadButton.cy());
  const Image read = x.changed(win, first);
  EXPECT_NE(read.crop(kStatus), first.crop(kStatus)) << "Read fans left the status line as it was";

  // The window manager's own key: openbox turns it into a close request.
  x.chord(kAltL, kF4);
  if (!gone_within(x, win, 10)) {
    x.close_request(win);  // so that the case ends now rather than at the run's time limit
    ADD_FAILURE() << "Alt+F4 did not close the window";
  }
  const vt_test::ProcessResult& r = app.finish();
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(DesktopTest, XwaylandShowsTheXvfbScreenshotAndACloseRequestEndsIt) {
  if (const std::string why = Weston::missing(); !why.empty()) GTEST_SKIP() << why;
  Weston weston;
  ASSERT_TRUE(weston.ok()) << weston.why();
  vt_test::Xvfb server;
  ASSERT_TRUE(server.ok()) << server.why();

  // Both captures at once; each run ends itself after its capture.
  vt_test::TempDir dir;
  const std::string on_xwayland = dir.file("xwayland.png"), on_xvfb = dir.file("xvfb.png");
  {
    Ventolo shot_xwayland(weston.display(), {"--screenshot", on_xwayland});
    Ventolo shot_xvfb(server.display(), {"--screenshot", on_xvfb});
    const vt_test::ProcessResult& a = shot_xwayland.finish();
    EXPECT_EQ(a.status, 0) << "on Xwayland: " << a.err;
    const vt_test::ProcessResult& b = shot_xvfb.finish();
    EXPECT_EQ(b.status, 0) << "on Xvfb: " << b.err;
  }
  Image xwayland_png, xvfb_png;
  std::string why;
  ASSERT_TRUE(read_png(on_xwayland, xwayland_png, why)) << why;
  ASSERT_TRUE(read_png(on_xvfb, xvfb_png, why)) << why;
  ASSERT_EQ(xwayland_png.width, xvfb_png.width);
  ASSERT_EQ(xwayland_png.height, xvfb_png.height);
  EXPECT_EQ(xwayland_png.differences(xvfb_png), 0);

  // A plain run: the same picture on Xwayland's screen, then the close request
  // a window manager sends (weston may draw no close button of its own).
  XSession x(weston.display());
  ASSERT_TRUE(x.ok());
  Ventolo app(weston.display(), {});
  const xcb_window_t win = x.find_window(kTitle);
  ASSERT_NE(win, 0u) << app.finish().err;
  const Image frame = x.settled(win, first_frame_drawn);
  ASSERT_TRUE(first_frame_drawn(frame)) << "the first frame never completed";
  EXPECT_EQ(frame.differences(xvfb_png), 0) << "the window on Xwayland against the screenshot on Xvfb";
  x.close_request(win);
  const vt_test::ProcessResult& r = app.finish();
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
}  // namespace vt_e2e
