// One fan input as the survey saw it: the record every output is made from (the
// console report, the window, and the formats other programs read). A plain struct;
// an attribute the channel does not have, or that could not be read, is absent
// (an empty optional), never 0.
#pragma once

#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

// Why a fan reads what it reads. `kStopped` and `kStalled` need the channel's limits,
// PWM and enable files, which only a full record reads; the console report's records
// never hold them, so a fan of theirs at 0 RPM is kIdle.
enum class FanState : uint8_t {
  kOk,          // a speed above 0 was read
  kFault,       // the driver says the fan failed: a negative input or fanK_fault set
  kStopped,     // 0 RPM, and the device says it stopped the fan on purpose
  kStalled,     // 0 RPM although its files say it should turn (see fan_stall_evidence)
  kIdle,        // 0 RPM and nothing says why: most often a header with no fan on it
  kUnreadable,  // the input exists but gave no number; `reason` says why
  kAsleep,      // the device is runtime-suspended; reading it would wake it
  kTimeout,     // the read did not return before the survey's deadline
};

struct FanStateName {
  FanState state;
  const char* name;  // as every format writes it
};

// Every state, in the order formats list them.
inline constexpr FanStateName kFanStates[] = {
    {FanState::kOk, "ok"},
    {FanState::kFault, "fault"},
    {FanState::kStopped, "stopped"},
    {FanState::kStalled, "stalled"},
    {FanState::kIdle, "idle"},
    {FanState::kUnreadable, "unreadable"},
    {FanState::kAsleep, "asleep"},
    {FanState::kTimeout, "timeout"},
};
inline constexpr size_t kFanStateCount = std::size(kFanStates);

inline const char* fan_state_name(FanState state) {
  for (const FanStateName& entry : kFanStates)
    if (entry.state == state) return entry.name;
  return "unknown";
}

// A fan at 0 RPM set by hand to at least this fraction of full duty is being driven and
// does not turn: stalled. Below it, many fans simply do not start (their minimum duty
// is typically 20 to 30 %), which is no fault.
inline constexpr double kStallPwmFraction = 0.30;

struct FanRecord {
  // ---- Identity
  // Made from the fan's own chip and device alone (app/survey/ids.cpp): "NAME:fanK" for a
  // board's chip or one without a device, "NAME@DEVICE:fanK" for a device that may have
  // others of its kind; "hwmonN:fanK" when the chip says nothing that tells it apart.
  std::string id;
  bool id_stable = true;  // false when `id` is hwmonN's, or its device's number moves
  std::string chip;       // the chip's name file as read (first line); empty when it has none
  std::string device;     // the resolved device link below /sys/devices ("platform/nct6775.656"); empty without one
  std::string hwmon;      // "hwmon3": for a person only, renumbered between boots
  std::string channel;    // "fan2"
  int channel_number = 0; // 2
  std::optional<std::string> label;  // first line of fanK_label, at most 127 bytes
  std::string path;       // full path of the fan's input file

  // ---- Readings
  std::optional<int64_t> rpm;     // the speed read; absent for a fault, unreadable, asleep or timed-out fan
  std::optional<double> temp_c;   // the nearest temperature of the same device, degrees Celsius
  std::string temp_channel;       // the sensor it was read from ("temp1"); empty without temp_c
  std::optional<std::string> temp_label;  // that sensor's tempK_label, first line
  // The driver's limits of that temperature, tempN_max and tempN_crit (full records only).
  std::optional<double> temp_max_c;
  std::optional<double> temp_crit_c;

  // ---- Limits and flags of the same channel (full records only)
  std::optional<int64_t> min_rpm;     // fanK_min
  std::optional<int64_t> max_rpm;     // fanK_max
  std::optional<int64_t> target_rpm;  // fanK_target
  std::optional<bool> alarm;          // fanK_alarm or fanK_min_alarm non-zero (absent when neither exists)
  std::optional<bool> fault;          // fanK_fault non-zero (absent when the file does not exist)
  std::optional<double> pwm;          // pwmK / 255, a fraction 0..1, as read: fan_applied_duty says what drives the fan
  std::optional<int64_t> pwm_enable;  // pwmK_enable as read
  std::optional<int64_t> fan_enable;  // fanK_enable as read
  std::optional<bool> zero_rpm;       // the GPU's zero-RPM control (device/gpu_od/fan_ctrl/) says it is on

  // ---- What the survey concluded
  FanState state = FanState::kOk;
  std::string reason;  // for kUnreadable and kTimeout: what the system said ("No such device or address")
};

// Something the survey could not read that a reader of its output should know of: a
// folder it could not list, an attribute that exists but failed, a read that timed out.
struct SurveyError {
  std::string path;
  std::string reason;
};
