// Atoms, colours and keysym names.
#include <cstring>
#include <string>
#include <thread>

#include "layer_fixture.h"

namespace {

// The atom numbers depend on what the process interned before, so the check
// of the first numbers runs in a fresh process of this test binary.
TEST(AtomDeathTest, NumbersStartAt100InAFreshProcess) {
  // The threadsafe style runs the test binary again for the child, so it starts with an empty atom
  // table. A plain fork would inherit atoms interned by earlier tests, and the first number might
  // no longer be 100.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto check = [] {
    Display* d = XOpenDisplay(nullptr);
    bool ok = XInternAtom(d, "WM_DELETE_WINDOW", False) == 100;
    ok = ok && XInternAtom(d, "WM_DELETE_WINDOW", False) == 100;
    ok = ok && XInternAtom(d, "X", True) == 0;
    ok = ok && XInternAtom(d, "WM_PROTOCOLS", False) == 101;  // only_if_exists used up no number
    // The exit status carries the verdict, since a failed expectation in the child would not be
    // counted by the parent. The lambda has to end the process itself: returning from it fails
    // EXPECT_EXIT.
    std::exit(ok ? 0 : 1);
  };
  EXPECT_EXIT(check(), ::testing::ExitedWithCode(0), "");
}

TEST(AtomTest, NamesRoundTripAndSurviveClose) {
  Display* d = XOpenDisplay(nullptr);
  const Atom a = XInternAtom(d, "NAMES_TEST_A", False);
  // Interned straight after A, with nothing creating an atom in between, so the two numbers are
  // neighbours. NAMES_TEST_C below relies on the same rule and gets b + 1.
  const Atom b = XInternAtom(d, "NAMES_TEST_B", False);
  ASSERT_GE(a, 100u);
  EXPECT_EQ(b, a + 1);
  EXPECT_EQ(XInternAtom(d, "NAMES_TEST_A", True), a);

  char* name = XGetAtomName(d, a);
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, "NAMES_TEST_A");
  XFree(name);
  // 99 lies just below the first number handed out, and 0 is what a failed lookup returns, so
  // neither has a name.
  EXPECT_EQ(XGetAtomName(d, 99), nullptr);
  EXPECT_EQ(XGetAtomName(d, 0), nullptr);

  XCloseDisplay(d);
  EXPECT_EQ(XInternAtom(nullptr, "NAMES_TEST_A", True), a) << "atoms outlive the display";
  EXPECT_EQ(XInternAtom(nullptr, "NAMES_TEST_C", False), b + 1);
}

// The order matters: both null lookups expect 0 and so must run before "" is interned. From then
// on a null name finds the atom of the empty name.
TEST(AtomTest, NullNameIsTheEmptyNameAndCreatesNothing) {
  const Atom probe = XInternAtom(nullptr, "NAMES_TEST_NULL_PROBE", False);
  EXPECT_EQ(XInternAtom(nullptr, nullptr, False), 0u);
  EXPECT_EQ(XInternAtom(nullptr, nullptr, True), 0u);
  EXPECT_EQ(XInternAtom(nullptr, "NAMES_TEST_NULL_NEXT", False), probe + 1) << "no number was used";
  const Atom empty = XInternAtom(nullptr, "", False);
  EXPECT_EQ(XInternAtom(nullptr, nullptr, True), empty) << "a null name looks up the empty name";
}

// One colour's trip through both calls: the 16-bit components given, the 0xRRGGBB pixel made from
// their high bytes, and the components a query returns. A byte comes back in both halves, so
// 0x1234 becomes 0x12 and then 0x1212, while 0x00FF becomes 0.
struct AllocCase {
  uint16_t red, green, blue;
  uint32_t pixel;
  uint16_t red_back, green_back, blue_back;
};

TEST(ColorTest, AllocAndQueryKeepEightBitsPerChannel) {
  const AllocCase cases[] = {
      {0x1234, 0xABCD, 0x00FF, 0x12AB00, 0x1212, 0xABAB, 0x0000},
      {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFFFF, 0xFFFF, 0xFFFF, 0xFFFF},
      {0x0000, 0x00FF, 0xFF00, 0x0000FF, 0x0000, 0x0000, 0xFFFF},
      {0x8000, 0x7FFF, 0x0100, 0x807F01, 0x8080, 0x7F7F, 0x0101},
  };
  for (const AllocCase& c : cases) {
    XColor color{};
    color.red = c.red;
    color.green = c.green;
    color.blue = c.blue;
    color.flags = DoRed | DoGreen | DoBlue;
    ASSERT_EQ(XAllocColor(nullptr, 1, &color), 1);
    EXPECT_EQ(color.pixel, c.pixel) << std::hex << c.red << " " << c.green << " " << c.blue;
    // This has to be checked before the query, which overwrites the components in the same record,
    // working from the pixel that the allocation stored there.
    EXPECT_EQ(color.red, c.red) << "components are left as given";
    ASSERT_EQ(XQueryColor(nullptr, 1, &color), 1);
    EXPECT_EQ(color.red, c.red_back);
    EXPECT_EQ(color.green, c.green_back);
    EXPECT_EQ(color.blue, c.blue_back);
    EXPECT_EQ(color.flags, DoRed | DoGreen | DoBlue);
  }
  EXPECT_EQ(XAllocColor(nullptr, 1, nullptr), 0);
  EXPECT_EQ(XQueryColor(nullptr, 1, nullptr), 0);

  XColor high{};
  high.pixel = 0xFF102030;
  XQueryColor(nullptr, 1, &high);
  EXPECT_EQ(high.red, 0x1010) << "the byte above red is not a channel";
}

TEST(ColorTest, NamedColorsAreExactAndUnknownNamesZeroBothRecords) {
  const std::pair<const char*, uint32_t> known[] = {
      {"black", 0x000000}, {"white", 0xFFFFFF},  {"red", 0xFF0000},  {"green", 0x00FF00},
      {"blue", 0x0000FF},  {"yellow", 0xFFFF00}, {"cyan", 0x00FFFF}, {"magenta", 0xFF00FF},
      {"gray", 0x808080},  {"grey", 0x808080},   {"orange", 0xFFA500}, {"purple", 0x800080},
  };
  for (auto [name, pixel] : known) {
    XColor screen{}, exact{};
    ASSERT_EQ(XAllocNamedColor(nullptr, 1, name, &screen, &exact), 1) << name;
    EXPECT_EQ(screen.pixel, pixel) << name;
    EXPECT_EQ(exact.pixel, pixel) << name;
    // Multiplying by 257 repeats a byte in both halves of 16 bits: 0xA5 * 257 is 0xA5A5.
    EXPECT_EQ(screen.red, ((pixel >> 16) & 0xFF) * 257) << name;
    EXPECT_EQ(screen.green, ((pixel >> 8) & 0xFF) * 257) << name;
    EXPECT_EQ(exact.blue, (pixel & 0xFF) * 257) << name;
  }
  XColor orange{};
  // The exact record may be null; the screen record is still filled.
  XAllocNamedColor(nullptr, 1, "orange", &orange, nullptr);
  EXPECT_EQ(orange.red, 0xFFFF);
  EXPECT_EQ(orange.green, 0xA5A5);
  EXPECT_EQ(orange.blue, 0);

  // A name must match exactly: another case, a trailing space, an unlisted colour and a null
  // pointer all fail.
  for (const char* name : {"Orange", "", "orange ", "darkgreen", static_cast<const char*>(nullptr)}) {
    XColor screen, exact;
    // The 0x77 fill makes a zero afterwards proof that the call wrote the field, and an unchanged
    // 0x77 proof that it did not.
    std::memset(&screen, 0x77, sizeof screen);
    std::memset(&exact, 0x77, sizeof exact);
    EXPECT_EQ(XAllocNamedColor(nullptr, 1, name, &screen, &exact), 0);
    for (const XColor& c : {screen, exact}) {
      EXPECT_EQ(c.pixel, 0u);
      EXPECT_EQ(c.red | c.green | c.blue, 0);
      EXPECT_EQ(c.flags, 0x77) << "flags are left alone";
    }
  }
}

TEST(KeysymTest, StringToKeysym) {
  // The mapping is not the inverse of XKeysymToString: "F1" gives 0 here although 0xFFBE is named
  // "F1", and "space" gives 0x20, which is named " ". The byte "\xff" must come out as 0xFF,
  // without sign extension.
  const std::pair<const char*, KeySym> cases[] = {
      {"BackSpace", 0xFF08}, {"Tab", 0xFF09},    {"Return", 0xFF0D},    {"Escape", 0xFF1B},
      {"Delete", 0xFFFF},    {"Home", 0xFF50},   {"Left", 0xFF51},      {"Up", 0xFF52},
      {"Right", 0xFF53},     {"Down", 0xFF54},   {"Page_Up", 0xFF55},   {"Page_Down", 0xFF56},
      {"End", 0xFF57},       {"Insert", 0xFF63}, {"space", 0x20},       {"a", 0x61},
      {"A", 0x41},           {"\xff", 0xFF},     {"F1", 0},             {"return", 0},
      {"", 0},               {"Prior", 0},
  };
  for (auto [name, keysym] : cases) EXPECT_EQ(XStringToKeysym(name), keysym) << name;
  EXPECT_EQ(XStringToKeysym(nullptr), 0u);
}

TEST(KeysymTest, KeysymToString) {
  // The null cases sit on the edges of the named ranges: 0x1F and 0x7F around printable ASCII,
  // 0xFFBD and 0xFFE1 around the function keys. Those count up from 0xFFBE, so 0xFFC7 is 9 further
  // and gives "F10", and 0xFFE0 is 34 further and gives "F35".
  const std::pair<KeySym, const char*> cases[] = {
      {0x20, " "},          {0x41, "A"},           {0x7E, "~"},         {0xFF08, "BackSpace"},
      {0xFF09, "Tab"},      {0xFF0D, "Return"},    {0xFF1B, "Escape"},  {0xFF50, "Home"},
      {0xFF51, "Left"},     {0xFF52, "Up"},        {0xFF53, "Right"},   {0xFF54, "Down"},
      {0xFF55, "Page_Up"},  {0xFF56, "Page_Down"}, {0xFF57, "End"},     {0xFF63, "Insert"},
      {0xFFFF, "Delete"},   {0xFFBE, "F1"},        {0xFFC7, "F10"},     {0xFFE0, "F35"},
      {0x1F, nullptr},      {0x7F, nullptr},       {0xE9, nullptr},     {0xFFBD, nullptr},
      {0xFFE1, nullptr},    {0, nullptr},          {0xFF8D, nullptr},
  };
  for (auto [keysym, name] : cases) {
    const char* got = XKeysymToString(keysym);
    if (name == nullptr) {
      EXPECT_EQ(got, nullptr) << std::hex << keysym;
    } else {
      ASSERT_NE(got, nullptr) << std::hex << keysym;
      EXPECT_STREQ(got, name);
    }
  }
}

TEST(KeysymTest, EachThreadHasItsOwnBuffer) {
  const char* mine = XKeysymToString(0xFF56);
  ASSERT_NE(mine, nullptr);
  std::thread other([] {
    // The remainder keeps the keysym between 0xFFBE and 0xFFE0, F1 to F35, so every call has a
    // name to produce.
    for (int i = 0; i < 100; ++i) XKeysymToString(0xFFBE + i % 35);
  });
  // Joining before the comparison makes sure the other thread's calls have finished when the first
  // result is read again.
  other.join();
  EXPECT_STREQ(mine, "Page_Down") << "another thread's calls must not overwrite this thread's result";
}

}  // namespace
