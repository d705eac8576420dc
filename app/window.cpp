// Window mode: one fixed-layout window with a hint line, three buttons, a
// status line, the report view and a summary line, and its event loop.
//
// Sections: constants; drawing; showing results; widget creation; start-up
// and the event loop.
#include "app/window.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "app/display_text.h"
#include "app/fmt.h"
#include "app/logic.h"
#include "app/report_copy.h"
#include "app/result.h"
#include "toolkit/draw/retained_scene.h"
#include "toolkit/options.h"
#include "toolkit/run_status.h"
#include "toolkit/sampler.h"
#include "toolkit/say.h"
#include "toolkit/theme.h"
#include "toolkit/widgets/button.h"
#include "toolkit/widgets/label.h"
#include "toolkit/widgets/style.h"
#include "toolkit/widgets/text_view.h"
#include "xwin32/xlib.h"

namespace {

// ---- Constants -------------------------------------------------------------------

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
std::vector<GtkButton*> buttons(const AppWindow& w) { return {w.read_button, w.selftest_button, w.mock_button}; }

void set_label_text(GtkLabel* label, std::string text) {
  label->text = std::move(text);
  label->sel_start = -1;
  label->sel_end = -1;
}

// ---- Drawing -------------------------------------------------------------------

void draw_all(AppWindow& w) {
  // The widgets' own flushes wait for the one below: the window goes out in
  // one present, not in seven while its parts are still being drawn.
  nc_widget_batch_begin();
  XClearWindow(w.display, w.window);
  w.hint_label->draw();
  for (GtkButton* button : buttons(w)) button->draw();
  XClearArea(w.display, w.window, kLeft, kStatusTop, kRight - kLeft, kLineHeight, False);
  w.status_label->draw();
  w.view->draw();
  XClearArea(w.display, w.window, kLeft, kSummaryTop, kRight - kLeft, kLineHeight, False);
  w.summary_label->draw();
  nc_widget_batch_end();
  XFlush(w.display);
  xf::scene_capture(w.display, w.window);
}

// ---- Showing results -------------------------------------------------------------

void set_summary(AppWindow& w, const std::string& text) { set_label_text(w.summary_label, summary_of(text)); }

void show_result(AppWindow& w, const Result& result, const std::string& status) {
  report_copy(result);
  w.view->set_text(result_document(result));
  set_label_text(w.status_label, sanitize_display(status));
  if (result.err.empty()) {
    set_summary(w, result.out);
  } else {
    // A failed run is summed up by its last complaint, whole.
    set_label_text(w.summary_label, sanitize_display(result.err.back()));
  }
}

void show_mock(AppWindow& w, const std::string& status) {
  const Result result = mock_result();
  report_copy(result);
  w.view->set_text(sanitize_display(result.out));
  set_label_text(w.status_label, status);
  set_summary(w, result.out);
}

void show_survey_result(AppWindow& w, const Result& result, bool selftest) {
  show_result(w, result, fmt(selftest ? "selftest: rc %d" : "read: rc %d", result.code));
  draw_all(w);
}

Result run_survey(bool selftest) {
  return logic_run(selftest ? std::vector<std::string>{"--selftest"} : std::vector<std::string>{});
}

}  // namespace

// A survey waits up to its deadline for sensors that are slow or hang; surveys run on a
// thread of their own, so that the window answers keys and clicks meanwhile. Each click
// asks for one; they run one after another in the order asked (a later one finds a
// sensor an earlier one is stuck in timed out at once), and their results come back
// through here, each with a ClientMessage that wakes the event loop to show it.
struct WindowSurveys {
  std::mutex mu;
  std::condition_variable idle;                   // told when the thread has nothing left to run
  std::deque<bool> asked;                         // surveys not yet begun; true: with the self-test
  std::deque<std::pair<bool, Result>> finished;   // results not yet shown, in order
  bool thread_running = false;
  bool closing = false;  // the window is going: finished surveys send it nothing
};

namespace {

void run_asked_surveys(WindowSurveys& surveys, Display* display, Window window, Atom done) {
  std::unique_lock<std::mutex> lock(surveys.mu);
  while (!surveys.asked.empty()) {
    const bool selftest = surveys.asked.front();
    surveys.asked.pop_front();
    lock.unlock();
    Result result = run_survey(selftest);
    lock.lock();
    surveys.finished.emplace_back(selftest, std::move(result));
    // Sent under the lock, so that a closing window never closes the display between
    // the look at `closing` and the send.
    if (surveys.closing) continue;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = done;
    event.xclient.format = 32;
    XSendEvent(display, window, False, NoEventMask, &event);
  }
  surveys.thread_running = false;
  surveys.idle.notify_all();
}

void start_survey(AppWindow& w, bool selftest) {
  WindowSurveys& surveys = *w.surveys;
  {
    std::lock_guard<std::mutex> lock(surveys.mu);
    if (surveys.closing) return;
    surveys.asked.push_back(selftest);
    if (surveys.thread_running) return;  // it takes this one after the one it runs
    surveys.thread_running = true;
  }
  try {
    std::thread(run_asked_surveys, std::ref(surveys), w.display, w.window, w.survey_done).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the surveys run here, as they would have on the event thread.
    std::unique_lock<std::mutex> lock(surveys.mu);
    surveys.thread_running = false;
    while (!surveys.asked.empty()) {
      const bool asked = surveys.asked.front();
      surveys.asked.pop_front();
      lock.unlock();
      show_survey_result(w, run_survey(asked), asked);
      lock.lock();
    }
  }
}

// Shows the results the survey thread left, in order; the last one stays in view.
void show_finished_surveys(AppWindow& w) {
  std::deque<std::pair<bool, Result>> finished;
  {
    std::lock_guard<std::mutex> lock(w.surveys->mu);
    finished.swap(w.surveys->finished);
  }
  for (const auto& [selftest, result] : finished) show_survey_result(w, result, selftest);
}

// Before the window closes: the reports of the surveys that have finished are copied to
// standard output as shown ones are; those still reading are given up (a sensor may never
// answer), and those not begun are not run. True when a survey is still reading.
bool finish_surveys(AppWindow& w) {
  std::deque<std::pair<bool, Result>> finished;
  bool reading = false;
  {
    std::lock_guard<std::mutex> lock(w.surveys->mu);
    w.surveys->closing = true;
    w.surveys->asked.clear();
    reading = w.surveys->thread_running;
    finished.swap(w.surveys->finished);
  }
  for (const auto& [selftest, result] : finished) report_copy(result);
  return reading;
}

void read_fans(AppWindow& w) { start_survey(w, false); }

void run_selftest(AppWindow& w) { start_survey(w, true); }

void show_example(AppWindow& w) {
  show_mock(w, "mock data");
  draw_all(w);
}

// ---- Widget creation ---------------------------------------------------------------

template <typename Widget>
Widget* make_widget(const AppWindow& w, const std::string& text, int x1, int y1, int x2, int y2) {
  Widget* widget = new Widget();
  widget->display = w.display;
  widget->screen = w.screen;
  widget->window = w.window;
  widget->gc = w.gc;
  widget->styles = w.styles;
  widget->x1 = x1;
  widget->y1 = y1;
  widget->x2 = x2;
  widget->y2 = y2;
  widget->text = text;
  return widget;
}

GtkButton* make_button(const AppWindow& w, const std::string& text, int x, int width) {
  return make_widget<GtkButton>(w, text, x, kButtonTop, x + width, kButtonBottom);
}

// Every label spans the window's text column and is one line high.
GtkLabel* make_label(const AppWindow& w, const std::string& text, int top) {
  return make_widget<GtkLabel>(w, text, kLeft, top, kRight, top + kLineHeight);
}

void register_styles(SStyle_Manager* styles, const NcTheme* theme) {
  if (theme != nullptr) {
    styles->add_style_ex("default", nc_srgb(theme->surface), nc_srgb(theme->border), nc_srgb(theme->foreground),
                           nc_srgb(theme->foreground), 6, 1, kStyleFont);
  } else {
    styles->add_style_ex("default", Srgb{225, 225, 225}, Srgb{120, 120, 120}, Srgb{60, 60, 60}, Srgb{20, 20, 20},
                           6, 1, kStyleFont);
  }
  // Registered for programs that want a dark control; no widget here names it.
  styles->add_style_ex("dark", Srgb{45, 45, 48}, Srgb{20, 20, 22}, Srgb{200, 200, 200}, Srgb{240, 240, 240}, 6, 1,
                         kStyleFont);
  styles->set_current("default");
}

void create_widgets(AppWindow& w) {
  w.hint_label = make_label(w, kHint, kHintTop);
  w.read_button = make_button(w, "Read fans", 20, 140);
  w.selftest_button = make_button(w, "Run selftest", 170, 140);
  w.mock_button = make_button(w, "Show example data", 320, 190);
  w.status_label = make_label(w, "", kStatusTop);
  w.view = make_widget<GtkTextView>(w, kSampleText, kLeft, kViewTop, kRight, kViewBottom);
  // The report is read, not edited; the navigation keys still move the caret.
  w.view->editable = false;
  w.view->cursor = 0;
  w.summary_label = make_label(w, "", kSummaryTop);

  w.read_button->on_click = [&w] { read_fans(w); };
  w.selftest_button->on_click = [&w] { run_selftest(w); };
  w.mock_button->on_click = [&w] { show_example(w); };
}

// ---- Start-up and the event loop -------------------------------------------------------

unsigned long background_pixel(const AppWindow& w, const NcTheme* theme) {
  if (theme != nullptr) {
    XColor colour{};
    colour.red = static_cast<uint16_t>(theme->background.r * 257);
    colour.green = static_cast<uint16_t>(theme->background.g * 257);
    colour.blue = static_cast<uint16_t>(theme->background.b * 257);
    colour.flags = DoRed | DoGreen | DoBlue;
    if (XAllocColor(w.display, NCXDefaultColormap(w.display, w.screen), &colour) != 0) return colour.pixel;
  }
  return NCXWhitePixel(w.display, w.screen);
}

void on_key_press(AppWindow& w, XKeyEvent& event) {
  char text[32] = {};
  KeySym keysym = 0;
  const int length = XLookupString(&event, text, 31, &keysym, nullptr);
  text[length > 0 && length < 32 ? length : 0] = '\0';
  for (GtkButton* button : buttons(w)) {
    if (button->on_key(keysym)) {
      draw_all(w);
      return;
    }
  }
  if (w.view->on_key(keysym, text)) draw_all(w);
}

// The widgets only ever set their own focus, so the window moves it: the
// control that took the last press holds it alone, and Return, space and the
// focus ring belong to that control only.
void focus_only(AppWindow& w, const GtkWidget* holder) {
  for (GtkButton* button : buttons(w)) {
    if (button != holder) button->focused = false;
  }
  if (w.view != holder) w.view->focused = false;
}

void on_button_press(AppWindow& w, const XButtonEvent& event) {
  for (GtkButton* button : buttons(w)) {
    if (button->on_button_press(event.x, event.y, event.button)) {
      focus_only(w, button);
      draw_all(w);
      return;
    }
  }
  if (w.view->on_button_press(event.x, event.y, event.button)) {
    focus_only(w, w.view);
    draw_all(w);
  }
}

void on_button_release(AppWindow& w, const XButtonEvent& event) {
  for (GtkButton* button : buttons(w)) {
    if (!button->pressed) continue;
    // Only the first pressed button hears the release, and only of button 1.
    if (event.button == Button1) {
      button->on_button_release(event.x, event.y, event.button);
      draw_all(w);
    }
    return;
  }
}

}  // namespace

AppWindow* window_open(int& status) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    nc_say("ventolo: cannot open display");
    nc_note_run(NcRunEvent::kStartFailed);
    status = 1;
    return nullptr;
  }
  // One per process and never destroyed: the widgets and their actions point into it,
  // and in static storage what it holds stays reachable until the process ends.
  static AppWindow opened;
  opened = AppWindow{};
  AppWindow* w = &opened;
  w->display = display;
  w->screen = NCXDefaultScreen(display);
  const NcTheme* theme = nc_theme_active_ref();
  const unsigned long background = background_pixel(*w, theme);
  const unsigned long border = NCXBlackPixel(display, w->screen);

  int x = kDefaultPosition, y = kDefaultPosition;
  int width = g_opts.width != 0 ? g_opts.width : kDefaultWidth;
  int height = g_opts.height != 0 ? g_opts.height : kDefaultHeight;
  if (g_opts.fullscreen) {
    // Two pixels short of the screen, so that the one-pixel border stays visible.
    x = 0;
    y = 0;
    width = NCXDisplayWidth(display, w->screen) - 2;
    height = NCXDisplayHeight(display, w->screen) - 2;
  }
  w->window = XCreateSimpleWindow(display, NCXRootWindow(display, w->screen), x, y, static_cast<unsigned>(width),
                                  static_cast<unsigned>(height), 1, border, background);
  if (w->window == 0) {
    // A size the layer or the server refuses (a full-screen window on a screen
    // of two pixels or less has none left): without a window the event loop
    // would wait for ever.
    nc_say("ventolo: cannot create the window");
    nc_note_run(NcRunEvent::kStartFailed);
    XCloseDisplay(display);
    status = 1;
    return nullptr;
  }

  // Every report shown is also printed, and every diagnostic said, by a writer that never
  // holds up the window; the sampler's diagnostics go through it from its first row on.
  report_copy_start();
  // The sampler shares the display; it runs only when someone asked for its work.
  w->sampler_running = !g_opts.logging_path.empty() || !g_opts.screenshot_path.empty();
  if (w->sampler_running) nc_start_common(display, w->window);

  XStoreName(display, w->window, kTitle);
  XSelectInput(display, w->window, kEventMask);
  w->wm_delete = XInternAtom(display, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(display, w->window, &w->wm_delete, 1);
  w->survey_done = XInternAtom(display, "VENTOLO_SURVEY_DONE", False);
  w->surveys = new WindowSurveys();
  XMapWindow(display, w->window);
  w->gc = NCXDefaultGC(display, w->screen);

  w->styles = new SStyle_Manager();
  w->styles->display = display;
  w->styles->window = w->window;
  w->styles->screen = w->screen;
  w->styles->gc = w->gc;
  w->styles->current = 0;
  register_styles(w->styles, theme);
  create_widgets(*w);

  show_mock(*w, "mock data (launch)");
  draw_all(*w);
  return w;
}

int gui_main() {
  int status = 0;
  AppWindow* opened = window_open(status);
  if (opened == nullptr) return status;
  AppWindow& w = *opened;
  for (;;) {
    XEvent event;
    XNextEvent(w.display, &event);
    switch (event.type) {
      case KeyPress:
        on_key_press(w, event.xkey);
        break;
      case ButtonPress:
        on_button_press(w, event.xbutton);
        break;
      case ButtonRelease:
        on_button_release(w, event.xbutton);
        break;
      case Expose:
        xf::scene_restore(w.display, w.window, event.xexpose, [&w] { draw_all(w); });
        break;
      case ClientMessage:
        if (event.xclient.message_type == w.survey_done) {
          show_finished_surveys(w);
        } else if (static_cast<Atom>(event.xclient.data.l[0]) == w.wm_delete) {
          // The window goes at once, whatever is still being read.
          XUnmapWindow(w.display, w.window);
          XFlush(w.display);
          const bool reading = finish_surveys(w);
          // The sampler must not outlive this return: it could still capture a
          // display that is about to close, or lock the log while exit tears it
          // down. Once it has ended, the shutdown row is written here, so that a
          // row the log lost makes the status that of a logging error.
          if (w.sampler_running) nc_stop_common();
          nc_close_logger();
          nc_note_run(NcRunEvent::kClosed);
          status = nc_run_status();
          const bool printed = report_copy_finish();
          XCloseDisplay(w.display);
          delete w.styles;
          w.styles = nullptr;
          // A stream that does not drain would hold up exit's flush of it, and a survey
          // still reading must not see the program's objects destroyed under it.
          if (!printed || reading) {
            if (printed) {
              std::fflush(stdout);
              std::fflush(stderr);
            }
            std::quick_exit(status);
          }
          return status;
        }
        break;
      default:
        break;  // motion, configure and the rest change nothing
    }
  }
}
