// The state of one fan channel from its values alone.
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
      {"0 RPM and nothing says why", {.input = 0}, FanState::kOk},
      {"0 RPM at duty 0: switched off", {.input = 0, .pwm = 0.0}, FanState::kStopped},
      {"0 RPM at half duty: driven, not turning", {.input = 0, .pwm = 128 / 255.0}, FanState::kStalled},
      {"0 RPM at full duty", {.input = 0, .pwm = 1.0}, FanState::kStalled},
      {"0 RPM just below the stall duty: may simply not start", {.input = 0, .pwm = 76 / 255.0}, FanState::kOk},
      {"0 RPM at the stall duty", {.input = 0, .pwm = kStallPwmFraction}, FanState::kStalled},
      {"spinning at duty 0 (a fan on another header)", {.input = 900, .pwm = 0.0}, FanState::kOk},
      {"0 RPM, channel disabled", {.input = 0, .pwm = 1.0, .fan_enable = 0}, FanState::kStopped},
      {"0 RPM, channel enabled, duty high", {.input = 0, .pwm = 1.0, .fan_enable = 1}, FanState::kStalled},
      {"0 RPM, zero-RPM mode on", {.input = 0, .pwm = 0.5, .zero_rpm = true}, FanState::kStopped},
      {"0 RPM, zero-RPM mode off, duty high", {.input = 0, .pwm = 0.5, .zero_rpm = false}, FanState::kStalled},
      {"0 RPM, zero-RPM mode off, no duty", {.input = 0, .zero_rpm = false}, FanState::kOk},
      // pwmK_enable 0: no speed control, the chip runs the fan at full speed.
      {"0 RPM with speed control off", {.input = 0, .pwm = 0.0, .pwm_enable = 0}, FanState::kStalled},
      {"0 RPM under automatic control at duty 0", {.input = 0, .pwm = 0.0, .pwm_enable = 5}, FanState::kStopped},
      {"fault flag raised over a speed", {.input = 1200, .fault = true}, FanState::kFault},
      {"fault flag raised, input unreadable", {.fault = true}, FanState::kFault},
      {"fault flag raised at 0 RPM, duty high", {.input = 0, .fault = true, .pwm = 1.0}, FanState::kFault},
      {"fault flag clear", {.input = 1200, .fault = false}, FanState::kOk},
      {"negative input", {.input = -1}, FanState::kFault},
      {"input unreadable", {}, FanState::kUnreadable},
      {"input unreadable, duty 0", {.pwm = 0.0, .fan_enable = 0}, FanState::kUnreadable},
  };
  for (const Case& c : cases) EXPECT_EQ(fan_state_name(fan_state(c.values)), fan_state_name(c.expected)) << c.what;
}

}  // namespace
