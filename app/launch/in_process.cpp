// Window mode in this process: the window program's side of app/launch.h.
#include "app/launch.h"
#include "app/survey.h"
#include "app/watch/window.h"
#include "app/window.h"
#include "toolkit/layer_hooks.h"
#include "xwin32/xlib.h"

void launch_prepare() {
  // Before anything else touches the layer: the sampler thread shares the display later,
  // and the layer's lines and its lost connection reach the program's sink and status.
  XInitThreads();
  nc_install_layer_hooks();
}

void launch_window(char** /*argv*/) {
  // Before the X connection and the window's threads: the server must be forked alone.
  survey_server_start();
  gui_main();
}

void launch_watch_window(char** /*argv*/, const std::function<WatchEngineHandle()>& prepare) {
  if (WatchEngineHandle engine = prepare()) watch_window_run(*engine);
}
