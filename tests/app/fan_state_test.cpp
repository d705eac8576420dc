// The state of one fan channel from its values alone, and the duty it is driven with.
#include <gtest/gtest.h>

#include "app/fan_state.h"

namespace {

TEST(FanState, DecidedFromTheChannelsValues) {
  struct Case {
    const char* what;
    FanChannelValues values;
    FanState expected;
  };
  const Case cases[] = {
      {"spinning, nothing else known", {.input = 1200}, FanState::kOk},
      {"0 RPM and nothing says why", {.input = 0}, FanState::kIdle},
      {"0 RPM at duty 0: switched off", {.input = 0, .pwm = 0.0}, FanState::kStopped},
      {"spinning at duty 0 (a fan on another header)", {.input = 900, .pwm = 0.0}, FanState::kOk},
      {"0 RPM, channel disabled", {.input = 0, .pwm = 1.0, .fan_enable = 0}, FanState::kStopped},
      {"0 RPM, zero-RPM mode on", {.input = 0, .pwm = 0.5, .zero_rpm = true}, FanState::kStopped},
      {"0 RPM under automatic control at duty 0", {.input = 0, .pwm = 0.0, .pwm_enable = 5}, FanState::kStopped},
      // A board lists every header and drives the empty ones as it drives the others:
      // under automatic control, or where nobody says how pwmK is set, a duty alone
      // says nothing of whether a fan is there.
      {"empty header under automatic control at 45 %", {.input = 0, .pwm = 115 / 255.0, .pwm_enable = 5},
       FanState::kIdle},
      {"0 RPM at full duty, mode unknown", {.input = 0, .pwm = 1.0}, FanState::kIdle},
      {"0 RPM, zero-RPM mode off, duty high, automatic", {.input = 0, .pwm = 0.5, .pwm_enable = 2, .zero_rpm = false},
       FanState::kIdle},
      // Evidence that a fan is there and should turn.
      {"0 RPM at half duty set by hand", {.input = 0, .pwm = 128 / 255.0, .pwm_enable = 1}, FanState::kStalled},
      {"0 RPM at the stall duty set by hand", {.input = 0, .pwm = kStallPwmFraction, .pwm_enable = 1},
       FanState::kStalled},
      {"0 RPM just below the stall duty set by hand: may simply not start",
       {.input = 0, .pwm = 76 / 255.0, .pwm_enable = 1}, FanState::kIdle},
      // pwmK_enable 0: no speed control, the chip runs the fan at full speed.
      {"0 RPM with speed control off", {.input = 0, .pwm = 0.0, .pwm_enable = 0}, FanState::kStalled},
      {"0 RPM, the chip's alarm raised", {.input = 0, .pwm = 0.45, .pwm_enable = 5, .alarm = true}, FanState::kStalled},
      {"0 RPM, a minimum held for it", {.input = 0, .pwm_enable = 5, .min_rpm = 300}, FanState::kStalled},
      {"0 RPM, minimum 0", {.input = 0, .pwm_enable = 5, .min_rpm = 0}, FanState::kIdle},
      {"0 RPM, a target speed not reached", {.input = 0, .pwm_enable = 5, .target_rpm = 1200}, FanState::kStalled},
      {"0 RPM, alarm clear, target 0", {.input = 0, .alarm = false, .target_rpm = 0}, FanState::kIdle},
      {"0 RPM, stopped on purpose outranks the alarm", {.input = 0, .fan_enable = 0, .alarm = true},
       FanState::kStopped},
      {"spinning with the alarm raised (below its minimum)", {.input = 250, .alarm = true, .min_rpm = 300},
       FanState::kOk},
      {"fault flag raised over a speed", {.input = 1200, .fault = true}, FanState::kFault},
      {"fault flag raised, input unreadable", {.fault = true}, FanState::kFault},
      {"fault flag raised at 0 RPM, duty high", {.input = 0, .fault = true, .pwm = 1.0, .pwm_enable = 1},
       FanState::kFault},
      {"fault flag clear", {.input = 1200, .fault = false}, FanState::kOk},
      {"negative input", {.input = -1}, FanState::kFault},
      {"input unreadable", {}, FanState::kUnreadable},
      {"input unreadable, duty 0", {.pwm = 0.0, .fan_enable = 0}, FanState::kUnreadable},
  };
  for (const Case& c : cases) EXPECT_EQ(fan_state_name(fan_state(c.values)), fan_state_name(c.expected)) << c.what;
}

}  // namespace

// One rule for the duty the chip applies: pwmK_enable 0 runs the fan at full speed,
// whatever pwmK holds; a pwmK outside 0..1 says nothing.
TEST(FanState, AppliedDutyIsFullWithSpeedControlOff) {
  struct Case {
    const char* what;
    FanChannelValues values;
    std::optional<double> expected;
  };
  const Case cases[] = {
      {"speed control off, pwm 0", {.pwm = 0.0, .pwm_enable = 0}, 1.0},
      {"speed control off, no pwm file", {.pwm_enable = 0}, 1.0},
      {"set by hand", {.pwm = 0.25, .pwm_enable = 1}, 0.25},
      {"automatic", {.pwm = 0.5, .pwm_enable = 5}, 0.5},
      {"no enable file", {.pwm = 0.75}, 0.75},
      {"out of range", {.pwm = 1.5, .pwm_enable = 1}, std::nullopt},
      {"nothing known", {}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(fan_applied_duty(c.values), c.expected) << c.what;
}
