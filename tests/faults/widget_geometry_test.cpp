// Drawing helpers and widgets given rectangles at the limits of int: inverted,
// far off the window and spanning all of it. Drawing never fails, so what is
// checked is that it stays defined: the sanitizer build (AddressSanitizer and
// UndefinedBehaviorSanitizer, as CI runs it) stops on any overflow or stray
// write, and every pixel stays a 0x00RRGGBB value in any build.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>

#include "toolkit/draw/caches.h"
#include "toolkit/draw/shapes.h"
#include "toolkit/widgets/button.h"
#include "toolkit/widgets/label.h"
#include "toolkit/widgets/text_view.h"
#include "xwin32/layer.h"
#include "xwin32/memory/controls.h"

namespace {

struct Rect {
  int left, top, right, bottom;
};

const Rect kRects[] = {
    {INT_MIN, INT_MIN, INT_MAX, INT_MAX},  // all of it
    {INT_MAX, INT_MAX, INT_MIN, INT_MIN},  // inverted across everything
    {10, 10, INT_MIN, INT_MIN},            // inverted, ending far off
    {INT_MAX - 3, 5, INT_MAX, 20},         // at the right end of int
    {-40, -40, 5, 5},                      // partly off the window
};

class WidgetGeometryFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    XCloseDisplay(nullptr);
    memplat_reset();
    xf::font_cache().clear();
    display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    window = XCreateSimpleWindow(display, NCXRootWindow(display, 0), 0, 0, 60, 40, 1, 0, 0x808080);
    styles.display = display;
    styles.window = window;
    styles.gc = NCXDefaultGC(display, 0);
    styles.add_style_ex("round", Srgb{225, 225, 225}, Srgb{120, 120, 120}, Srgb{60, 60, 60}, Srgb{20, 20, 20}, 6, 2,
                        "-misc-fixed-medium-r-normal--13-*");
    styles.set_current("round");
  }
  void TearDown() override { XCloseDisplay(display); }

  void expect_valid_pixels() {
    const DrawableImpl* record = find_drawable(window);
    ASSERT_NE(record, nullptr);
    for (int i = 0; i < record->width * record->height; ++i) ASSERT_LE(record->bits[i], 0xFFFFFFu) << "pixel " << i;
  }

  template <class W>
  void place(W& w, const Rect& r) {
    w.display = display;
    w.window = window;
    w.gc = styles.gc;
    w.styles = &styles;
    w.x1 = r.left;
    w.y1 = r.top;
    w.x2 = r.right;
    w.y2 = r.bottom;
    w.text = "Read fans and more words";
  }

  Display* display = nullptr;
  Window window = 0;
  SStyle_Manager styles;
};

// Under the sanitizers this catches edge arithmetic done in int: right - radius,
// right - left and the like overflow for these rectangles.
TEST_F(WidgetGeometryFaults, ShapesAndWidgetsAtTheIntLimitsStayDefined) {
  const SStyle style = styles.resolve("round");
  for (const Rect& r : kRects) {
    SCOPED_TRACE(testing::Message() << r.left << "," << r.top << " - " << r.right << "," << r.bottom);
    xf::fill_rounded_rect(display, window, styles.gc, style, r.left, r.top, r.right, r.bottom);
    xf::draw_rounded_outline(display, window, styles.gc, style, r.left, r.top, r.right, r.bottom);
    xf::draw_polished_control(display, window, styles.gc, style, r.left, r.top, r.right, r.bottom);
    GtkLabel label;
    place(label, r);
    label.wrap = true;
    label.draw();
    GtkButton button;
    place(button, r);
    button.draw();
    GtkTextView view;
    place(view, r);
    view.draw();
    expect_valid_pixels();
  }
}

}  // namespace
