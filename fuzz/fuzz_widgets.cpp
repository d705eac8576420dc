// The text view and the label under random geometry, text and input, drawn
// with a real font into a memory window: GtkTextView key and click sequences
// (navigation, editing, any keysym with any text), GtkLabel::wrap_lines and
// both widgets' draw. Checked: the cursor stays a byte offset of the text,
// a scroll lands on a row, rows cover the text in order, a read-only view
// keeps its text, insertions respect max_chars, and wrapped lines keep every
// word of the text in order.
#include <climits>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "toolkit/draw/caches.h"
#include "toolkit/widgets/label.h"
#include "toolkit/widgets/text_view.h"
#include "xwin32/memory/controls.h"
#include "xwin32/xlib.h"

namespace {

// Keys the view acts on, and a few it ignores.
const KeySym kKeys[] = {0xFF51, 0xFF52, 0xFF53, 0xFF54, 0xFF50, 0xFF57, 0xFF55, 0xFF56, 0xFF08, 0xFFFF,
                        0xFF0D, 0xFF8D, 0xFF09, 0x0020, 0x0041, 0x007A, 0xFFE1, 0x0000, 0xFFFFFFFF};

struct Scene {
  Display* display = nullptr;
  Window window = 0;
  SStyle_Manager styles;
};

Scene& scene() {
  static Scene* s = [] {
    memplat_reset();
    auto* made = new Scene;
    made->display = XOpenDisplay(nullptr);
    if (made->display == nullptr) std::abort();
    made->window = XCreateSimpleWindow(made->display, NCXRootWindow(made->display, 0), 0, 0, 120, 80, 1, 0, 0x808080);
    made->styles.display = made->display;
    made->styles.window = made->window;
    made->styles.gc = NCXDefaultGC(made->display, 0);
    made->styles.add_style_ex("view", Srgb{225, 225, 225}, Srgb{120, 120, 120}, Srgb{60, 60, 60}, Srgb{20, 20, 20}, 6,
                              1, "-misc-fixed-medium-r-normal--13-*");
    made->styles.set_current("view");
    return made;
  }();
  return *s;
}

// Edges far off the window as well as on it. Not the whole int range: the
// rounded-outline code still overflows there (tests/faults/widget_geometry_test.cpp).
int32_t edge(fuzz::Input& in) {
  return static_cast<int32_t>(in.in_range(0, 5) == 0 ? in.in_range(-1'000'000, 1'000'000) : in.in_range(-30, 150));
}

template <class W>
void attach(W& w, fuzz::Input& in) {
  Scene& s = scene();
  w.display = s.display;
  w.window = s.window;
  w.gc = s.styles.gc;
  w.styles = in.flag() ? &s.styles : nullptr;  // without a manager: 8 pixels a byte
  w.x1 = edge(in);
  w.y1 = edge(in);
  w.x2 = edge(in);
  w.y2 = edge(in);
  w.enabled = in.flag();
  w.focused = in.flag();
}

std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// `scrolled_down`: the last operation moved top_row further down. Delete does
// not scroll, so a view scrolled to its end may be left past the last row; a
// later scroll may move back towards the start from there, but never further out.
void check_rows(const GtkTextView& view, bool scrolled_down) {
  std::vector<NcRow> rows;
  view.build_lines(rows);
  if (rows.empty()) std::abort();
  int64_t end = 0;
  for (const NcRow& row : rows) {
    if (row.first < end || row.second < 0 || int64_t{row.first} + row.second > int64_t(view.text.size())) std::abort();
    end = int64_t{row.first} + row.second;
  }
  if (view.top_row < 0 || (scrolled_down && view.top_row >= static_cast<int32_t>(rows.size()))) std::abort();
}

void fuzz_text_view(fuzz::Input& in) {
  GtkTextView view;
  attach(view, in);
  view.editable = in.flag();
  view.wrap = in.flag();
  view.max_chars = static_cast<int32_t>(in.flag() ? in.in_range(-1, 40) : 0);
  view.align = static_cast<int32_t>(in.in_range(-1, 3));
  view.accepts_tab = in.flag();
  view.accepts_return = in.flag();
  view.set_text(in.text(300, 0xFF));
  const std::string initial = view.text;
  for (int step = 0; step < 24 && !in.empty(); ++step) {
    const std::string before = view.text;
    const int32_t top_before = view.top_row;
    if (in.in_range(0, 3) == 0) {
      view.on_button_press(edge(in), edge(in), static_cast<unsigned>(in.in_range(0, 6)));
    } else {
      const KeySym key = in.flag() ? kKeys[in.in_range(0, sizeof kKeys / sizeof kKeys[0] - 1)]
                                   : static_cast<KeySym>(in.in_range(0, UINT32_MAX));
      const std::string typed = in.text(4, 0xFF);
      view.on_key(key, in.flag() ? typed.c_str() : nullptr);
    }
    if (view.cursor < 0 || view.cursor > static_cast<int32_t>(view.text.size())) std::abort();
    if (!view.editable && view.text != before) std::abort();
    if (view.max_chars > 0 && view.text.size() > before.size() &&
        view.text.size() > std::max<size_t>(view.max_chars, initial.size())) {
      std::abort();
    }
    check_rows(view, view.top_row > top_before);
    if (in.in_range(0, 7) == 0) view.draw();
  }
  view.draw();
}

void fuzz_label(fuzz::Input& in) {
  GtkLabel label;
  attach(label, in);
  label.wrap = in.flag();
  label.use_underline = in.flag();
  label.xalign = static_cast<double>(in.in_range(-10, 20)) / 10;
  label.yalign = static_cast<double>(in.in_range(-10, 20)) / 10;
  label.text = in.text(300, 0xFF);
  const SStyle style = label.resolve_style();
  const std::vector<std::string> lines = label.wrap_lines(style);
  if (lines.empty()) std::abort();
  std::string joined;
  for (const std::string& line : lines) joined += line + " ";
  const std::string shown = label.use_underline ? nc_strip_mnemonics(label.text) : label.text;
  if (words_of(joined) != words_of(shown)) std::abort();
  label.draw();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  if (in.flag()) fuzz_text_view(in);
  else fuzz_label(in);
  return 0;
}
