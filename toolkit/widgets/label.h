// A line (or a wrapped block) of text, placed by alignment inside its rectangle.
#pragma once

#include <string>
#include <vector>

#include "toolkit/widgets/widget.h"

struct GtkLabel : GtkWidget {
  double xalign = 0.0;
  double yalign = 0.5;
  bool wrap = false;
  bool selectable = false;
  bool use_underline = true;  // strip '&' mnemonic markers
  int32_t sel_start = -1, sel_end = -1;
  Srgb disabled_rgb;
  Srgb highlight_rgb;

  GtkLabel();
  // The lines to draw: one line without `wrap`, else words joined up to the width.
  std::vector<std::string> wrap_lines(const SStyle& style) const;
  void draw();
};

// The text with "&&" read as "&" and other '&' markers dropped.
std::string nc_strip_mnemonics(const std::string& text);
