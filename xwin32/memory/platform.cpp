// The memory back end: a window system that lives in the test process.
#include "xwin32/memory/controls.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {

struct MemState {
  bool open = false;
  bool fail_open = false;
  std::thread::id owner;  // the thread that opened it: only it gets messages
  int screen_width = 1920, screen_height = 1080;
  uint32_t modifiers = 0;
  int pointer_x = 0, pointer_y = 0;
  uint32_t tick = 0;
  std::vector<MemWindow> windows;  // handle h is windows[h - 1]
  std::deque<PlatMsg> messages;
  PlatWindow captured = 0;
  int flushes = 0;
  bool woken = false;  // plat_wake was called since a wait last returned
};

std::mutex g_mem_mu;
std::condition_variable g_mem_wake;
MemState g_mem;

MemWindow* window_of(PlatWindow w) {
  if (w == 0 || w > g_mem.windows.size()) return nullptr;
  MemWindow* win = &g_mem.windows[w - 1];
  return win->destroyed ? nullptr : win;
}

void push_message(const PlatMsg& msg) {
  g_mem.messages.push_back(msg);
  g_mem_wake.notify_all();
}

}  // namespace

// ---- Test controls -------------------------------------------------------------

void memplat_reset() {
  std::lock_guard lock(g_mem_mu);
  const bool open = g_mem.open;
  const std::thread::id owner = g_mem.owner;
  g_mem = MemState{};
  g_mem.open = open;
  g_mem.owner = owner;
}

void memplat_fail_open(bool fail) {
  std::lock_guard lock(g_mem_mu);
  g_mem.fail_open = fail;
}

void memplat_set_screen_size(int width, int height) {
  std::lock_guard lock(g_mem_mu);
  g_mem.screen_width = width;
  g_mem.screen_height = height;
}

void memplat_set_modifier_state(uint32_t state) {
  std::lock_guard lock(g_mem_mu);
  g_mem.modifiers = state;
}

void memplat_set_pointer(int root_x, int root_y) {
  std::lock_guard lock(g_mem_mu);
  g_mem.pointer_x = root_x;
  g_mem.pointer_y = root_y;
}

void memplat_set_tick(uint32_t ms) {
  std::lock_guard lock(g_mem_mu);
  g_mem.tick = ms;
}

void memplat_inject(const PlatMsg& msg) {
  std::lock_guard lock(g_mem_mu);
  push_message(msg);
}

void memplat_clear_messages() {
  std::lock_guard lock(g_mem_mu);
  g_mem.messages.clear();
}

size_t memplat_pending_messages() {
  std::lock_guard lock(g_mem_mu);
  return g_mem.messages.size();
}

std::vector<MemWindow> memplat_windows() {
  std::lock_guard lock(g_mem_mu);
  return g_mem.windows;
}

std::optional<MemWindow> memplat_window_for(uint32_t window_id) {
  std::lock_guard lock(g_mem_mu);
  for (auto it = g_mem.windows.rbegin(); it != g_mem.windows.rend(); ++it) {
    if (it->window_id == window_id) return *it;
  }
  return std::nullopt;
}

PlatWindow memplat_captured() {
  std::lock_guard lock(g_mem_mu);
  return g_mem.captured;
}

int memplat_flush_count() {
  std::lock_guard lock(g_mem_mu);
  return g_mem.flushes;
}

// ---- The platform seam -------------------------------------------------------------

bool plat_open() {
  std::lock_guard lock(g_mem_mu);
  if (g_mem.open) return true;
  if (g_mem.fail_open) return false;
  g_mem.open = true;
  g_mem.owner = std::this_thread::get_id();
  return true;
}

void plat_close() {
  std::lock_guard lock(g_mem_mu);
  g_mem.open = false;
  // Windows and messages of a closed connection are gone; the records stay for tests to read.
  for (MemWindow& win : g_mem.windows) {
    win.destroyed = true;
    win.visible = false;
  }
  g_mem.messages.clear();
  g_mem.captured = 0;
  g_mem_wake.notify_all();
}

bool plat_is_open() {
  std::lock_guard lock(g_mem_mu);
  return g_mem.open;
}

int plat_screen_width() {
  std::lock_guard lock(g_mem_mu);
  return g_mem.screen_width;
}

int plat_screen_height() {
  std::lock_guard lock(g_mem_mu);
  return g_mem.screen_height;
}

// The screen has nothing to make ready: the window shows black until its first
// present, whatever its background.
PlatWindow plat_create_window(int x, int y, int width, int height, const char* title, uint32_t window_id,
                              uint32_t) {
  std::lock_guard lock(g_mem_mu);
  if (!g_mem.open || width <= 0 || height <= 0) return 0;
  MemWindow win;
  win.handle = PlatWindow(g_mem.windows.size() + 1);
  win.window_id = window_id;
  win.title = title != nullptr ? title : "";
  win.x = x;
  win.y = y;
  win.width = width;
  win.height = height;
  win.screen.assign(size_t(width) * size_t(height), 0);
  g_mem.windows.push_back(std::move(win));
  return g_mem.windows.back().handle;
}

void plat_destroy_window(PlatWindow w) {
  std::lock_guard lock(g_mem_mu);
  MemWindow* win = window_of(w);
  if (win == nullptr) return;
  win->destroyed = true;
  win->visible = false;
  if (g_mem.captured == w) g_mem.captured = 0;
  PlatMsg msg;
  msg.kind = PlatMsgKind::Destroy;
  msg.window_id = win->window_id;
  push_message(msg);
}

void plat_show_window(PlatWindow w) {
  std::lock_guard lock(g_mem_mu);
  MemWindow* win = window_of(w);
  if (win == nullptr || win->visible) return;
  win->visible = true;
  PlatMsg msg;
  msg.kind = PlatMsgKind::Paint;
  msg.window_id = win->window_id;
  msg.width = win->width;
  msg.height = win->height;
  push_message(msg);
}

void plat_hide_window(PlatWindow w) {
  std::lock_guard lock(g_mem_mu);
  MemWindow* win = window_of(w);
  if (win == nullptr) return;
  // A hidden X window keeps no pixels; showing it again asks for all of them.
  win->visible = false;
  std::fill(win->screen.begin(), win->screen.end(), 0);
}

void plat_move_window(PlatWindow w, int x, int y) {
  std::lock_guard lock(g_mem_mu);
  if (MemWindow* win = window_of(w)) {
    win->x = x;
    win->y = y;
  }
}

void plat_resize_window(PlatWindow w, int width, int height) {
  std::lock_guard lock(g_mem_mu);
  MemWindow* win = window_of(w);
  if (win == nullptr || width <= 0 || height <= 0) return;
  if (width == win->width && height == win->height) return;
  // Like a real window system, a resized window starts out blank.
  win->width = width;
  win->height = height;
  win->screen.assign(size_t(width) * size_t(height), 0);
  PlatMsg msg;
  msg.kind = PlatMsgKind::Size;
  msg.window_id = win->window_id;
  msg.width = width;
  msg.height = height;
  push_message(msg);
}

void plat_raise_window(PlatWindow w) {
  std::lock_guard lock(g_mem_mu);
  if (MemWindow* win = window_of(w)) ++win->raise_count;
}

void plat_set_title(PlatWindow w, const char* utf8) {
  std::lock_guard lock(g_mem_mu);
  if (MemWindow* win = window_of(w)) win->title = utf8 != nullptr ? utf8 : "";
}

bool plat_window_position(PlatWindow w, int* x, int* y) {
  std::lock_guard lock(g_mem_mu);
  MemWindow* win = window_of(w);
  if (win == nullptr) return false;
  if (x != nullptr) *x = win->x;
  if (y != nullptr) *y = win->y;
  return true;
}

void plat_present(PlatWindow w, const uint32_t* bits, int buffer_width, int buffer_height, int x, int y, int width,
                  int height) {
  std::lock_guard lock(g_mem_mu);
  MemWindow* win = window_of(w);
  // Nothing of a hidden window is on screen, so nothing presented to it is kept.
  if (win == nullptr || bits == nullptr || !win->visible) return;
  ++win->present_count;
  // Clip to both the buffer and the window, whichever is smaller.
  const int64_t x0 = std::max(x, 0);
  const int64_t y0 = std::max(y, 0);
  const int64_t x1 = std::min({int64_t{x} + width, int64_t{buffer_width}, int64_t{win->width}});
  const int64_t y1 = std::min({int64_t{y} + height, int64_t{buffer_height}, int64_t{win->height}});
  if (x1 <= x0 || y1 <= y0) return;
  win->presented_pixels += (x1 - x0) * (y1 - y0);
  for (int64_t row = y0; row < y1; ++row) {
    const uint32_t* src = bits + row * buffer_width;
    uint32_t* dst = win->screen.data() + row * win->width;
    std::copy(src + x0, src + x1, dst + x0);
  }
}

void plat_flush() {
  std::lock_guard lock(g_mem_mu);
  ++g_mem.flushes;
}

// Nothing here reads the layer's memory behind its back, so its windows keep
// the layer's plain buffers.
uint32_t* plat_window_buffer(PlatWindow, int, int) { return nullptr; }
void plat_free_window_buffer(uint32_t*) {}
void plat_before_write(const uint32_t*, int, int, int, int) {}

bool plat_poll_message(PlatMsg* out) {
  std::lock_guard lock(g_mem_mu);
  if (!g_mem.open || out == nullptr || std::this_thread::get_id() != g_mem.owner) return false;
  if (g_mem.messages.empty()) return false;
  *out = g_mem.messages.front();
  g_mem.messages.pop_front();
  return true;
}

void plat_wait_messages() {
  std::unique_lock lock(g_mem_mu);
  if (!g_mem.open || std::this_thread::get_id() != g_mem.owner) {
    // Nothing will ever come here; a short sleep keeps a caller's loop from spinning.
    g_mem_wake.wait_for(lock, std::chrono::milliseconds(50));
    return;
  }
  g_mem_wake.wait(lock, [] { return !g_mem.messages.empty() || !g_mem.open || g_mem.woken; });
  g_mem.woken = false;
}

void plat_wake() {
  std::lock_guard lock(g_mem_mu);
  g_mem.woken = true;
  g_mem_wake.notify_all();
}

uint32_t plat_modifier_state() {
  std::lock_guard lock(g_mem_mu);
  return g_mem.modifiers;
}

bool plat_pointer_position(PlatWindow w, int* x, int* y) {
  std::lock_guard lock(g_mem_mu);
  MemWindow* win = window_of(w);
  if (win == nullptr) return false;
  if (x != nullptr) *x = g_mem.pointer_x - win->x;
  if (y != nullptr) *y = g_mem.pointer_y - win->y;
  return true;
}

void plat_client_to_screen(PlatWindow w, int* x, int* y) {
  std::lock_guard lock(g_mem_mu);
  MemWindow* win = window_of(w);
  if (win == nullptr) return;
  if (x != nullptr) *x += win->x;
  if (y != nullptr) *y += win->y;
}

void plat_screen_to_client(PlatWindow w, int* x, int* y) {
  std::lock_guard lock(g_mem_mu);
  MemWindow* win = window_of(w);
  if (win == nullptr) return;
  if (x != nullptr) *x -= win->x;
  if (y != nullptr) *y -= win->y;
}

void plat_capture_pointer(PlatWindow w) {
  std::lock_guard lock(g_mem_mu);
  if (window_of(w) != nullptr) g_mem.captured = w;
}

void plat_release_pointer() {
  std::lock_guard lock(g_mem_mu);
  g_mem.captured = 0;
}

uint32_t plat_tick_count() {
  std::lock_guard lock(g_mem_mu);
  return g_mem.tick;
}
