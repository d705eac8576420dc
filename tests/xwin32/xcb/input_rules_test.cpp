// The XCB back end's input rules at their boundaries, with X events made up
// here and handed straight to its translation: double clicks (500 ms, 4
// pixels), wheel buttons, and the auto-repeat release that is dropped. A real
// server still backs the window and the keymap.
#include <gtest/gtest.h>

#include <cstdlib>
#include <tuple>
#include <vector>

#include "support/test_support.h"
#include "xwin32/layer.h"
#include "xwin32/xcb/backend.h"
#include "xwin32/xcb/hooks.h"
#include "xwin32/xlib.h"

namespace {

class InputRulesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new vt_test::Xvfb(640, 480);
    if (server_->ok()) setenv("DISPLAY", server_->display().c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(server_->ok()) << server_->why();
    d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    win = XCreateSimpleWindow(d, 1, 0, 0, 200, 100, 0, 0, 0);
    ASSERT_NE(win, 0u);
    xid = find_drawable(win)->hwnd;
    std::lock_guard lock(xcbb::g_xcb.mu);
    xcbb::g_xcb.messages.clear();
  }
  void TearDown() override { XCloseDisplay(d); }

  void button(bool press, int b, uint32_t time, int x, int y, uint16_t state = 0) {
    xcb_button_press_event_t e{};
    e.state = state;
    e.response_type = press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE;
    e.detail = uint8_t(b);
    e.time = time;
    e.event = xid;
    e.root = xcbb::g_xcb.screen->root;
    e.event_x = int16_t(x);
    e.event_y = int16_t(y);
    e.root_x = int16_t(x + 100);
    e.root_y = int16_t(y + 100);
    e.same_screen = 1;
    translate(reinterpret_cast<xcb_generic_event_t*>(&e));
  }
  void key(bool press, uint8_t keycode, uint32_t time) {
    xcb_key_press_event_t e{};
    e.response_type = press ? XCB_KEY_PRESS : XCB_KEY_RELEASE;
    e.detail = keycode;
    e.time = time;
    e.event = xid;
    e.same_screen = 1;
    translate(reinterpret_cast<xcb_generic_event_t*>(&e));
  }
  static void translate(xcb_generic_event_t* e) {
    std::lock_guard lock(xcbb::g_xcb.mu);
    xcbb::translate_event(e);
  }
  static std::vector<PlatMsg> taken() {
    std::lock_guard lock(xcbb::g_xcb.mu);
    std::vector<PlatMsg> out;
    for (const xcbb::QueuedMsg& q : xcbb::g_xcb.messages) out.push_back(q.msg);
    xcbb::g_xcb.messages.clear();
    return out;
  }

  static vt_test::Xvfb* server_;
  Display* d = nullptr;
  Window win = 0;
  xcb_window_t xid = 0;
};

vt_test::Xvfb* InputRulesTest::server_ = nullptr;

struct SecondPress {
  const char* name;
  int button;
  uint32_t after_ms;
  int dx, dy;
  bool is_double;
};

class DoubleClickTest : public InputRulesTest, public ::testing::WithParamInterface<SecondPress> {};

TEST_P(DoubleClickTest, SecondPressIsADoubleClickOnlyNearAndSoon) {
  const SecondPress& c = GetParam();
  button(true, 1, 0xFFFFFF00u, 50, 50);  // near the wrap of the server's clock
  button(false, 1, 0xFFFFFF10u, 50, 50);
  button(true, c.button, 0xFFFFFF00u + c.after_ms, 50 + c.dx, 50 + c.dy);
  std::vector<PlatMsg> msgs = taken();
  ASSERT_EQ(msgs.size(), 3u);
  EXPECT_EQ(msgs[0].kind, PlatMsgKind::ButtonDown);
  EXPECT_EQ(msgs[1].kind, PlatMsgKind::ButtonUp);
  EXPECT_EQ(msgs[2].kind, c.is_double ? PlatMsgKind::ButtonDouble : PlatMsgKind::ButtonDown);
  EXPECT_EQ(msgs[2].button, c.button);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, DoubleClickTest,
    ::testing::Values(SecondPress{"AtOnce", 1, 0, 0, 0, true}, SecondPress{"At500ms", 1, 500, 0, 0, true},
                      SecondPress{"At501ms", 1, 501, 0, 0, false}, SecondPress{"FourRight", 1, 100, 4, 0, true},
                      SecondPress{"FiveRight", 1, 100, 5, 0, false}, SecondPress{"FourUpLeft", 1, 100, -4, -4, true},
                      SecondPress{"FiveDown", 1, 100, 0, 5, false}, SecondPress{"OtherButton", 3, 100, 0, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InputRulesTest, AThirdQuickPressStartsANewClick) {
  for (int i = 0; i < 4; ++i) {
    button(true, 1, 1000 + 100 * uint32_t(i), 10, 10);
    button(false, 1, 1050 + 100 * uint32_t(i), 10, 10);
  }
  std::vector<PlatMsgKind> kinds;
  for (const PlatMsg& m : taken())
    if (m.kind != PlatMsgKind::ButtonUp) kinds.push_back(m.kind);
  EXPECT_EQ(kinds, (std::vector<PlatMsgKind>{PlatMsgKind::ButtonDown, PlatMsgKind::ButtonDouble,
                                             PlatMsgKind::ButtonDown, PlatMsgKind::ButtonDouble}));
}

TEST_F(InputRulesTest, ReleaseReportsTheButtonsStillHeld) {
  // An X event's state is from before the event; the message says what is
  // held after it.
  button(false, 1, 30, 5, 5, Button1Mask | Button3Mask | ShiftMask);
  button(false, 3, 40, 5, 5, Button3Mask);
  std::vector<PlatMsg> msgs = taken();
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0].buttons_held, uint32_t(Button3Mask));
  EXPECT_EQ(msgs[1].buttons_held, 0u);
}

TEST_F(InputRulesTest, WheelButtonsBecomeOneWheelMessagePerNotch) {
  button(true, 4, 10, 20, 30);
  button(false, 4, 11, 20, 30);
  button(true, 5, 12, 20, 30);
  button(false, 5, 13, 20, 30);
  button(true, 6, 14, 20, 30);  // sideways scrolling: not the layer's business
  button(false, 6, 15, 20, 30);
  std::vector<PlatMsg> msgs = taken();
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0].kind, PlatMsgKind::Wheel);
  EXPECT_EQ(msgs[0].delta, 120);
  EXPECT_EQ(msgs[0].root_x, 120);
  EXPECT_EQ(msgs[0].root_y, 130);
  EXPECT_EQ(msgs[1].delta, -120);
}

TEST_F(InputRulesTest, AutoRepeatReleaseIsDroppedButARealOneStays) {
  uint8_t code = 38;  // the A key in the server's default keymap
  key(true, code, 100);
  key(false, code, 200);  // auto-repeat: release and press at one time
  key(true, code, 200);
  key(false, code, 300);  // the real release
  key(true, code, 400);
  std::vector<PlatMsgKind> kinds;
  for (const PlatMsg& m : taken()) {
    EXPECT_EQ(m.vk, 0x41u);
    kinds.push_back(m.kind);
  }
  EXPECT_EQ(kinds, (std::vector<PlatMsgKind>{PlatMsgKind::KeyDown, PlatMsgKind::KeyDown, PlatMsgKind::KeyUp,
                                             PlatMsgKind::KeyDown}));
}

}  // namespace

namespace {

// The keycode whose first keysym is `keysym` in the server's keymap, 0 when none.
uint8_t keycode_of(uint32_t keysym) {
  xcb_connection_t* c = xcbb::g_xcb.conn;
  const xcb_setup_t* setup = xcb_get_setup(c);
  uint8_t first = setup->min_keycode;
  int count = setup->max_keycode - first + 1;
  xcb_get_keyboard_mapping_reply_t* reply =
      xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, first, uint8_t(count)), nullptr);
  if (reply == nullptr) return 0;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
  uint8_t found = 0;
  for (int i = 0; i < count && found == 0; ++i)
    if (syms[i * reply->keysyms_per_keycode] == keysym) found = uint8_t(first + i);
  free(reply);
  return found;
}

struct VkCase {
  const char* name;
  uint32_t keysym;   // of the key pressed, unshifted
  uint16_t state;    // X core state before the press
  uint32_t vk;
  bool extended;
  const char* text;
};

// Each case through libxkbcommon-x11 and through the core protocol's mapping
// (true), which must name the server's keys alike.
class VirtualKeyTest : public InputRulesTest, public ::testing::WithParamInterface<std::tuple<VkCase, bool>> {
 protected:
  void SetUp() override {
    xcbb::refuse_keyboard_library(std::get<1>(GetParam()));
    InputRulesTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_NE(xcbb::keyboard_library_in_use(), std::get<1>(GetParam()));
  }
  void TearDown() override {
    InputRulesTest::TearDown();
    xcbb::refuse_keyboard_library(false);
  }
};

TEST_P(VirtualKeyTest, KeysAreNamedAsTheLayersTableExpects) {
  const VkCase& c = std::get<0>(GetParam());
  std::lock_guard lock(xcbb::g_xcb.mu);
  uint8_t code = keycode_of(c.keysym);
  ASSERT_NE(code, 0) << "the server's keymap has no such key";
  xcbb::KeyResult key = xcbb::keyboard_translate(code, c.state, true);
  EXPECT_EQ(key.vk, c.vk);
  EXPECT_EQ(key.extended, c.extended);
  EXPECT_STREQ(key.text, c.text);
}

constexpr uint16_t kShiftState = 1, kNumLockState = 1 << 4;  // Num Lock is Mod2 in the default keymap

INSTANTIATE_TEST_SUITE_P(
    Keys, VirtualKeyTest,
    ::testing::Combine(::testing::Values(VkCase{"Letter", 0x71, 0, 0x51, false, "q"}, VkCase{"ShiftedLetter", 0x71, kShiftState, 0x51, false, "Q"},
                      VkCase{"Digit", 0x37, kShiftState, 0x37, false, "&"}, VkCase{"Semicolon", 0x3B, 0, 0xBA, false, ";"},
                      VkCase{"Apostrophe", 0x27, kShiftState, 0xDE, false, "\""}, VkCase{"Grave", 0x60, 0, 0xC0, false, "`"},
                      VkCase{"F5", 0xFFC2, 0, 0x74, false, ""}, VkCase{"Escape", 0xFF1B, 0, 0x1B, false, "\x1b"},
                      VkCase{"Return", 0xFF0D, 0, 0x0D, false, "\r"}, VkCase{"KpEnter", 0xFF8D, 0, 0x0D, true, "\r"},
                      VkCase{"Left", 0xFF51, 0, 0x25, true, ""}, VkCase{"KpHome", 0xFF95, 0, 0x24, false, ""},
                      VkCase{"Kp7NumLock", 0xFF95, kNumLockState, 0x67, false, "7"},
                      VkCase{"KpDivide", 0xFFAF, 0, 0x6F, true, "/"}, VkCase{"ShiftL", 0xFFE1, 0, 0x10, false, ""},
                      VkCase{"CapsLock", 0xFFE5, 0, 0x14, false, ""}),
                       ::testing::Bool()),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_core" : "_library");
    });

}  // namespace
