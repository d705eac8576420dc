// Two threads using the layer at once, each running whole sequences of calls
// under XLockDisplay. Also run under ThreadSanitizer.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "layer_fixture.h"
#include "xwin32/say.h"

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

// What the layer says reaches the program's hook only once the thread that said it holds
// none of the layer's lock: a hook that writes to a stream nobody reads then holds up no
// other thread's layer calls.
struct Said {
  std::string line;
  bool lock_held;  // by the saying thread, when the hook ran
};
std::vector<Said> g_said;
void record_said(const char* line) { g_said.push_back({line, LayerLock::held_here()}); }

TEST_F(LayerLockTest, ALineSaidUnderTheLockIsSaidAfterItsLastRelease) {
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  g_said.clear();
  NCXSetSayHook(record_said);
  layer_say("unlocked");
  XLockDisplay(d);
  XLockDisplay(d);
  layer_say("nested");
  XUnlockDisplay(d);
  const size_t after_inner = g_said.size();
  XUnlockDisplay(d);
  NCXSetSayHook(nullptr);
  ASSERT_EQ(g_said.size(), 2u);
  EXPECT_EQ(after_inner, 1u) << "said while the outer hold was still on";
  EXPECT_EQ(g_said[0].line, "unlocked");
  EXPECT_EQ(g_said[1].line, "nested");
  EXPECT_FALSE(g_said[1].lock_held);
  XCloseDisplay(d);
}

}  // namespace
