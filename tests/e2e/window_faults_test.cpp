// The window under a load it must survive: a report of ten thousand fans is read,
// shown, scrolled to its end, and the window still closes normally.
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "e2e/window_fixture.h"

namespace vt_e2e {
namespace {

TEST(TenThousandFansWindowTest, ReportIsShownScrolledAndTheWindowStillCloses) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a private /sys/class fixture (unshare -m)";
  vt_test::TempDir tree;
  tree.write("hwmon/hwmon0/temp1_input", "45000\n");
  for (int f = 1; f <= 10000; ++f) tree.write("hwmon/hwmon0/fan" + std::to_string(f) + "_input", std::to_string(f) + "\n");

  vt_test::Xvfb server;
  ASSERT_TRUE(server.ok()) << server.why();
  XSession x(server.display());
  Ventolo app(server.display(), {}, {}, tree.path());
  const xcb_window_t win = x.find_window(kTitle);
  ASSERT_NE(win, 0u) << app.finish().err;
  const Image first = x.settled(win, first_frame_drawn);
  ASSERT_TRUE(first_frame_drawn(first));

  x.click(win, kReadButton.cx(), kReadButton.cy());
  // The survey of ten thousand files takes a while; the button's own redraw comes first.
  const Image read = x.settled(win, [&](const Image& img) { return img.crop(kView) != first.crop(kView); });
  EXPECT_NE(read.crop(kView), first.crop(kView)) << "the report never replaced the example";

  // The view takes keys once clicked; End moves to the last of some twenty thousand rows.
  x.click(win, kView.cx(), kView.cy());
  const Image clicked = x.settled(win);
  x.key(0xFF57);  // End
  const Image end = x.settled(win, [&](const Image& img) { return img.crop(kView) != clicked.crop(kView); });
  EXPECT_NE(end.crop(kView), clicked.crop(kView)) << "End did not scroll the report";

  x.close_request(win);
  const vt_test::ProcessResult& r = app.finish();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\n10000 fan(s) found\n"), std::string::npos);
}

}  // namespace
}  // namespace vt_e2e
