// The XCB back end's side of the contract cases: a private Xvfb for the whole
// run, and a second client that reads windows back from it.
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

#include "driver.h"
#include "support/test_support.h"
#include "xwin32/xcb/hooks.h"

namespace vt_platform {
namespace {

struct Server {
  vt_test::Xvfb xvfb{800, 600};
  xcb_connection_t* reader = nullptr;
  Server() {
    if (!xvfb.ok()) return;
    setenv("DISPLAY", xvfb.display().c_str(), 1);
    reader = xcb_connect(xvfb.display().c_str(), nullptr);
  }
  ~Server() {
    if (reader != nullptr) xcb_disconnect(reader);
  }
};

// Started on first use, stopped when the process ends.
Server& server() {
  static Server s;
  return s;
}

}  // namespace

std::string prepare() {
  Server& s = server();
  if (!s.xvfb.ok()) return s.xvfb.why();
  if (s.reader == nullptr || xcb_connection_has_error(s.reader) != 0) return "cannot reach " + s.xvfb.display();
  return {};
}

void cleanup() {}

void settle() { xcbb::sync_with_server(); }

std::vector<uint32_t> shown(PlatWindow w, int width, int height) {
  xcb_connection_t* c = server().reader;
  auto cookie = xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, w, 0, 0, uint16_t(width), uint16_t(height), ~0u);
  std::unique_ptr<xcb_get_image_reply_t, decltype(&free)> reply(xcb_get_image_reply(c, cookie, nullptr), free);
  if (!reply || xcb_get_image_data_length(reply.get()) < width * height * 4) return {};
  const auto* data = reinterpret_cast<const uint32_t*>(xcb_get_image_data(reply.get()));
  std::vector<uint32_t> out(data, data + size_t(width) * size_t(height));
  for (uint32_t& p : out) p &= 0xFFFFFF;
  return out;
}

}  // namespace vt_platform
