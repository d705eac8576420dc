// Captures a window through the Xlib layer and saves it as a PNG file.
#pragma once

#include <functional>
#include <string>

#include "xwin32/xlib.h"

// Reads `window` back (up to three times while it is still entirely black,
// 300 ms apart) and writes it to `path`. `width` and `height` stand in only
// when the window's attributes cannot be read. The caller holds the display
// lock for the whole capture.
bool nc_screenshot_window(Display* display, Window window, int width, int height, const std::string& path,
                          std::string& error);

// The same capture with the pause before each read supplied by the caller
// (the one above passes XSync and 300 ms); tests use it to draw between reads.
bool nc_screenshot_window_with(Display* display, Window window, int width, int height, const std::string& path,
                               std::string& error, const std::function<void()>& settle);
