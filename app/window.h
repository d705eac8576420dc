// Window mode: the themed application window and its event loop.
#pragma once

#include "xwin32/xlib.h"

struct GtkButton;
struct GtkLabel;
struct GtkTextView;
struct SStyle_Manager;
struct WindowSurveys;

// Everything the window's start-up made and its loop reads: one per process, created by
// window_open and never destroyed (the widgets keep pointers into it).
struct AppWindow {
  Display* display = nullptr;
  Window window = 0;
  int screen = 0;
  GC gc = nullptr;
  Atom wm_delete = 0;            // the window manager's close request
  Atom survey_done = 0;          // the message a finished survey sends the loop
  WindowSurveys* surveys = nullptr;  // the survey running off the event thread, and its result
  bool sampler_running = false;  // the sampler thread shares the display
  SStyle_Manager* styles = nullptr;
  GtkLabel* hint_label = nullptr;
  GtkButton* read_button = nullptr;
  GtkButton* selftest_button = nullptr;
  GtkButton* mock_button = nullptr;
  GtkLabel* status_label = nullptr;
  GtkTextView* view = nullptr;
  GtkLabel* summary_label = nullptr;
};

// The window as a start opens it, up to its first frame: the display, the window with
// its title, close protocol and events, the sampler when the options ask for it, the
// styles and widgets, and the example report, drawn and copied to standard output.
// Null, having said why, with the exit status in `status`, when it cannot open.
AppWindow* window_open(int& status);

// Opens the window and runs it until it is closed; returns the exit status.
int gui_main();
