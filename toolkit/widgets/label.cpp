/*
 * Lays out and paints static text. draw() resolves the style, has wrap_lines() strip the markers
 * and split the text, then places the block by `yalign` and each line by `xalign`. The same style
 * copy serves measuring and drawing, so line breaks agree with the font on screen.
 */
#include "toolkit/widgets/label.h"

#include <algorithm>

#include "toolkit/draw/shapes.h"

GtkLabel::GtkLabel() {
  type_name = "GtkLabel";
  text = "Label";
  // The theme is read once, here: a label built before a theme is active keeps these fallback
  // colours.
  disabled_rgb = nc_widget_theme_rgb(NcThemeColor::Muted, Srgb{140, 140, 140});
  highlight_rgb = nc_widget_theme_rgb(NcThemeColor::Surface, Srgb{160, 190, 230});
}

// "&File" gives "File", "a&&b" gives "a&b", and a lone '&' at the end is dropped.
std::string nc_strip_mnemonics(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out.push_back(text[i]);
    } else if (i + 1 < text.size()) {
      // "&&" keeps one '&'; "&x" keeps x. Either way the next byte is taken as is.
      out.push_back(text[++i]);
    }
  }
  return out;
}

std::vector<std::string> GtkLabel::wrap_lines(const SStyle& style) const {
  std::string prepared = use_underline ? nc_strip_mnemonics(text) : text;
  if (!wrap) return {prepared};
  int32_t margin = 2 * nc_widget_text_pad(style);
  int64_t available = static_cast<int64_t>(x2) - x1 - margin;
  std::vector<std::string> lines;
  std::string current;
  size_t start = 0;
  while (true) {
    size_t space = prepared.find(' ', start);
    std::string word = prepared.substr(start, space == std::string::npos ? std::string::npos : space - start);
    // Width is tested only when joining a word to a line, so a word wider than the label gets a
    // line of its own, uncut. Spaces at the start of a line vanish here, because an empty
    // `current` is replaced instead of extended.
    if (current.empty()) {
      current = word;
    } else {
      std::string candidate = current + " " + word;
      if (nc_widget_text_width(style, candidate) > available) {
        lines.push_back(current);
        current = word;
      } else {
        current = std::move(candidate);
      }
    }
    if (space == std::string::npos) break;
    start = space + 1;
  }
  // Runs for empty text too, so the result has at least one line.
  lines.push_back(current);
  return lines;
}

void GtkLabel::draw() {
  if (!visible) return;
  SStyle st = resolve_text_style(disabled_rgb);
  std::vector<std::string> lines = wrap_lines(st);
  int32_t line_h = st.font != nullptr ? st.font->ascent + st.font->descent + 2 : 14;
  int32_t pad = nc_widget_text_pad(st);
  int32_t margin = 2 * pad;
  int64_t block_h = static_cast<int64_t>(line_h) * static_cast<int64_t>(lines.size());
  int64_t first_top =
      y1 + static_cast<int64_t>((static_cast<double>(int64_t{y2} - y1) - static_cast<double>(block_h)) * yalign);
  bool one_line = lines.size() == 1;
  for (size_t i = 0; i < lines.size(); ++i) {
    int64_t top = first_top + static_cast<int64_t>(i) * line_h;
    // Only whole lines are drawn; the first that would cross the bottom edge ends the loop.
    if (top + line_h > y2) break;
    const std::string& line = lines[i];
    int32_t line_w = nc_widget_text_width(st, line);
    const int64_t left = int64_t{x1} + pad;
    int64_t lx = left + static_cast<int64_t>(static_cast<double>(int64_t{x2} - x1 - margin - line_w) * xalign);
    // A line wider than the space makes the offset negative; it then starts at the left pad, so
    // its beginning stays in view.
    lx = std::max(lx, left);
    if (selectable && one_line && sel_start >= 0 && sel_start < sel_end &&
        static_cast<size_t>(sel_start) < text.size()) {
      // A selection that starts past the text has nothing to highlight.
      size_t from = static_cast<size_t>(sel_start);
      // An end past the text is cut back: 2 to 99 in a 5-byte text highlights bytes 2 to 4. The
      // bar is filled before the string is drawn, so the glyphs lie on top.
      size_t to = std::min(static_cast<size_t>(sel_end), text.size());
      int32_t prefix_w = nc_widget_text_width(st, text.substr(0, from));
      int32_t sel_w = nc_widget_text_width(st, text.substr(from, to - from));
      XSetForeground(display, gc, pixel_for(highlight_rgb));
      if (line_h > 2)
        XFillRectangle(display, window, gc, xf::clamp_int(lx + prefix_w), xf::clamp_int(top + 1),
                       static_cast<unsigned>(std::max(sel_w, 0)), static_cast<unsigned>(line_h - 2));
    }
    if (st.font != nullptr && !line.empty()) {
      XSetFont(display, gc, st.font->fid);
      XSetForeground(display, gc, st.text);
      XDrawString(display, window, gc, xf::clamp_int(lx), xf::clamp_int(top + st.font->ascent), line.data(),
                  static_cast<int>(line.size()));
    }
  }
  nc_widget_flush(display);
}
