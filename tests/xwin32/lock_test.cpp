// Two threads using the layer at once, each running whole sequences of calls
// under XLockDisplay. Also run under ThreadSanitizer.
#include <atomic>
#include <string>
#include <thread>

#include "layer_fixture.h"

namespace {

class LayerLockTest : public LayerTest {};

TEST_F(LayerLockTest, SequencesUnderXLockDisplayAreNotInterleaved) {
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  const Window win = XCreateSimpleWindow(d, 1, 0, 0, 64, 48, 0, 0, 0x202020);
  ASSERT_EQ(XMapWindow(d, win), 1);

  constexpr int kRounds = 1500;
  std::atomic<int> interleaved{0};
  auto hammer = [&](int thread) {
    for (int i = 0; i < kRounds; ++i) {
      XLockDisplay(d);
      // Inside the lock nobody else may take a number or a slot.
      const std::string base = "lock-" + std::to_string(thread) + "-" + std::to_string(i);
      const Atom a = XInternAtom(d, (base + "-a").c_str(), False);
      const Atom b = XInternAtom(d, (base + "-b").c_str(), False);
      const Pixmap p = XCreatePixmap(d, win, 2, 2, 32);
      const Pixmap q = XCreatePixmap(d, win, 2, 2, 32);
      const unsigned long r1 = XNextRequest(d);
      XClearArea(d, win, thread * 8, i % 48, 8, 1, False);
      XFlush(d);
      const unsigned long r2 = XNextRequest(d);
      if (b != a + 1 || q != p + 1 || r2 != r1 + 2) interleaved.fetch_add(1);
      XFreePixmap(d, p);
      XFreePixmap(d, q);
      XUnlockDisplay(d);

      // Calls that lock on their own, between the sequences.
      XWindowAttributes attrs;
      if (XGetWindowAttributes(d, win, &attrs) != 1 || attrs.width != 64) interleaved.fetch_add(1);
      XSync(d, False);
      XKeysymToString(0xFF0D);
      NCXDisplayWidth(d, 0);
    }
  };
  std::thread first(hammer, 0);
  std::thread second(hammer, 1);
  first.join();
  second.join();
  EXPECT_EQ(interleaved.load(), 0);
  EXPECT_EQ(g_drawables.size(), size_t(2 + 2 * 2 * kRounds));
}

}  // namespace
