// The saved window image: when it is captured, and how an expose is repaired
// from it in each render mode.
#include <gtest/gtest.h>

#include "toolkit/design.h"
#include "toolkit/draw/draw_fixture.h"
#include "toolkit/draw/retained_scene.h"
#include "xwin32/raster/surface_buffers.h"

namespace {

constexpr uint32_t kSaved = 0x336699;  // what the window showed at the capture
constexpr uint32_t kLater = 0xAA2200;  // what it shows afterwards, unsaved

class SceneTest : public DrawTest {
 protected:
  void SetUp() override {
    DrawTest::SetUp();
    saved_mode_ = xf::render_mode_state();
    xf::retained_scene() = RetainedScene{};
    window_ = XCreateSimpleWindow(display_, NCXRootWindow(display_, 0), 20, 20, 760, 560, 0, 0, 0xFFFFFF);
    XMapWindow(display_, window_);
  }
  void TearDown() override {
    xf::render_mode_state() = saved_mode_;
    xf::retained_scene() = RetainedScene{};
    DrawTest::TearDown();
  }

  void paint(uint32_t pixel) {
    GC gc = NCXDefaultGC(display_, 0);
    XSetForeground(display_, gc, pixel);
    XFillRectangle(display_, window_, gc, 0, 0, 2000, 2000);
  }

  // The application's full redraw: draw everything, flush, capture.
  void redraw() {
    ++redraws_;
    paint(kSaved);
    XFlush(display_);
    xf::scene_capture(display_, window_);
  }

  void expose(int x, int y, int width, int height) {
    XExposeEvent e{};
    e.type = Expose;
    e.window = window_;
    e.x = x;
    e.y = y;
    e.width = width;
    e.height = height;
    xf::scene_restore(display_, window_, e, [this] { redraw(); });
  }

  // The first expose of the window's life: redraws and captures.
  void first_expose() {
    expose(0, 0, 760, 560);
    ASSERT_EQ(redraws_, 1);
    ASSERT_TRUE(xf::retained_scene().valid);
    paint(kLater);
  }

  Window window_ = 0;
  int redraws_ = 0;
  int32_t saved_mode_ = 0;
};

TEST_F(SceneTest, ImmediateModeNeverSavesAndAlwaysRedraws) {
  xf::render_mode_state() = kNcRenderImmediate;
  for (int i = 1; i <= 3; ++i) {
    expose(0, 0, 760, 560);
    EXPECT_EQ(redraws_, i);
  }
  EXPECT_EQ(xf::retained_scene().pixmap, 0u);
  EXPECT_FALSE(xf::retained_scene().valid);
}

TEST_F(SceneTest, NothingIsCapturedBeforeTheFirstExpose) {
  xf::render_mode_state() = kNcRenderRetained;
  redraw();
  EXPECT_EQ(xf::retained_scene().pixmap, 0u);
  EXPECT_FALSE(xf::retained_scene().exposed);

  expose(0, 0, 760, 560);  // no image yet: redraw, which now captures
  const RetainedScene& scene = xf::retained_scene();
  EXPECT_EQ(redraws_, 2);
  EXPECT_TRUE(scene.exposed);
  EXPECT_TRUE(scene.valid);
  EXPECT_NE(scene.pixmap, 0u);
  EXPECT_EQ(scene.window, window_);
  EXPECT_EQ(scene.width, 760);
  EXPECT_EQ(scene.height, 560);
  EXPECT_EQ(pixel_at(scene.pixmap, 759, 559), kSaved);
}

TEST_F(SceneTest, UnmappedWindowIsNotCaptured) {
  xf::render_mode_state() = kNcRenderRetained;
  xf::retained_scene().exposed = true;
  XUnmapWindow(display_, window_);
  xf::scene_capture(display_, window_);
  EXPECT_EQ(xf::retained_scene().pixmap, 0u);
}

TEST_F(SceneTest, RetainedModeRestoresTheWholeImage) {
  xf::render_mode_state() = kNcRenderRetained;
  first_expose();
  expose(10, 10, 5, 5);  // the rectangle does not matter here
  EXPECT_EQ(redraws_, 1);
  EXPECT_EQ(pixel_at(window_, 0, 0), kSaved);
  EXPECT_EQ(pixel_at(window_, 759, 559), kSaved);
}

TEST_F(SceneTest, DirtyModeCopiesTheExposedRectangleClippedToTheScene) {
  xf::render_mode_state() = kNcRenderDirty;
  first_expose();
  expose(700, 500, 100, 100);
  EXPECT_EQ(redraws_, 1);
  // Exactly (700, 500, 60, 60) came back.
  EXPECT_EQ(pixel_at(window_, 700, 500), kSaved);
  EXPECT_EQ(pixel_at(window_, 759, 559), kSaved);
  EXPECT_EQ(pixel_at(window_, 699, 559), kLater);
  EXPECT_EQ(pixel_at(window_, 759, 499), kLater);
  EXPECT_EQ(pixel_at(window_, 0, 0), kLater);
}

TEST_F(SceneTest, DirtyModeClipsNegativeOrigins) {
  xf::render_mode_state() = kNcRenderDirty;
  first_expose();
  expose(-5, -5, 10, 10);
  EXPECT_EQ(pixel_at(window_, 0, 0), kSaved);
  EXPECT_EQ(pixel_at(window_, 4, 4), kSaved);
  EXPECT_EQ(pixel_at(window_, 5, 5), kLater);
}

TEST_F(SceneTest, DirtyExposeOutsideCopiesNothingButFlushes) {
  xf::render_mode_state() = kNcRenderDirty;
  first_expose();
  int flushes = memplat_flush_count();
  expose(800, 600, 50, 50);
  EXPECT_EQ(redraws_, 1);
  EXPECT_GT(memplat_flush_count(), flushes);
  EXPECT_EQ(pixel_at(window_, 759, 559), kLater);
}

TEST_F(SceneTest, DirtyModeWithAnEmptyRectangleRestoresEverything) {
  xf::render_mode_state() = kNcRenderDirty;
  first_expose();
  expose(5, 5, 0, 10);
  EXPECT_EQ(redraws_, 1);
  EXPECT_EQ(pixel_at(window_, 0, 0), kSaved);
  EXPECT_EQ(pixel_at(window_, 759, 559), kSaved);
}

TEST_F(SceneTest, ResizeRedrawsAndReplacesThePixmap) {
  xf::render_mode_state() = kNcRenderRetained;
  first_expose();
  XResizeWindow(display_, window_, 800, 600);
  expose(0, 0, 800, 600);
  const RetainedScene& scene = xf::retained_scene();
  EXPECT_EQ(redraws_, 2);
  EXPECT_TRUE(scene.valid);
  EXPECT_EQ(scene.width, 800);
  EXPECT_EQ(scene.height, 600);
  EXPECT_EQ(pixel_at(scene.pixmap, 799, 599), kSaved);
  // The next expose restores again without a redraw.
  paint(kLater);
  expose(0, 0, 800, 600);
  EXPECT_EQ(redraws_, 2);
  EXPECT_EQ(pixel_at(window_, 799, 599), kSaved);
}

// However often a window of one size is redrawn, drawn on after the capture
// and exposed, no back buffer is made: the saved scene copies into the one it
// has. Memory churned through the allocator that way stays in the process.
// Only a new size makes buffers: the window's and the scene's.
TEST_F(SceneTest, RedrawsAtTheSameSizeMakeNoBuffer) {
  xf::render_mode_state() = kNcRenderRetained;
  first_expose();
  const raster::BufferCounts before = raster::buffer_counts();
  for (int round = 0; round < 4; ++round) {
    redraw();
    paint(kLater);
    expose(0, 0, 760, 560);
    ASSERT_EQ(pixel_at(window_, 380, 280), kSaved) << "round " << round;
  }
  EXPECT_EQ(redraws_, 5);
  EXPECT_EQ(raster::buffer_counts().allocated, before.allocated) << "buffers made by redraws at one size";

  XResizeWindow(display_, window_, 800, 600);
  expose(0, 0, 800, 600);
  EXPECT_EQ(redraws_, 6);
  EXPECT_EQ(raster::buffer_counts().mapped - before.mapped, 2u) << "the window's new buffer and the scene's";
}

TEST_F(SceneTest, ExposeOfAnotherWindowRedraws) {
  xf::render_mode_state() = kNcRenderRetained;
  first_expose();
  Window other = XCreateSimpleWindow(display_, NCXRootWindow(display_, 0), 0, 0, 760, 560, 0, 0, 0);
  XExposeEvent e{};
  e.window = other;
  int calls = 0;
  xf::scene_restore(display_, other, e, [&calls] { ++calls; });
  EXPECT_EQ(calls, 1);
}

TEST_F(SceneTest, CaptureOfAnotherWindowTakesItOver) {
  xf::render_mode_state() = kNcRenderRetained;
  first_expose();
  Window other = XCreateSimpleWindow(display_, NCXRootWindow(display_, 0), 0, 0, 760, 560, 0, 0, 0x123456);
  XMapWindow(display_, other);
  xf::scene_capture(display_, other);
  EXPECT_EQ(xf::retained_scene().window, other);
  EXPECT_TRUE(xf::retained_scene().valid);
  EXPECT_EQ(pixel_at(xf::retained_scene().pixmap, 5, 5), 0x123456u);
}

}  // namespace
