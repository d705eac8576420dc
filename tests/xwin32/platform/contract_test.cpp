// The contract of xwin32/platform.h as one set of cases, compiled once per
// back end: test_platform_memory runs it in process, test_platform_xcb on a
// private Xvfb. A case that holds on one back end and not on the other marks
// a place where the layer's tests on the memory back end would pass for a
// system that users never run.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "driver.h"
#include "xwin32/layer.h"
#include "xwin32/platform.h"

namespace {

constexpr int kWidth = 160, kHeight = 120;
constexpr uint32_t kLayerId = 7;

// The layer's lock, which it holds around every call but the wait.
using Lock = std::lock_guard<LayerLock>;

std::vector<uint32_t> pattern(int width, int height, uint32_t seed) {
  std::vector<uint32_t> pixels(size_t(width) * size_t(height));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      pixels[size_t(y) * size_t(width) + size_t(x)] = ((uint32_t(x) * 2654435761u) ^ (uint32_t(y) * 40503u) ^ seed) & 0xFFFFFF;
  return pixels;
}

// Runs `body` on a thread of its own and waits up to 5 s for it; false when
// it is still running then (it is left to end with the process, so that a
// wait that never returns fails the case instead of hanging the suite).
bool returns_on_another_thread(const std::function<void()>& body) {
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  };
  auto shared = std::make_shared<Shared>();
  std::thread worker([shared, body] {
    body();
    std::lock_guard lock(shared->mu);
    shared->done = true;
    shared->cv.notify_all();
  });
  std::unique_lock lock(shared->mu);
  if (shared->cv.wait_for(lock, std::chrono::seconds(5), [&] { return shared->done; })) {
    lock.unlock();
    worker.join();
    return true;
  }
  worker.detach();
  return false;
}

class PlatformContract : public testing::Test {
 protected:
  void SetUp() override {
    const std::string why = vt_platform::prepare();
    ASSERT_TRUE(why.empty()) << why;
    Lock lock(g_mu);
    ASSERT_TRUE(plat_open());
  }
  void TearDown() override {
    {
      Lock lock(g_mu);
      plat_close();
    }
    vt_platform::cleanup();
  }

  PlatWindow create(int x = 30, int y = 40, int width = kWidth, int height = kHeight) {
    Lock lock(g_mu);
    return plat_create_window(x, y, width, height, "contract", kLayerId, 0xFFFFFF);
  }

  // One message if there is one, after letting the window system catch up.
  bool poll(PlatMsg* msg) {
    {
      Lock lock(g_mu);
      if (plat_poll_message(msg)) return true;
    }
    vt_platform::settle();
    Lock lock(g_mu);
    return plat_poll_message(msg);
  }

  // Takes messages until `done` accepts one; false after 10 s without (a lost
  // message must not hang the suite). Every message of a case is for its one window.
  bool take_until(const std::function<bool(const PlatMsg&)>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      PlatMsg msg;
      if (!poll(&msg)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      EXPECT_EQ(msg.window_id, kLayerId) << "message kind " << int(msg.kind);
      taken_.push_back(msg);
      if (done(msg)) return true;
    }
    return false;
  }

  // Everything pending once the window system has caught up.
  std::vector<PlatMsg> drain() {
    std::vector<PlatMsg> out;
    PlatMsg msg;
    while (poll(&msg)) out.push_back(msg);
    return out;
  }

  // Takes Paint messages until together they cover the whole client area;
  // every Paint must lie inside it.
  bool painted_whole(int width, int height) {
    std::vector<bool> covered(size_t(width) * size_t(height), false);
    size_t left = covered.size();
    return take_until([&](const PlatMsg& msg) {
      if (msg.kind != PlatMsgKind::Paint) return false;
      EXPECT_TRUE(msg.x >= 0 && msg.y >= 0 && msg.width > 0 && msg.height > 0 && msg.x + msg.width <= width &&
                  msg.y + msg.height <= height)
          << "Paint " << msg.x << "," << msg.y << " " << msg.width << "x" << msg.height;
      for (int y = std::max(msg.y, 0); y < std::min(msg.y + msg.height, height); ++y)
        for (int x = std::max(msg.x, 0); x < std::min(msg.x + msg.width, width); ++x) {
          size_t at = size_t(y) * size_t(width) + size_t(x);
          if (!covered[at]) --left;
          covered[at] = true;
        }
      return left == 0;
    });
  }

  void show(PlatWindow w) {
    Lock lock(g_mu);
    plat_show_window(w);
    plat_flush();
  }

  void present(PlatWindow w, const std::vector<uint32_t>& bits, int buffer_width, int buffer_height, int x, int y,
               int width, int height) {
    Lock lock(g_mu);
    plat_present(w, bits.data(), buffer_width, buffer_height, x, y, width, height);
    plat_flush();
  }

  std::vector<uint32_t> shown(PlatWindow w, int width = kWidth, int height = kHeight) {
    vt_platform::settle();
    return vt_platform::shown(w, width, height);
  }

  std::vector<PlatMsg> taken_;
};

// ---- Connection and windows ------------------------------------------------------------

TEST_F(PlatformContract, OpenTwiceIsOneConnectionAndCloseForgetsWindowsAndMessages) {
  PlatWindow w = create();
  ASSERT_NE(w, 0u);
  {
    Lock lock(g_mu);
    EXPECT_TRUE(plat_open()) << "a second open while open";
    EXPECT_TRUE(plat_is_open());
    EXPECT_GT(plat_screen_width(), 0);
    EXPECT_GT(plat_screen_height(), 0);
  }
  show(w);
  vt_platform::settle();  // the window's first Paint is now pending
  Lock lock(g_mu);
  plat_close();
  EXPECT_FALSE(plat_is_open());
  PlatMsg msg;
  EXPECT_FALSE(plat_poll_message(&msg)) << "a message of a closed connection";
  EXPECT_EQ(plat_create_window(0, 0, 10, 10, "closed", kLayerId, 0xFFFFFF), 0u);
  int x = 0, y = 0;
  EXPECT_FALSE(plat_window_position(w, &x, &y)) << "a window of a closed connection";
  ASSERT_TRUE(plat_open());
  EXPECT_FALSE(plat_poll_message(&msg)) << "a message of the connection before";
}

TEST_F(PlatformContract, CreateRefusesSizesNoWindowCanHaveAndANewWindowSaysNothing) {
  struct Size {
    int width, height;
  };
  for (Size size : {Size{0, kHeight}, Size{kWidth, 0}, Size{-1, kHeight}, Size{kWidth, -5}})
    EXPECT_EQ(create(0, 0, size.width, size.height), 0u) << size.width << "x" << size.height;
  ASSERT_NE(create(), 0u);
  PlatMsg msg;
  EXPECT_FALSE(poll(&msg)) << "a hidden new window got message kind " << int(msg.kind);
}

// ---- Messages the back end makes itself ---------------------------------------------------

TEST_F(PlatformContract, EveryShowBringsPaintsOverTheWholeClientArea) {
  PlatWindow w = create();
  show(w);
  EXPECT_TRUE(painted_whole(kWidth, kHeight)) << "after the first show";
  {
    Lock lock(g_mu);
    plat_hide_window(w);
    plat_flush();
  }
  drain();
  show(w);
  EXPECT_TRUE(painted_whole(kWidth, kHeight)) << "after showing it again";
}

TEST_F(PlatformContract, ResizeBringsASizeWithTheSizeThatHolds) {
  PlatWindow w = create();
  show(w);
  ASSERT_TRUE(painted_whole(kWidth, kHeight));
  {
    Lock lock(g_mu);
    plat_resize_window(w, 200, 90);
    plat_flush();
  }
  EXPECT_TRUE(take_until([](const PlatMsg& m) { return m.kind == PlatMsgKind::Size && m.width == 200 && m.height == 90; }));
  {
    Lock lock(g_mu);
    plat_resize_window(w, 0, 90);
    plat_resize_window(w, 200, -1);
    plat_flush();
  }
  for (const PlatMsg& m : drain()) {
    if (m.kind != PlatMsgKind::Size) continue;
    EXPECT_TRUE(m.width == 200 && m.height == 90) << m.width << "x" << m.height;
  }
  const std::vector<uint32_t> bits = pattern(200, 90, 3);
  present(w, bits, 200, 90, 0, 0, 200, 90);
  EXPECT_EQ(shown(w, 200, 90), bits) << "the window has the new size";
}

TEST_F(PlatformContract, DestroyEndsTheWindowWithOneDestroy) {
  PlatWindow w = create();
  show(w);
  ASSERT_TRUE(painted_whole(kWidth, kHeight));
  {
    Lock lock(g_mu);
    plat_destroy_window(w);
    plat_flush();
  }
  ASSERT_TRUE(take_until([](const PlatMsg& m) { return m.kind == PlatMsgKind::Destroy; }));
  // Calls on a destroyed window change nothing and say nothing.
  const std::vector<uint32_t> bits = pattern(kWidth, kHeight, 5);
  {
    Lock lock(g_mu);
    plat_show_window(w);
    plat_resize_window(w, 50, 50);
    plat_move_window(w, 5, 5);
    plat_raise_window(w);
    plat_set_title(w, "gone");
    plat_present(w, bits.data(), kWidth, kHeight, 0, 0, kWidth, kHeight);
    int x = 0, y = 0;
    EXPECT_FALSE(plat_window_position(w, &x, &y));
    plat_destroy_window(w);
    plat_flush();
  }
  for (const PlatMsg& m : drain()) ADD_FAILURE() << "after Destroy, message kind " << int(m.kind);
}

// ---- Presenting --------------------------------------------------------------------------

TEST_F(PlatformContract, PresentedPixelsReachTheScreenClippedToBufferAndWindow) {
  PlatWindow w = create();
  show(w);
  ASSERT_TRUE(painted_whole(kWidth, kHeight));
  std::vector<uint32_t> expected = pattern(kWidth, kHeight, 1);
  present(w, expected, kWidth, kHeight, 0, 0, kWidth, kHeight);
  EXPECT_EQ(shown(w), expected) << "the whole buffer";

  // Only the rectangle changes; the rest keeps what was presented before.
  std::vector<uint32_t> second = pattern(kWidth, kHeight, 2);
  present(w, second, kWidth, kHeight, 40, 30, 50, 20);
  for (int y = 30; y < 50; ++y)
    for (int x = 40; x < 90; ++x) expected[size_t(y) * kWidth + size_t(x)] = second[size_t(y) * kWidth + size_t(x)];
  EXPECT_EQ(shown(w), expected) << "a rectangle";

  // A rectangle sticking out of the buffer is cut to it.
  std::vector<uint32_t> third = pattern(kWidth, kHeight, 3);
  present(w, third, kWidth, kHeight, -10, -10, 30, 100000);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < 20; ++x) expected[size_t(y) * kWidth + size_t(x)] = third[size_t(y) * kWidth + size_t(x)];
  EXPECT_EQ(shown(w), expected) << "a rectangle beyond the buffer";

  // A buffer larger than the window (a resize not yet seen) shows its top-left part.
  const int big_width = kWidth + 24, big_height = kHeight + 10;
  const std::vector<uint32_t> big = pattern(big_width, big_height, 4);
  present(w, big, big_width, big_height, 0, 0, big_width, big_height);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) expected[size_t(y) * kWidth + size_t(x)] = big[size_t(y) * big_width + size_t(x)];
  EXPECT_EQ(shown(w), expected) << "a buffer larger than the window";
}

TEST_F(PlatformContract, AnyThreadThatHoldsTheLockMayPresentAndFlush) {
  PlatWindow w = create();
  show(w);
  ASSERT_TRUE(painted_whole(kWidth, kHeight));
  const std::vector<uint32_t> bits = pattern(kWidth, kHeight, 6);
  std::thread drawer([&] {
    Lock lock(g_mu);
    plat_present(w, bits.data(), kWidth, kHeight, 0, 0, kWidth, kHeight);
    plat_flush();
  });
  drawer.join();
  EXPECT_EQ(shown(w), bits);
}

TEST_F(PlatformContract, AWindowBufferFromTheBackEndPresentsLikeAPlainOne) {
  PlatWindow w = create();
  show(w);
  ASSERT_TRUE(painted_whole(kWidth, kHeight));
  uint32_t* bits = nullptr;
  {
    Lock lock(g_mu);
    bits = plat_window_buffer(w, kWidth, kHeight);
  }
  if (bits == nullptr) GTEST_SKIP() << "this back end hands out no window buffers; the layer then makes its own";
  // Two frames in a row: the second is written while the first may still be read.
  for (uint32_t seed : {7u, 8u}) {
    const std::vector<uint32_t> frame = pattern(kWidth, kHeight, seed);
    {
      Lock lock(g_mu);
      plat_before_write(bits, 0, 0, kWidth, kHeight);
      std::copy(frame.begin(), frame.end(), bits);
      plat_present(w, bits, kWidth, kHeight, 0, 0, kWidth, kHeight);
      plat_flush();
    }
    EXPECT_EQ(shown(w), frame) << "frame " << seed;
  }
  Lock lock(g_mu);
  plat_free_window_buffer(bits);
}

// ---- Positions ----------------------------------------------------------------------------

TEST_F(PlatformContract, MovePlacesTheWindowAndConversionsFollowIt) {
  PlatWindow w = create(30, 40);
  show(w);
  ASSERT_TRUE(painted_whole(kWidth, kHeight));
  Lock lock(g_mu);
  plat_move_window(w, 64, 48);
  plat_flush();
  vt_platform::settle();
  int x = 0, y = 0;
  ASSERT_TRUE(plat_window_position(w, &x, &y));
  // No window manager frames the window here: outer and client corners agree.
  EXPECT_EQ(x, 64);
  EXPECT_EQ(y, 48);
  int cx = 5, cy = 6;
  plat_client_to_screen(w, &cx, &cy);
  EXPECT_EQ(cx, 69);
  EXPECT_EQ(cy, 54);
  plat_screen_to_client(w, &cx, &cy);
  EXPECT_EQ(cx, 5);
  EXPECT_EQ(cy, 6);
}

// ---- Threads -------------------------------------------------------------------------------

TEST_F(PlatformContract, MessagesGoOnlyToTheDisplaysThread) {
  PlatWindow w = create();
  // Nothing is pending: a wait elsewhere must still come back, for nothing will arrive there.
  EXPECT_TRUE(returns_on_another_thread([] { plat_wait_messages(); })) << "a wait on another thread never returned";
  show(w);
  vt_platform::settle();
  bool taken_elsewhere = true;
  std::thread other([&] {
    Lock lock(g_mu);
    PlatMsg msg;
    taken_elsewhere = plat_poll_message(&msg);
  });
  other.join();
  EXPECT_FALSE(taken_elsewhere) << "another thread took the display thread's message";
  {
    Lock lock(g_mu);
    EXPECT_FALSE(plat_poll_message(nullptr)) << "a poll with nowhere to put the message";
  }
  EXPECT_TRUE(painted_whole(kWidth, kHeight)) << "the Paint is still there for the display's thread";
}

// Waits for messages on this thread, as the layer does; true when the wait returned on
// its own, false when it had to be woken after 5 s so that the case can end.
bool wait_returns_unaided() {
  std::mutex mu;
  std::condition_variable cv;
  bool returned = false, rescued = false;
  std::thread rescuer([&] {
    std::unique_lock lock(mu);
    if (cv.wait_for(lock, std::chrono::seconds(5), [&] { return returned; })) return;
    rescued = true;
    lock.unlock();
    // A new message ends any wait.
    Lock layer(g_mu);
    PlatWindow extra = plat_create_window(0, 0, 10, 10, "rescue", kLayerId + 1, 0xFFFFFF);
    plat_show_window(extra);
    plat_flush();
  });
  plat_wait_messages();  // without the layer's lock, as the layer waits
  {
    std::lock_guard lock(mu);
    returned = true;
  }
  cv.notify_all();
  rescuer.join();
  return !rescued;
}

TEST_F(PlatformContract, WaitReturnsAtOnceWhenAMessageIsAlreadyPending) {
  PlatWindow w = create();
  show(w);
  // A round trip reads the Paint off the connection: it waits inside the back
  // end now, where a wait on the connection alone would not see it.
  vt_platform::settle();
  EXPECT_TRUE(wait_returns_unaided()) << "the wait slept through a pending message";
  EXPECT_TRUE(painted_whole(kWidth, kHeight));
}

// A wake from another thread ends the display thread's wait, whether it comes while
// the wait sleeps or before the wait begins; nothing else is pending either time.
TEST_F(PlatformContract, AWakeFromAnotherThreadEndsTheWait) {
  create();
  vt_platform::settle();
  {
    Lock lock(g_mu);
    for (PlatMsg msg; plat_poll_message(&msg);) {
    }
  }
  std::thread waker([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the wait is asleep by then
    Lock lock(g_mu);
    plat_wake();
  });
  EXPECT_TRUE(wait_returns_unaided()) << "a wake while the wait slept was not heard";
  waker.join();
  std::thread([] {
    Lock lock(g_mu);
    plat_wake();
  }).join();
  EXPECT_TRUE(wait_returns_unaided()) << "a wake given before the wait was lost";
}

}  // namespace
