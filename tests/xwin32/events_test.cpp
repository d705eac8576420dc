// Message translation and the event queue, on the memory back end with
// injected platform messages.
#include <chrono>
#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "layer_fixture.h"

namespace {

constexpr uint32_t kBackground = 0x204060;
constexpr long kAppMask = 0x2804D;  // KeyPress, ButtonPress/Release, PointerMotion, Exposure, StructureNotify

class EventsTest : public LayerTest {
 protected:
  void SetUp() override {
    LayerTest::SetUp();
    d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    win = XCreateSimpleWindow(d, 1, 100, 50, 200, 120, 0, 0, kBackground);
    ASSERT_NE(win, 0u);
    XMapWindow(d, win);
    XSync(d, True);  // drop what showing the window produced
    memplat_clear_messages();
  }

  PlatMsg msg(PlatMsgKind kind) const {
    PlatMsg m;
    m.kind = kind;
    m.window_id = win;
    return m;
  }

  void key(PlatMsgKind kind, uint32_t vk, const char* text = "", bool extended = false) {
    PlatMsg m = msg(kind);
    m.vk = vk;
    m.extended = extended;
    std::strncpy(m.text, text, sizeof m.text - 1);
    memplat_inject(m);
  }

  void button(PlatMsgKind kind, int b, int x, int y, uint32_t held = 0) {
    PlatMsg m = msg(kind);
    m.button = b;
    m.x = x;
    m.y = y;
    m.buttons_held = held;
    memplat_inject(m);
  }

  // Every queued event, taken off the queue.
  std::vector<XEvent> drain() {
    std::vector<XEvent> out;
    while (XPending(d) > 0) {
      XEvent e;
      XNextEvent(d, &e);
      out.push_back(e);
    }
    return out;
  }

  static std::vector<int> types(const std::vector<XEvent>& events) {
    std::vector<int> out;
    for (const XEvent& e : events) out.push_back(e.type);
    return out;
  }

  Display* d = nullptr;
  Window win = 0;
};

// ---- Keys ---------------------------------------------------------------------------

struct KeyCase {
  const char* name;
  uint32_t vk;
  bool extended;
  uint32_t state;
  KeySym keysym;
};

class KeyTableTest : public EventsTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(KeyTableTest, KeyDownGivesTheTablesKeysym) {
  const KeyCase& c = GetParam();
  memplat_set_modifier_state(c.state);
  key(PlatMsgKind::KeyDown, c.vk, "", c.extended);
  key(PlatMsgKind::KeyUp, c.vk, "", c.extended);
  std::vector<XEvent> events = drain();
  ASSERT_EQ(types(events), (std::vector<int>{KeyPress, KeyRelease}));
  for (XEvent& e : events) {
    EXPECT_EQ(XLookupKeysym(&e.xkey, 0), c.keysym);
    EXPECT_EQ(e.xkey.keycode, c.vk);
    EXPECT_EQ(e.xkey.state, c.state);
  }
}

constexpr uint32_t kShift = ShiftMask, kCaps = LockMask;

INSTANTIATE_TEST_SUITE_P(
    Keys, KeyTableTest,
    ::testing::Values(KeyCase{"A", 0x41, false, 0, 0x61}, KeyCase{"ShiftA", 0x41, false, kShift, 0x41},
                      KeyCase{"CapsA", 0x41, false, kCaps, 0x41},
                      KeyCase{"ShiftCapsA", 0x41, false, kShift | kCaps, 0x61},
                      KeyCase{"CtrlZ", 0x5A, false, ControlMask, 0x7A},
                      KeyCase{"Shift1", 0x31, false, kShift, 0x31}, KeyCase{"Return", 0x0D, false, 0, 0xFF0D},
                      KeyCase{"KpEnter", 0x0D, true, 0, 0xFF8D}, KeyCase{"Tab", 0x09, false, 0, 0xFF09},
                      KeyCase{"ShiftTab", 0x09, false, kShift, 0xFE20},
                      KeyCase{"CapsTab", 0x09, false, kCaps, 0xFF09},
                      KeyCase{"Semicolon", 0xBA, false, 0, 0x3B}, KeyCase{"Colon", 0xBA, false, kShift, 0x3A},
                      KeyCase{"Quote", 0xDE, false, kShift, 0x22}, KeyCase{"Down", 0x28, false, 0, 0xFF54},
                      KeyCase{"Numpad7", 0x67, false, 0, 0xFFB7}, KeyCase{"Divide", 0x6F, false, 0, 0xFFAF},
                      KeyCase{"F24", 0x87, false, 0, 0xFFD5}, KeyCase{"Delete", 0x2E, false, 0, 0xFFFF},
                      KeyCase{"CapsLock", 0x14, false, kCaps, 0xFFE5}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EventsTest, KeysOutsideTheTableQueueNothing) {
  for (uint32_t vk : {0x90u /* Num Lock */, 0x13u /* Pause */, 0x5Bu /* left Windows key */, 0x6Cu, 0x00u}) {
    key(PlatMsgKind::KeyDown, vk, "x");
    key(PlatMsgKind::KeyUp, vk);
  }
  EXPECT_EQ(XPending(d), 0);
}

TEST_F(EventsTest, KeyPressCarriesTextAndReleaseOnlyTheKeysym) {
  memplat_set_pointer(130, 70);  // (30, 20) inside the window at (100, 50)
  key(PlatMsgKind::KeyDown, 0x41, "a");
  key(PlatMsgKind::KeyUp, 0x41);
  std::vector<XEvent> events = drain();
  ASSERT_EQ(events.size(), 2u);
  XKeyEvent& press = events[0].xkey;
  EXPECT_EQ(press.type, KeyPress);
  EXPECT_EQ(press.window, win);
  EXPECT_EQ(press.root, 1u);
  EXPECT_EQ(press.x, 30);
  EXPECT_EQ(press.y, 20);
  EXPECT_EQ(press.x_root, 0);
  EXPECT_EQ(press.same_screen, True);
  EXPECT_EQ(press.send_event, False);
  EXPECT_EQ(press.display, d);

  char buffer[8] = {};
  KeySym sym = 0;
  EXPECT_EQ(XLookupString(&press, buffer, sizeof buffer, &sym, nullptr), 1);
  EXPECT_STREQ(buffer, "a");
  EXPECT_EQ(sym, 0x61u);
  sym = 0;
  EXPECT_EQ(XLookupString(&events[1].xkey, buffer, sizeof buffer, &sym, nullptr), 0);
  EXPECT_EQ(sym, 0x61u);
}

TEST_F(EventsTest, ShiftOneKeepsTheDigitKeysymWhileTheTextIsTheLayouts) {
  memplat_set_modifier_state(ShiftMask);
  key(PlatMsgKind::KeyDown, 0x31, "!");
  std::vector<XEvent> events = drain();
  ASSERT_EQ(events.size(), 1u);
  char buffer[4] = {};
  KeySym sym = 0;
  EXPECT_EQ(XLookupString(&events[0].xkey, buffer, 4, &sym, nullptr), 1);
  EXPECT_EQ(buffer[0], '!');
  EXPECT_EQ(sym, 0x31u);
}

TEST_F(EventsTest, LookupStringCopiesAtMostNbytesWithoutTerminator) {
  key(PlatMsgKind::KeyDown, 0x45, "\xc3\xa9");  // é
  std::vector<XEvent> events = drain();
  ASSERT_EQ(events.size(), 1u);
  char buffer[4] = {'X', 'X', 'X', 'X'};
  KeySym sym = 0;
  EXPECT_EQ(XLookupString(&events[0].xkey, buffer, 1, &sym, nullptr), 1);
  EXPECT_EQ(buffer[0], '\xc3');
  EXPECT_EQ(buffer[1], 'X') << "no terminator is written";
  EXPECT_EQ(sym, 0x65u);

  sym = 0;
  EXPECT_EQ(XLookupString(&events[0].xkey, nullptr, 4, &sym, nullptr), 0);
  EXPECT_EQ(sym, 0x65u) << "a null buffer still gives the keysym";
  EXPECT_EQ(XLookupString(&events[0].xkey, buffer, 0, nullptr, nullptr), 0);
  EXPECT_EQ(XLookupString(nullptr, buffer, 4, &sym, nullptr), 0);
  EXPECT_EQ(sym, 0u);
}

TEST_F(EventsTest, KeyTextStopsAt31BytesEvenWithoutTerminator) {
  PlatMsg m = msg(PlatMsgKind::KeyDown);
  m.vk = 0x41;
  std::memset(m.text, 'q', sizeof m.text);  // a back end that forgot the NUL
  memplat_inject(m);
  std::vector<XEvent> events = drain();
  ASSERT_EQ(events.size(), 1u);
  char buffer[64] = {};
  EXPECT_EQ(XLookupString(&events[0].xkey, buffer, sizeof buffer, nullptr, nullptr), 31);
}

TEST_F(EventsTest, LookupOnEventsWithoutEntriesGivesZero) {
  button(PlatMsgKind::ButtonDown, 1, 5, 5);
  std::vector<XEvent> events = drain();
  ASSERT_EQ(events.size(), 1u);
  char buffer[4] = {};
  KeySym sym = 99;
  EXPECT_EQ(XLookupString(&events[0].xkey, buffer, 4, &sym, nullptr), 0);
  EXPECT_EQ(sym, 0u);
  EXPECT_EQ(XLookupKeysym(&events[0].xkey, 0), 0u);
}

TEST_F(EventsTest, KeyTextOfTheNewestKeyEventsSurvivesALongSession) {
  constexpr int kPresses = 20000;
  std::vector<XEvent> events;
  for (int i = 0; i < kPresses; ++i) {
    key(PlatMsgKind::KeyDown, 0x41 + static_cast<uint32_t>(i % 26), "k");
    XEvent e;
    XNextEvent(d, &e);
    events.push_back(e);
  }
  std::lock_guard lock(g_mu);
  EXPECT_LE(g_key_text.size(), 4u * 4096u) << "the side table must not grow with the session";
  for (int i = kPresses - 4096; i < kPresses; ++i) {
    char buffer[2] = {};
    KeySym sym = 0;
    ASSERT_EQ(XLookupString(&events[i].xkey, buffer, 2, &sym, nullptr), 1) << "event " << i;
    ASSERT_EQ(sym, 0x61u + static_cast<KeySym>(i % 26));
  }
}

// ---- Pointer --------------------------------------------------------------------------

// The back end reports the second press of a quick double click as a double
// click of its own; the client still sees two whole clicks.
TEST_F(EventsTest, QuickSecondClickQueuesAPressAndAReleaseLikeTheFirst) {
  button(PlatMsgKind::ButtonDown, 1, 10, 12);
  EXPECT_EQ(XPending(d), 1);
  EXPECT_NE(memplat_captured(), 0u) << "a press captures the pointer";
  button(PlatMsgKind::ButtonUp, 1, 10, 12, 0);
  EXPECT_EQ(XPending(d), 2);
  EXPECT_EQ(memplat_captured(), 0u) << "the last release lets it go";
  button(PlatMsgKind::ButtonDouble, 1, 11, 12);
  EXPECT_EQ(XPending(d), 3);
  EXPECT_NE(memplat_captured(), 0u) << "the second press captures the pointer too";
  button(PlatMsgKind::ButtonUp, 1, 11, 12, 0);
  EXPECT_EQ(XPending(d), 4);
  EXPECT_EQ(memplat_captured(), 0u);
  std::vector<XEvent> events = drain();
  ASSERT_EQ(types(events), (std::vector<int>{ButtonPress, ButtonRelease, ButtonPress, ButtonRelease}));
  for (const XEvent& e : events) EXPECT_EQ(e.xbutton.button, 1u);
  EXPECT_EQ(events[0].xbutton.x, 10);
  EXPECT_EQ(events[0].xbutton.y, 12);
  EXPECT_EQ(events[0].xbutton.x_root, 110) << "window at (100, 50)";
  EXPECT_EQ(events[0].xbutton.y_root, 62);
  EXPECT_EQ(events[0].xbutton.root, 1u);
  EXPECT_EQ(events[2].xbutton.x, 11);
  EXPECT_EQ(events[2].xbutton.x_root, 111);
  EXPECT_EQ(events[3].xbutton.x, 11);
}

TEST_F(EventsTest, ReleaseKeepsTheCaptureWhileAnotherButtonIsHeld) {
  button(PlatMsgKind::ButtonDown, 1, 1, 1);
  button(PlatMsgKind::ButtonDown, 3, 1, 1);
  button(PlatMsgKind::ButtonUp, 1, 1, 1, Button3Mask);
  XPending(d);
  EXPECT_NE(memplat_captured(), 0u);
  button(PlatMsgKind::ButtonUp, 3, 1, 1, 0);
  XPending(d);
  EXPECT_EQ(memplat_captured(), 0u);
  std::vector<XEvent> events = drain();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[1].xbutton.button, 3u);
}

TEST_F(EventsTest, ButtonEventsCarryTheStateAtHandling) {
  memplat_set_modifier_state(ShiftMask | Button1Mask);
  button(PlatMsgKind::ButtonDown, 1, 4, 4);
  std::vector<XEvent> events = drain();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].xbutton.state, static_cast<unsigned>(ShiftMask | Button1Mask));
}

TEST_F(EventsTest, EveryMoveIsOneMotionEvent) {
  memplat_set_modifier_state(Button1Mask);
  for (int i = 0; i < 3; ++i) {
    PlatMsg m = msg(PlatMsgKind::MouseMove);
    m.x = 20 + i;
    m.y = -5;  // outside the window while captured
    memplat_inject(m);
  }
  std::vector<XEvent> events = drain();
  ASSERT_EQ(types(events), (std::vector<int>{MotionNotify, MotionNotify, MotionNotify}));
  for (int i = 0; i < 3; ++i) {
    const XMotionEvent& m = events[i].xmotion;
    EXPECT_EQ(m.x, 20 + i);
    EXPECT_EQ(m.y, -5);
    EXPECT_EQ(m.x_root, 120 + i);
    EXPECT_EQ(m.y_root, 45);
    EXPECT_EQ(m.state, static_cast<unsigned>(Button1Mask));
    EXPECT_EQ(m.is_hint, 0);
    EXPECT_EQ(m.same_screen, True);
  }
}

struct WheelCase {
  const char* name;
  int delta;
  unsigned button;
  int pairs;
};

class WheelTest : public EventsTest, public ::testing::WithParamInterface<WheelCase> {};

TEST_P(WheelTest, NotchesBecomePressReleasePairs) {
  const WheelCase& c = GetParam();
  PlatMsg m = msg(PlatMsgKind::Wheel);
  m.delta = c.delta;
  m.root_x = 150;  // (50, 40) in the window at (100, 50)
  m.root_y = 90;
  memplat_inject(m);
  std::vector<XEvent> events = drain();
  ASSERT_EQ(events.size(), static_cast<size_t>(2 * c.pairs));
  for (size_t i = 0; i < events.size(); ++i) {
    const XButtonEvent& b = events[i].xbutton;
    EXPECT_EQ(b.type, i % 2 == 0 ? ButtonPress : ButtonRelease);
    EXPECT_EQ(b.button, c.button);
    EXPECT_EQ(b.x, 50);
    EXPECT_EQ(b.y, 40);
    EXPECT_EQ(b.x_root, 0);
    EXPECT_EQ(b.y_root, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Wheel, WheelTest,
                         ::testing::Values(WheelCase{"Up120", 120, Button4, 1}, WheelCase{"Down360", -360, Button5, 3},
                                           WheelCase{"Zero", 0, Button5, 1}, WheelCase{"Up239", 239, Button4, 1},
                                           WheelCase{"Up240", 240, Button4, 2}, WheelCase{"Down60", -60, Button5, 1},
                                           WheelCase{"HeldTo16Bits", INT_MIN, Button5, 273}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Window messages -----------------------------------------------------------------

TEST_F(EventsTest, CloseBoxQueuesTheStoredProtocolAndLeavesTheWindow) {
  Atom protocol = XInternAtom(d, "WM_DELETE_WINDOW", False);
  Atom other = XInternAtom(d, "VENTOLO_TEST_PROTOCOL", False);
  XSetWMProtocols(d, win, &other, 1);
  memplat_set_tick(4242);
  memplat_inject(msg(PlatMsgKind::Close));
  std::vector<XEvent> events = drain();
  ASSERT_EQ(events.size(), 1u);
  const XClientMessageEvent& c = events[0].xclient;
  EXPECT_EQ(c.type, ClientMessage);
  EXPECT_EQ(c.window, win);
  EXPECT_EQ(c.message_type, XInternAtom(d, "WM_PROTOCOLS", False));
  EXPECT_EQ(c.format, 32);
  EXPECT_EQ(static_cast<Atom>(c.data.l[0]), other);
  EXPECT_EQ(c.data.l[1], 4242);
  EXPECT_EQ(c.data.l[2], 0);
  EXPECT_FALSE(memplat_window_for(win)->destroyed);
  EXPECT_NE(record(win).hwnd, 0u);

  // Without a stored protocol, and for an id without a record, the atom is WM_DELETE_WINDOW.
  Window plain = XCreateSimpleWindow(d, 1, 0, 0, 10, 10, 0, 0, 0);
  PlatMsg m = msg(PlatMsgKind::Close);
  m.window_id = plain;
  memplat_inject(m);
  m.window_id = 999;
  memplat_inject(m);
  events = drain();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(static_cast<Atom>(events[0].xclient.data.l[0]), protocol);
  EXPECT_EQ(events[1].xclient.window, 999u);
  EXPECT_EQ(static_cast<Atom>(events[1].xclient.data.l[0]), protocol);
}

// An event sent from another thread reaches the event thread asleep in XNextEvent, as
// sent, after what was queued before it; one for a window that does not exist is refused.
TEST_F(EventsTest, SentEventsWakeTheEventLoopFromAnotherThread) {
  const Atom done = XInternAtom(d, "VENTOLO_TEST_DONE", False);
  XEvent none{};
  none.type = ClientMessage;
  EXPECT_EQ(XSendEvent(d, 999, False, NoEventMask, &none), 0);
  EXPECT_EQ(XSendEvent(d, win, False, NoEventMask, nullptr), 0);
  EXPECT_EQ(XPending(d), 0);

  std::thread sender([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // XNextEvent is asleep by then
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = win;
    event.xclient.message_type = done;
    event.xclient.format = 32;
    event.xclient.data.l[0] = 7;
    EXPECT_EQ(XSendEvent(d, win, False, NoEventMask, &event), 1);
  });
  XEvent got{};
  XNextEvent(d, &got);  // a lost wake would hang here, and the case with it
  sender.join();
  EXPECT_EQ(got.type, ClientMessage);
  EXPECT_EQ(got.xclient.window, win);
  EXPECT_EQ(got.xclient.message_type, done);
  EXPECT_EQ(got.xclient.data.l[0], 7);
  EXPECT_EQ(got.xany.send_event, True);
  EXPECT_EQ(got.xany.display, d);

  memplat_inject(msg(PlatMsgKind::Close));
  ASSERT_EQ(XPending(d), 1);  // translated and queued
  XEvent after = got;
  after.xclient.data.l[0] = 8;
  XSendEvent(d, win, False, NoEventMask, &after);
  const std::vector<XEvent> events = drain();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].xclient.message_type, XInternAtom(d, "WM_PROTOCOLS", False)) << "queued first, taken first";
  EXPECT_EQ(events[1].xclient.data.l[0], 8);
}

TEST_F(EventsTest, WithTheAppMaskRepaintAndResizeQueueExposeAndOneConfigurePerSize) {
  XSelectInput(d, win, kAppMask);
  // Something drawn but not yet flushed: the repaint puts it on the screen.
  record(win).bits[5 * 200 + 7] = 0xABCDEF;
  PlatMsg paint = msg(PlatMsgKind::Paint);
  paint.x = 3;
  paint.y = 4;
  paint.width = 50;
  paint.height = 60;
  memplat_inject(paint);
  ASSERT_EQ(XPending(d), 1);
  EXPECT_EQ(memplat_window_for(win)->screen[5 * 200 + 7], 0xABCDEFu) << "the screen is right before the Expose";

  for (auto [w, h] : {std::pair{300, 200}, {300, 200}, {0, 0}, {310, 200}}) {
    PlatMsg size = msg(PlatMsgKind::Size);
    size.width = w;
    size.height = h;
    memplat_inject(size);
  }
  std::vector<XEvent> events = drain();
  ASSERT_EQ(types(events), (std::vector<int>{Expose, ConfigureNotify, ConfigureNotify}));
  const XExposeEvent& e = events[0].xexpose;
  EXPECT_EQ(e.window, win);
  EXPECT_EQ(e.x, 3);
  EXPECT_EQ(e.y, 4);
  EXPECT_EQ(e.width, 50);
  EXPECT_EQ(e.height, 60);
  EXPECT_EQ(e.count, 0);
  const XConfigureEvent& c = events[2].xconfigure;
  EXPECT_EQ(c.event, win);
  EXPECT_EQ(c.window, win);
  EXPECT_EQ(c.x, 0);
  EXPECT_EQ(c.width, 310);
  EXPECT_EQ(c.height, 200);
  EXPECT_EQ(events[1].xconfigure.width, 300);
  EXPECT_EQ(record(win).width, 310);
  EXPECT_EQ(record(win).bits[5 * 310 + 7], 0xABCDEFu) << "the buffer keeps its top-left content";
}

TEST_F(EventsTest, WithMaskZeroOnlyInputIsQueued) {
  XSelectInput(d, win, 0);
  memplat_inject(msg(PlatMsgKind::Paint));
  PlatMsg size = msg(PlatMsgKind::Size);
  size.width = 320;
  size.height = 240;
  memplat_inject(size);
  key(PlatMsgKind::KeyDown, 0x20, " ");
  button(PlatMsgKind::ButtonDown, 2, 1, 1);
  std::vector<XEvent> events = drain();
  EXPECT_EQ(types(events), (std::vector<int>{KeyPress, ButtonPress}));
  EXPECT_EQ(record(win).width, 320) << "the buffer follows the window whatever the mask";
}

TEST_F(EventsTest, NegativePaintSizesBecomeZero) {
  XSelectInput(d, win, ExposureMask);
  PlatMsg paint = msg(PlatMsgKind::Paint);
  paint.width = -4;
  paint.height = -1;
  memplat_inject(paint);
  std::vector<XEvent> events = drain();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].xexpose.width, 0);
  EXPECT_EQ(events[0].xexpose.height, 0);
}

// A repaint sends the rectangle the window system lost, together with what
// was drawn but not yet presented elsewhere, and no more.
TEST_F(EventsTest, ARepaintSendsTheLostRectangleAndTheDamageNotYetPresented) {
  DrawableImpl& r = record(win);
  r.bits[5 * 200 + 7] = 0xABCDEF;      // inside the lost rectangle
  r.bits[100 * 200 + 150] = 0x00FF00;  // drawn elsewhere, not yet flushed
  mark_damage(r, 150, 100, 151, 101);
  r.bits[110 * 200 + 180] = 0x0000FF;  // changed outside both, with no damage to show for it
  PlatMsg lost = msg(PlatMsgKind::Paint);
  lost.x = 3;
  lost.y = 4;
  lost.width = 50;
  lost.height = 60;
  memplat_inject(lost);
  XPending(d);
  const std::vector<uint32_t> screen = memplat_window_for(win)->screen;
  EXPECT_EQ(screen[5 * 200 + 7], 0xABCDEFu);
  EXPECT_EQ(screen[100 * 200 + 150], 0x00FF00u) << "the damage waits for no flush";
  EXPECT_EQ(screen[110 * 200 + 180], kBackground) << "more than the rectangle and the damage was sent";
  EXPECT_TRUE(r.damage.empty());
}

// ---- The queue ---------------------------------------------------------------------------

TEST_F(EventsTest, CheckMaskEventTakesTheFirstMatchAndKeepsTheOrderOfTheRest) {
  XSelectInput(d, win, kAppMask);
  key(PlatMsgKind::KeyDown, 0x41, "a");
  key(PlatMsgKind::KeyDown, 0x42, "b");
  memplat_inject(msg(PlatMsgKind::Paint));
  memplat_inject(msg(PlatMsgKind::Close));
  key(PlatMsgKind::KeyUp, 0x42);

  XEvent e;
  ASSERT_EQ(XCheckMaskEvent(d, ExposureMask, &e), True);
  EXPECT_EQ(e.type, Expose);
  EXPECT_EQ(XCheckMaskEvent(d, ExposureMask, &e), False);
  EXPECT_EQ(XCheckMaskEvent(d, ~0L & ~(KeyPressMask | KeyReleaseMask), &e), False)
      << "a ClientMessage matches no mask";
  ASSERT_EQ(XCheckMaskEvent(d, KeyReleaseMask, &e), True);
  EXPECT_EQ(e.xkey.keycode, 0x42u);
  ASSERT_EQ(XCheckTypedEvent(d, ClientMessage, &e), True);
  EXPECT_EQ(XCheckTypedEvent(d, ClientMessage, &e), False);
  std::vector<XEvent> rest = drain();
  ASSERT_EQ(types(rest), (std::vector<int>{KeyPress, KeyPress}));
  EXPECT_EQ(rest[0].xkey.keycode, 0x41u);
  EXPECT_EQ(rest[1].xkey.keycode, 0x42u);
  EXPECT_LT(rest[0].xany.serial, rest[1].xany.serial);
}

TEST_F(EventsTest, PeekThenNextGiveTheSameEvent) {
  key(PlatMsgKind::KeyDown, 0x41, "a");
  key(PlatMsgKind::KeyDown, 0x42, "b");
  XEvent peeked, next, after;
  XPeekEvent(d, &peeked);
  EXPECT_EQ(XPending(d), 2);
  XNextEvent(d, &next);
  XNextEvent(d, &after);
  EXPECT_EQ(std::memcmp(&peeked, &next, sizeof peeked), 0);
  EXPECT_EQ(next.xkey.keycode, 0x41u);
  EXPECT_EQ(after.xany.serial, next.xany.serial + 1) << "serials count every queued event";
}

TEST_F(EventsTest, EventsAreZeroFilledBeyondTheirFields) {
  button(PlatMsgKind::ButtonDown, 1, 2, 3);
  std::vector<XEvent> events = drain();
  ASSERT_EQ(events.size(), 1u);
  const auto* words = reinterpret_cast<const unsigned char*>(&events[0]);
  for (size_t i = sizeof(XButtonEvent); i < sizeof(XEvent); ++i) ASSERT_EQ(words[i], 0) << "byte " << i;
  EXPECT_EQ(sizeof(XEvent), 24 * sizeof(int32_t));
  EXPECT_EQ(events[0].xbutton.subwindow, 0u);
}

TEST_F(EventsTest, WithoutADisplayEventsAreDroppedButSerialsConsumed) {
  uint32_t before = g_serial;
  XCloseDisplay(d);
  // A closed connection delivers no platform message, so the event is queued directly.
  XEvent event;
  std::memset(&event, 0, sizeof event);
  event.type = ClientMessage;
  event.xclient.window = 2;
  enqueue(event);
  EXPECT_EQ(g_serial, before + 1);
  EXPECT_EQ(XPending(nullptr), 0);
  XEvent e;
  EXPECT_EQ(XCheckTypedEvent(nullptr, ClientMessage, &e), False);
}

TEST_F(EventsTest, NextEventWaitsWithoutHoldingTheLock) {
  // Another thread takes the display lock while the event thread waits; if
  // the wait held the lock this would never finish.
  std::thread other([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    XLockDisplay(nullptr);
    XUnlockDisplay(nullptr);
    PlatMsg m;
    m.kind = PlatMsgKind::ButtonDown;
    m.window_id = 2;
    m.button = 2;
    memplat_inject(m);
  });
  XEvent e;
  XNextEvent(d, &e);
  other.join();
  EXPECT_EQ(e.type, ButtonPress);
  EXPECT_EQ(e.xbutton.button, 2u);
}

TEST_F(EventsTest, OnlyTheDisplayThreadPumps) {
  key(PlatMsgKind::KeyDown, 0x41, "a");
  int seen_elsewhere = -1;
  std::thread other([&] { seen_elsewhere = XPending(d); });
  other.join();
  EXPECT_EQ(seen_elsewhere, 0) << "another thread must not take the event thread's messages";
  EXPECT_EQ(XPending(d), 1);
}

}  // namespace
