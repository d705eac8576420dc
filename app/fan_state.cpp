#include "app/fan_state.h"

#include <cmath>

namespace {

// pwmK_enable 0 means "no speed control": the chip drives the fan at full speed,
// whatever pwmK holds. 1 is speed set by hand through pwmK; higher values are the
// chip's own automatic modes.
constexpr int64_t kPwmEnableFullSpeed = 0;
constexpr int64_t kPwmEnableManual = 1;

}  // namespace

FanChannelValues fan_channel_values(const FanRecord& fan) {
  FanChannelValues values;
  values.input = fan.rpm;
  values.fault = fan.fault;
  values.pwm = fan.pwm;
  values.pwm_enable = fan.pwm_enable;
  values.fan_enable = fan.fan_enable;
  values.zero_rpm = fan.zero_rpm;
  values.alarm = fan.alarm;
  values.min_rpm = fan.min_rpm;
  values.target_rpm = fan.target_rpm;
  return values;
}

std::optional<double> fan_applied_duty(const FanChannelValues& channel) {
  if (channel.pwm_enable == kPwmEnableFullSpeed) return 1.0;
  if (channel.pwm && std::isfinite(*channel.pwm) && *channel.pwm >= 0 && *channel.pwm <= 1) return channel.pwm;
  return std::nullopt;
}

std::optional<double> fan_applied_duty(const FanRecord& fan) { return fan_applied_duty(fan_channel_values(fan)); }

StallEvidence fan_stall_evidence(const FanChannelValues& channel) {
  if (channel.alarm == true) return StallEvidence::kAlarm;
  if (channel.min_rpm && *channel.min_rpm > 0) return StallEvidence::kMinimum;
  if (channel.target_rpm && *channel.target_rpm > 0) return StallEvidence::kTarget;
  const std::optional<double> duty = fan_applied_duty(channel);
  const bool set = channel.pwm_enable == kPwmEnableManual || channel.pwm_enable == kPwmEnableFullSpeed;
  if (set && duty && *duty >= kStallPwmFraction) return StallEvidence::kSetDuty;
  return StallEvidence::kNone;
}

FanState fan_state(const FanChannelValues& channel) {
  if (channel.fault == true || (channel.input && *channel.input < 0)) return FanState::kFault;
  if (!channel.input) return FanState::kUnreadable;
  if (*channel.input != 0) return FanState::kOk;
  // Switched off by the device: the channel disabled, a zero duty, or a GPU whose
  // zero-RPM mode stops its fan while it is cool.
  if (channel.fan_enable == 0 || fan_applied_duty(channel) == 0.0 || channel.zero_rpm == true) {
    return FanState::kStopped;
  }
  return fan_stall_evidence(channel) == StallEvidence::kNone ? FanState::kIdle : FanState::kStalled;
}
