// Label text preparation and wrapping, and the button's input rules. Without a
// style manager text measures 8 pixels a byte, so widths are exact.
#include <gtest/gtest.h>

#include <cstdlib>

#include "toolkit/widgets/button.h"
#include "toolkit/widgets/label.h"

namespace {

TEST(Label, MnemonicStripping) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"a&&b", "a&b"}, {"&Read", "Read"}, {"end&", "end"}, {"&&&x&", "&x"}, {"", ""}, {"plain", "plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(nc_strip_mnemonics(c.in), c.out) << c.in;

  GtkLabel label;
  label.text = "a&&b &c&";
  EXPECT_EQ(label.wrap_lines(SStyle{}), (std::vector<std::string>{"a&b c"}));
  label.use_underline = false;
  EXPECT_EQ(label.wrap_lines(SStyle{}), (std::vector<std::string>{"a&&b &c&"}));
}

TEST(Label, Wrapping) {
  unsetenv("NACRE_ROUNDED");
  GtkLabel label;
  label.wrap = true;
  label.x1 = 0;
  label.x2 = 8 * 10 + 4;  // ten bytes after the margin of 4
  struct {
    const char* text;
    std::vector<std::string> lines;
  } cases[] = {
      {"one two three", {"one two", "three"}},
      {"tiny enormousword x", {"tiny", "enormousword", "x"}},  // too wide: alone, overflowing
      {"ab  cd", {"ab  cd"}},                                  // two spaces kept
      {"a\nb", {"a\nb"}},                                      // newlines are not special
      {"", {""}},
  };
  for (const auto& c : cases) {
    label.text = c.text;
    EXPECT_EQ(label.wrap_lines(SStyle{}), c.lines) << c.text;
  }
  label.wrap = false;
  label.text = "one two three";
  EXPECT_EQ(label.wrap_lines(SStyle{}), (std::vector<std::string>{"one two three"}));
}

GtkButton make_button() {
  unsetenv("NACRE_ROUNDED");
  GtkButton b;
  b.x1 = 20;
  b.y1 = 52;
  b.x2 = 160;
  b.y2 = 86;
  return b;
}

TEST(Button, PressReleaseActivates) {
  GtkButton b = make_button();
  int clicks = 0;
  b.on_click = [&] { ++clicks; };
  EXPECT_TRUE(b.on_button_press(30, 60, 1));
  EXPECT_TRUE(b.pressed);
  EXPECT_TRUE(b.focused);
  EXPECT_TRUE(b.on_button_release(31, 61, 1));
  EXPECT_FALSE(b.pressed);
  EXPECT_EQ(clicks, 1);
}

TEST(Button, ReleaseOutsideCancels) {
  GtkButton b = make_button();
  int clicks = 0;
  b.on_click = [&] { ++clicks; };
  b.on_button_press(30, 60, 1);
  EXPECT_TRUE(b.on_button_release(300, 300, 1));
  EXPECT_FALSE(b.pressed);
  EXPECT_EQ(clicks, 0);
}

TEST(Button, OtherButtonsDoNotPressOrRelease) {
  GtkButton b = make_button();
  EXPECT_FALSE(b.on_button_press(30, 60, 3));
  b.on_button_press(30, 60, 1);
  EXPECT_FALSE(b.on_button_release(30, 60, 3));
  EXPECT_TRUE(b.pressed);
}

TEST(Button, KeysActivateOnlyWhenFocusedAndEnabled) {
  GtkButton b = make_button();
  int clicks = 0;
  b.on_click = [&] { ++clicks; };
  EXPECT_FALSE(b.on_key(XK_Return));
  b.focused = true;
  EXPECT_TRUE(b.on_key(XK_Return));
  EXPECT_TRUE(b.on_key(XK_space));
  EXPECT_FALSE(b.on_key(0x61));
  EXPECT_EQ(clicks, 2);
  b.enabled = false;
  EXPECT_FALSE(b.on_key(XK_Return));
  EXPECT_FALSE(b.on_button_press(30, 60, 1));
  EXPECT_EQ(clicks, 2);
}

TEST(Button, ResponseRecordedOnActivation) {
  GtkButton b = make_button();
  b.activate();  // no on_click: only the response, and here there is none
  EXPECT_FALSE(b.responded);
  b.response_id = 7;
  b.activate();
  EXPECT_TRUE(b.responded);
  EXPECT_EQ(b.response, 7);
}

TEST(Button, PlainHitIncludesEdgesAndCorners) {
  GtkButton b = make_button();
  setenv("NACRE_ROUNDED", "0", 1);
  EXPECT_TRUE(b.hit(20, 52));
  EXPECT_TRUE(b.hit(160, 86));
  EXPECT_FALSE(b.hit(19, 52));
  EXPECT_FALSE(b.hit(161, 86));
  unsetenv("NACRE_ROUNDED");
}

}  // namespace
