/*
 * Answers expose events from one shared off-screen copy of the window. scene_restore sets the
 * exposed flag, and until then scene_capture returns at once, so the first expose runs the redraw
 * callback. Once a capture has filled the pixmap, later exposes copy from it as long as window and
 * size still match.
 */
#include "toolkit/draw/retained_scene.h"

#include <algorithm>

#include "toolkit/design.h"

namespace xf {

RetainedScene& retained_scene() {
  static RetainedScene scene;
  return scene;
}

namespace {

GC default_gc(Display* display) { return NCXDefaultGC(display, NCXDefaultScreen(display)); }

}  // namespace

void scene_capture(Display* display, Window window) {
  RetainedScene& scene = retained_scene();
  if (render_mode_state() == kNcRenderImmediate || !scene.exposed) return;
  XWindowAttributes attrs{};
  // An unmapped window has no screen contents to copy, so the earlier image and its valid flag are
  // left alone.
  if (!XGetWindowAttributes(display, window, &attrs) || attrs.map_state != IsViewable) return;
  if (window != scene.window) {
    scene.valid = false;
    scene.window = window;
  }
  if (scene.pixmap == 0 || attrs.width != scene.width || attrs.height != scene.height) {
    if (scene.pixmap != 0) XFreePixmap(display, scene.pixmap);
    scene.width = attrs.width;
    scene.height = attrs.height;
    scene.pixmap = XCreatePixmap(display, window, static_cast<unsigned>(std::max(attrs.width, 0)),
                                 static_cast<unsigned>(std::max(attrs.height, 0)),
                                 static_cast<unsigned>(std::max(attrs.depth, 0)));
    // A new pixmap starts with undefined contents, so it must not count as an image before the
    // copy below.
    scene.valid = false;
    // Without a pixmap there is nothing to copy into; the next expose redraws.
    if (scene.pixmap == 0) return;
  }
  XCopyArea(display, window, scene.pixmap, default_gc(display), 0, 0, static_cast<unsigned>(scene.width),
            static_cast<unsigned>(scene.height), 0, 0);
  scene.valid = true;
}

void scene_restore(Display* display, Window window, const XExposeEvent& expose, const std::function<void()>& redraw) {
  RetainedScene& scene = retained_scene();
  // Set before the early returns, so that a capture made inside redraw is already allowed.
  scene.exposed = true;
  int32_t mode = render_mode_state();
  if (mode == kNcRenderImmediate || !scene.valid || scene.pixmap == 0 || window != scene.window) {
    redraw();
    return;
  }
  XWindowAttributes attrs{};
  if (!XGetWindowAttributes(display, window, &attrs)) {
    redraw();
    return;
  }
  if (attrs.width != scene.width || attrs.height != scene.height) {
    scene.valid = false;
    redraw();
    return;
  }
  GC gc = default_gc(display);
  if (mode == kNcRenderDirty && expose.width > 0 && expose.height > 0) {
    // Clips the exposed rectangle to the image: x -5 with width 20 gives left 0 and right 15, so
    // 15 columns are copied. The sums are 64-bit, so they cannot overflow.
    int64_t left = std::max(expose.x, 0), top = std::max(expose.y, 0);
    int64_t right = std::min<int64_t>(int64_t{expose.x} + expose.width, scene.width);
    int64_t bottom = std::min<int64_t>(int64_t{expose.y} + expose.height, scene.height);
    if (right > left && bottom > top)
      XCopyArea(display, scene.pixmap, window, gc, static_cast<int>(left), static_cast<int>(top),
                static_cast<unsigned>(right - left), static_cast<unsigned>(bottom - top), static_cast<int>(left),
                static_cast<int>(top));
  } else {
    XCopyArea(display, scene.pixmap, window, gc, 0, 0, static_cast<unsigned>(scene.width),
              static_cast<unsigned>(scene.height), 0, 0);
  }
  XFlush(display);
}

}  // namespace xf
