// Desktop notifications through the notification service on the session bus
// (org.freedesktop.Notifications, the Desktop Notifications Specification), with sd-bus.
//
// libsystemd is opened with dlopen the first time a notification is sent, never at
// start-up: the console program links no library but the C library, and only the guard
// ever maps this one. Every Debian system has libsystemd0 (apt itself depends on it).
//
// The connection is made when needed and made again after the bus went away (a session
// ended and a new one started, the service was restarted): a send that fails drops it,
// and the next send after `retry_s` connects anew. A send never takes longer than the
// call timeout, so a hung service delays the guard's other sinks by that at most.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

enum class NotifyUrgency : uint8_t { kLow = 0, kNormal = 1, kCritical = 2 };

struct DesktopNote {
  std::string summary;  // plain text
  std::string body;     // plain text; escaped here where the server reads markup
  NotifyUrgency urgency = NotifyUrgency::kNormal;
  std::string icon;      // a freedesktop icon name ("dialog-warning"), or empty
  std::string category;  // "device.error", "device"
  uint32_t replaces_id = 0;  // a notification of ours still shown: replaced in place
};

struct DesktopNotifier;
struct DesktopNotifierFree {
  void operator()(DesktopNotifier* notifier) const;
};
using DesktopNotifierHandle = std::unique_ptr<DesktopNotifier, DesktopNotifierFree>;

// A notifier that has not connected yet. `call_timeout_s`: the longest one call may take.
DesktopNotifierHandle desktop_notifier_create(double call_timeout_s = 5.0, double retry_s = 10.0);

// Sends `note`; true with the server's id for it in `id`. False with why (no library,
// no bus, no service, the call failed or timed out) in `reason`. `now_s` is a steady time
// for the wait between reconnections.
bool desktop_notify(DesktopNotifier& notifier, const DesktopNote& note, double now_s, uint32_t& id,
                    std::string& reason);

// `text` with '&', '<' and '>' as entities, the markup notification servers read in bodies.
std::string notification_markup_escape(const std::string& text);
