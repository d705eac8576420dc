/*
 * Lays out, paints and edits a multi-line text held as one byte string. build_lines() turns the
 * text into display rows, and drawing, clicking and scrolling each rebuild them, so no row list
 * can go stale after an edit. `cursor` is a byte offset into the text while `top_row` counts
 * display rows; ensure_cursor_visible() ties the two together after a cursor move or insertion.
 * Code that indexes by `cursor` calls clamp_cursor() first. RangeMeter keeps wrapping and click
 * placement from measuring each prefix afresh.
 */
#include "toolkit/widgets/text_view.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>

#include "toolkit/design.h"
#include "toolkit/draw/shapes.h"

namespace {

bool continuation_byte(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

// Widths of byte ranges of one paragraph, exactly as the width cache would
// give them for each range as a string of its own, at the cost of one pass
// over the paragraph instead of one measurement per range.
//
// A string's width is the sum of one advance per decoded character, so it
// splits into the widths of pieces cut where every decoding starts a
// character: before each byte that cannot continue a sequence (any byte but
// 0x80-0xBF), and at least four bytes after the last such byte (no sequence
// is longer, and the continuation bytes past it stand alone). Those cuts do
// not depend on where in the paragraph a range begins. A NUL ends the
// measured text, as it ends XTextWidth's. Without a font every byte is 8
// pixels, NUL included, as nc_widget_text_width counts them.
class RangeMeter {
 public:
  // -1 marks an ASCII byte not yet measured. The meter keeps a reference to the style, which must
  // outlive it.
  explicit RangeMeter(const SStyle& st) : st_(st) { ascii_.fill(-1); }

  // Prepares text[start, end) for width(); the text must outlive the use.
  void measure(const std::string& text, int32_t start, int32_t end) {
    text_ = &text;
    start_ = start;
    end_ = end;
    if (st_.font == nullptr) return;
    // One entry per boundary between bytes, `end` included, so a paragraph of 5 bytes needs 6.
    const size_t n = static_cast<size_t>(end - start) + 1;
    sum_.assign(n, 0);
    next_cut_.assign(n, end);
    last_cut_.assign(n, start);
    nuls_.clear();
    int64_t sum = 0;
    int32_t cut = start;
    int32_t last_lead = -1;
    for (int32_t j = start; j <= end; ++j) {
      // `last_lead` still describes the bytes before j here; it is updated at the bottom of the
      // loop. The end counts as a cut, which closes the last piece.
      if (j == end || is_cut(j, last_lead)) {
        if (j > cut) sum += piece(cut, j);
        // The range includes the previous cut, so that position now points to the cut after it.
        // width() starting there measures that first piece through piece() and takes the rest from
        // the sums.
        for (int32_t k = cut; k <= j; ++k) next_cut_[static_cast<size_t>(k - start)] = j;
        cut = j;
        sum_[static_cast<size_t>(j - start)] = sum;
      }
      last_cut_[static_cast<size_t>(j - start)] = cut;
      if (j < end) {
        const auto c = static_cast<unsigned char>(text[static_cast<size_t>(j)]);
        if (!continuation_byte(c)) last_lead = j;
        if (c == 0) nuls_.push_back(j);
      }
    }
  }

  // The width of text[a, b), start <= a <= b <= end.
  int64_t width(int32_t a, int32_t b) {
    if (st_.font == nullptr) return int64_t{b - a} * 8;
    // The first NUL at or after `a` shortens the range; if it is at `a` itself, the width is 0.
    auto nul = std::lower_bound(nuls_.begin(), nuls_.end(), a);
    if (nul != nuls_.end() && *nul < b) b = *nul;
    if (b <= a) return 0;
    const int32_t a_cut = next_cut_[static_cast<size_t>(a - start_)];
    const int32_t b_cut = last_cut_[static_cast<size_t>(b - start_)];
    // No whole piece lies between the two positions, so the sums can't help and the range is
    // measured directly.
    if (a_cut >= b_cut) return piece(a, b);
    // For "abcd" at 6 pixels a letter the sums are 0, 6, 12, 18, 24. width(1, 3) has cuts 2 and 3:
    // 6 for "b", 18 - 12 = 6 for "c" and 0 for the empty tail, 12 in all.
    int64_t w = piece(a, a_cut) + sum_[static_cast<size_t>(b_cut - start_)] -
                sum_[static_cast<size_t>(a_cut - start_)] + piece(b_cut, b);
    // The width of a string of its own is an int.
    return std::min<int64_t>(w, INT32_MAX);
  }

 private:
  bool is_cut(int32_t j, int32_t last_lead) const {
    if (j == start_) return true;
    const auto c = static_cast<unsigned char>((*text_)[static_cast<size_t>(j)]);
    // With a lead byte at 0, continuation bytes at 1 to 3 are no cuts but one at 4 is.
    // Continuation bytes before any lead byte are each a cut.
    return !continuation_byte(c) || last_lead < 0 || j - last_lead >= 4;
  }

  int64_t piece(int32_t a, int32_t b) {
    if (b <= a) return 0;
    const auto c = static_cast<unsigned char>((*text_)[static_cast<size_t>(a)]);
    if (b - a == 1 && c < 0x80) {
      // Each ASCII byte is measured once per meter, so plain text costs few calls to the width
      // cache.
      int32_t& known = ascii_[c];
      if (known < 0) known = nc_widget_text_width(st_, std::string(1, static_cast<char>(c)));
      return known;
    }
    return nc_widget_text_width(st_, text_->substr(static_cast<size_t>(a), static_cast<size_t>(b - a)));
  }

  const SStyle& st_;
  const std::string* text_ = nullptr;
  int32_t start_ = 0, end_ = 0;
  std::array<int32_t, 128> ascii_{};
  std::vector<int64_t> sum_;        // at each cut: the width of the pieces from the start to it
  std::vector<int32_t> next_cut_;   // the first cut at or after each position
  std::vector<int32_t> last_cut_;   // the last cut at or before each position
  std::vector<int32_t> nuls_;       // positions of NUL bytes, ascending
};

}  // namespace

GtkTextView::GtkTextView() {
  type_name = "GtkTextView";
  fill_rgb = nc_widget_theme_rgb(NcThemeColor::Surface, Srgb{255, 255, 255});
  disabled_fill_rgb = nc_widget_theme_rgb(NcThemeColor::Surface, Srgb{235, 235, 235});
  focus_rgb = nc_widget_theme_rgb(NcThemeColor::Accent, Srgb{60, 120, 200});
  disabled_rgb = nc_widget_theme_rgb(NcThemeColor::Muted, Srgb{140, 140, 140});
  caret_rgb = nc_widget_theme_rgb(NcThemeColor::Foreground, Srgb{20, 20, 20});
}

int32_t GtkTextView::pad_px() const {
  if (!rounded_design_active()) return pad;
  const auto& design = xf::design_ref();
  // The radius counts up to 40: a radius of 50 with a factor of 0.5 gives 20 pixels. `pad` remains
  // the lower bound.
  double r = std::clamp(static_cast<double>(design.radius), 0.0, 40.0);
  return std::max<int32_t>(pad, static_cast<int32_t>(std::lround(r * design.pad_factor)));
}

int32_t GtkTextView::row_height(const SStyle& st) const {
  return st.font != nullptr ? st.font->ascent + st.font->descent + 4 : 16;
}

int32_t GtkTextView::visible_rows() const {
  SStyle st = resolve_style();
  int32_t h = row_height(st);
  // A box 100 high with pad 6 and 17-pixel rows shows 88 / 17 = 5 rows. The lower bound of 1 keeps
  // scrolling and paging working in a box too small for a row.
  int64_t n = h > 0 ? (int64_t{y2} - y1 - 2 * int64_t{pad_px()}) / h : 1;
  return static_cast<int32_t>(std::clamp<int64_t>(n, 1, INT32_MAX));
}

// Yields at least one row, which cursor_row() and the click code depend on. "ab\ncd" gives (0, 2)
// and (3, 2); empty text gives (0, 0), and a newline at the end adds an empty last row where the
// cursor can stand.
void GtkTextView::build_lines(std::vector<NcRow>& rows) const {
  rows.clear();
  SStyle st = resolve_style();
  int64_t available = static_cast<int64_t>(x2) - x1 - 2 * pad_px() - 4;
  // With 10 pixels or less, wrapping would make a row of nearly every character, so paragraphs
  // stay whole.
  bool narrow = available <= 10;
  RangeMeter meter(st);
  const int32_t len = static_cast<int32_t>(text.size());
  int32_t start = 0;
  while (true) {
    size_t nl = text.find('\n', static_cast<size_t>(start));
    int32_t end = nl == std::string::npos ? len : static_cast<int32_t>(nl);
    if (!wrap || narrow) {
      rows.emplace_back(start, end - start);
    } else {
      // The rows take the widths that measuring each candidate row and each
      // of its prefixes as strings of their own would give, measured once.
      meter.measure(text, start, end);
      int32_t row_start = start;
      // The body runs once even for an empty paragraph, whose width 0 fits and gives it an empty
      // row.
      do {
        int32_t rest = end - row_start;
        if (meter.width(row_start, end) <= available) {
          rows.emplace_back(row_start, rest);
          break;
        }
        int32_t fits = 0, last_space_fit = 0;
        // Takes the longest prefix that fits, then backs up to just after its last space. "aaa
        // bbb" at 8 pixels a byte with 40 available fits 5 bytes, the last space being the 4th, so
        // the rows are (0, 4) and (4, 3).
        for (int32_t n = 1; n <= rest; ++n) {
          if (meter.width(row_start, row_start + n) > available) break;
          fits = n;
          if (text[static_cast<size_t>(row_start + n - 1)] == ' ') last_space_fit = n;
        }
        // Without a space the row is cut where the width ends. Taking at least one byte keeps the
        // loop moving when not even that fits.
        int32_t take = last_space_fit > 0 ? last_space_fit : std::max(fits, 1);
        rows.emplace_back(row_start, take);
        row_start += take;
      } while (row_start < end);
    }
    if (nl == std::string::npos) break;
    start = end + 1;
  }
}

// A cursor at a wrap point touches two rows and the upper one wins: with rows (0, 4) and (4, 3),
// cursor 4 is the end of row 0. `rows` must not be empty, or the fallback index would wrap around.
size_t GtkTextView::cursor_row(const std::vector<NcRow>& rows) const {
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i].first <= cursor && cursor <= rows[i].first + rows[i].second) return i;
  return rows.size() - 1;
}

void GtkTextView::ensure_cursor_visible() {
  std::vector<NcRow> rows;
  build_lines(rows);
  int32_t row = static_cast<int32_t>(cursor_row(rows));
  int32_t shown = visible_rows();
  // Scrolls no further than needed: with 5 rows shown from 0, a cursor in row 7 moves the top to 7
  // - 5 + 1 = 3.
  if (row < top_row) top_row = row;
  else if (row >= top_row + shown) top_row = row - shown + 1;
}

int64_t GtkTextView::row_x(const SStyle& st, const NcRow& row) const {
  const int64_t left = int64_t{x1} + pad_px();
  if (align == 0) return left;
  int64_t width = nc_widget_text_width(st, text.substr(static_cast<size_t>(row.first), static_cast<size_t>(row.second)));
  int64_t free = (int64_t{x2} - x1) - 2 * int64_t{pad_px()} - width;
  // A row wider than the box starts at the left pad whatever the alignment, so its beginning stays
  // in view.
  if (free <= 0) return left;
  return align == 1 ? left + free / 2 : left + free;
}

void GtkTextView::draw() {
  if (!visible) return;
  SStyle st = resolve_style();
  // The fill goes into a second copy, because `st` still supplies the border and text colours
  // below.
  SStyle box = st;
  const Srgb& fill = enabled ? fill_rgb : disabled_fill_rgb;
  box.bg = pixel_for(fill);
  box.bg_rgb = fill;
  box.has_rgb = true;
  xf::fill_rounded_rect(display, window, gc, box, x1, y1, x2, y2);
  if (focused) {
    SStyle ring = st;
    ring.border = pixel_for(focus_rgb);
    ring.border_rgb = focus_rgb;
    ring.has_rgb = true;
    ring.border_width = 2;
    xf::draw_rounded_outline(display, window, gc, ring, x1, y1, x2, y2);
  } else {
    xf::draw_rounded_outline(display, window, gc, st, x1, y1, x2, y2);
  }

  clamp_cursor();
  std::vector<NcRow> rows;
  build_lines(rows);
  unsigned long ink = enabled ? st.text : pixel_for(disabled_rgb);
  int32_t h = row_height(st);
  int32_t shown = visible_rows();
  const int64_t top = int64_t{y1} + pad_px();
  for (int32_t r = 0; r < shown; ++r) {
    int64_t index = static_cast<int64_t>(top_row) + r;
    // Rows before the document are skipped, not clamped, so a negative `top_row` leaves blank
    // space at the top.
    if (index < 0) continue;
    if (index >= static_cast<int64_t>(rows.size())) break;
    const NcRow& row = rows[static_cast<size_t>(index)];
    if (st.font == nullptr || row.second == 0) continue;
    XSetFont(display, gc, st.font->fid);
    XSetForeground(display, gc, ink);
    XDrawString(display, window, gc, xf::clamp_int(row_x(st, row)), xf::clamp_int(top + int64_t{r} * h + st.font->ascent),
                text.data() + row.first, row.second);
  }

  // A click or a key sets `caret_shown`, so the caret appears at the first draw after input.
  if (cursor_visible && focused && enabled && caret_shown) {
    size_t row_index = cursor_row(rows);
    int64_t rel = static_cast<int64_t>(row_index) - top_row;
    if (rel >= 0 && rel < shown) {
      const NcRow& row = rows[row_index];
      // Keeps the substring inside the row even when cursor_row() fell back to the last one.
      int32_t column = std::clamp(cursor - row.first, 0, row.second);
      const int x = xf::clamp_int(row_x(st, row) + nc_widget_text_width(st, text.substr(static_cast<size_t>(row.first),
                                                                                       static_cast<size_t>(column))));
      const int64_t row_top = top + rel * h;
      XSetForeground(display, gc, pixel_for(caret_rgb));
      XDrawLine(display, window, gc, x, xf::clamp_int(row_top + 1), x, xf::clamp_int(row_top + h - 3));
    }
  }
  nc_widget_flush(display);
}

bool GtkTextView::on_button_press(int32_t x, int32_t y, unsigned button) {
  if (!visible || !nc_widget_hit_shape(x1, y1, x2, y2, x, y)) return false;
  if (!enabled || button != 1) return false;
  focused = true;
  caret_shown = true;
  SStyle st = resolve_style();
  std::vector<NcRow> rows;
  build_lines(rows);
  int32_t h = row_height(st);
  // 45 pixels below y1 with pad 6 and 17-pixel rows is 39 / 17 = 2 rows below `top_row`. The clamp
  // sends clicks below the text to the last row.
  int64_t clicked = (static_cast<int64_t>(y) - y1 - pad_px()) / h + top_row;
  clicked = std::clamp<int64_t>(clicked, 0, static_cast<int64_t>(rows.size()) - 1);
  const NcRow& row = rows[static_cast<size_t>(clicked)];
  const int64_t left = row_x(st, row);
  RangeMeter meter(st);
  meter.measure(text, row.first, row.first + row.second);
  int32_t best = 0;
  int64_t best_distance = -1;
  for (int32_t i = 0; i <= row.second; ++i) {
    int64_t edge = left + meter.width(row.first, row.first + i);
    int64_t distance = std::llabs(edge - x);
    // The nearest edge wins, and the strict test gives a tie to the left one: with edges at 0, 8
    // and 16, a click at 12 picks the second.
    if (best_distance < 0 || distance < best_distance) {
      best_distance = distance;
      best = i;
    }
  }
  cursor = row.first + best;
  return true;
}

bool GtkTextView::limit_reached() const {
  return max_chars > 0 && static_cast<int64_t>(text.size()) >= max_chars;
}

// Needs `cursor` within the text; on_key() clamps it before any insertion. The row list and scroll
// position are left to the caller.
void GtkTextView::insert_byte(char c) {
  text.insert(text.begin() + cursor, c);
  ++cursor;
}

void GtkTextView::clamp_cursor() {
  // The owner may replace the text without moving the cursor; keep it inside.
  cursor = std::clamp<int32_t>(cursor, 0, static_cast<int32_t>(text.size()));
}

// Does not call on_change, which is kept for edits made by key.
void GtkTextView::set_text(const std::string& document) {
  text = document;
  if (max_chars > 0 && static_cast<int64_t>(text.size()) > max_chars) text.resize(static_cast<size_t>(max_chars));
  cursor = 0;
  top_row = 0;
}

bool GtkTextView::on_key(KeySym keysym, const char* key_text) {
  if (!focused || !enabled) return false;
  caret_shown = true;
  clamp_cursor();
  // Taken before any edit, so it and line_end() below hold only until the text changes.
  const int32_t len = static_cast<int32_t>(text.size());
  auto line_start = [&](int32_t at) {
    // Searching from the byte before `at` makes a cursor on a newline belong to the line that
    // newline ends. At 0 there is no such byte, hence the test.
    size_t nl = at > 0 ? text.rfind('\n', static_cast<size_t>(at - 1)) : std::string::npos;
    return nl == std::string::npos ? 0 : static_cast<int32_t>(nl) + 1;
  };
  auto line_end = [&](int32_t at) {
    size_t nl = text.find('\n', static_cast<size_t>(at));
    return nl == std::string::npos ? len : static_cast<int32_t>(nl);
  };

  switch (keysym) {
    case XK_Left:
      if (cursor > 0) --cursor;
      ensure_cursor_visible();
      return true;
    case XK_Right:
      if (cursor < len) ++cursor;
      ensure_cursor_visible();
      return true;
    case XK_Home:
      cursor = line_start(cursor);
      ensure_cursor_visible();
      return true;
    case XK_End:
      cursor = line_end(cursor);
      ensure_cursor_visible();
      return true;
    // Moves by newline-separated lines, not wrapped rows, and keeps the column in bytes. In
    // "hello\nhi\n", Down from 4 aims at 6 + 4 = 10 and stops at 8, the end of "hi".
    case XK_Up:
    case XK_Down: {
      int32_t start = line_start(cursor);
      int32_t column = cursor - start;
      int32_t target;
      if (keysym == XK_Up) {
        if (start == 0) return true;
        // `start - 1` is the newline that ends the line above, so its line start is that line's
        // first byte.
        target = line_start(start - 1);
      } else {
        int32_t end = line_end(cursor);
        if (end >= len) return true;
        target = end + 1;
      }
      cursor = std::min(target + column, line_end(target));
      ensure_cursor_visible();
      return true;
    }
    // Paging moves the view and leaves the cursor alone; ensure_cursor_visible() is not called, as
    // it would pull the view back.
    case XK_Prior:
      top_row = std::max(0, top_row - visible_rows());
      return true;
    case XK_Next: {
      std::vector<NcRow> rows;
      build_lines(rows);
      int32_t shown = visible_rows();
      // The last page stays full: 12 rows with 5 shown stop at top row 7.
      int32_t last_top = std::max(0, static_cast<int32_t>(rows.size()) - shown);
      top_row = std::min(top_row + shown, last_top);
      return true;
    }
    default:
      break;
  }

  // Navigation above also works in a read-only view; everything below changes the text.
  if (!editable) return false;
  switch (keysym) {
    case XK_Return:
    case XK_KP_Enter:
    case XK_Tab: {
      bool is_tab = keysym == XK_Tab;
      if (!(is_tab ? accepts_tab : accepts_return)) return false;
      // At the limit the key still counts as handled, but nothing changes and on_change is not
      // called.
      if (limit_reached()) return true;
      insert_byte(is_tab ? '\t' : '\n');
      ensure_cursor_visible();
      if (on_change) on_change();
      return true;
    }
    case XK_BackSpace:
      if (cursor == 0) return true;
      text.erase(static_cast<size_t>(cursor - 1), 1);
      --cursor;
      ensure_cursor_visible();
      if (on_change) on_change();
      return true;
    case XK_Delete:
      if (cursor >= len) return true;
      text.erase(static_cast<size_t>(cursor), 1);
      if (on_change) on_change();
      return true;
    default:
      break;
  }
  auto printable = [](unsigned char c) { return c >= 32 && c <= 126; };
  // The first byte decides whether the key is taken; later bytes outside 32 to 126 are merely
  // skipped.
  if (key_text == nullptr || !printable(static_cast<unsigned char>(key_text[0]))) return false;
  for (const char* p = key_text; *p != '\0'; ++p) {
    if (!printable(static_cast<unsigned char>(*p))) continue;
    if (limit_reached()) break;
    insert_byte(*p);
  }
  ensure_cursor_visible();
  if (on_change) on_change();
  return true;
}
