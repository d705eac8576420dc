#include "app/watch/window.h"

#include "toolkit/run_status.h"
#include "toolkit/say.h"

// Until the live window is drawn, its start says so and fails, as a start without a
// window does; the terminal view and JSON Lines are reached with --console.
void watch_window_run(WatchEngine& /*engine*/) {
  nc_say("ventolo: the live watch window is not part of this build yet; use --console");
  nc_note_run(NcRunEvent::kStartFailed);
}
