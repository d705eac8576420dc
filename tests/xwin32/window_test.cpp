// Window calls on the memory back end.
#include <climits>
#include <cstring>
#include <string>

#include "layer_fixture.h"
#include "support/case_names.h"

namespace {

constexpr uint32_t kBackground = 0x336699;

class WindowTest : public LayerTest {
 protected:
  void SetUp() override {
    LayerTest::SetUp();
    d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    win = XCreateSimpleWindow(d, 1, 20, 20, 760, 560, 1, 0, kBackground);
    ASSERT_EQ(win, 2u);
  }
  Display* d = nullptr;
  Window win = 0;
};

TEST_F(WindowTest, NewWindowIsHiddenTitledNacreWithABackgroundBuffer) {
  const DrawableImpl& r = record(win);
  EXPECT_TRUE(r.is_window);
  EXPECT_EQ(r.depth, 32u);
  ASSERT_EQ(r.width, 760);
  ASSERT_EQ(r.height, 560);
  size_t off = 0;
  for (int i = 0; i < 760 * 560; ++i) off += r.bits[i] != kBackground;
  EXPECT_EQ(off, 0u) << "pixels not equal to the background";
  EXPECT_EQ(r.event_mask, 0u);
  EXPECT_EQ(r.wm_protocol, 0u);

  const auto shown = memplat_window_for(win);
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(shown->title, "Nacre");
  EXPECT_FALSE(shown->visible);
  EXPECT_EQ(shown->x, 20);
  EXPECT_EQ(shown->y, 20);
  EXPECT_EQ(shown->width, 760) << "client area equals the buffer";
  EXPECT_EQ(shown->height, 560);
}

TEST_F(WindowTest, StoreNameSetsTheTitleAndNullClearsIt) {
  EXPECT_EQ(XStoreName(d, win, "ventolo - benchdeck"), 1);
  EXPECT_EQ(memplat_window_for(win)->title, "ventolo - benchdeck");
  EXPECT_EQ(XStoreName(d, win, "Lüfter \xe2\x80\x94 ok"), 1);
  EXPECT_EQ(memplat_window_for(win)->title, "Lüfter \xe2\x80\x94 ok") << "UTF-8 reaches the platform unchanged";
  EXPECT_EQ(XStoreName(d, win, nullptr), 1);
  EXPECT_EQ(memplat_window_for(win)->title, "");
}

TEST_F(WindowTest, MapStatesFollowMapAndUnmap) {
  XWindowAttributes a;
  ASSERT_EQ(XGetWindowAttributes(d, win, &a), 1);
  EXPECT_EQ(a.map_state, IsUnmapped);

  ASSERT_EQ(XMapWindow(d, win), 1);
  ASSERT_EQ(XGetWindowAttributes(d, win, &a), 1);
  EXPECT_EQ(a.map_state, IsViewable);
  EXPECT_TRUE(memplat_window_for(win)->visible);
  EXPECT_EQ(memplat_window_for(win)->screen, std::vector<uint32_t>(760 * 560, kBackground));

  ASSERT_EQ(XUnmapWindow(d, win), 1);
  ASSERT_EQ(XGetWindowAttributes(d, win, &a), 1);
  EXPECT_EQ(a.map_state, IsUnmapped);
  EXPECT_FALSE(memplat_window_for(win)->visible);
}

TEST_F(WindowTest, AttributesOfWindowsAndPixmaps) {
  XSelectInput(d, win, ExposureMask | StructureNotifyMask | KeyPressMask);
  XMoveWindow(d, win, 100, 200);
  XWindowAttributes a;
  std::memset(&a, 0x5A, sizeof a);
  ASSERT_EQ(XGetWindowAttributes(d, win, &a), 1);
  EXPECT_EQ(a.x, 100);
  EXPECT_EQ(a.y, 200);
  EXPECT_EQ(a.width, 760);
  EXPECT_EQ(a.height, 560);
  EXPECT_EQ(a.border_width, 0);
  EXPECT_EQ(a.depth, 32);
  EXPECT_EQ(static_cast<void*>(a.visual), static_cast<void*>(d));
  EXPECT_EQ(a.root, 1u);
  EXPECT_EQ(a.c_class, TrueColor);
  EXPECT_EQ(a.colormap, 1u);
  EXPECT_EQ(a.all_event_masks, uint32_t(ExposureMask | StructureNotifyMask | KeyPressMask));
  EXPECT_EQ(a.your_event_mask, a.all_event_masks);
  EXPECT_EQ(a.backing_store, 0);
  EXPECT_EQ(a.screen, nullptr);

  const Pixmap p = XCreatePixmap(d, win, 7, 9, 24);
  ASSERT_EQ(XGetWindowAttributes(d, p, &a), 1);
  EXPECT_EQ(a.x, 0);
  EXPECT_EQ(a.width, 7);
  EXPECT_EQ(a.height, 9);
  EXPECT_EQ(a.depth, 24);
  EXPECT_EQ(XGetWindowAttributes(d, win, nullptr), 0);
}

TEST_F(WindowTest, DestroyedWindowCannotBeMappedButStillAnswersGeometry) {
  ASSERT_EQ(XMapWindow(d, win), 1);
  EXPECT_EQ(XDestroyWindow(d, win), 1);
  EXPECT_TRUE(memplat_window_for(win)->destroyed);
  EXPECT_EQ(XMapWindow(d, win), 0);
  EXPECT_EQ(XUnmapWindow(d, win), 0);
  EXPECT_EQ(XResizeWindow(d, win, 10, 10), 0);
  unsigned w = 0, h = 0;
  EXPECT_EQ(XGetGeometry(d, win, nullptr, nullptr, nullptr, &w, &h, nullptr, nullptr), 1);
  EXPECT_EQ(w, 760u);
  EXPECT_EQ(h, 560u);
  XWindowAttributes a;
  ASSERT_EQ(XGetWindowAttributes(d, win, &a), 1);
  EXPECT_EQ(a.map_state, IsUnmapped);
  // The pixels went with the platform window; the id stays a known drawable.
  EXPECT_EQ(record(win).bits, nullptr);
  EXPECT_EQ(XClearWindow(d, win), 0);
  EXPECT_EQ(XGetImage(d, win, 0, 0, 1, 1, AllPlanes, ZPixmap), nullptr);
  EXPECT_EQ(XDestroyWindow(d, win), 1) << "destroying again still finds the record";
}

TEST_F(WindowTest, UnknownIdsGiveEachCallsValue) {
  for (Window bad : {Window(0), Window(99)}) {
    Atom proto = 100;
    EXPECT_EQ(XMoveWindow(d, bad, 1, 1), 1);
    EXPECT_EQ(XRaiseWindow(d, bad), 1);
    EXPECT_EQ(XSetWindowBackground(d, bad, 0), 1);
    EXPECT_EQ(XSelectInput(d, bad, ExposureMask), 1);
    EXPECT_EQ(XStoreName(d, bad, "x"), 1);
    EXPECT_EQ(XSetWMProtocols(d, bad, &proto, 1), 1);
    EXPECT_EQ(XMapWindow(d, bad), 0);
    EXPECT_EQ(XUnmapWindow(d, bad), 0);
    EXPECT_EQ(XDestroyWindow(d, bad), 0);
    EXPECT_EQ(XResizeWindow(d, bad, 5, 5), 0);
    EXPECT_EQ(XMoveResizeWindow(d, bad, 0, 0, 5, 5), 0);
    EXPECT_EQ(XClearWindow(d, bad), 0);
    EXPECT_EQ(XClearArea(d, bad, 0, 0, 1, 1, True), 0);
    XWindowAttributes a;
    EXPECT_EQ(XGetWindowAttributes(d, bad, &a), 0);
    EXPECT_EQ(XGetGeometry(d, bad, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  }
  EXPECT_TRUE(queued().empty()) << "an unknown window queues no Expose";
  EXPECT_EQ(memplat_window_for(win)->title, "Nacre");
}

TEST_F(WindowTest, WMProtocolsKeepTheFirstAtomOnly) {
  Atom protocols[] = {100, 101};
  EXPECT_EQ(XSetWMProtocols(d, win, protocols, 0), 1);
  EXPECT_EQ(record(win).wm_protocol, 0u) << "count 0 changes nothing";
  EXPECT_EQ(XSetWMProtocols(d, win, protocols, 2), 1);
  EXPECT_EQ(record(win).wm_protocol, 100u);
  EXPECT_EQ(XSetWMProtocols(d, win, nullptr, 1), 1);
  EXPECT_EQ(record(win).wm_protocol, 100u);
}

struct ClearCase {
  int x, y;
  unsigned width, height;
  int x0, y0, x1, y1;  // the pixels that must be cleared, right and bottom exclusive
};

class ClearAreaTest : public WindowTest, public ::testing::WithParamInterface<ClearCase> {};

TEST_P(ClearAreaTest, ClearsTheClippedRectangleAndExposesTheUnclippedOne) {
  const ClearCase c = GetParam();
  for (Bool exposures : {False, True}) {
    DrawableImpl& r = record(win);
    std::fill(r.bits, r.bits + 760 * 560, 0xDEAD00u);
    ASSERT_EQ(XClearArea(d, win, c.x, c.y, c.width, c.height, exposures), 1);
    size_t wrong = 0;
    for (int y = 0; y < 560; ++y) {
      for (int x = 0; x < 760; ++x) {
        const bool inside = x >= c.x0 && x < c.x1 && y >= c.y0 && y < c.y1;
        wrong += r.bits[y * 760 + x] != (inside ? kBackground : 0xDEAD00u);
      }
    }
    EXPECT_EQ(wrong, 0u) << "exposures " << exposures;

    const auto events = queued();
    if (!exposures) {
      EXPECT_TRUE(events.empty());
      continue;
    }
    ASSERT_EQ(events.size(), 1u);
    const XExposeEvent& e = events[0].xexpose;
    EXPECT_EQ(e.type, Expose);
    EXPECT_EQ(e.window, win);
    EXPECT_EQ(e.x, c.x);
    EXPECT_EQ(e.y, c.y);
    EXPECT_EQ(e.width, int(c.width));
    EXPECT_EQ(e.height, int(c.height));
    EXPECT_EQ(e.count, 0);
    EXPECT_EQ(e.display, d);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rects, ClearAreaTest,
    ::testing::Values(ClearCase{-10, -10, 30, 30, 0, 0, 20, 20},         // clipped at the origin
                      ClearCase{20, 100, 720, 22, 20, 100, 740, 122},     // inside
                      ClearCase{0, 0, 0, 5, 0, 0, 0, 0},                  // width 0 clears nothing
                      ClearCase{750, 550, 100, 100, 750, 550, 760, 560},  // clipped at the far corner
                      ClearCase{-5, 0, 3, 10, 0, 0, 0, 0},                // wholly left of the buffer
                      ClearCase{INT_MAX - 1, 0, UINT_MAX, 5, 0, 0, 0, 0}, // x + width beyond int
                      ClearCase{0, 0, UINT_MAX, UINT_MAX, 0, 0, 760, 560}),
    [](const auto& info) {
      const ClearCase& c = info.param;
      return vt_test::fields_name({{"x", c.x}, {"y", c.y}, {"w", c.width}, {"h", c.height}});
    });

TEST_F(WindowTest, ClearWindowUsesTheCurrentBackgroundAndQueuesNothing) {
  DrawableImpl& r = record(win);
  r.bits[0] = 1;
  r.bits[760 * 560 - 1] = 2;
  EXPECT_EQ(XSetWindowBackground(d, win, 0x00FF00), 1);
  EXPECT_EQ(r.bits[0], 1u) << "setting the background repaints nothing";
  EXPECT_EQ(XClearWindow(d, win), 1);
  EXPECT_EQ(r.bits[0], 0x00FF00u);
  EXPECT_EQ(r.bits[760 * 560 - 1], 0x00FF00u);
  EXPECT_TRUE(queued().empty());

  const Pixmap p = XCreatePixmap(d, 1, 2, 2, 32);
  XFreePixmap(d, p);
  EXPECT_EQ(XClearWindow(d, p), 0) << "a freed pixmap has no pixels";
  EXPECT_EQ(XClearArea(d, p, 0, 0, 1, 1, True), 0);
  EXPECT_TRUE(queued().empty());
}

TEST_F(WindowTest, ResizeKeepsWindowAndBufferInStep) {
  XMapWindow(d, win);
  memplat_clear_messages();
  DrawableImpl& r = record(win);
  r.bits[0] = 0x010203;
  XSetWindowBackground(d, win, 0xFFFFFF);

  EXPECT_EQ(XMoveResizeWindow(d, win, 5, 6, 800, 600), 1);
  EXPECT_EQ(r.width, 800);
  EXPECT_EQ(r.height, 600);
  EXPECT_EQ(r.bits[0], 0x010203u);
  EXPECT_EQ(r.bits[600 * 800 - 1], 0xFFFFFFu);
  const auto shown = memplat_window_for(win);
  EXPECT_EQ(shown->width, 800);
  EXPECT_EQ(shown->height, 600);
  EXPECT_EQ(shown->x, 5);
  EXPECT_EQ(shown->y, 6);
  EXPECT_EQ(memplat_pending_messages(), 1u) << "the window system reports the new size";

  XFlush(d);
  EXPECT_EQ(memplat_window_for(win)->screen[600 * 800 - 1], 0xFFFFFFu) << "a resize presents the whole buffer";

  // Sizes no buffer can have are refused before the platform window changes.
  for (auto [w, h] : {std::pair{0u, 10u}, {10u, 0u}, {0x80000000u, 10u}, {65536u, 65536u}}) {
    EXPECT_EQ(XResizeWindow(d, win, w, h), 0) << w << "x" << h;
    EXPECT_EQ(r.width, 800);
    EXPECT_EQ(memplat_window_for(win)->width, 800);
  }
}

TEST_F(WindowTest, RaiseReachesThePlatform) {
  EXPECT_EQ(XRaiseWindow(d, win), 1);
  EXPECT_EQ(memplat_window_for(win)->raise_count, 1);
}

}  // namespace
