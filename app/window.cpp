// Window mode: one fixed-layout window with a hint line, three buttons, a
// status line, the report view and a summary line, and its event loop.
//
// Sections: window state; drawing; showing results; widget creation; start-up
// and the event loop.
#include "app/window.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/display_text.h"
#include "app/fmt.h"
#include "app/logic.h"
#include "app/report_copy.h"
#include "app/result.h"
#include "toolkit/draw/retained_scene.h"
#include "toolkit/options.h"
#include "toolkit/sampler.h"
#include "toolkit/theme.h"
#include "toolkit/widgets/button.h"
#include "toolkit/widgets/label.h"
#include "toolkit/widgets/style.h"
#include "toolkit/widgets/text_view.h"
#include "xwin32/xlib.h"

namespace {

// ---- Window state -------------------------------------------------------------

// One of each per process; the widgets are created once and never destroyed.
Display* g_display = nullptr;
Window g_window = 0;
int g_screen = 0;
GC g_gc = nullptr;
SStyle_Manager* g_styles = nullptr;
GtkLabel* g_hint_label = nullptr;
GtkButton* g_read_button = nullptr;
GtkButton* g_selftest_button = nullptr;
GtkButton* g_mock_button = nullptr;
GtkLabel* g_status_label = nullptr;
GtkTextView* g_view = nullptr;
GtkLabel* g_summary_label = nullptr;
Atom g_wm_delete = 0;            // the window manager's close request
bool g_sampler_running = false;  // the sampler thread shares the display

constexpr char kTitle[] = "ventolo - benchdeck";
constexpr char kStyleFont[] = "-misc-fixed-medium-r-normal--13-*";
constexpr char kHint[] = "Fan speeds from /sys/hwmon, with the nearest temperature.";
// Only there until the example report replaces it before the first draw.
constexpr char kSampleText[] =
    "The quick brown fox jumps over the lazy dog.\nPack my box with five dozen liquor jugs.\n\n"
    "Type here: lines wrap at the window edge,\nthe arrow keys walk the cursor, and the\n"
    "view scrolls to keep the cursor in sight.";

// Keys, buttons, motion, exposure and structure changes; motion and configure
// events arrive but change nothing.
constexpr long kEventMask =
    KeyPressMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | ExposureMask | StructureNotifyMask;
static_assert(kEventMask == 0x2804D);

constexpr int kLeft = 20;
constexpr int kRight = 740;
constexpr int kLineHeight = 22;
constexpr int kButtonTop = 52;
constexpr int kButtonBottom = 86;
constexpr int kHintTop = 17;
constexpr int kStatusTop = 100;
constexpr int kSummaryTop = 520;
constexpr int kViewTop = 128;
constexpr int kViewBottom = 512;
constexpr int kDefaultWidth = 760;
constexpr int kDefaultHeight = 560;
constexpr int kDefaultPosition = 20;

// Buttons in the order keys and clicks are offered to them.
std::vector<GtkButton*> buttons() { return {g_read_button, g_selftest_button, g_mock_button}; }

void set_label_text(GtkLabel* label, std::string text) {
  label->text = std::move(text);
  label->sel_start = -1;
  label->sel_end = -1;
}

// ---- Drawing -------------------------------------------------------------------

void draw_all() {
  // The widgets' own flushes wait for the one below: the window goes out in
  // one present, not in seven while its parts are still being drawn.
  nc_widget_batch_begin();
  XClearWindow(g_display, g_window);
  g_hint_label->draw();
  for (GtkButton* button : buttons()) button->draw();
  XClearArea(g_display, g_window, kLeft, kStatusTop, kRight - kLeft, kLineHeight, False);
  g_status_label->draw();
  g_view->draw();
  XClearArea(g_display, g_window, kLeft, kSummaryTop, kRight - kLeft, kLineHeight, False);
  g_summary_label->draw();
  nc_widget_batch_end();
  XFlush(g_display);
  xf::scene_capture(g_display, g_window);
}

// ---- Showing results -------------------------------------------------------------

void set_summary(const std::string& text) { set_label_text(g_summary_label, summary_of(text)); }

void show_result(const Result& result, const std::string& status) {
  report_copy(result);
  g_view->set_text(result_document(result));
  set_label_text(g_status_label, sanitize_display(status));
  if (result.err.empty()) {
    set_summary(result.out);
  } else {
    // A failed run is summed up by its last complaint, whole.
    set_label_text(g_summary_label, sanitize_display(result.err.back()));
  }
}

void show_mock(const std::string& status) {
  const Result result = mock_result();
  report_copy(result);
  g_view->set_text(sanitize_display(result.out));
  set_label_text(g_status_label, status);
  set_summary(result.out);
}

void read_fans() {
  const Result result = logic_run({});
  show_result(result, fmt("read: rc %d", result.code));
  draw_all();
}

void run_selftest() {
  const Result result = logic_run({"--selftest"});
  show_result(result, fmt("selftest: rc %d", result.code));
  draw_all();
}

void show_example() {
  show_mock("mock data");
  draw_all();
}

// ---- Widget creation ---------------------------------------------------------------

template <typename Widget>
Widget* make_widget(const std::string& text, int x1, int y1, int x2, int y2) {
  Widget* widget = new Widget();
  widget->display = g_display;
  widget->screen = g_screen;
  widget->window = g_window;
  widget->gc = g_gc;
  widget->styles = g_styles;
  widget->x1 = x1;
  widget->y1 = y1;
  widget->x2 = x2;
  widget->y2 = y2;
  widget->text = text;
  return widget;
}

GtkButton* make_button(const std::string& text, int x, int width) {
  return make_widget<GtkButton>(text, x, kButtonTop, x + width, kButtonBottom);
}

// Every label spans the window's text column and is one line high.
GtkLabel* make_label(const std::string& text, int top) {
  return make_widget<GtkLabel>(text, kLeft, top, kRight, top + kLineHeight);
}

void register_styles(const NcTheme* theme) {
  if (theme != nullptr) {
    g_styles->add_style_ex("default", nc_srgb(theme->surface), nc_srgb(theme->border), nc_srgb(theme->foreground),
                           nc_srgb(theme->foreground), 6, 1, kStyleFont);
  } else {
    g_styles->add_style_ex("default", Srgb{225, 225, 225}, Srgb{120, 120, 120}, Srgb{60, 60, 60}, Srgb{20, 20, 20},
                           6, 1, kStyleFont);
  }
  // Registered for programs that want a dark control; no widget here names it.
  g_styles->add_style_ex("dark", Srgb{45, 45, 48}, Srgb{20, 20, 22}, Srgb{200, 200, 200}, Srgb{240, 240, 240}, 6, 1,
                         kStyleFont);
  g_styles->set_current("default");
}

void create_widgets() {
  g_hint_label = make_label(kHint, kHintTop);
  g_read_button = make_button("Read fans", 20, 140);
  g_selftest_button = make_button("Run selftest", 170, 140);
  g_mock_button = make_button("Show example data", 320, 190);
  g_status_label = make_label("", kStatusTop);
  g_view = make_widget<GtkTextView>(kSampleText, kLeft, kViewTop, kRight, kViewBottom);
  // The report is read, not edited; the navigation keys still move the caret.
  g_view->editable = false;
  g_view->cursor = 0;
  g_summary_label = make_label("", kSummaryTop);

  g_read_button->on_click = read_fans;
  g_selftest_button->on_click = run_selftest;
  g_mock_button->on_click = show_example;
}

// ---- Start-up and the event loop -------------------------------------------------------

unsigned long background_pixel(const NcTheme* theme) {
  if (theme != nullptr) {
    XColor colour{};
    colour.red = static_cast<uint16_t>(theme->background.r * 257);
    colour.green = static_cast<uint16_t>(theme->background.g * 257);
    colour.blue = static_cast<uint16_t>(theme->background.b * 257);
    colour.flags = DoRed | DoGreen | DoBlue;
    if (XAllocColor(g_display, NCXDefaultColormap(g_display, g_screen), &colour) != 0) return colour.pixel;
  }
  return NCXWhitePixel(g_display, g_screen);
}

void on_key_press(XKeyEvent& event) {
  char text[32] = {};
  KeySym keysym = 0;
  const int length = XLookupString(&event, text, 31, &keysym, nullptr);
  text[length > 0 && length < 32 ? length : 0] = '\0';
  for (GtkButton* button : buttons()) {
    if (button->on_key(keysym)) {
      draw_all();
      return;
    }
  }
  if (g_view->on_key(keysym, text)) draw_all();
}

// The widgets only ever set their own focus, so the window moves it: the
// control that took the last press holds it alone, and Return, space and the
// focus ring belong to that control only.
void focus_only(const GtkWidget* holder) {
  for (GtkButton* button : buttons()) {
    if (button != holder) button->focused = false;
  }
  if (g_view != holder) g_view->focused = false;
}

void on_button_press(const XButtonEvent& event) {
  for (GtkButton* button : buttons()) {
    if (button->on_button_press(event.x, event.y, event.button)) {
      focus_only(button);
      draw_all();
      return;
    }
  }
  if (g_view->on_button_press(event.x, event.y, event.button)) {
    focus_only(g_view);
    draw_all();
  }
}

void on_button_release(const XButtonEvent& event) {
  for (GtkButton* button : buttons()) {
    if (!button->pressed) continue;
    // Only the first pressed button hears the release, and only of button 1.
    if (event.button == Button1) {
      button->on_button_release(event.x, event.y, event.button);
      draw_all();
    }
    return;
  }
}

}  // namespace

bool window_open(int& status) {
  g_display = XOpenDisplay(nullptr);
  if (g_display == nullptr) {
    std::fputs("ventolo: cannot open display\n", stderr);
    status = 1;
    return false;
  }
  g_screen = NCXDefaultScreen(g_display);
  const NcTheme* theme = nc_theme_active_ref();
  const unsigned long background = background_pixel(theme);
  const unsigned long border = NCXBlackPixel(g_display, g_screen);

  int x = kDefaultPosition, y = kDefaultPosition;
  int width = g_opts.width != 0 ? g_opts.width : kDefaultWidth;
  int height = g_opts.height != 0 ? g_opts.height : kDefaultHeight;
  if (g_opts.fullscreen) {
    // Two pixels short of the screen, so that the one-pixel border stays visible.
    x = 0;
    y = 0;
    width = NCXDisplayWidth(g_display, g_screen) - 2;
    height = NCXDisplayHeight(g_display, g_screen) - 2;
  }
  g_window = XCreateSimpleWindow(g_display, NCXRootWindow(g_display, g_screen), x, y, static_cast<unsigned>(width),
                                 static_cast<unsigned>(height), 1, border, background);
  if (g_window == 0) {
    // A size the layer or the server refuses (a full-screen window on a screen
    // of two pixels or less has none left): without a window the event loop
    // would wait for ever.
    std::fputs("ventolo: cannot create the window\n", stderr);
    XCloseDisplay(g_display);
    status = 1;
    return false;
  }

  // Every report shown is also printed, and every diagnostic said, by a writer that never
  // holds up the window; the sampler's diagnostics go through it from its first row on.
  report_copy_start();
  // The sampler shares the display; it runs only when someone asked for its work.
  g_sampler_running = !g_opts.logging_path.empty() || !g_opts.screenshot_path.empty();
  if (g_sampler_running) nc_start_common(g_display, g_window);

  XStoreName(g_display, g_window, kTitle);
  XSelectInput(g_display, g_window, kEventMask);
  g_wm_delete = XInternAtom(g_display, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(g_display, g_window, &g_wm_delete, 1);
  XMapWindow(g_display, g_window);
  g_gc = NCXDefaultGC(g_display, g_screen);

  g_styles = new SStyle_Manager();
  g_styles->display = g_display;
  g_styles->window = g_window;
  g_styles->screen = g_screen;
  g_styles->gc = g_gc;
  g_styles->current = 0;
  register_styles(theme);
  create_widgets();

  show_mock("mock data (launch)");
  draw_all();
  return true;
}

int gui_main() {
  int status = 0;
  if (!window_open(status)) return status;
  for (;;) {
    XEvent event;
    XNextEvent(g_display, &event);
    switch (event.type) {
      case KeyPress:
        on_key_press(event.xkey);
        break;
      case ButtonPress:
        on_button_press(event.xbutton);
        break;
      case ButtonRelease:
        on_button_release(event.xbutton);
        break;
      case Expose:
        xf::scene_restore(g_display, g_window, event.xexpose, draw_all);
        break;
      case ClientMessage:
        if (static_cast<Atom>(event.xclient.data.l[0]) == g_wm_delete) {
          // The sampler must not outlive this return: it could still capture a
          // display that is about to close, or lock the log while exit tears it
          // down. Once it has ended, the shutdown row is written here, so that a
          // row the log lost makes the status that of a logging error.
          if (g_sampler_running) nc_stop_common();
          nc_close_logger();
          status = nc_log_rows_lost() ? 2 : 0;
          const bool printed = report_copy_finish();
          XCloseDisplay(g_display);
          delete g_styles;
          g_styles = nullptr;
          // A stream that does not drain would hold up exit's flush of it.
          if (!printed) std::quick_exit(status);
          return status;
        }
        break;
      default:
        break;  // motion, configure and the rest change nothing
    }
  }
}
