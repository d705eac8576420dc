// The saved image of the application window, with which an expose is
// repainted according to the render mode: redraw everything (immediate),
// restore the exposed rectangle (dirty) or restore the whole image (retained).
#pragma once

#include <cstdint>
#include <functional>

#include "xwin32/xlib.h"

struct RetainedScene {
  Pixmap pixmap = 0;   // off-screen copy of the window; 0 when none exists
  int32_t width = 0;   // size of `pixmap`
  int32_t height = 0;
  bool valid = false;    // `pixmap` holds a complete, current image of `window`
  bool exposed = false;  // the application window has had at least one expose
  Window window = 0;     // the window the image was taken from
};

namespace xf {

RetainedScene& retained_scene();

// Saves the window's image at the end of a full redraw, after the display was
// flushed. Does nothing in the immediate mode or before the first expose.
void scene_capture(Display* display, Window window);

// Repaints `window` after `expose`: from the saved image when it is current,
// otherwise by calling `redraw` (a full redraw that ends with a capture).
void scene_restore(Display* display, Window window, const XExposeEvent& expose, const std::function<void()>& redraw);

}  // namespace xf
