// Text view layout, navigation and editing. Without a style manager the view
// measures 8 pixels a byte and rows are 16 pixels high, so most expectations
// below are exact arithmetic rather than font metrics; the last cases check
// wrapping and clicks in real fonts against measuring every prefix.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "toolkit/draw/caches.h"
#include "toolkit/widgets/style.h"
#include "toolkit/widgets/text_view.h"
#include "xwin32/memory/controls.h"

namespace {

// A plain-design view whose text area is `chars` bytes wide: the available
// width is (x2 - x1) - 2 * pad - 4 with pad 6.
GtkTextView make_view(const std::string& text, int chars = 10, int rows = 4) {
  unsetenv("NACRE_ROUNDED");
  GtkTextView v;
  v.x1 = 0;
  v.y1 = 0;
  v.x2 = chars * 8 + 2 * 6 + 4;
  v.y2 = rows * 16 + 2 * 6;
  v.text = text;
  v.focused = true;
  return v;
}

std::vector<NcRow> rows_of(const GtkTextView& v) {
  std::vector<NcRow> rows{{99, 99}};  // build_lines must empty the array first
  v.build_lines(rows);
  return rows;
}

struct RowsCase {
  const char* name;
  std::string text;
  bool wrap;
  std::vector<NcRow> rows;
};

class BuildLines : public ::testing::TestWithParam<RowsCase> {};

TEST_P(BuildLines, GivesRows) {
  const RowsCase& c = GetParam();
  GtkTextView v = make_view(c.text);
  v.wrap = c.wrap;
  EXPECT_EQ(rows_of(v), c.rows);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BuildLines,
    ::testing::Values(
        RowsCase{"empty", "", true, {{0, 0}}},
        RowsCase{"final_newline", "ab\n", true, {{0, 2}, {3, 0}}},
        RowsCase{"fits_exactly", "0123456789", true, {{0, 10}}},
        // Break after the last space that fits; the space stays on the row.
        RowsCase{"break_after_space", "hello world again", true, {{0, 6}, {6, 6}, {12, 5}}},
        // A word longer than the width is cut at the last byte that fits.
        RowsCase{"long_word", "abcdefghijklmnopqrstuvwxy", true, {{0, 10}, {10, 10}, {20, 5}}},
        RowsCase{"no_wrap", "abcdefghijklmnopqrstuvwxy\nz", false, {{0, 25}, {26, 1}}},
        RowsCase{"blank_lines", "a\n\nb", true, {{0, 1}, {2, 0}, {3, 1}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TextView, NarrowBoxNeverWrapsAndRowsNeverEmpty) {
  GtkTextView v = make_view("abcdef");
  v.x2 = 2 * 6 + 4 + 10;  // available width 10: narrow
  EXPECT_EQ(rows_of(v), (std::vector<NcRow>{{0, 6}}));
  v.x2 = 2 * 6 + 4 + 11;  // 11 pixels: not narrow, but no byte fits; one byte a row
  EXPECT_EQ(rows_of(v).size(), 6u);
}

TEST(TextView, VisibleRowsAtLeastOne) {
  GtkTextView v = make_view("", 10, 4);
  EXPECT_EQ(v.visible_rows(), 4);
  v.y2 = v.y1 + 3;
  EXPECT_EQ(v.visible_rows(), 1);
}

struct KeyCase {
  const char* name;
  std::string text;
  int cursor;
  KeySym key;
  const char* key_text;
  bool taken;
  std::string text_after;
  int cursor_after;
};

class Keys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(Keys, Apply) {
  const KeyCase& c = GetParam();
  GtkTextView v = make_view(c.text, 40);
  v.cursor = c.cursor;
  EXPECT_EQ(v.on_key(c.key, c.key_text), c.taken);
  EXPECT_EQ(v.text, c.text_after);
  EXPECT_EQ(v.cursor, c.cursor_after);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Keys,
    ::testing::Values(
        KeyCase{"left_at_start", "ab", 0, XK_Left, nullptr, true, "ab", 0},
        KeyCase{"right_at_end", "ab", 2, XK_Right, nullptr, true, "ab", 2},
        KeyCase{"home", "ab\ncdef", 5, XK_Home, nullptr, true, "ab\ncdef", 3},
        KeyCase{"end_last_line_after_final_newline", "ab\n", 0, XK_End, nullptr, true, "ab\n", 2},
        KeyCase{"end_on_empty_last_line", "ab\n", 3, XK_End, nullptr, true, "ab\n", 3},
        KeyCase{"up_on_first_line", "abc\ndef", 2, XK_Up, nullptr, true, "abc\ndef", 2},
        KeyCase{"down_on_last_line", "abc\ndef", 5, XK_Down, nullptr, true, "abc\ndef", 5},
        // Column 7 onto a 3-byte line lands on that line's end.
        KeyCase{"down_to_shorter_line", "abcdefghij\nxyz\n", 7, XK_Down, nullptr, true, "abcdefghij\nxyz\n", 14},
        KeyCase{"up_keeps_column", "abcdef\nxyz", 9, XK_Up, nullptr, true, "abcdef\nxyz", 2},
        KeyCase{"return_inserts", "ab", 1, XK_Return, "\r", true, "a\nb", 2},
        KeyCase{"kp_enter_inserts", "ab", 2, XK_KP_Enter, "\r", true, "ab\n", 3},
        KeyCase{"tab_inserts", "ab", 0, XK_Tab, "\t", true, "\tab", 1},
        KeyCase{"backspace_at_start", "ab", 0, XK_BackSpace, nullptr, true, "ab", 0},
        KeyCase{"backspace", "ab", 2, XK_BackSpace, nullptr, true, "a", 1},
        KeyCase{"delete_at_end", "ab", 2, XK_Delete, nullptr, true, "ab", 2},
        KeyCase{"delete", "ab", 0, XK_Delete, nullptr, true, "b", 0},
        KeyCase{"printable", "ab", 1, 0x78, "x", true, "axb", 2},
        // Only the printable bytes of the key's text go in.
        KeyCase{"mixed_text", "", 0, 0x78, "x\x01y", true, "xy", 2},
        KeyCase{"non_printable_first", "ab", 1, 0xe9, "\xc3\xa9", false, "ab", 1},
        KeyCase{"null_text", "ab", 1, 0xffe1, nullptr, false, "ab", 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TextView, LimitStopsInsertionsNotDeletions) {
  GtkTextView v = make_view("abcde", 40);
  v.max_chars = 5;
  v.cursor = 5;
  for (KeySym k : {KeySym{0x78}, KeySym{XK_Return}, KeySym{XK_Tab}}) {
    EXPECT_TRUE(v.on_key(k, "x"));
    EXPECT_EQ(v.text, "abcde");
  }
  EXPECT_TRUE(v.on_key(XK_BackSpace, nullptr));
  EXPECT_EQ(v.text, "abcd");
  EXPECT_TRUE(v.on_key(0x78, "xyz"));  // one byte fits, then the limit
  EXPECT_EQ(v.text, "abcdx");
}

TEST(TextView, NotEditableRefusesEditingKeysButNavigates) {
  GtkTextView v = make_view("ab\ncd", 40);
  v.editable = false;
  v.cursor = 1;
  for (KeySym k : {KeySym{0x78}, KeySym{XK_Return}, KeySym{XK_Tab}, KeySym{XK_BackSpace}, KeySym{XK_Delete}})
    EXPECT_FALSE(v.on_key(k, "x")) << k;
  EXPECT_EQ(v.text, "ab\ncd");
  EXPECT_TRUE(v.on_key(XK_Down, nullptr));
  EXPECT_EQ(v.cursor, 4);
}

TEST(TextView, RefusedReturnAndTabAndUnfocused) {
  GtkTextView v = make_view("ab", 40);
  v.accepts_return = false;
  v.accepts_tab = false;
  EXPECT_FALSE(v.on_key(XK_Return, nullptr));
  EXPECT_FALSE(v.on_key(XK_Tab, nullptr));
  EXPECT_TRUE(v.caret_shown);  // a refused key still counts as one the focused view saw

  GtkTextView unfocused = make_view("ab", 40);
  unfocused.focused = false;
  EXPECT_FALSE(unfocused.on_key(XK_Left, nullptr));
  EXPECT_FALSE(unfocused.caret_shown);
}

TEST(TextView, OnChangeRunsAfterEditsOnly) {
  GtkTextView v = make_view("ab", 40);
  int changes = 0;
  v.on_change = [&] { ++changes; };
  v.on_key(XK_Left, nullptr);
  EXPECT_EQ(changes, 0);
  v.on_key(0x78, "x");
  v.on_key(XK_BackSpace, nullptr);
  EXPECT_EQ(changes, 2);
}

TEST(TextView, PagingScrollsWithoutMovingTheCursor) {
  std::string doc;
  for (int i = 0; i < 10; ++i) doc += "line\n";  // 11 rows
  GtkTextView v = make_view(doc, 40, 4);
  v.cursor = 2;
  EXPECT_TRUE(v.on_key(XK_Next, nullptr));
  EXPECT_EQ(v.top_row, 4);
  EXPECT_TRUE(v.on_key(XK_Next, nullptr));
  EXPECT_EQ(v.top_row, 7);  // 11 rows - 4 shown
  EXPECT_TRUE(v.on_key(XK_Prior, nullptr));
  EXPECT_EQ(v.top_row, 3);
  EXPECT_EQ(v.cursor, 2);

  GtkTextView short_doc = make_view("one\ntwo", 40, 4);
  EXPECT_TRUE(short_doc.on_key(XK_Next, nullptr));
  EXPECT_EQ(short_doc.top_row, 0);
}

TEST(TextView, CursorMovesKeepItInSight) {
  std::string doc;
  for (int i = 0; i < 10; ++i) doc += "l\n";
  GtkTextView v = make_view(doc, 40, 4);
  for (int i = 0; i < 5; ++i) v.on_key(XK_Down, nullptr);
  EXPECT_EQ(v.cursor, 10);
  EXPECT_EQ(v.top_row, 2);  // row 5 is the last of rows 2..5
  for (int i = 0; i < 5; ++i) v.on_key(XK_Up, nullptr);
  EXPECT_EQ(v.top_row, 0);
}

TEST(TextView, ClicksPickTheNearestByte) {
  GtkTextView v = make_view("abcd\nxy", 40, 4);
  v.focused = false;
  const int left = 6;  // x1 + pad_px()
  struct Click {
    int x, y;
    int cursor;
  } clicks[] = {
      {left - 30, 6 + 1, 0},       // left of the first row: its start
      {left + 8 * 2 + 3, 6 + 1, 2},  // 3 px right of the edge after "ab"
      {left + 8 * 2 + 4, 6 + 1, 2},  // exactly between edges 2 and 3: the smaller wins
      {left + 8 * 2 + 5, 6 + 1, 3},
      {left + 300, 6 + 1, 4},      // right of the row's end: its end
      {left + 8, 6 + 16 + 1, 6},   // second row
      {left + 8, 6 + 16 * 3, 6},   // below the last row: the last row
  };
  for (const auto& c : clicks) {
    v.cursor = -5;
    EXPECT_TRUE(v.on_button_press(c.x < 0 ? 0 : c.x, c.y, 1)) << c.x << "," << c.y;
    EXPECT_EQ(v.cursor, c.cursor) << c.x << "," << c.y;
  }
  EXPECT_TRUE(v.focused);
  EXPECT_TRUE(v.caret_shown);
}

TEST(TextView, RefusedClicks) {
  GtkTextView v = make_view("abcd", 40, 4);
  v.focused = false;
  EXPECT_FALSE(v.on_button_press(10, 10, 3));  // right click
  EXPECT_FALSE(v.on_button_press(10, 10, 4));  // wheel
  EXPECT_FALSE(v.on_button_press(v.x2 + 1, 10, 1));
  v.enabled = false;
  EXPECT_FALSE(v.on_button_press(10, 10, 1));
  EXPECT_FALSE(v.focused);
}

TEST(TextView, CursorBeyondReplacedTextIsHeldInside) {
  GtkTextView v = make_view("a long document", 40, 4);
  v.cursor = 15;
  v.text = "ab";  // replaced without resetting the cursor
  EXPECT_TRUE(v.on_key(XK_Left, nullptr));
  EXPECT_EQ(v.cursor, 1);
  v.max_chars = 3;
  v.set_text("abcdef");
  EXPECT_EQ(v.text, "abc");
  EXPECT_EQ(v.cursor, 0);
}

// ---- Wrapping and clicks in real fonts ---------------------------------------

// The rows as measuring every candidate row and every prefix as a string of its
// own gives them: the plain reading of the wrapping rule, against which the
// view's one pass over each paragraph is checked.
std::vector<NcRow> rows_by_prefixes(const GtkTextView& v, const SStyle& st) {
  std::vector<NcRow> rows;
  const std::string& text = v.text;
  const int64_t available = int64_t{v.x2} - v.x1 - 2 * v.pad_px() - 4;
  auto width = [&](int32_t from, int32_t n) {
    return nc_widget_text_width(st, text.substr(static_cast<size_t>(from), static_cast<size_t>(n)));
  };
  const auto len = static_cast<int32_t>(text.size());
  for (int32_t start = 0;;) {
    const size_t nl = text.find('\n', static_cast<size_t>(start));
    const int32_t end = nl == std::string::npos ? len : static_cast<int32_t>(nl);
    int32_t row_start = start;
    do {
      const int32_t rest = end - row_start;
      if (width(row_start, rest) <= available) {
        rows.emplace_back(row_start, rest);
        break;
      }
      int32_t fits = 0, last_space_fit = 0;
      for (int32_t n = 1; n <= rest && width(row_start, n) <= available; ++n) {
        fits = n;
        if (text[static_cast<size_t>(row_start + n - 1)] == ' ') last_space_fit = n;
      }
      const int32_t take = last_space_fit > 0 ? last_space_fit : std::max(fits, 1);
      rows.emplace_back(row_start, take);
      row_start += take;
    } while (row_start < end);
    if (nl == std::string::npos) return rows;
    start = end + 1;
  }
}

// Valid characters of one to four bytes, sequences cut short or malformed in
// every way the decoder knows, runs of stray continuation bytes, NULs, spaces
// and newlines: the places where a string's width stops being the sum of its
// bytes' widths.
const std::vector<std::string> kPieces = {
    "a", "W", "i", "m", " ", "  ", "\n", "fan1_input", "1450 RPM",
    "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xE2\x82", "\xF0\x9F", "\x80", "\xBF\xBF\xBF\xBF\xBF\xBF",
    "\xFF", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE0\x80\x80", std::string("\0", 1), "\t"};

class RealFontView : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    setenv("NACRE_ROUNDED", "0", 1);  // a plain rectangle: every click inside the box hits it
    XCloseDisplay(nullptr);
    memplat_reset();
    xf::font_cache().clear();  // fonts die with the display they were loaded on
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
    styles_.display = display_;
    styles_.add_style_ex("default", Srgb{225, 225, 225}, Srgb{120, 120, 120}, Srgb{60, 60, 60}, Srgb{20, 20, 20},
                         6, 1, GetParam());
    styles_.set_current("default");
    ASSERT_NE(styles_.resolve("").font, nullptr) << GetParam();
  }
  void TearDown() override {
    unsetenv("NACRE_ROUNDED");
    XCloseDisplay(display_);
  }

  Display* display_ = nullptr;
  SStyle_Manager styles_;
};

TEST_P(RealFontView, RowsAndClicksMatchMeasuringEveryPrefix) {
  const SStyle st = styles_.resolve("");
  const int row_h = st.font->ascent + st.font->descent + 4;
  std::mt19937 random(18);
  for (int round = 0; round < 400; ++round) {
    std::string text;
    const int pieces = static_cast<int>(random() % 80);
    for (int i = 0; i < pieces; ++i) text += kPieces[random() % kPieces.size()];
    GtkTextView v;
    v.styles = &styles_;
    v.x1 = 10;
    v.x2 = v.x1 + 2 * v.pad_px() + 4 + 11 + static_cast<int>(random() % 300);
    v.y1 = 0;
    v.y2 = 100000;
    v.text = text;
    const std::vector<NcRow> expected = rows_by_prefixes(v, st);
    ASSERT_EQ(rows_of(v), expected) << "round " << round << ", width " << v.x2 - v.x1;

    // A click picks the byte whose left edge lies nearest, by the same widths.
    const size_t r = random() % expected.size();
    const int x = v.x1 + static_cast<int>(random() % static_cast<unsigned>(v.x2 - v.x1 + 1));
    ASSERT_TRUE(v.on_button_press(x, v.y1 + v.pad_px() + static_cast<int>(r) * row_h + 1, 1));
    const NcRow& row = expected[r];
    int32_t best = 0;
    int64_t best_distance = -1;
    for (int32_t i = 0; i <= row.second; ++i) {
      const int64_t edge = v.x1 + v.pad_px() +
                           nc_widget_text_width(st, text.substr(static_cast<size_t>(row.first), static_cast<size_t>(i)));
      if (best_distance < 0 || std::llabs(edge - x) < best_distance) {
        best_distance = std::llabs(edge - x);
        best = i;
      }
    }
    ASSERT_EQ(v.cursor, row.first + best) << "round " << round << ", click at x " << x << " on row " << r;
  }
}

// A proportional face, whose replacement glyph is wider than most letters,
// and the fixed face of the application's styles.
INSTANTIATE_TEST_SUITE_P(Fonts, RealFontView,
                         ::testing::Values("helvetica", "-misc-fixed-medium-r-normal--13-*"),
                         [](const auto& info) { return std::string(info.index == 0 ? "proportional" : "fixed"); });

}  // namespace
