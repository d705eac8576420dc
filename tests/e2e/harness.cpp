// Sections: Image (pixel queries and PNG reading); XSession (finding,
// reading and driving windows); Ventolo (the program in the background).
#include "e2e/harness.h"

#include "toolkit/png_reader.h"

#include <signal.h>
#include <xcb/xtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <memory>
#include <unordered_map>

namespace vt_e2e {
namespace {

using Clock = std::chrono::steady_clock;

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

Clock::time_point deadline_after(double seconds) {
  return Clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
}

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
Reply<T> owned(T* reply) {
  return Reply<T>(reply, &std::free);
}

}  // namespace

// ---- Image ------------------------------------------------------------------

Image Image::crop(const Rect& r) const {
  Image part;
  part.width = r.width();
  part.height = r.height();
  for (int y = r.y1; y < r.y2; ++y)
    for (int x = r.x1; x < r.x2; ++x) part.pixels.push_back(at(x, y));
  return part;
}

int Image::ink(const Rect& r, uint32_t background) const {
  int count = 0;
  for (int y = r.y1; y < r.y2; ++y)
    for (int x = r.x1; x < r.x2; ++x) count += at(x, y) != background;
  return count;
}

int Image::ink_right(const Rect& r, uint32_t background) const {
  for (int x = r.x2 - 1; x >= r.x1; --x)
    for (int y = r.y1; y < r.y2; ++y)
      if (at(x, y) != background) return x;
  return -1;
}

Rect Image::ink_box(const Rect& r, uint32_t background) const {
  Rect box{r.x2, r.y2, r.x1, r.y1};
  for (int y = r.y1; y < r.y2; ++y)
    for (int x = r.x1; x < r.x2; ++x)
      if (at(x, y) != background) {
        box.x1 = std::min(box.x1, x);
        box.y1 = std::min(box.y1, y);
        box.x2 = std::max(box.x2, x + 1);
        box.y2 = std::max(box.y2, y + 1);
      }
  return box.x2 > box.x1 ? box : Rect{};
}

Rect Image::last_text_line(const Rect& r, uint32_t background) const {
  auto row_has_ink = [&](int y) { return ink({r.x1, y, r.x2, y + 1}, background) > 0; };
  int bottom = r.y2;
  while (bottom > r.y1 && !row_has_ink(bottom - 1)) --bottom;
  int top = bottom;
  while (top > r.y1 && row_has_ink(top - 1)) --top;
  return ink_box({r.x1, top, r.x2, bottom}, background);
}

bool Image::contains(const Rect& r, uint32_t value) const {
  for (int y = r.y1; y < r.y2; ++y)
    for (int x = r.x1; x < r.x2; ++x)
      if (at(x, y) == value) return true;
  return false;
}

uint32_t Image::most_common(const Rect& r) const {
  std::unordered_map<uint32_t, int> counts;
  uint32_t best = 0;
  int best_count = 0;
  for (int y = r.y1; y < r.y2; ++y)
    for (int x = r.x1; x < r.x2; ++x) {
      int n = ++counts[at(x, y)];
      if (n > best_count) {
        best_count = n;
        best = at(x, y);
      }
    }
  return best;
}

int Image::differences(const Image& other) const {
  if (width != other.width || height != other.height) return width * height;
  int count = 0;
  for (size_t i = 0; i < pixels.size(); ++i) count += pixels[i] != other.pixels[i];
  return count;
}

void PrintTo(const Image& image, std::ostream* os) {
  *os << image.width << "x" << image.height << " image";
  if (!image.empty()) *os << " with " << hex(image.at(0, 0)) << " at (0, 0)";
}

uint32_t rgb(int r, int g, int b) {
  return static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b);
}

std::string hex(uint32_t pixel) {
  char text[16];
  std::snprintf(text, sizeof text, "#%06x", pixel & 0xFFFFFFu);
  return text;
}

bool read_png(const std::string& path, Image& image, std::string& why) {
  vt_test::TempDir scratch;
  const DecodedPng png = decode_png_independently(scratch, path);
  if (png.status != 0) {
    why = png.summary;
    return false;
  }
  int depth = 0, colour = 0;
  if (std::sscanf(png.summary.c_str(), "%d %d %d %d", &image.width, &image.height, &depth, &colour) != 4 ||
      depth != 8 || colour != 2) {
    why = "not an 8-bit RGB image: " + png.summary;
    return false;
  }
  image.pixels.clear();
  for (size_t i = 0; i + 2 < png.rgb.size(); i += 3)
    image.pixels.push_back(rgb(png.rgb[i], png.rgb[i + 1], png.rgb[i + 2]));
  if (image.pixels.size() != static_cast<size_t>(image.width) * image.height) {
    why = "pixel count does not match the header";
    return false;
  }
  return true;
}

// ---- XSession -----------------------------------------------------------------

XSession::XSession(const std::string& display) {
  int screen_number = 0;
  xcb_connection_t* conn = xcb_connect(display.c_str(), &screen_number);
  if (xcb_connection_has_error(conn)) {
    xcb_disconnect(conn);
    return;
  }
  conn_ = conn;
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn_));
  for (int i = 0; i < screen_number; ++i) xcb_screen_next(&it);
  root_ = it.data->root;
  root_visual_ = it.data->root_visual;
  root_depth_ = it.data->root_depth;
  screen_width_ = it.data->width_in_pixels;
  screen_height_ = it.data->height_in_pixels;
}

XSession::~XSession() {
  if (conn_ != nullptr) xcb_disconnect(conn_);
}

xcb_atom_t XSession::atom(const char* name) {
  auto reply = owned(xcb_intern_atom_reply(
      conn_, xcb_intern_atom(conn_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

xcb_window_t XSession::find_window(const std::string& title, double timeout_s) {
  const auto deadline = deadline_after(timeout_s);
  auto children_of = [&](xcb_window_t parent) {
    std::vector<xcb_window_t> out;
    auto tree = owned(xcb_query_tree_reply(conn_, xcb_query_tree(conn_, parent), nullptr));
    if (tree) {
      const xcb_window_t* children = xcb_query_tree_children(tree.get());
      out.assign(children, children + xcb_query_tree_children_length(tree.get()));
    }
    return out;
  };
  auto is_the_window = [&](xcb_window_t w) {
    auto name = owned(xcb_get_property_reply(
        conn_, xcb_get_property(conn_, 0, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr));
    if (!name) return false;
    const char* text = static_cast<const char*>(xcb_get_property_value(name.get()));
    const int length = xcb_get_property_value_length(name.get());
    if (std::string(text, static_cast<size_t>(length)) != title) return false;
    auto attrs = owned(xcb_get_window_attributes_reply(conn_, xcb_get_window_attributes(conn_, w), nullptr));
    return attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE;
  };
  while (Clock::now() < deadline) {
    // A top-level window, or one level down inside a window manager's frame.
    for (xcb_window_t top : children_of(root_)) {
      if (is_the_window(top)) return top;
      for (xcb_window_t inner : children_of(top))
        if (is_the_window(inner)) return inner;
    }
    pause_ms(50);
  }
  return 0;
}

xcb_window_t XSession::parent(xcb_window_t window) {
  auto tree = owned(xcb_query_tree_reply(conn_, xcb_query_tree(conn_, window), nullptr));
  return tree ? tree->parent : 0;
}

bool XSession::window_exists(xcb_window_t window) {
  auto reply = owned(xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, window), nullptr));
  return reply != nullptr;
}

XSession::Geometry XSession::geometry(xcb_window_t window) {
  Geometry g;
  auto reply = owned(xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, window), nullptr));
  if (!reply) return g;
  g.x = reply->x;
  g.y = reply->y;
  g.width = reply->width;
  g.height = reply->height;
  g.border = reply->border_width;
  return g;
}

Image XSession::image(xcb_window_t window) {
  Image img;
  const Geometry g = geometry(window);
  if (g.width <= 0 || g.height <= 0) return img;
  auto reply = owned(xcb_get_image_reply(
      conn_,
      xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, static_cast<uint16_t>(g.width),
                    static_cast<uint16_t>(g.height), ~0u),
      nullptr));
  if (!reply) return img;
  const uint8_t* data = xcb_get_image_data(reply.get());
  const size_t length = static_cast<size_t>(xcb_get_image_data_length(reply.get()));
  // Xvfb at depth 24 stores a pixel in 32 bits, rows unpadded beyond that.
  if (length < static_cast<size_t>(g.width) * g.height * 4) return img;
  img.width = g.width;
  img.height = g.height;
  img.pixels.resize(static_cast<size_t>(g.width) * g.height);
  for (size_t i = 0; i < img.pixels.size(); ++i) {
    uint32_t p;
    std::memcpy(&p, data + 4 * i, 4);
    img.pixels[i] = p & 0xFFFFFFu;
  }
  return img;
}

Image XSession::settled(xcb_window_t window, const std::function<bool(const Image&)>& ready, double timeout_s) {
  // ventolo flushes after every widget, so a redraw shows in steps; a frame
  // counts once it has held still over three reads.
  const auto deadline = deadline_after(timeout_s);
  Image last = image(window);
  int same = 0;
  while (Clock::now() < deadline) {
    pause_ms(50);
    Image now = image(window);
    same = !now.empty() && now == last ? same + 1 : 0;
    last = std::move(now);
    if (same >= 2 && (!ready || ready(last))) break;
  }
  return last;
}

Image XSession::changed(xcb_window_t window, const Image& before, double timeout_s) {
  return settled(
      window, [&](const Image& now) { return now != before; }, timeout_s);
}

void XSession::move(xcb_window_t window, int x, int y) {
  auto reply = owned(xcb_translate_coordinates_reply(
      conn_, xcb_translate_coordinates(conn_, window, root_, static_cast<int16_t>(x), static_cast<int16_t>(y)),
      nullptr));
  if (!reply) return;
  xcb_test_fake_input(conn_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, reply->dst_x, reply->dst_y, 0);
  sync();
}

void XSession::press(int button) {
  xcb_test_fake_input(conn_, XCB_BUTTON_PRESS, static_cast<uint8_t>(button), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  sync();
}

void XSession::release(int button) {
  xcb_test_fake_input(conn_, XCB_BUTTON_RELEASE, static_cast<uint8_t>(button), XCB_CURRENT_TIME, XCB_NONE, 0, 0,
                      0);
  sync();
}

void XSession::click(xcb_window_t window, int x, int y, int button) {
  move(window, x, y);
  press(button);
  release(button);
}

xcb_keycode_t XSession::keycode_for(xcb_keysym_t keysym) {
  const xcb_setup_t* setup = xcb_get_setup(conn_);
  const int first = setup->min_keycode;
  const int count = setup->max_keycode - setup->min_keycode + 1;
  auto reply = owned(xcb_get_keyboard_mapping_reply(
      conn_, xcb_get_keyboard_mapping(conn_, static_cast<xcb_keycode_t>(first), static_cast<uint8_t>(count)),
      nullptr));
  if (!reply || reply->keysyms_per_keycode == 0) return 0;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply.get());
  // The unshifted column only: every key the tests type is reached without modifiers.
  for (int k = 0; k < count; ++k)
    if (syms[k * reply->keysyms_per_keycode] == keysym) return static_cast<xcb_keycode_t>(first + k);
  return 0;
}

void XSession::key(xcb_keysym_t keysym) {
  const xcb_keycode_t code = keycode_for(keysym);
  if (code == 0) {
    std::fprintf(stderr, "e2e harness: no key for keysym 0x%x\n", keysym);
    return;
  }
  xcb_test_fake_input(conn_, XCB_KEY_PRESS, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  xcb_test_fake_input(conn_, XCB_KEY_RELEASE, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  sync();
}

void XSession::chord(xcb_keysym_t modifier, xcb_keysym_t keysym) {
  const xcb_keycode_t held = keycode_for(modifier);
  const xcb_keycode_t code = keycode_for(keysym);
  if (held == 0 || code == 0) {
    std::fprintf(stderr, "e2e harness: no key for keysym 0x%x or 0x%x\n", modifier, keysym);
    return;
  }
  xcb_test_fake_input(conn_, XCB_KEY_PRESS, held, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  xcb_test_fake_input(conn_, XCB_KEY_PRESS, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  xcb_test_fake_input(conn_, XCB_KEY_RELEASE, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  xcb_test_fake_input(conn_, XCB_KEY_RELEASE, held, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  sync();
}

void XSession::focus(xcb_window_t window) {
  xcb_set_input_focus(conn_, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
  sync();
}

void XSession::close_request(xcb_window_t window) {
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = window;
  message.type = atom("WM_PROTOCOLS");
  message.data.data32[0] = atom("WM_DELETE_WINDOW");
  message.data.data32[1] = XCB_CURRENT_TIME;
  xcb_send_event(conn_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
  sync();
}

void XSession::unmap(xcb_window_t window) {
  xcb_unmap_window(conn_, window);
  sync();
}

void XSession::map(xcb_window_t window) {
  xcb_map_window(conn_, window);
  sync();
}

void XSession::resize(xcb_window_t window, int width, int height) {
  const uint32_t values[] = {static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
  xcb_configure_window(conn_, window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
  sync();
}

xcb_window_t XSession::cover(int x, int y, int width, int height) {
  const xcb_window_t id = xcb_generate_id(conn_);
  const uint32_t values[] = {0x808080u, 1u};
  xcb_create_window(conn_, root_depth_, id, root_, static_cast<int16_t>(x), static_cast<int16_t>(y),
                    static_cast<uint16_t>(width), static_cast<uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    root_visual_, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
  xcb_map_window(conn_, id);
  sync();
  return id;
}

void XSession::uncover(xcb_window_t cover_window) {
  xcb_destroy_window(conn_, cover_window);
  sync();
}

void XSession::sync() {
  free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
}

// ---- Ventolo ------------------------------------------------------------------

Ventolo::Ventolo(const std::string& display, const std::vector<std::string>& args, const EnvChanges& env,
                 const std::string& sys_class, const std::vector<std::string>& hidden, const std::string& setup,
                 bool terminal, const std::vector<std::string>& wrapper) {
  vt_test::ProcessOptions opts;
  // A start from a known look: no inherited theme, design or render settings.
  for (const char* name : {"NACRE_THEME", "NACRE_ROUNDED", "NACRE_RENDER_MODE", "NACRE_NO_CACHE"})
    opts.env[name] = std::nullopt;
  opts.env["DISPLAY"] = display;
  for (const auto& [name, value] : env) opts.env[name] = value;
  opts.timeout_seconds = 90;
  opts.terminal = terminal;

  // The shell writes its pid and then becomes ventolo, so the pid is ventolo's.
  std::vector<std::string> argv;
  if (sys_class.empty() && hidden.empty() && setup.empty()) {
    argv = {"/bin/sh", "-c", "echo $$ > \"$0\" && exec \"$@\"", dir_.file("pid")};
  } else {
    // $1 is the /sys/class copy (maybe empty), then one argument per hidden file.
    std::string script = "echo $$ > \"$0\"";
    if (!sys_class.empty()) script += " && mount -t tmpfs fixture /sys/class && cp -R \"$1\"/. /sys/class/";
    script += " && shift";
    for (size_t i = 0; i < hidden.size(); ++i) script += " && mount --bind /dev/null \"$1\" && shift";
    if (!setup.empty()) script += " && { " + setup + "\n}";
    script += " && exec \"$@\"";
    argv = {"unshare", "-m", "/bin/sh", "-c", script, dir_.file("pid"), sys_class};
    argv.insert(argv.end(), hidden.begin(), hidden.end());
  }
  argv.insert(argv.end(), wrapper.begin(), wrapper.end());
  argv.push_back(vt_test::ventolo_binary());
  argv.insert(argv.end(), args.begin(), args.end());
  runner_ = std::thread([this, argv, opts] {
    result_ = vt_test::run_process(argv, opts);
    ended_ = true;
  });
}

Ventolo::~Ventolo() {
  if (!finished_) {
    // Only a process not yet waited for still owns its pid.
    const int p = ended_ ? -1 : pid();
    if (p > 0 && !ended_) kill(p, SIGKILL);
    finish();
  }
}

int Ventolo::pid() {
  const auto deadline = deadline_after(20);
  while (Clock::now() < deadline) {
    const std::string text = vt_test::read_file(dir_.file("pid"));
    if (!text.empty() && text.back() == '\n') return std::atoi(text.c_str());
    if (ended_) return -1;
    pause_ms(10);
  }
  return -1;
}

const vt_test::ProcessResult& Ventolo::finish() {
  if (!finished_) {
    runner_.join();
    finished_ = true;
  }
  return result_;
}

}  // namespace vt_e2e
