#include "toolkit/widgets/text_view.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "toolkit/design.h"
#include "toolkit/draw/shapes.h"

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
  double r = std::clamp(static_cast<double>(design.radius), 0.0, 40.0);
  return std::max<int32_t>(pad, static_cast<int32_t>(std::lround(r * design.pad_factor)));
}

int32_t GtkTextView::row_height(const SStyle& st) const {
  return st.font != nullptr ? st.font->ascent + st.font->descent + 4 : 16;
}

int32_t GtkTextView::visible_rows() const {
  SStyle st = resolve_style();
  int32_t h = row_height(st);
  int64_t n = h > 0 ? (int64_t{y2} - y1 - 2 * int64_t{pad_px()}) / h : 1;
  return static_cast<int32_t>(std::clamp<int64_t>(n, 1, INT32_MAX));
}

void GtkTextView::build_lines(std::vector<NcRow>& rows) const {
  rows.clear();
  SStyle st = resolve_style();
  int64_t available = static_cast<int64_t>(x2) - x1 - 2 * pad_px() - 4;
  bool narrow = available <= 10;
  const int32_t len = static_cast<int32_t>(text.size());
  int32_t start = 0;
  while (true) {
    size_t nl = text.find('\n', static_cast<size_t>(start));
    int32_t end = nl == std::string::npos ? len : static_cast<int32_t>(nl);
    if (!wrap || narrow) {
      rows.emplace_back(start, end - start);
    } else {
      int32_t row_start = start;
      do {
        int32_t rest = end - row_start;
        if (nc_widget_text_width(st, text.substr(static_cast<size_t>(row_start), static_cast<size_t>(rest))) <=
            available) {
          rows.emplace_back(row_start, rest);
          break;
        }
        int32_t fits = 0, last_space_fit = 0;
        for (int32_t n = 1; n <= rest; ++n) {
          if (nc_widget_text_width(st, text.substr(static_cast<size_t>(row_start), static_cast<size_t>(n))) >
              available)
            break;
          fits = n;
          if (text[static_cast<size_t>(row_start + n - 1)] == ' ') last_space_fit = n;
        }
        int32_t take = last_space_fit > 0 ? last_space_fit : std::max(fits, 1);
        rows.emplace_back(row_start, take);
        row_start += take;
      } while (row_start < end);
    }
    if (nl == std::string::npos) break;
    start = end + 1;
  }
}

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
  if (row < top_row) top_row = row;
  else if (row >= top_row + shown) top_row = row - shown + 1;
}

int64_t GtkTextView::row_x(const SStyle& st, const NcRow& row) const {
  const int64_t left = int64_t{x1} + pad_px();
  if (align == 0) return left;
  int64_t width = nc_widget_text_width(st, text.substr(static_cast<size_t>(row.first), static_cast<size_t>(row.second)));
  int64_t free = (int64_t{x2} - x1) - 2 * int64_t{pad_px()} - width;
  if (free <= 0) return left;
  return align == 1 ? left + free / 2 : left + free;
}

void GtkTextView::draw() {
  if (!visible) return;
  SStyle st = resolve_style();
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
    if (index < 0) continue;
    if (index >= static_cast<int64_t>(rows.size())) break;
    const NcRow& row = rows[static_cast<size_t>(index)];
    if (st.font == nullptr || row.second == 0) continue;
    XSetFont(display, gc, st.font->fid);
    XSetForeground(display, gc, ink);
    XDrawString(display, window, gc, xf::clamp_int(row_x(st, row)), xf::clamp_int(top + int64_t{r} * h + st.font->ascent),
                text.data() + row.first, row.second);
  }

  if (cursor_visible && focused && enabled && caret_shown) {
    size_t row_index = cursor_row(rows);
    int64_t rel = static_cast<int64_t>(row_index) - top_row;
    if (rel >= 0 && rel < shown) {
      const NcRow& row = rows[row_index];
      int32_t column = std::clamp(cursor - row.first, 0, row.second);
      const int x = xf::clamp_int(row_x(st, row) + nc_widget_text_width(st, text.substr(static_cast<size_t>(row.first),
                                                                                       static_cast<size_t>(column))));
      const int64_t row_top = top + rel * h;
      XSetForeground(display, gc, pixel_for(caret_rgb));
      XDrawLine(display, window, gc, x, xf::clamp_int(row_top + 1), x, xf::clamp_int(row_top + h - 3));
    }
  }
  XFlush(display);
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
  int64_t clicked = (static_cast<int64_t>(y) - y1 - pad_px()) / h + top_row;
  clicked = std::clamp<int64_t>(clicked, 0, static_cast<int64_t>(rows.size()) - 1);
  const NcRow& row = rows[static_cast<size_t>(clicked)];
  const int64_t left = row_x(st, row);
  int32_t best = 0;
  int64_t best_distance = -1;
  for (int32_t i = 0; i <= row.second; ++i) {
    int64_t edge = left + nc_widget_text_width(st, text.substr(static_cast<size_t>(row.first), static_cast<size_t>(i)));
    int64_t distance = std::llabs(edge - x);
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

void GtkTextView::insert_byte(char c) {
  text.insert(text.begin() + cursor, c);
  ++cursor;
}

void GtkTextView::clamp_cursor() {
  // The owner may replace the text without moving the cursor; keep it inside.
  cursor = std::clamp<int32_t>(cursor, 0, static_cast<int32_t>(text.size()));
}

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
  const int32_t len = static_cast<int32_t>(text.size());
  auto line_start = [&](int32_t at) {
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
    case XK_Up:
    case XK_Down: {
      int32_t start = line_start(cursor);
      int32_t column = cursor - start;
      int32_t target;
      if (keysym == XK_Up) {
        if (start == 0) return true;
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
    case XK_Prior:
      top_row = std::max(0, top_row - visible_rows());
      return true;
    case XK_Next: {
      std::vector<NcRow> rows;
      build_lines(rows);
      int32_t shown = visible_rows();
      int32_t last_top = std::max(0, static_cast<int32_t>(rows.size()) - shown);
      top_row = std::min(top_row + shown, last_top);
      return true;
    }
    default:
      break;
  }

  if (!editable) return false;
  switch (keysym) {
    case XK_Return:
    case XK_KP_Enter:
    case XK_Tab: {
      bool is_tab = keysym == XK_Tab;
      if (!(is_tab ? accepts_tab : accepts_return)) return false;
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
