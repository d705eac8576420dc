// Why a fan reads what it reads: the state of one channel, decided from its files alone,
// and the duty the chip drives it with, which every output takes from here.
#pragma once

#include <cstdint>
#include <optional>

#include "app/record.h"

// What was read of one fan channel; an attribute that is absent or could not be read
// is an empty optional.
struct FanChannelValues {
  std::optional<int64_t> input = std::nullopt;       // fanK_input, when it read as a number
  std::optional<bool> fault = std::nullopt;          // fanK_fault non-zero
  std::optional<double> pwm = std::nullopt;          // pwmK / 255
  std::optional<int64_t> pwm_enable = std::nullopt;  // pwmK_enable
  std::optional<int64_t> fan_enable = std::nullopt;  // fanK_enable
  std::optional<bool> zero_rpm = std::nullopt;       // the device's zero-RPM mode is on
  std::optional<bool> alarm = std::nullopt;          // fanK_alarm or fanK_min_alarm raised
  std::optional<int64_t> min_rpm = std::nullopt;     // fanK_min
  std::optional<int64_t> target_rpm = std::nullopt;  // fanK_target
};

// The values a record holds of its channel (the speed as its input).
FanChannelValues fan_channel_values(const FanRecord& fan);

// The duty the chip applies, as a fraction of full: 1 when pwmK_enable 0 turns speed
// control off (the chip then runs the fan at full speed, whatever pwmK holds), else pwmK
// when it lies in 0..1; absent when the files do not say.
std::optional<double> fan_applied_duty(const FanChannelValues& channel);
std::optional<double> fan_applied_duty(const FanRecord& fan);

// What says that a fan at 0 RPM should be turning. Boards list every header whether a
// fan is on it or not, and under automatic control a chip drives an empty header as it
// would a fan, so a duty alone is no evidence; nor does the hwmon interface promise that
// pwmK drives fanK, except where someone set pwmK by hand for that fan.
enum class StallEvidence : uint8_t {
  kNone,
  kAlarm,    // the chip raised the fan's alarm
  kMinimum,  // the chip holds a minimum speed for it (fanK_min above 0)
  kTarget,   // the chip is asked to hold a speed above 0 (fanK_target)
  kSetDuty,  // pwmK set by hand (pwmK_enable 1), or speed control off (0), at kStallPwmFraction or more
  // A memory of the fans that turned before would be one more kind of evidence here.
};
StallEvidence fan_stall_evidence(const FanChannelValues& channel);

// kFault when the driver says the fan failed (a negative input, or the fault flag
// raised whatever the input holds); kUnreadable when the input gave no number; at
// 0 RPM, kStopped when the device stopped the fan on purpose (the channel disabled, a
// duty of 0, a GPU's zero-RPM mode), kStalled when some evidence says it should turn,
// kIdle otherwise; kOk for any other speed.
FanState fan_state(const FanChannelValues& channel);
