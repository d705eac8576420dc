// What the widgets put on the screen, on the memory back end with real fonts.
// Expected positions come from XTextWidth and the font's metrics, never from
// hard-coded glyph widths, so another FreeType or face version still passes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "support/test_support.h"
#include "toolkit/design.h"
#include "toolkit/draw/caches.h"
#include "toolkit/widgets/button.h"
#include "toolkit/widgets/label.h"
#include "toolkit/widgets/text_view.h"
#include "xwin32/memory/controls.h"

namespace {

constexpr uint32_t kBackdrop = 0x808080;
constexpr const char* kFont = "-misc-fixed-medium-r-normal--13-*";

uint32_t rgb(int r, int g, int b) { return static_cast<uint32_t>(r << 16 | g << 8 | b); }
int luminance(uint32_t p) { return static_cast<int>((p >> 16 & 255) + (p >> 8 & 255) + (p & 255)); }

// A box of pixels, right and bottom exclusive.
struct Box {
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
  bool empty() const { return x1 < x0; }
};

class WidgetDraw : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("NACRE_ROUNDED");
    XCloseDisplay(nullptr);
    memplat_reset();
    saved_design_ = xf::design_ref();
    // Fonts die with the display they were loaded on, and a new display may get
    // the old one's address: start every test with an empty font cache.
    xf::font_cache().clear();
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
    window_ = XCreateSimpleWindow(display_, NCXRootWindow(display_, 0), 0, 0, 400, 200, 1, 0, kBackdrop);
    gc_ = NCXDefaultGC(display_, 0);
    styles_.display = display_;
    styles_.window = window_;
    styles_.gc = gc_;
    styles_.add_style_ex("default", Srgb{225, 225, 225}, Srgb{120, 120, 120}, Srgb{60, 60, 60}, Srgb{20, 20, 20}, 6, 1,
                         kFont);
    styles_.set_current("default");
    font_ = styles_.resolve("").font;
    ASSERT_NE(font_, nullptr);
  }
  void TearDown() override {
    xf::design_ref() = saved_design_;
    unsetenv("NACRE_ROUNDED");
    XCloseDisplay(display_);
  }

  template <class W>
  void attach(W& w, int x1, int y1, int x2, int y2) {
    w.display = display_;
    w.window = window_;
    w.gc = gc_;
    w.styles = &styles_;
    w.x1 = x1;
    w.y1 = y1;
    w.x2 = x2;
    w.y2 = y2;
  }

  uint32_t at(int x, int y) {
    XImage* img = XGetImage(display_, window_, x, y, 1, 1, AllPlanes, ZPixmap);
    uint32_t p = static_cast<uint32_t>(XGetPixel(img, 0, 0));
    XDestroyImage(img);
    return p;
  }

  // Bounding box of the pixels inside `area` darker than `threshold` (sum of channels).
  Box ink(int x0, int y0, int x1, int y1, int threshold) {
    Box b;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x)
        if (luminance(at(x, y)) < threshold) {
          b.x0 = std::min(b.x0, x);
          b.y0 = std::min(b.y0, y);
          b.x1 = std::max(b.x1, x + 1);
          b.y1 = std::max(b.y1, y + 1);
        }
    return b;
  }

  int darkest(int x0, int y0, int x1, int y1) {
    int d = 1 << 30;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) d = std::min(d, luminance(at(x, y)));
    return d;
  }

  Display* display_ = nullptr;
  Window window_ = 0;
  GC gc_ = nullptr;
  SStyle_Manager styles_;
  XFontStruct* font_ = nullptr;
  Design saved_design_;
};

TEST_F(WidgetDraw, ButtonCaptionIsCentredInsideTheBody) {
  GtkButton b;
  attach(b, 20, 52, 160, 86);
  b.text = "Read fans";
  b.draw();
  EXPECT_EQ(at(25, 55), rgb(225, 225, 225));  // body fill
  // Inside the outline and its rounded corners (radius 6).
  Box caption = ink(b.x1 + 7, b.y1 + 2, b.x2 - 7, b.y2 - 2, 3 * 120);
  ASSERT_FALSE(caption.empty());
  int tw = XTextWidth(font_, "Read fans", 9);
  int left = b.x1 + (140 - tw) / 2;
  // Ink lies within the advance box of the caption, and its vertical middle sits on the button's.
  EXPECT_GE(caption.x0, left);
  EXPECT_LE(caption.x1, left + tw + 1);
  int baseline = b.y1 + (34 + font_->ascent - font_->descent) / 2;
  EXPECT_GE(caption.y0, baseline - font_->ascent);
  EXPECT_LE(caption.y1, baseline + font_->descent);
  EXPECT_LE(darkest(caption.x0, caption.y0, caption.x1, caption.y1), 3 * 60);  // near (20, 20, 20)
}

TEST_F(WidgetDraw, FocusRingAndDisabledCaption) {
  GtkButton b;
  attach(b, 20, 52, 160, 86);
  b.text = "Run selftest";
  b.draw();
  EXPECT_EQ(at(23, 70), rgb(225, 225, 225));
  b.focused = true;
  b.draw();
  EXPECT_EQ(at(23, 70), rgb(60, 60, 60));   // left side of the ring
  EXPECT_EQ(at(90, 55), rgb(60, 60, 60));   // top side
  EXPECT_EQ(at(22, 70), rgb(225, 225, 225));  // just outside it

  b.focused = false;
  b.enabled = false;
  b.draw();
  // Fully covered glyph pixels take the disabled colour; nothing is darker.
  int d = darkest(b.x1 + 7, b.y1 + 2, b.x2 - 7, b.y2 - 2);
  EXPECT_GE(d, 3 * 140 - 6);
  EXPECT_LE(d, 3 * 140 + 60);
}

TEST_F(WidgetDraw, TinyFocusedButtonDrawsNoRing) {
  GtkButton b;
  attach(b, 10, 10, 16, 40);  // 6 pixels wide
  b.text = "";
  b.focused = true;
  b.draw();  // must not draw a ring of negative size across the window
  EXPECT_EQ(at(100, 20), kBackdrop);
}

TEST_F(WidgetDraw, TextViewCaretAndFocusOutline) {
  GtkTextView v;
  attach(v, 20, 20, 380, 180);
  v.text = "abcd\nxy";
  v.editable = false;
  ASSERT_TRUE(v.on_button_press(30, 30, 1));  // focuses and shows the caret
  v.cursor = 2;
  v.draw();
  int row_h = font_->ascent + font_->descent + 4;
  int caret_x = v.x1 + v.pad_px() + XTextWidth(font_, "ab", 2);
  int row_top = v.y1 + v.pad_px();
  EXPECT_EQ(at(caret_x, row_top + 1), rgb(20, 20, 20));
  EXPECT_EQ(at(caret_x, row_top + row_h - 3), rgb(20, 20, 20));
  EXPECT_NE(at(caret_x, row_top + row_h + 2), rgb(20, 20, 20));  // not on the next row
  EXPECT_EQ(at(v.x1, 100), rgb(60, 120, 200));  // focus outline on the left edge
  EXPECT_EQ(at(200, 170), rgb(255, 255, 255));  // box fill below the text

  v.focused = false;
  v.draw();
  EXPECT_EQ(at(v.x1, 100), rgb(60, 60, 60));  // plain outline in the style's border
  EXPECT_NE(at(caret_x, row_top + 1), rgb(20, 20, 20));
}

TEST_F(WidgetDraw, EmptyDocumentCaretSitsAtTheInset) {
  GtkTextView v;
  attach(v, 20, 20, 380, 180);
  v.text = "";
  v.focused = true;
  v.caret_shown = true;
  v.draw();
  EXPECT_EQ(at(v.x1 + v.pad_px(), v.y1 + v.pad_px() + 2), rgb(20, 20, 20));
}

TEST_F(WidgetDraw, LabelDrawsOnlyLinesThatFit) {
  GtkLabel label;
  int line_h = font_->ascent + font_->descent + 2;
  attach(label, 20, 20, 20 + XTextWidth(font_, "word", 4) + 4, 20 + 2 * line_h + line_h / 2);
  label.wrap = true;
  label.yalign = 0.0;
  label.text = "word word word";
  ASSERT_EQ(label.wrap_lines(styles_.resolve("")).size(), 3u);
  label.draw();
  EXPECT_FALSE(ink(label.x1, label.y1, label.x2 + 4, label.y1 + line_h, 3 * 128).empty());
  EXPECT_FALSE(ink(label.x1, label.y1 + line_h, label.x2 + 4, label.y1 + 2 * line_h, 3 * 128).empty());
  EXPECT_TRUE(ink(label.x1, label.y1 + 2 * line_h, label.x2 + 4, label.y1 + 4 * line_h, 3 * 128).empty());
}

TEST_F(WidgetDraw, DisabledLabelUsesItsDisabledColour) {
  GtkLabel label;
  attach(label, 20, 20, 380, 42);
  label.text = "Fan speeds";
  label.enabled = false;
  // A label never fills its background; its owner clears the area first.
  XSetForeground(display_, gc_, 0xFFFFFF);
  XFillRectangle(display_, window_, gc_, 20, 20, 360, 22);
  label.draw();
  int d = darkest(20, 20, 380, 42);
  EXPECT_GE(d, 3 * 140 - 6);
  EXPECT_LE(d, 3 * 140 + 60);
}

TEST_F(WidgetDraw, RoundedCornerMissesUnlessTheDesignIsOff) {
  nc_apply_design(nc_theme_find("nord"));  // a theme switches the rounded design on
  ASSERT_TRUE(rounded_design_active());
  GtkButton b;
  attach(b, 20, 52, 160, 86);
  EXPECT_FALSE(b.hit(20, 52));
  EXPECT_TRUE(b.hit(90, 52));
  EXPECT_TRUE(b.hit(28, 60));
  vt_test::ScopedEnv off("NACRE_ROUNDED", "0");
  EXPECT_TRUE(b.hit(20, 52));
}

}  // namespace
