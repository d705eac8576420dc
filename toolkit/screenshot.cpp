#include "toolkit/screenshot.h"

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "toolkit/png.h"

namespace {

constexpr int kAttempts = 3;
// Long enough for drawing that the event thread has queued to reach the window.
constexpr auto kSettle = std::chrono::milliseconds(300);

}  // namespace

bool nc_screenshot_window(Display* display, Window window, int width, int height, const std::string& path,
                          std::string& error) {
  return nc_screenshot_window_with(display, window, width, height, path, error, [display] {
    XSync(display, False);
    std::this_thread::sleep_for(kSettle);
  });
}

bool nc_screenshot_window_with(Display* display, Window window, int width, int height, const std::string& path,
                               std::string& error, const std::function<void()>& settle) {
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, window, &attributes) != 0) {
    width = attributes.width;
    height = attributes.height;
  }
  // A negative size from the caller would wrap to a huge request.
  if (width < 0) width = 0;
  if (height < 0) height = 0;

  std::vector<uint8_t> rgb;
  bool drawn = false;
  for (int attempt = 0; attempt < kAttempts && !drawn; ++attempt) {
    settle();
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                              AllPlanes, ZPixmap);
    if (image == nullptr) {
      error = "XGetImage failed";
      return false;
    }
    rgb.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 3, 0);
    size_t at = 0;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const unsigned long pixel = XGetPixel(image, x, y);
        rgb[at++] = static_cast<uint8_t>(pixel >> 16);
        rgb[at++] = static_cast<uint8_t>(pixel >> 8);
        rgb[at++] = static_cast<uint8_t>(pixel);
        if ((pixel & 0xFFFFFF) != 0) drawn = true;
      }
    }
    XDestroyImage(image);
  }
  if (!drawn) {
    error = "screenshot is solid black after retries";
    return false;
  }
  return nc_write_png_rgb(path, width, height, rgb, error);
}
