// Why a fan reads what it reads: the state of one channel, decided from its files alone.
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
};

// kFault when the driver says the fan failed (a negative input, or the fault flag
// raised whatever the input holds); kUnreadable when the input gave no number; at
// 0 RPM, kStopped when the device stopped the fan on purpose and kStalled when it
// drives the fan at kStallPwmFraction or more; kOk otherwise (0 RPM included when
// nothing says why).
FanState fan_state(const FanChannelValues& channel);
