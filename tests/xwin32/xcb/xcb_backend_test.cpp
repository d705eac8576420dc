// The XCB back end under the Xlib layer, on a private Xvfb: what reaches the
// screen (read back from the server), window properties, real key and
// pointer input through XTest, the window manager's close request, resizes
// and exposures, and the end of the program when the server dies.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"
#include "xwin32/layer.h"
#include "xwin32/xcb/backend.h"
#include "xwin32/xcb/hooks.h"
#include "xwin32/xlib.h"

namespace {

constexpr uint32_t kBackground = 0x102030;

// A second client on the same server: it reads the screen back, looks at
// properties and plays the user (XTest) and the window manager.
class Observer {
 public:
  explicit Observer(const std::string& display) {
    conn_ = xcb_connect(display.c_str(), nullptr);
    root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
  }
  ~Observer() { xcb_disconnect(conn_); }
  bool ok() const { return xcb_connection_has_error(conn_) == 0; }
  xcb_connection_t* conn() const { return conn_; }

  std::vector<uint32_t> read_window(xcb_window_t w, int width, int height) {
    auto cookie = xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, w, 0, 0, uint16_t(width), uint16_t(height), ~0u);
    std::unique_ptr<xcb_get_image_reply_t, decltype(&free)> reply(xcb_get_image_reply(conn_, cookie, nullptr), free);
    std::vector<uint32_t> out;
    if (!reply) return out;
    const auto* data = reinterpret_cast<const uint32_t*>(xcb_get_image_data(reply.get()));
    out.assign(data, data + size_t(width) * size_t(height));
    for (uint32_t& p : out) p &= 0xFFFFFF;
    return out;
  }

  xcb_atom_t atom(const char* name) {
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&free)> reply(
        xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 0, uint16_t(strlen(name)), name), nullptr), free);
    return reply ? reply->atom : 0;
  }

  // The property's bytes and its type.
  std::string property(xcb_window_t w, xcb_atom_t property, xcb_atom_t* type = nullptr) {
    std::unique_ptr<xcb_get_property_reply_t, decltype(&free)> reply(
        xcb_get_property_reply(conn_, xcb_get_property(conn_, 0, w, property, XCB_ATOM_ANY, 0, 1024), nullptr),
        free);
    if (!reply) return {};
    if (type != nullptr) *type = reply->type;
    int bytes = xcb_get_property_value_length(reply.get());
    return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())), size_t(bytes));
  }

  // The keycode whose first keysym is `keysym`, 0 when the keymap has none.
  uint8_t keycode_of(uint32_t keysym) {
    const xcb_setup_t* setup = xcb_get_setup(conn_);
    uint8_t first = setup->min_keycode;
    int count = setup->max_keycode - first + 1;
    std::unique_ptr<xcb_get_keyboard_mapping_reply_t, decltype(&free)> reply(
        xcb_get_keyboard_mapping_reply(conn_, xcb_get_keyboard_mapping(conn_, first, uint8_t(count)), nullptr), free);
    if (!reply) return 0;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply.get());
    int per = reply->keysyms_per_keycode;
    for (int i = 0; i < count; ++i)
      if (syms[i * per] == keysym) return uint8_t(first + i);
    return 0;
  }

  void fake(uint8_t type, uint8_t detail, int16_t x = 0, int16_t y = 0) {
    xcb_test_fake_input(conn_, type, detail, XCB_CURRENT_TIME, type == XCB_MOTION_NOTIFY ? root_ : XCB_NONE, x, y, 0);
  }
  void key(uint32_t keysym, bool press) {
    uint8_t code = keycode_of(keysym);
    ASSERT_NE(code, 0) << "no keycode for keysym " << keysym;
    fake(press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, code);
  }
  void sync() { free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr)); }
  // A window of this client covers the rectangle of the screen and goes away again.
  void cover_and_uncover(int16_t x, int16_t y, uint16_t width, uint16_t height) {
    xcb_window_t cover = xcb_generate_id(conn_);
    uint32_t values[2] = {0xFFFFFF, 1};
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, cover, root_, x, y, width, height, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(conn_, cover);
    sync();
    xcb_destroy_window(conn_, cover);
    sync();
  }
  xcb_window_t root() const { return root_; }

 private:
  xcb_connection_t* conn_ = nullptr;
  xcb_window_t root_ = 0;
};

class XcbTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new vt_test::Xvfb(1024, 768);
    if (server_->ok()) setenv("DISPLAY", server_->display().c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(server_->ok()) << server_->why();
    observer_ = std::make_unique<Observer>(server_->display());
    ASSERT_TRUE(observer_->ok());
    d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    win = XCreateSimpleWindow(d, 1, 20, 20, kWidth, kHeight, 0, 0, kBackground);
    ASSERT_NE(win, 0u);
    XSelectInput(d, win, 0x2804D);
    Atom protocol = XInternAtom(d, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(d, win, &protocol, 1);
    XMapWindow(d, win);
    XEvent e;
    ASSERT_TRUE(wait_for(Expose, &e)) << "the mapped window was never exposed";
    xid = record().hwnd;
  }
  void TearDown() override {
    xcbb::use_shm(true);
    xcbb::fail_segment_requests(false);
    xcbb::limit_request_bytes(0);
    XCloseDisplay(d);
    observer_.reset();
  }

  static DrawableImpl& record_of(Window w) { return *find_drawable(w); }
  DrawableImpl& record() const { return record_of(win); }

  // Takes events until one of `type` comes; false after 10 s without one
  // (the guard keeps a lost event from hanging the suite).
  bool wait_for(int type, XEvent* out, std::vector<XEvent>* skipped = nullptr) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      while (XPending(d) > 0) {
        XNextEvent(d, out);
        if (out->type == type) return true;
        if (skipped != nullptr) skipped->push_back(*out);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  // The screen as the server has it once everything we sent is done.
  std::vector<uint32_t> screen() {
    xcbb::sync_with_server();
    return observer_->read_window(xid, record().width, record().height);
  }
  std::vector<uint32_t> buffer() const {
    std::lock_guard lock(g_mu);
    return {record().bits, record().bits + size_t(record().width) * size_t(record().height)};
  }

  void draw_pattern(uint32_t seed) {
    std::lock_guard lock(g_mu);
    DrawableImpl& r = record();
    for (int y = 0; y < r.height; ++y)
      for (int x = 0; x < r.width; ++x) r.bits[y * r.width + x] = ((uint32_t(x) * 2654435761u) ^ (uint32_t(y) * 40503u) ^ seed) & 0xFFFFFF;
    mark_damage_all(r);
  }

  static constexpr int kWidth = 760, kHeight = 560;
  static vt_test::Xvfb* server_;
  std::unique_ptr<Observer> observer_;
  Display* d = nullptr;
  Window win = 0;
  xcb_window_t xid = 0;
};

vt_test::Xvfb* XcbTest::server_ = nullptr;

size_t count_differences(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  if (a.size() != b.size()) return std::max(a.size(), b.size());
  size_t n = 0;
  for (size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
  return n;
}

// ---- Presenting ----------------------------------------------------------------------

// Through a shared segment handed to the server as a file or named by its
// System V id (as for a server older than MIT-SHM 1.2), or through PutImage.
enum class Path { ShmFile, ShmId, PutImage, SmallBands };

class PresentTest : public XcbTest, public ::testing::WithParamInterface<Path> {
 protected:
  void SetUp() override {
    const bool shm = GetParam() == Path::ShmFile || GetParam() == Path::ShmId;
    xcbb::refuse_fd_passing(GetParam() == Path::ShmId);
    XcbTest::SetUp();
    xcbb::refuse_fd_passing(false);
    if (HasFatalFailure()) return;
    if (shm && !xcbb::shm_offered()) GTEST_SKIP() << "the server offers no MIT-SHM";
    if (GetParam() == Path::ShmFile && !xcbb::shm_passes_files())
      GTEST_SKIP() << "the server's MIT-SHM takes no files (older than 1.2)";
    // The window draws into the segment itself, or the case tests bands twice.
    if (shm) {
      ASSERT_TRUE(xcbb::shares_buffer(record().bits));
    }
    xcbb::use_shm(shm);
    // 16 KiB per request: a 760-pixel row is 3040 bytes, so five rows a band.
    if (GetParam() == Path::SmallBands) xcbb::limit_request_bytes(16 * 1024);
  }
};

TEST_P(PresentTest, FlushPutsTheBackBufferOnTheScreen) {
  EXPECT_EQ(count_differences(screen(), buffer()), 0u) << "after the first exposure";
  draw_pattern(0x5A5A5A);
  XFlush(d);
  EXPECT_EQ(count_differences(screen(), buffer()), 0u) << "after drawing everywhere";
}

TEST_P(PresentTest, OnlyTheDamagedRectangleIsSent) {
  draw_pattern(0x111111);
  XFlush(d);
  std::vector<uint32_t> before = screen();
  ASSERT_EQ(count_differences(before, buffer()), 0u);
  {
    std::lock_guard lock(g_mu);
    DrawableImpl& r = record();
    for (int y = 200; y < 234; ++y)
      for (int x = 300; x < 440; ++x) r.bits[y * r.width + x] = 0xFF8800;
    mark_damage(r, 300, 200, 440, 234);
    // Changed without a damage mark: a present of the damage alone leaves it off the screen.
    r.bits[10 * r.width + 10] = 0x00FF00;
  }
  XFlush(d);
  std::vector<uint32_t> after = screen();
  std::vector<uint32_t> expected = buffer();
  expected[10 * kWidth + 10] = before[10 * kWidth + 10];
  EXPECT_EQ(count_differences(after, expected), 0u);
  EXPECT_EQ(after[210 * kWidth + 350], 0xFF8800u);
}

TEST_P(PresentTest, ExposureRepaintsFromTheBackBuffer) {
  draw_pattern(0x777777);
  XFlush(d);
  observer_->cover_and_uncover(0, 0, 500, 400);
  XEvent e;
  ASSERT_TRUE(wait_for(Expose, &e));
  EXPECT_EQ(e.xexpose.window, win);
  // Take the rest of the exposures so that every repaint has happened.
  while (XCheckTypedEvent(d, Expose, &e)) {
  }
  EXPECT_EQ(count_differences(screen(), buffer()), 0u);
}

// Until the server has exposed a window it keeps nothing presented to it: such a
// present is not sent (the next draw then waits for no read of it), and the
// exposure that follows puts the picture there: the background at the first map
// (never drawn into before it), and the drawing made while someone else (a
// window manager minimising it) had the window unmapped.
TEST_P(PresentTest, NothingIsSentToAWindowNotOnScreenAndItsExposureShowsThePicture) {
  const Window second = XCreateSimpleWindow(d, 1, 40, 40, kWidth, kHeight, 0, 0, 0x445566);
  ASSERT_NE(second, 0u);
  XSelectInput(d, second, 0x2804D);
  XMapWindow(d, second);
  XEvent e;
  do {
    ASSERT_TRUE(wait_for(Expose, &e)) << "the second window was never exposed";
  } while (e.xexpose.window != second);
  const xcb_window_t second_xid = record_of(second).hwnd;
  xcbb::sync_with_server();
  EXPECT_EQ(observer_->read_window(second_xid, kWidth, kHeight), std::vector<uint32_t>(size_t(kWidth) * kHeight, 0x445566u));

  xcb_unmap_window(observer_->conn(), second_xid);
  observer_->sync();
  xcbb::sync_with_server();  // reads the UnmapNotify
  GC gc = XCreateGC(d, second, 0, nullptr);
  XSetForeground(d, gc, 0xCC3300);
  XFillRectangle(d, second, gc, 0, 0, kWidth, kHeight);
  XFreeGC(d, gc);
  const xcbb::PresentStats before_draw = xcbb::present_stats();
  XFlush(d);
  EXPECT_EQ(xcbb::present_stats().unseen_presents, before_draw.unseen_presents + 1);
  EXPECT_EQ(xcbb::present_stats().pixels, before_draw.pixels);
  xcb_map_window(observer_->conn(), second_xid);
  observer_->sync();
  do {
    ASSERT_TRUE(wait_for(Expose, &e)) << "the window mapped again was never exposed";
  } while (e.xexpose.window != second);
  xcbb::sync_with_server();
  EXPECT_EQ(observer_->read_window(second_xid, kWidth, kHeight), std::vector<uint32_t>(size_t(kWidth) * kHeight, 0xCC3300u));
  XDestroyWindow(d, second);
}

// The server paints a new window in its starting colour when it maps it, so that
// the first frame lands on screen pixels made ready while the program drew; once
// a present went out the window has no background again, and an exposure leaves
// what is on screen alone until the Paint redraws it (no flash of the colour).
TEST_P(PresentTest, TheServerPaintsTheStartingColourOnlyUntilTheFirstPresent) {
  constexpr uint32_t kStart = 0x445566, kInk = 0xCC3300;
  const Window second = XCreateSimpleWindow(d, 1, 40, 40, kWidth, kHeight, 0, 0, kStart);
  ASSERT_NE(second, 0u);
  XSelectInput(d, second, 0x2804D);
  XMapWindow(d, second);
  const xcb_window_t second_xid = record_of(second).hwnd;
  // The server has mapped it and painted its colour, and nothing of ours was
  // sent: the buffer was never drawn in.
  xcbb::sync_with_server();
  EXPECT_EQ(observer_->read_window(second_xid, kWidth, kHeight), std::vector<uint32_t>(size_t(kWidth) * kHeight, kStart));
  // A drawing made now reaches the screen once the window is exposed (the
  // exposure may already have been read with the round trip's reply).
  GC gc = XCreateGC(d, second, 0, nullptr);
  XSetForeground(d, gc, kInk);
  XFillRectangle(d, second, gc, 0, 0, kWidth / 2, kHeight);
  XFreeGC(d, gc);

  XEvent e;
  do {
    ASSERT_TRUE(wait_for(Expose, &e)) << "the second window was never exposed";
  } while (e.xexpose.window != second);
  const std::vector<uint32_t> drawn = [&] {
    std::lock_guard lock(g_mu);
    const DrawableImpl& r = record_of(second);
    return std::vector<uint32_t>(r.bits, r.bits + size_t(r.width) * size_t(r.height));
  }();
  ASSERT_EQ(drawn[0], kInk);
  ASSERT_EQ(drawn.back(), kStart);
  xcbb::sync_with_server();
  EXPECT_EQ(count_differences(observer_->read_window(second_xid, kWidth, kHeight), drawn), 0u);

  // Another client clears the whole window, as the server does to an exposed
  // part of a window with a background: nothing changes on screen.
  xcb_clear_area(observer_->conn(), 0, second_xid, 0, 0, 0, 0);
  observer_->sync();
  EXPECT_EQ(count_differences(observer_->read_window(second_xid, kWidth, kHeight), drawn), 0u);
  XDestroyWindow(d, second);
}

// A new segment's pages are made ahead by a thread of their own (the first draw
// then finds them made) without a pixel changing, also while a draw races it;
// with no thread to be had the first draw makes them as before.
TEST_F(XcbTest, ASegmentsPagesAreMadeAheadWithoutChangingAPixel) {
  if (!xcbb::shm_offered()) GTEST_SKIP() << "the server offers no MIT-SHM";
  constexpr int kW = 200, kH = 150;
  constexpr uint32_t kNewBackground = 0x445566, kInk = 0xCC3300;
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  const size_t pages = (size_t(kW) * kH * 4 + page - 1) / page;
  for (bool refused : {false, true}) {
    for (bool draw_at_once : {false, true}) {
      SCOPED_TRACE(std::string(refused ? "no page maker" : "page maker") + (draw_at_once ? ", a draw at once" : ""));
      xcbb::refuse_page_makers(refused);
      const Window w = XCreateSimpleWindow(d, 1, 40, 40, kW, kH, 0, 0, kNewBackground);
      xcbb::refuse_page_makers(false);
      ASSERT_NE(w, 0u);
      uint32_t* bits = record_of(w).bits;
      ASSERT_TRUE(xcbb::shares_buffer(bits));
      std::vector<uint32_t> expected(size_t(kW) * kH, kNewBackground);
      if (draw_at_once) {
        GC gc = XCreateGC(d, w, 0, nullptr);
        XSetForeground(d, gc, kInk);
        for (int y = 0; y < kH; y += 20) {
          XFillRectangle(d, w, gc, 0, y, kW, 3);
          for (int row = y; row < std::min(y + 3, kH); ++row)
            std::fill_n(expected.begin() + ptrdiff_t(row) * kW, kW, kInk);
        }
        XFreeGC(d, gc);
      }
      xcbb::wait_for_page_maker(bits);
      std::vector<unsigned char> resident(pages);
      ASSERT_EQ(mincore(bits, size_t(kW) * kH * 4, resident.data()), 0) << strerror(errno);
      const size_t made = size_t(std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; }));
      if (!refused || draw_at_once) {
        EXPECT_EQ(made, pages);
      } else {
        EXPECT_EQ(made, 0u) << "nothing asked for the pages yet";
      }
      XImage* image = XGetImage(d, w, 0, 0, kW, kH, ~0ul, ZPixmap);
      ASSERT_NE(image, nullptr);
      std::vector<uint32_t> read(size_t(kW) * kH);
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) read[size_t(y) * kW + size_t(x)] = uint32_t(XGetPixel(image, x, y));
      XDestroyImage(image);
      EXPECT_EQ(count_differences(read, expected), 0u);
      XDestroyWindow(d, w);
    }
  }
}

// A process forked while a page maker runs has no such thread: its exit, which
// lets go of the buffers, neither waits for it for ever nor fails. The window is
// large so that its pages are still being made at the fork.
TEST_F(XcbTest, AProcessForkedWhilePagesAreMadeExitsAtOnce) {
  if (!xcbb::shm_offered()) GTEST_SKIP() << "the server offers no MIT-SHM";
  GTEST_FLAG_SET(death_test_style, "fast");
  const Window w = XCreateSimpleWindow(d, 1, 0, 0, 1900, 1400, 0, 0, 0x445566);
  ASSERT_NE(w, 0u);
  EXPECT_EXIT(std::exit(0), ::testing::ExitedWithCode(0), "");
  XDestroyWindow(d, w);
}

// A new window's shared buffer is given its background only when first needed; what
// comes first, a read, a draw into part of it or a clear of part of it, finds the
// background everywhere it did not draw itself.
TEST_F(XcbTest, ANewWindowHoldsItsBackgroundWhateverTouchesItFirst) {
  constexpr uint32_t kNewBackground = 0x445566, kInk = 0xCC3300;
  enum class First { Read, Draw, ClearArea };
  for (First first : {First::Read, First::Draw, First::ClearArea}) {
    SCOPED_TRACE(int(first));
    const Window w = XCreateSimpleWindow(d, 1, 40, 40, 64, 48, 0, 0, kNewBackground);
    ASSERT_NE(w, 0u);
    if (xcbb::shm_offered() && xcbb::shm_passes_files()) {
      EXPECT_TRUE(xcbb::shares_buffer(record_of(w).bits));
    }
    std::vector<uint32_t> expected(64 * 48, kNewBackground);
    if (first == First::Draw) {
      GC gc = XCreateGC(d, w, 0, nullptr);
      XSetForeground(d, gc, kInk);
      XFillRectangle(d, w, gc, 10, 10, 5, 5);
      XFreeGC(d, gc);
      for (int y = 10; y < 15; ++y)
        for (int x = 10; x < 15; ++x) expected[size_t(y) * 64 + size_t(x)] = kInk;
    } else if (first == First::ClearArea) {
      XSetWindowBackground(d, w, kInk);
      XClearArea(d, w, 0, 0, 8, 8, False);
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) expected[size_t(y) * 64 + size_t(x)] = kInk;
    }
    XImage* image = XGetImage(d, w, 0, 0, 64, 48, ~0ul, ZPixmap);
    ASSERT_NE(image, nullptr);
    std::vector<uint32_t> read(64 * 48);
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) read[size_t(y) * 64 + size_t(x)] = uint32_t(XGetPixel(image, x, y));
    XDestroyImage(image);
    EXPECT_EQ(count_differences(read, expected), 0u);
    XDestroyWindow(d, w);
  }
}

// Many small draws, each flushed at once, so that most of them write into a
// segment whose previous put the server may still be reading.
TEST_P(PresentTest, TheScreenShowsTheLastFrameOfABurst) {
  GC gc = XCreateGC(d, win, 0, nullptr);
  for (int i = 0; i < 400; ++i) {
    XSetForeground(d, gc, (uint32_t(i) * 0x010307u) & 0xFFFFFF);
    XFillRectangle(d, win, gc, (i * 37) % (kWidth - 60), (i * 23) % (kHeight - 40), 60, 40);
    XFlush(d);
  }
  XSetForeground(d, gc, 0x3366CC);
  XFillRectangle(d, win, gc, 100, 100, 200, 150);
  XFlush(d);
  XFreeGC(d, gc);
  std::vector<uint32_t> shown = screen();
  EXPECT_EQ(count_differences(shown, buffer()), 0u);
  EXPECT_EQ(shown[150 * kWidth + 150], 0x3366CCu);
}

// The server keeps what another window covered only as an exposure: the
// repaint sends that rectangle, not the whole window.
TEST_P(PresentTest, AnExposureSendsOnlyTheUncoveredRectangle) {
  draw_pattern(0x246802);
  XFlush(d);
  ASSERT_EQ(count_differences(screen(), buffer()), 0u);
  const uint64_t before = xcbb::present_stats().pixels;
  // 100, 80 inside our window, which sits at 20, 20 on the screen.
  observer_->cover_and_uncover(120, 100, 64, 48);
  XEvent e;
  ASSERT_TRUE(wait_for(Expose, &e));
  while (XCheckTypedEvent(d, Expose, &e)) {
  }
  EXPECT_EQ(count_differences(screen(), buffer()), 0u);
  EXPECT_EQ(xcbb::present_stats().pixels - before, 64u * 48u);
}

INSTANTIATE_TEST_SUITE_P(Paths, PresentTest,
                         ::testing::Values(Path::ShmFile, Path::ShmId, Path::PutImage, Path::SmallBands),
                         [](const auto& info) {
                           switch (info.param) {
                             case Path::ShmFile: return std::string("ShmFile");
                             case Path::ShmId: return std::string("ShmId");
                             case Path::PutImage: return std::string("PutImage");
                             case Path::SmallBands: return std::string("SmallBands");
                           }
                           return std::string();
                         });

// With MIT-SHM the window's buffer is the segment the server reads; a display
// without it (the hook stands in for a remote one) keeps a private buffer and
// sends bands. Both show the same pixels for the same drawing.
TEST_F(XcbTest, WithoutSharedMemoryTheSameDrawingShowsTheSamePixels) {
  if (!xcbb::shm_offered()) GTEST_SKIP() << "the server offers no MIT-SHM";
  auto draw = [&](Window w) {
    GC gc = XCreateGC(d, w, 0, nullptr);
    for (int i = 0; i < 50; ++i) {
      XSetForeground(d, gc, (uint32_t(i) * 0x050301u + 0x203040u) & 0xFFFFFF);
      XFillArc(d, w, gc, (i * 41) % (kWidth - 80), (i * 29) % (kHeight - 80), 80, 60, 0, 360 * 64);
      XFlush(d);
    }
    XFreeGC(d, gc);
  };
  EXPECT_TRUE(xcbb::shares_buffer(record().bits));
  draw(win);
  const std::vector<uint32_t> shared_screen = screen();
  EXPECT_EQ(count_differences(shared_screen, buffer()), 0u);

  // The second window covers the first, which is read before it comes.
  xcbb::use_shm(false);
  const Window plain = XCreateSimpleWindow(d, 1, 20, 20, kWidth, kHeight, 0, 0, kBackground);
  ASSERT_NE(plain, 0u);
  EXPECT_FALSE(xcbb::shares_buffer(record_of(plain).bits));
  XSelectInput(d, plain, ExposureMask);
  XMapWindow(d, plain);
  XEvent e;
  ASSERT_TRUE(wait_for(Expose, &e));
  draw(plain);
  xcbb::sync_with_server();
  const std::vector<uint32_t> plain_screen = observer_->read_window(record_of(plain).hwnd, kWidth, kHeight);
  EXPECT_EQ(count_differences(plain_screen, shared_screen), 0u);
  XDestroyWindow(d, plain);
}

// Takes messages until the server's refusal of `errors` presents in all has
// come back; false after 10 s.
bool pump_until_refused(Display* d, uint64_t errors) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (xcbb::present_stats().errors < errors) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    XPending(d);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  XPending(d);  // the repaint the refusal asked for
  return true;
}

// Run in a child process by the test below, so that its standard error is its
// own. The server loses the window's segment behind the back end's back:
// the refused put must not leave the window showing an old picture.
TEST_F(XcbTest, DISABLED_ARefusedSegmentIsShownThroughPutImage) {
  if (!xcbb::shm_offered()) GTEST_SKIP() << "the server offers no MIT-SHM";
  ASSERT_TRUE(xcbb::shares_buffer(record().bits));
  xcbb::detach_segments_on_server();
  draw_pattern(0x135790);
  XFlush(d);
  ASSERT_TRUE(pump_until_refused(d, 1)) << "the refusal never came back";
  EXPECT_EQ(count_differences(screen(), buffer()), 0u) << "after the refused present";
  draw_pattern(0x97531F);
  XFlush(d);
  EXPECT_EQ(count_differences(screen(), buffer()), 0u) << "a later present";

  // The new size's segment is lost too, and the refusal is read by a round
  // trip before the messages are taken.
  XResizeWindow(d, win, 500, 400);
  ASSERT_TRUE(xcbb::shares_buffer(record().bits));
  xcbb::detach_segments_on_server();
  draw_pattern(0x2468AC);
  XFlush(d);
  xcbb::sync_with_server();
  ASSERT_TRUE(pump_until_refused(d, 2));
  EXPECT_EQ(count_differences(screen(), buffer()), 0u) << "after a refusal a round trip read";
}

TEST(XcbRefusedPut, TheWindowIsRepaintedAndTheRefusalSaidOnce) {
  char self[4096] = {};
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  vt_test::ProcessOptions options;
  options.timeout_seconds = 60;
  vt_test::ProcessResult result = vt_test::run_process(
      {self, "--gtest_also_run_disabled_tests", "--gtest_filter=XcbTest.DISABLED_ARefusedSegmentIsShownThroughPutImage"},
      options);
  if (result.out.find("the server offers no MIT-SHM") != std::string::npos) GTEST_SKIP() << "no MIT-SHM";
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  ASSERT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << result.out;
  const std::string said = "ventolo: the X server refused to show the window's pixels (X error ";
  size_t at = result.err.find(said);
  ASSERT_NE(at, std::string::npos) << result.err;
  EXPECT_EQ(result.err.find(said, at + 1), std::string::npos) << "said more than once:\n" << result.err;
  size_t end = result.err.find(")\n", at);
  ASSERT_NE(end, std::string::npos) << result.err;
  const std::string code = result.err.substr(at + said.size(), end - at - said.size());
  EXPECT_FALSE(code.empty());
  EXPECT_EQ(code.find_first_not_of("0123456789"), std::string::npos) << code;
}

// A system out of shared segments is asked once; the windows after it get
// private buffers and still show what is drawn.
TEST_F(XcbTest, AFailedSegmentRequestIsNotRepeated) {
  if (!xcbb::shm_offered()) GTEST_SKIP() << "the server offers no MIT-SHM";
  xcbb::fail_segment_requests(true);
  const uint64_t asked = xcbb::present_stats().segments_asked;
  for (auto [w, h] : {std::pair{500, 400}, {520, 410}}) {
    XResizeWindow(d, win, w, h);
    EXPECT_FALSE(xcbb::shares_buffer(record().bits));
    for (uint32_t seed : {0x1111u, 0x2222u}) {
      draw_pattern(seed);
      XFlush(d);
      EXPECT_EQ(count_differences(screen(), buffer()), 0u) << w << "x" << h;
    }
  }
  const Window other = XCreateSimpleWindow(d, 1, 0, 0, 200, 100, 0, 0, kBackground);
  EXPECT_FALSE(xcbb::shares_buffer(record_of(other).bits));
  EXPECT_EQ(xcbb::present_stats().segments_asked - asked, 1u);
  XDestroyWindow(d, other);
}

// A resized window's old segment is released, and a destroyed window's too.
TEST_F(XcbTest, ResizeAndDestroyGiveTheSegmentBack) {
  if (!xcbb::shm_offered()) GTEST_SKIP() << "the server offers no MIT-SHM";
  const uint32_t* before = record().bits;
  ASSERT_TRUE(xcbb::shares_buffer(before));
  XResizeWindow(d, win, 400, 300);
  EXPECT_FALSE(xcbb::shares_buffer(before));
  EXPECT_TRUE(xcbb::shares_buffer(record().bits));
  const uint32_t* resized = record().bits;
  XDestroyWindow(d, win);
  EXPECT_FALSE(xcbb::shares_buffer(resized));
  EXPECT_EQ(record().bits, nullptr);
}

// ---- Window properties --------------------------------------------------------------------

TEST_F(XcbTest, WindowCarriesTitleClassProtocolsAndPosition) {
  const char* title = "L\xc3\xbc""fter \xe2\x80\x94 ventolo";
  XStoreName(d, win, title);
  XFlush(d);
  xcbb::sync_with_server();  // our requests are done before the observer looks
  xcb_atom_t type = 0;
  EXPECT_EQ(observer_->property(xid, observer_->atom("_NET_WM_NAME"), &type), title);
  EXPECT_EQ(type, observer_->atom("UTF8_STRING"));
  EXPECT_EQ(observer_->property(xid, XCB_ATOM_WM_NAME), title);
  EXPECT_EQ(observer_->property(xid, XCB_ATOM_WM_CLASS), std::string("ventolo\0NacreXWin32\0", 20));

  std::string protocols = observer_->property(xid, observer_->atom("WM_PROTOCOLS"), &type);
  ASSERT_EQ(protocols.size(), 4u);
  EXPECT_EQ(type, XCB_ATOM_ATOM);
  uint32_t atom = 0;
  std::memcpy(&atom, protocols.data(), 4);
  EXPECT_EQ(atom, observer_->atom("WM_DELETE_WINDOW")) << "the server's atom, not the layer's";

  std::string hints = observer_->property(xid, XCB_ATOM_WM_NORMAL_HINTS);
  ASSERT_GE(hints.size(), 5 * 4u);
  uint32_t fields[5];
  std::memcpy(fields, hints.data(), sizeof fields);
  EXPECT_NE(fields[0] & (1u << 2), 0u) << "program-specified position";
  EXPECT_EQ(fields[1], 20u);
  EXPECT_EQ(fields[2], 20u);

  std::string wm_hints = observer_->property(xid, XCB_ATOM_WM_HINTS);
  ASSERT_GE(wm_hints.size(), 2 * 4u);
  uint32_t input[2];
  std::memcpy(input, wm_hints.data(), sizeof input);
  EXPECT_NE(input[0] & 1u, 0u) << "an input hint";
  EXPECT_EQ(input[1], 1u) << "that takes keyboard input";

  int x = -1, y = -1;
  XWindowAttributes a;
  ASSERT_EQ(XGetWindowAttributes(d, win, &a), 1);
  x = a.x;
  y = a.y;
  EXPECT_EQ(x, 20);
  EXPECT_EQ(y, 20);
  EXPECT_EQ(NCXDisplayWidth(d, 0), 1024);
  EXPECT_EQ(NCXDisplayHeight(d, 0), 768);
}

TEST_F(XcbTest, WindowCallsReachTheServer) {
  xcb_connection_t* c = observer_->conn();
  auto geometry = [&] {
    xcbb::sync_with_server();
    std::unique_ptr<xcb_get_geometry_reply_t, decltype(&free)> g(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, xid), nullptr), free);
    return g ? std::vector<int>{g->x, g->y, g->width, g->height} : std::vector<int>{};
  };
  auto map_state = [&] {
    xcbb::sync_with_server();
    std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&free)> a(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, xid), nullptr), free);
    return a ? int(a->map_state) : -1;
  };
  EXPECT_EQ(geometry(), (std::vector<int>{20, 20, kWidth, kHeight}));
  XMoveWindow(d, win, 64, 48);
  EXPECT_EQ(geometry(), (std::vector<int>{64, 48, kWidth, kHeight}));
  XResizeWindow(d, win, 300, 200);
  EXPECT_EQ(geometry(), (std::vector<int>{64, 48, 300, 200}));
  EXPECT_EQ(record().width, 300);

  // Another window on top, then ours raised above it.
  xcb_window_t other = xcb_generate_id(c);
  uint32_t override_redirect = 1;
  xcb_create_window(c, XCB_COPY_FROM_PARENT, other, observer_->root(), 0, 0, 50, 50, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT, &override_redirect);
  xcb_map_window(c, other);
  observer_->sync();
  XRaiseWindow(d, win);
  xcbb::sync_with_server();
  std::unique_ptr<xcb_query_tree_reply_t, decltype(&free)> tree(
      xcb_query_tree_reply(c, xcb_query_tree(c, observer_->root()), nullptr), free);
  ASSERT_TRUE(tree);
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  int n = xcb_query_tree_children_length(tree.get());
  ASSERT_GT(n, 0);
  EXPECT_EQ(children[n - 1], xid) << "raised to the top of the stack";

  EXPECT_EQ(map_state(), XCB_MAP_STATE_VIEWABLE);
  XUnmapWindow(d, win);
  EXPECT_EQ(map_state(), XCB_MAP_STATE_UNMAPPED);
  XDestroyWindow(d, win);
  EXPECT_EQ(map_state(), -1) << "the server window is gone";
}

// ---- Input -----------------------------------------------------------------------------------

class InputTest : public XcbTest {
 protected:
  void SetUp() override {
    XcbTest::SetUp();
    if (HasFatalFailure()) return;
    xcb_set_input_focus(observer_->conn(), XCB_INPUT_FOCUS_POINTER_ROOT, xid, XCB_CURRENT_TIME);
    observer_->fake(XCB_MOTION_NOTIFY, 0, 20 + 10, 20 + 12);
    observer_->sync();
    XEvent e;
    ASSERT_TRUE(wait_for(MotionNotify, &e));
  }

  struct Typed {
    KeySym keysym;
    std::string text;
    unsigned state;
  };

  // Waits for the next KeyPress and reads it back as the toolkit would.
  Typed next_press() {
    XEvent e;
    EXPECT_TRUE(wait_for(KeyPress, &e));
    char buffer[32] = {};
    KeySym sym = 0;
    int n = XLookupString(&e.xkey, buffer, sizeof buffer, &sym, nullptr);
    return {sym, std::string(buffer, size_t(n > 0 ? n : 0)), e.xkey.state};
  }
};

// The keyboard as libxkbcommon-x11 reads it, and through the core protocol's
// mapping, as on a system without the library.
enum class Keymap { Library, Core };

class KeyTest : public InputTest, public testing::WithParamInterface<Keymap> {
 protected:
  void SetUp() override {
    xcbb::refuse_keyboard_library(GetParam() == Keymap::Core);
    InputTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(xcbb::keyboard_library_in_use(), GetParam() == Keymap::Library);
  }
  void TearDown() override {
    InputTest::TearDown();
    xcbb::refuse_keyboard_library(false);
  }
};

INSTANTIATE_TEST_SUITE_P(Keymaps, KeyTest, testing::Values(Keymap::Library, Keymap::Core),
                         [](const testing::TestParamInfo<Keymap>& info) {
                           return std::string(info.param == Keymap::Library ? "library" : "core");
                         });

TEST_P(KeyTest, TypedKeysArriveWithKeysymTextAndState) {
  Observer& o = *observer_;
  o.key(0x61, true);  // a
  o.key(0x61, false);
  o.key(0xFFE1, true);  // Shift + a
  o.key(0x61, true);
  o.key(0x61, false);
  o.key(0x31, true);  // Shift + 1
  o.key(0x31, false);
  o.key(0xFF09, true);  // Shift + Tab
  o.key(0xFF09, false);
  o.key(0xFFE1, false);
  o.key(0xFF0D, true);  // Return
  o.key(0xFF0D, false);
  o.key(0xFF8D, true);  // KP_Enter
  o.key(0xFF8D, false);
  o.sync();

  Typed a = next_press();
  EXPECT_EQ(a.keysym, 0x61u);
  EXPECT_EQ(a.text, "a");
  EXPECT_EQ(a.state & ShiftMask, 0u);
  Typed shift = next_press();
  EXPECT_EQ(shift.keysym, 0xFFE1u);
  EXPECT_EQ(shift.state & ShiftMask, unsigned(ShiftMask)) << "the state is read after the key acted";
  Typed big_a = next_press();
  EXPECT_EQ(big_a.keysym, 0x41u);
  EXPECT_EQ(big_a.text, "A");
  EXPECT_EQ(big_a.state & ShiftMask, unsigned(ShiftMask));
  Typed one = next_press();
  EXPECT_EQ(one.keysym, 0x31u);
  EXPECT_EQ(one.text, "!");
  Typed tab = next_press();
  EXPECT_EQ(tab.keysym, 0xFE20u);
  Typed enter = next_press();
  EXPECT_EQ(enter.keysym, 0xFF0Du);
  EXPECT_EQ(enter.text, "\r");
  Typed kp_enter = next_press();
  EXPECT_EQ(kp_enter.keysym, 0xFF8Du);
}

TEST_P(KeyTest, CapsLockTogglesOnItsPressAndCapitalisesLetters) {
  Observer& o = *observer_;
  o.key(0xFFE5, true);  // Caps Lock on
  o.key(0xFFE5, false);
  o.key(0x62, true);  // b
  o.key(0x62, false);
  o.key(0xFFE1, true);  // Shift + b: the lower-case keysym again
  o.key(0x62, true);
  o.key(0x62, false);
  o.key(0xFFE1, false);
  o.key(0xFFE5, true);  // Caps Lock off, for the tests after this one
  o.key(0xFFE5, false);
  o.sync();
  Typed caps = next_press();
  EXPECT_EQ(caps.keysym, 0xFFE5u);
  EXPECT_EQ(caps.state & LockMask, unsigned(LockMask)) << "toggled on by the press itself";
  Typed b = next_press();
  EXPECT_EQ(b.keysym, 0x42u);
  EXPECT_EQ(b.text, "B");
  next_press();  // Shift
  Typed shifted = next_press();
  EXPECT_EQ(shifted.keysym, 0x62u);
  // The library's keymap types the lower case; the core protocol's rule
  // takes the shifted keysym and keeps it upper case.
  EXPECT_EQ(shifted.text, GetParam() == Keymap::Library ? "b" : "B");
  Typed off = next_press();
  EXPECT_EQ(off.keysym, 0xFFE5u);
  EXPECT_EQ(off.state & LockMask, 0u);
}

TEST_P(KeyTest, AChangedKeymapIsFollowed) {
  Observer& o = *observer_;
  uint8_t code = o.keycode_of(0x71);  // q
  ASSERT_NE(code, 0);
  auto remap = [&](uint32_t lower, uint32_t upper) {
    xcb_keysym_t syms[2] = {lower, upper};
    xcb_change_keyboard_mapping(o.conn(), 1, code, 2, syms);
    o.sync();
  };
  remap(0x6A, 0x4A);  // the q key now types j
  o.fake(XCB_KEY_PRESS, code);
  o.fake(XCB_KEY_RELEASE, code);
  o.sync();
  Typed j = next_press();
  remap(0x71, 0x51);
  EXPECT_EQ(j.keysym, 0x6Au);
  EXPECT_EQ(j.text, "j");
}

TEST_P(KeyTest, KeyReleaseCarriesTheKeysymAndNoText) {
  observer_->key(0x7A, true);  // z
  observer_->key(0x7A, false);
  observer_->sync();
  XEvent e;
  ASSERT_TRUE(wait_for(KeyRelease, &e));
  char buffer[8] = {};
  KeySym sym = 0;
  EXPECT_EQ(XLookupString(&e.xkey, buffer, sizeof buffer, &sym, nullptr), 0);
  EXPECT_EQ(sym, 0x7Au);
  EXPECT_EQ(e.xkey.keycode, 0x5Au) << "the virtual key of Z";
  EXPECT_EQ(e.xkey.x, 10);
  EXPECT_EQ(e.xkey.y, 12);
}

TEST_F(InputTest, ClicksDoubleClicksAndTheWheel) {
  Observer& o = *observer_;
  o.fake(XCB_BUTTON_PRESS, 1);
  o.fake(XCB_BUTTON_RELEASE, 1);
  o.fake(XCB_BUTTON_PRESS, 1);  // at once and in place: a double click
  o.fake(XCB_BUTTON_RELEASE, 1);
  o.fake(XCB_BUTTON_PRESS, 4);
  o.fake(XCB_BUTTON_RELEASE, 4);
  o.fake(XCB_BUTTON_PRESS, 5);
  o.fake(XCB_BUTTON_RELEASE, 5);
  o.fake(XCB_MOTION_NOTIFY, 0, 20 + 40, 20 + 50);
  o.sync();
  std::vector<XEvent> buttons;
  XEvent e;
  ASSERT_TRUE(wait_for(MotionNotify, &e, &buttons));
  EXPECT_EQ(e.xmotion.x, 40);
  EXPECT_EQ(e.xmotion.y, 50);
  EXPECT_EQ(e.xmotion.x_root, 60);
  EXPECT_EQ(e.xmotion.y_root, 70);

  struct Seen {
    int type;
    unsigned button;
    bool operator==(const Seen&) const = default;
  };
  std::vector<Seen> seen;
  for (const XEvent& b : buttons) seen.push_back({b.type, b.xbutton.button});
  // The double click's second press is a press like the first.
  std::vector<Seen> expected = {{ButtonPress, 1}, {ButtonRelease, 1}, {ButtonPress, 1}, {ButtonRelease, 1},
                                {ButtonPress, 4}, {ButtonRelease, 4}, {ButtonPress, 5}, {ButtonRelease, 5}};
  ASSERT_EQ(seen.size(), expected.size());
  EXPECT_TRUE(seen == expected);
  EXPECT_EQ(buttons[0].xbutton.x, 10);
  EXPECT_EQ(buttons[0].xbutton.y, 12);
  EXPECT_EQ(buttons[0].xbutton.x_root, 30);
  EXPECT_EQ(buttons[0].xbutton.state & Button1Mask, unsigned(Button1Mask)) << "the press is already down";
  EXPECT_EQ(buttons[1].xbutton.state & Button1Mask, 0u);
  EXPECT_EQ(buttons[2].xbutton.x, 10);
  EXPECT_EQ(buttons[2].xbutton.state & Button1Mask, unsigned(Button1Mask));
  EXPECT_EQ(buttons[4].xbutton.x, 10) << "the wheel's position is converted from the screen";
  EXPECT_EQ(buttons[4].xbutton.x_root, 0);
}

// The sampler's capture draws beside the event loop. A draw into a segment
// the server may still be reading waits for the put's completion, and reads
// whatever else came meanwhile; a key among it is the event thread's to
// translate (the keyboard library and its round trips), not the drawing thread's.
class DrawThreadTest : public InputTest {};

TEST_F(DrawThreadTest, ADrawOnAnotherThreadLeavesAPendingKeyUntranslatedForTheEventThread) {
  if (!xcbb::shares_buffer(record().bits)) GTEST_SKIP() << "no shared buffer: a draw never waits for the server";
  draw_pattern(0x0A0B0C);
  XFlush(d);  // a put from the segment, whose completion nobody reads
  observer_->key(0x61, true);  // a
  observer_->key(0x61, false);
  observer_->sync();
  {
    // A reply read now brings the completion and the key into XCB's queue,
    // unread, where the next draw's wait finds them.
    std::lock_guard lock(xcbb::g_xcb.mu);
    free(xcb_get_input_focus_reply(xcbb::g_xcb.conn, xcb_get_input_focus(xcbb::g_xcb.conn), nullptr));
  }
  const uint64_t shm_puts = xcbb::present_stats().shm_puts;
  std::thread drawer([&] {
    GC gc = XCreateGC(d, win, 0, nullptr);
    XSetForeground(d, gc, 0x44AA44);
    XFillRectangle(d, win, gc, 0, 0, 40, 40);
    XFreeGC(d, gc);
    XFlush(d);
  });
  drawer.join();
  EXPECT_GT(xcbb::present_stats().shm_puts, shm_puts) << "the draw went to the segment";
  int keys = 0;
  {
    std::lock_guard lock(xcbb::g_xcb.mu);
    for (const xcbb::QueuedMsg& queued : xcbb::g_xcb.messages)
      keys += queued.msg.kind == PlatMsgKind::KeyDown || queued.msg.kind == PlatMsgKind::KeyUp;
  }
  EXPECT_EQ(keys, 0) << "the drawing thread translated the key";
  Typed a = next_press();
  EXPECT_EQ(a.keysym, 0x61u);
  EXPECT_EQ(a.text, "a");
  EXPECT_EQ(count_differences(screen(), buffer()), 0u);
}

// ---- Window manager -------------------------------------------------------------------------

TEST_F(XcbTest, DeleteWindowFromTheWindowManagerBecomesAClientMessage) {
  Observer& o = *observer_;
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = xid;
  message.type = o.atom("WM_PROTOCOLS");
  message.data.data32[0] = o.atom("WM_DELETE_WINDOW");
  message.data.data32[1] = XCB_CURRENT_TIME;
  xcb_send_event(o.conn(), 0, xid, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
  o.sync();
  XEvent e;
  ASSERT_TRUE(wait_for(ClientMessage, &e));
  EXPECT_EQ(e.xclient.window, win);
  EXPECT_EQ(e.xclient.message_type, XInternAtom(d, "WM_PROTOCOLS", False));
  EXPECT_EQ(Atom(e.xclient.data.l[0]), XInternAtom(d, "WM_DELETE_WINDOW", False));
  XWindowAttributes a;
  ASSERT_EQ(XGetWindowAttributes(d, win, &a), 1);
  EXPECT_EQ(a.map_state, IsViewable) << "the window stays until the application closes it";
}

TEST_F(XcbTest, ResizeByAnotherClientResizesTheBufferAndQueuesConfigureNotify) {
  uint32_t size[2] = {640, 480};
  xcb_configure_window(observer_->conn(), xid, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
  observer_->sync();
  XEvent e;
  ASSERT_TRUE(wait_for(ConfigureNotify, &e));
  EXPECT_EQ(e.xconfigure.window, win);
  EXPECT_EQ(e.xconfigure.width, 640);
  EXPECT_EQ(e.xconfigure.height, 480);
  EXPECT_EQ(record().width, 640);
  EXPECT_EQ(record().height, 480);
}

TEST_F(XcbTest, WaitingDoesNotSleepThroughEventsARoundTripAlreadyRead) {
  // A round trip (here the layer's own, as XSync or a query on any thread
  // makes) reads the socket and leaves the close request inside XCB's queue,
  // where poll() on the socket no longer sees it. The wait must return at once.
  Observer& o = *observer_;
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = xid;
  message.type = o.atom("WM_PROTOCOLS");
  message.data.data32[0] = o.atom("WM_DELETE_WINDOW");
  xcb_send_event(o.conn(), 0, xid, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
  o.sync();
  xcbb::sync_with_server();

  std::mutex mu;
  std::condition_variable cv;
  bool returned = false, rescued = false;
  std::thread rescuer([&] {
    std::unique_lock lock(mu);
    if (cv.wait_for(lock, std::chrono::seconds(5), [&] { return returned; })) return;
    // Still asleep: wake it with another event so that the test can end.
    rescued = true;
    lock.unlock();
    xcb_send_event(o.conn(), 0, xid, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    o.sync();
  });
  {
    std::lock_guard lock(g_mu);
    plat_wait_messages();
  }
  {
    std::lock_guard lock(mu);
    returned = true;
  }
  cv.notify_all();
  rescuer.join();
  EXPECT_FALSE(rescued) << "the wait slept through an event that was already read";
  XEvent e;
  ASSERT_TRUE(wait_for(ClientMessage, &e));
}

// ---- Opening and losing the server -------------------------------------------------------------

// On a screen whose pixels are not the layer's words (16 bits, 5-6-5) the
// starting colour the server paints is the same pixel the first frame's
// background is sent as: before the exposure is handled, and after.
TEST(XcbScreenDepth, TheStartingColourIsTheServersPixelOfTheBackground) {
  vt_test::Xvfb server(320, 240, 16);
  ASSERT_TRUE(server.ok()) << server.why();
  const char* saved = std::getenv("DISPLAY");
  const std::string keep = saved != nullptr ? saved : "";
  setenv("DISPLAY", server.display().c_str(), 1);
  Observer observer(server.display());
  ASSERT_TRUE(observer.ok());
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  constexpr int kW = 64, kH = 48;
  const Window w = XCreateSimpleWindow(d, 1, 10, 10, kW, kH, 0, 0, 0x445566);
  ASSERT_NE(w, 0u);
  XSelectInput(d, w, 0x2804D);
  XMapWindow(d, w);
  const xcb_window_t xid = find_drawable(w)->hwnd;
  // The window's 16-bit pixels as the server has them.
  auto read_pixels = [&] {
    xcbb::sync_with_server();
    auto cookie = xcb_get_image(observer.conn(), XCB_IMAGE_FORMAT_Z_PIXMAP, xid, 0, 0, kW, kH, ~0u);
    std::unique_ptr<xcb_get_image_reply_t, decltype(&free)> reply(xcb_get_image_reply(observer.conn(), cookie, nullptr),
                                                                  free);
    std::vector<uint16_t> out;
    if (!reply || xcb_get_image_data_length(reply.get()) < kW * kH * 2) return out;
    const auto* data = reinterpret_cast<const uint16_t*>(xcb_get_image_data(reply.get()));
    out.assign(data, data + size_t(kW) * kH);
    return out;
  };
  const std::vector<uint16_t> painted = read_pixels();
  XEvent e;
  bool exposed = false;
  for (int i = 0; i < 5000 && !exposed; ++i) {
    while (!exposed && XPending(d) > 0) {
      XNextEvent(d, &e);
      exposed = e.type == Expose;
    }
    if (!exposed) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(exposed);
  const std::vector<uint16_t> presented = read_pixels();
  ASSERT_EQ(presented.size(), size_t(kW) * kH);
  EXPECT_EQ(presented, std::vector<uint16_t>(presented.size(), presented[0])) << "the background alone was presented";
  EXPECT_EQ(painted, presented);
  EXPECT_NE(presented[0], 0x5566u) << "the colour was converted, not cut to 16 bits";
  XCloseDisplay(d);
  if (saved != nullptr) setenv("DISPLAY", keep.c_str(), 1);
}

TEST(XcbOpen, NoOrUnreachableDisplayGivesNull) {
  const char* saved = std::getenv("DISPLAY");
  std::string keep = saved != nullptr ? saved : "";
  for (const char* value : {"", ":4093", "nonexistent.invalid:0"}) {
    setenv("DISPLAY", value, 1);
    EXPECT_EQ(XOpenDisplay(nullptr), nullptr) << "DISPLAY=" << value;
  }
  unsetenv("DISPLAY");
  EXPECT_EQ(XOpenDisplay(nullptr), nullptr);
  if (saved != nullptr) setenv("DISPLAY", keep.c_str(), 1);
}

void say_exit_handlers_ran() { std::fputs("exit-time handlers ran\n", stderr); }
void say_quick_exit_handlers_ran() { std::fputs("quick-exit handlers ran\n", stderr); }

// Run in a child process by the test below: opens a window, starts a thread
// that keeps drawing and flushing, as the sampler's capture uses the layer
// beside the event loop, then kills the server and waits for events as the
// application does. Either thread may notice first.
TEST(XcbChild, DISABLED_WaitWhileTheServerDies) {
  const char* pid = std::getenv("VT_XCB_SERVER_PID");
  ASSERT_NE(pid, nullptr);
  std::atexit(say_exit_handlers_ran);
  std::at_quick_exit(say_quick_exit_handlers_ran);
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  Window w = XCreateSimpleWindow(d, 1, 0, 0, 100, 100, 0, 0, 0);
  XMapWindow(d, w);
  XFlush(d);
  xcbb::sync_with_server();
  std::thread([d, w] {
    for (int i = 0;; ++i) {
      XFillRectangle(d, w, nullptr, i % 90, 0, 10, 10);
      XFlush(d);
      usleep(1000);
    }
  }).detach();
  kill(std::atoi(pid), SIGKILL);
  for (;;) {
    XEvent e;
    XNextEvent(d, &e);
  }
}

TEST(XcbLost, ServerDeathEndsTheProgramWithStatusOne) {
  vt_test::Xvfb server;
  ASSERT_TRUE(server.ok()) << server.why();
  char self[4096] = {};
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  vt_test::ProcessOptions options;
  options.env["DISPLAY"] = server.display();
  options.env["VT_XCB_SERVER_PID"] = std::to_string(server.pid());
  options.timeout_seconds = 30;
  vt_test::ProcessResult result = vt_test::run_process(
      {self, "--gtest_also_run_disabled_tests", "--gtest_filter=XcbChild.DISABLED_WaitWhileTheServerDies"}, options);
  EXPECT_EQ(result.status, 1) << result.out << result.err;
  EXPECT_NE(result.err.find("ventolo: lost the connection to the X server\n"), std::string::npos) << result.err;
  // The other thread still runs: no exit-time handler or destructor may tear
  // the layer down under it, while the handlers meant for this ending run.
  EXPECT_EQ(result.err.find("exit-time handlers ran"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("quick-exit handlers ran"), std::string::npos) << result.err;
}

}  // namespace
