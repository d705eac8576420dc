#include "app/fan_state.h"

namespace {

// pwmK_enable 0 means "no speed control": the chip drives the fan at full speed,
// whatever pwmK holds.
constexpr int64_t kPwmEnableFullSpeed = 0;

// The duty the chip applies to the fan, when its files say.
std::optional<double> applied_duty(const FanChannelValues& channel) {
  if (channel.pwm_enable == kPwmEnableFullSpeed) return 1.0;
  return channel.pwm;
}

}  // namespace

FanState fan_state(const FanChannelValues& channel) {
  if (channel.fault == true || (channel.input && *channel.input < 0)) return FanState::kFault;
  if (!channel.input) return FanState::kUnreadable;
  if (*channel.input != 0) return FanState::kOk;
  const std::optional<double> duty = applied_duty(channel);
  // Switched off by the device: the channel disabled, a zero duty, or a GPU whose
  // zero-RPM mode stops its fan while it is cool.
  if (channel.fan_enable == 0 || duty == 0.0 || channel.zero_rpm == true) return FanState::kStopped;
  if (duty && *duty >= kStallPwmFraction) return FanState::kStalled;
  return FanState::kOk;
}
