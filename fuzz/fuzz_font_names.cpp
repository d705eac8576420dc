// XLoadQueryFont over arbitrary font names (XLFD-shaped ones with any pixel
// size, and plain bytes), then the loaded font measuring and drawing arbitrary
// UTF-8 and non-UTF-8 text into a small pixmap, and xf::fit_text shortening it.
// Checked: a loaded font has sane metrics, widths are never negative, drawing
// stays inside the buffer, and a fitted caption fits or is empty.
#include <climits>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "toolkit/draw/fit_text.h"
#include "xwin32/layer.h"
#include "xwin32/memory/controls.h"
#include "xwin32/xlib.h"

namespace {

std::string font_name(fuzz::Input& in) {
  static const char* const kFamilies[] = {"fixed", "helvetica", "courier", "mono", "times", "", "*"};
  static const char* const kWeights[] = {"medium", "bold", "*", ""};
  static const char* const kSlants[] = {"r", "i", "o", "*"};
  if (in.flag()) return in.text(64);
  std::string size;
  switch (in.in_range(0, 4)) {
    case 0: size = std::to_string(in.in_range(INT_MIN, INT_MAX)); break;
    case 1: size = in.text(12, '-'); break;
    default: size = std::to_string(in.in_range(0, 40)); break;
  }
  return std::string("-*-") + kFamilies[in.in_range(0, 6)] + "-" + kWeights[in.in_range(0, 3)] + "-" +
         kSlants[in.in_range(0, 3)] + "-normal--" + size + "-*-*-*-*-*-iso10646-1";
}

Display* display() {
  static Display* d = [] {
    memplat_reset();
    return XOpenDisplay(nullptr);
  }();
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  Display* d = display();
  if (d == nullptr) std::abort();
  const std::string name = font_name(in);
  XFontStruct* font = XLoadQueryFont(d, name.c_str());
  if (font == nullptr) return 0;
  if (font->ascent < 0 || font->descent < 0 || font->ascent + font->descent <= 0) std::abort();

  const std::string text = in.text(200);
  const int count = in.flag() ? static_cast<int>(text.size()) : static_cast<int>(in.in_range(-2, text.size()));
  if (XTextWidth(font, text.c_str(), count) < 0) std::abort();

  static const Pixmap pix = XCreatePixmap(d, NCXRootWindow(d, 0), 48, 24, 32);
  static GC gc = XCreateGC(d, pix, 0, nullptr);
  XSetFont(d, gc, font->fid);
  XSetForeground(d, gc, static_cast<unsigned long>(in.in_range(0, UINT32_MAX)));
  XDrawString(d, pix, gc, static_cast<int>(in.in_range(-100, 100)), static_cast<int>(in.in_range(-100, 100)),
              text.c_str(), count);
  const DrawableImpl* record = find_drawable(pix);
  for (int i = 0; i < 48 * 24; ++i) {
    if (record->bits[i] > 0xFFFFFF) std::abort();
  }

  SStyle style;
  style.font = font;
  const int32_t max_width = static_cast<int32_t>(in.flag() ? in.in_range(-5, 300) : in.in_range(INT32_MIN, INT32_MAX));
  const std::string fitted = xf::fit_text(style, text, max_width);
  if (fitted.size() > text.size() + 3) std::abort();
  if (!fitted.empty() && fitted != text && XTextWidth(font, fitted.c_str(), static_cast<int>(fitted.size())) > max_width) {
    std::abort();
  }
  XSetFont(d, gc, 0);
  XFreeFont(d, font);
  return 0;
}
