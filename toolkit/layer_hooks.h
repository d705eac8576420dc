// What the window program hands the Xlib layer, which knows nothing of the program above
// it: where its lines go and how its lost connection ends the process. A file of its own,
// so that the console program, which never opens a display, links none of it.
#pragma once

// Installs, first in the window program's main: the layer's lines go through nc_say
// (toolkit/say.h); its lost connection is noted for the status; and every quick_exit
// (the layer's on that loss, the window's when a stream did not drain) ends, after the
// handlers registered later (the log's shutdown row), with the status of all that was
// noted by then (toolkit/run_status.h).
void nc_install_layer_hooks();
