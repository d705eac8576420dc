// Real pointer and key input: what each button runs, a release elsewhere,
// double clicks, Return and space on the clicked button only, and the report
// view's caret while typing and the wheel change nothing.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "app/logic.h"
#include "e2e/window_fixture.h"

namespace vt_e2e {
namespace {

constexpr xcb_keysym_t kReturn = 0xff0d, kSpace = 0x20, kLeft = 0xff51, kRight = 0xff53;

struct ButtonCase {
  const char* name;
  Rect button;
  std::function<std::string()> report;  // what one run prints
};

std::ostream& operator<<(std::ostream& os, const ButtonCase& c) { return os << c.name; }

class ButtonTest : public WindowTest, public testing::WithParamInterface<ButtonCase> {};

TEST_P(ButtonTest, RunsOncePerClickAndNotWhenReleasedElsewhere) {
  ASSERT_NO_FATAL_FAILURE(launch());
  const Rect& button = GetParam().button;

  // Pressed, then let go over the empty strip right of the buttons: cancelled.
  x_->move(win_, button.cx(), button.cy());
  x_->press(1);
  const Image pressed = x_->changed(win_, frame_);
  x_->move(win_, 620, 70);
  x_->release(1);
  const Image cancelled = x_->changed(win_, pressed);
  EXPECT_EQ(cancelled.crop(kStatus), frame_.crop(kStatus)) << "a cancelled click changed the status line";

  // Pressed and released inside: one run, and its status replaces the launch one.
  // The press lands where the cancelled one did and soon after it: a double
  // click to the window system, and still a click of its own.
  x_->click(win_, button.cx(), button.cy());
  const Image ran = x_->changed(win_, cancelled);
  EXPECT_NE(ran.crop(kStatus), frame_.crop(kStatus));

  const vt_test::ProcessResult& r = close_window();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, example_ + GetParam().report());
}

INSTANTIATE_TEST_SUITE_P(
    Buttons, ButtonTest,
    testing::Values(ButtonCase{"read_fans", kReadButton, [] { return logic_run({}).out; }},
                    ButtonCase{"run_selftest", kSelftestButton, [] { return logic_run({"--selftest"}).out; }},
                    ButtonCase{"show_example_data", kMockButton, [] { return mock_result().out; }}),
    [](const testing::TestParamInfo<ButtonCase>& info) { return std::string(info.param.name); });

TEST_F(WindowTest, ReturnAndSpaceRunTheClickedButtonAgain) {
  ASSERT_NO_FATAL_FAILURE(launch());
  // No button has the focus yet: Return goes to the view, which ignores it.
  x_->key(kReturn);
  click(kMockButton);
  const Image clicked = x_->changed(win_, frame_);
  x_->key(kReturn);
  x_->key(kSpace);
  x_->key('a');
  const vt_test::ProcessResult& r = close_window();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, times(example_, 4));
  EXPECT_NE(clicked.crop(kMockButton), frame_.crop(kMockButton)) << "no focus ring after the click";
}

// Two clicks on one spot, back to back, are a double click to the window
// system; each is still a click that runs the button.
TEST_F(WindowTest, TwoQuickClicksOnAButtonRunItTwice) {
  ASSERT_NO_FATAL_FAILURE(launch());
  click(kMockButton);
  click(kMockButton);
  const vt_test::ProcessResult& r = close_window();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, times(example_, 3));
}

// Focus follows the last press: Return runs the button clicked last, only
// that button shows a focus ring, and a click into the view takes the focus
// from the buttons.
TEST_F(WindowTest, TheLastClickedControlAloneHasTheFocus) {
  ASSERT_NO_FATAL_FAILURE(launch());
  click(kReadButton);
  const Image read = changed_in(kStatus, frame_);
  EXPECT_NE(read.crop(kReadButton), frame_.crop(kReadButton)) << "no focus ring after the click";
  click(kMockButton);
  const Image mock = changed_in(kStatus, read);
  EXPECT_EQ(mock.crop(kReadButton), frame_.crop(kReadButton)) << "Read fans kept its focus ring";
  EXPECT_NE(mock.crop(kMockButton), frame_.crop(kMockButton)) << "no focus ring after the click";
  x_->key(kReturn);  // Show example data again, not Read fans

  x_->click(win_, 60, kView.y1 + 20);
  const Image view = changed_in(kView, mock);
  EXPECT_EQ(view.crop(kMockButton), frame_.crop(kMockButton)) << "the button kept its focus ring";
  x_->key(kReturn);  // to the read-only view, which ignores it
  x_->key(kSpace);

  const vt_test::ProcessResult& r = close_window();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, example_ + logic_run({}).out + times(example_, 2));
}

TEST_F(WindowTest, ArrowsMoveTheCaretOnceTheViewWasClicked) {
  ASSERT_NO_FATAL_FAILURE(launch());
  x_->click(win_, 60, kView.y1 + 20);
  const Image at_click = x_->changed(win_, frame_);
  EXPECT_NE(at_click.crop(kView), frame_.crop(kView)) << "no focus or caret after a click in the view";

  x_->key(kRight);
  const Image one_right = x_->changed(win_, at_click);
  x_->key(kLeft);
  const Image back = x_->changed(win_, one_right);
  // Only the view: the focused view's outline leaves the shared GC's line
  // width at 2, which fattens the next frame's first button by a pixel.
  EXPECT_EQ(back.crop(kView), at_click.crop(kView)) << "Left did not undo Right";

  // Typing into the read-only view, and the wheel over the view and over a
  // button, change nothing: the next Right lands where the first one did.
  x_->key('a');
  x_->key('z');
  x_->key(kReturn);
  for (int wheel : {4, 5}) {
    x_->move(win_, 400, 300);
    x_->press(wheel);
    x_->release(wheel);
    x_->move(win_, kMockButton.cx(), kMockButton.cy());
    x_->press(wheel);
    x_->release(wheel);
  }
  x_->key(kRight);
  const Image again = x_->changed(win_, back);
  EXPECT_EQ(again, one_right) << again.differences(one_right) << " pixels differ";

  const vt_test::ProcessResult& r = close_window();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, example_) << "the wheel ran a button";
}

}  // namespace
}  // namespace vt_e2e
