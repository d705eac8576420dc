// Window mode: the themed application window and its event loop.
#pragma once

// Opens the display and runs the window until it is closed; returns the exit status.
int gui_main();
