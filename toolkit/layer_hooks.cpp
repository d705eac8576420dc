#include "toolkit/layer_hooks.h"

#include <unistd.h>

#include <cstdlib>

#include "toolkit/run_status.h"
#include "toolkit/say.h"
#include "xwin32/say.h"
#include "xwin32/xlib.h"

namespace {

void say_for_layer(const char* line) { nc_say(line); }

int note_lost_connection(Display*) {
  nc_note_run(NcRunEvent::kConnectionLost);
  return 0;  // the layer then ends the process through quick_exit
}

void end_with_run_status() {
  nc_flush_diagnostics();
  _exit(nc_run_status());
}

}  // namespace

void nc_install_layer_hooks() {
  NCXSetSayHook(say_for_layer);
  XSetIOErrorHandler(note_lost_connection);
  std::at_quick_exit(end_with_run_status);
}
