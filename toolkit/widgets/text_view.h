// A multi-line document in a rounded box: rows broken at newlines and, when
// wrapping, at the box's width; whole-row scrolling; a byte cursor drawn as a
// caret; navigation keys, clicks and (when editable) plain text editing.
#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "toolkit/widgets/widget.h"

// One display row: a byte range (start, length) of the document. Newlines belong to no row.
using NcRow = std::pair<int32_t, int32_t>;

struct GtkTextView : GtkWidget {
  int32_t cursor = 0;
  bool cursor_visible = true;
  int32_t top_row = 0;
  bool editable = true;
  bool wrap = true;
  int32_t max_chars = 0;  // 0 or less: no limit on insertions
  int32_t align = 0;      // 0 left, 1 centred, other right
  bool accepts_tab = true;
  bool accepts_return = true;
  bool caret_shown = false;
  int32_t pad = 6;
  Srgb fill_rgb;
  Srgb disabled_fill_rgb;
  Srgb focus_rgb;
  Srgb disabled_rgb;
  Srgb caret_rgb;
  std::function<void()> on_change;

  GtkTextView();
  int32_t pad_px() const;
  void build_lines(std::vector<NcRow>& rows) const;
  int32_t visible_rows() const;
  void ensure_cursor_visible();
  void draw();
  bool on_button_press(int32_t x, int32_t y, unsigned button);
  bool on_key(KeySym keysym, const char* text);

  // Replaces the document the way an owner must: cursor and scroll back to the
  // start, cut to `max_chars` when that is positive.
  void set_text(const std::string& document);

 private:
  int32_t row_height(const SStyle& st) const;
  int64_t row_x(const SStyle& st, const NcRow& row) const;
  size_t cursor_row(const std::vector<NcRow>& rows) const;
  bool limit_reached() const;
  void insert_byte(char c);
  void clamp_cursor();
};
