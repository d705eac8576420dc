// Window mode: the themed application window and its event loop.
#pragma once

// The window as a start opens it, up to its first frame: the display, the window with
// its title, close protocol and events, the sampler when the options ask for it, the
// styles and widgets, and the example report, drawn and copied to standard output.
// False, having said why, with the exit status in `status`, when it cannot open.
bool window_open(int& status);

// Opens the window and runs it until it is closed; returns the exit status.
int gui_main();
