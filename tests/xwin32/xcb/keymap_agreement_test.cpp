// The two keymaps on one server: every keycode under a set of modifier
// states, translated through libxkbcommon-x11 and through the core
// protocol's mapping, must give the same virtual key, extended flag, text and
// modifier state, but where the core protocol's rules differ by design.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>

#include "support/test_support.h"
#include "xwin32/xcb/backend.h"
#include "xwin32/xcb/hooks.h"
#include "xwin32/xlib.h"

namespace {

constexpr uint16_t kShift = 0x01, kLock = 0x02, kControl = 0x04, kMod1 = 0x08, kNumLock = 0x10, kMod5 = 0x80;

bool is_keypad_digit_vk(uint32_t vk) { return (vk >= 0x60 && vk <= 0x69) || vk == 0x6E; }

// Where the core protocol's rules part from the library's keymap: the core
// mapping has no third level (AltGr), so only the virtual key must agree;
// Shift with Caps Lock keeps letters upper case; and Shift picks the keypad's
// digits without Num Lock, where the library keeps the movement keys.
bool expected_difference(uint16_t state, const xcbb::KeyResult& library, const xcbb::KeyResult& core) {
  if ((state & kShift) != 0 && (state & kNumLock) == 0 && is_keypad_digit_vk(core.vk)) return true;
  if ((state & kMod5) != 0) return library.vk == core.vk;
  if ((state & kShift) != 0 && (state & kLock) != 0 && library.vk >= 'A' && library.vk <= 'Z')
    return library.vk == core.vk;
  return false;
}

std::string show(const xcbb::KeyResult& r) {
  std::string text;
  for (const char* p = r.text; *p != '\0'; ++p) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(*p));
    text += hex;
  }
  char line[96];
  std::snprintf(line, sizeof line, "vk 0x%x%s text \"%s\" state after 0x%x", r.vk, r.extended ? " extended" : "",
                text.c_str(), r.state_after);
  return line;
}

TEST(KeymapAgreement, CoreMappingNamesEveryKeyAsTheLibraryDoes) {
  vt_test::Xvfb server(320, 240);
  ASSERT_TRUE(server.ok()) << server.why();
  vt_test::ScopedEnv display("DISPLAY", server.display());
  const uint16_t states[] = {0,        kShift,          kLock,           kShift | kLock,   kNumLock,
                             kNumLock | kShift, kNumLock | kLock, kControl, kControl | kShift, kMod1,
                             kMod5,    kMod5 | kShift};

  using Key = std::pair<int, int>;  // keycode; state * 2 + press
  std::map<Key, xcbb::KeyResult> by_library;
  int named = 0;
  for (bool core : {false, true}) {
    xcbb::refuse_keyboard_library(core);
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    if (!core && !xcbb::keyboard_library_in_use()) {
      XCloseDisplay(d);
      GTEST_SKIP() << "libxkbcommon-x11 cannot be loaded here: nothing to compare with";
    }
    ASSERT_NE(xcbb::keyboard_library_in_use(), core);
    {
      std::lock_guard lock(xcbb::g_xcb.mu);
      for (int keycode = 8; keycode <= 255; ++keycode) {
        for (uint16_t state : states) {
          for (bool press : {true, false}) {
            const xcbb::KeyResult r = xcbb::keyboard_translate(static_cast<uint8_t>(keycode), state, press);
            const Key key{keycode, state * 2 + press};
            if (!core) {
              by_library[key] = r;
              if (r.vk != 0) ++named;
              continue;
            }
            const xcbb::KeyResult& l = by_library[key];
            if (l.vk == r.vk && l.extended == r.extended && std::string(l.text) == r.text &&
                l.state_after == r.state_after)
              continue;
            EXPECT_TRUE(expected_difference(state, l, r))
                << "keycode " << keycode << ", state 0x" << std::hex << state << (press ? ", press" : ", release")
                << ": library " << show(l) << ", core " << show(r);
          }
        }
      }
    }
    XCloseDisplay(d);
  }
  xcbb::refuse_keyboard_library(false);
  EXPECT_GT(named, 1000) << "the library named few keys: the comparison would prove little";
}

}  // namespace
