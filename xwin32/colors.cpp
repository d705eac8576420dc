// Colours on the single true-colour visual: every allocation is arithmetic on
// 8 bits per channel; nothing is reserved and nothing needs freeing.
#include <cstring>

#include "xwin32/layer.h"

namespace {

struct NamedColor {
  const char* name;
  uint32_t pixel;
};

// Exact, case-sensitive names.
constexpr NamedColor kNamedColors[] = {
    {"black", 0x000000},   {"white", 0xFFFFFF},  {"red", 0xFF0000},    {"green", 0x00FF00},
    {"blue", 0x0000FF},    {"yellow", 0xFFFF00}, {"cyan", 0x00FFFF},   {"magenta", 0xFF00FF},
    {"gray", 0x808080},    {"grey", 0x808080},   {"orange", 0xFFA500}, {"purple", 0x800080},
};

// A byte b stands for the 16-bit component b x 257, so 0xFF is 0xFFFF.
void set_components(XColor& color, uint32_t pixel) {
  color.red = uint16_t(((pixel >> 16) & 0xFF) * 257);
  color.green = uint16_t(((pixel >> 8) & 0xFF) * 257);
  color.blue = uint16_t((pixel & 0xFF) * 257);
}

}  // namespace

extern "C" {

Status XAllocColor(Display*, Colormap, XColor* color) {
  if (color == nullptr) return 0;
  color->pixel = uint32_t(color->red >> 8) << 16 | uint32_t(color->green >> 8) << 8 | uint32_t(color->blue >> 8);
  return 1;
}

int XQueryColor(Display*, Colormap, XColor* color) {
  if (color == nullptr) return 0;
  set_components(*color, color->pixel);
  return 1;
}

Status XAllocNamedColor(Display*, Colormap, const char* name, XColor* screen_def, XColor* exact_def) {
  const char* wanted = name != nullptr ? name : "";
  const NamedColor* found = nullptr;
  for (const NamedColor& entry : kNamedColors) {
    if (std::strcmp(entry.name, wanted) == 0) found = &entry;
  }
  for (XColor* out : {screen_def, exact_def}) {
    if (out == nullptr) continue;
    out->pixel = found != nullptr ? found->pixel : 0;
    set_components(*out, out->pixel);
  }
  return found != nullptr ? 1 : 0;
}

}  // extern "C"
