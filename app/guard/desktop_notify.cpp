#include "app/guard/desktop_notify.h"

#include <dlfcn.h>
#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr char kInterface[] = "org.freedesktop.Notifications";
constexpr char kAppName[] = "ventolo";
// The desktop entry's name without ".desktop", which servers use to find our icon and
// the user's settings for us.
constexpr char kDesktopEntry[] = "org.example.ventolo";

// The few calls of sd-bus used here, found in the library once it is opened.
struct SdBus {
  void* library = nullptr;
  decltype(&sd_bus_open_user) open_user = nullptr;
  decltype(&sd_bus_set_method_call_timeout) set_timeout = nullptr;
  decltype(&sd_bus_call_method) call_method = nullptr;
  decltype(&sd_bus_message_read) message_read = nullptr;
  decltype(&sd_bus_message_read_strv) message_read_strv = nullptr;
  decltype(&sd_bus_message_unref) message_unref = nullptr;
  decltype(&sd_bus_error_free) error_free = nullptr;
  decltype(&sd_bus_flush_close_unref) close_unref = nullptr;
  decltype(&sd_bus_is_open) is_open = nullptr;
};

template <typename Function>
bool find(void* library, const char* name, Function& out) {
  out = reinterpret_cast<Function>(dlsym(library, name));
  return out != nullptr;
}

bool open_sd_bus(SdBus& bus, std::string& reason) {
  if (bus.library != nullptr) return true;
  // The library's soname: the one its ABI promises, whatever the -dev package links.
  void* library = dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = dlerror();
    reason = std::string("cannot load libsystemd.so.0: ") + (why != nullptr ? why : "not found");
    return false;
  }
  SdBus found;
  found.library = library;
  if (!find(library, "sd_bus_open_user", found.open_user) ||
      !find(library, "sd_bus_set_method_call_timeout", found.set_timeout) ||
      !find(library, "sd_bus_call_method", found.call_method) ||
      !find(library, "sd_bus_message_read", found.message_read) ||
      !find(library, "sd_bus_message_read_strv", found.message_read_strv) ||
      !find(library, "sd_bus_message_unref", found.message_unref) ||
      !find(library, "sd_bus_error_free", found.error_free) ||
      !find(library, "sd_bus_flush_close_unref", found.close_unref) ||
      !find(library, "sd_bus_is_open", found.is_open)) {
    reason = "libsystemd.so.0 lacks the sd-bus calls needed (systemd 240 or later)";
    dlclose(library);
    return false;
  }
  bus = found;
  return true;
}

std::string error_text(const sd_bus_error& error, int r) {
  if (error.message != nullptr) return error.message;
  if (error.name != nullptr) return error.name;
  return std::strerror(r < 0 ? -r : r);
}

}  // namespace

struct DesktopNotifier {
  SdBus sd;
  sd_bus* bus = nullptr;
  bool markup = false;          // the server reads markup in bodies
  double call_timeout_s = 5;
  double retry_s = 10;
  double last_attempt_s = -1e18;  // steady time of the last connection attempt
  std::string last_fault;         // why it failed, given again until the next attempt

  void drop() {
    if (bus != nullptr) sd.close_unref(bus);
    bus = nullptr;
  }
  ~DesktopNotifier() { drop(); }
};

void DesktopNotifierFree::operator()(DesktopNotifier* notifier) const { delete notifier; }

DesktopNotifierHandle desktop_notifier_create(double call_timeout_s, double retry_s) {
  DesktopNotifierHandle notifier(new DesktopNotifier);
  notifier->call_timeout_s = call_timeout_s;
  notifier->retry_s = retry_s;
  return notifier;
}

std::string notification_markup_escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

namespace {

bool connect_now(DesktopNotifier& n, std::string& reason);

bool connect(DesktopNotifier& n, double now_s, std::string& reason) {
  if (n.bus != nullptr && n.sd.is_open(n.bus) > 0) return true;
  n.drop();
  if (now_s - n.last_attempt_s < n.retry_s) {
    reason = n.last_fault;
    return false;
  }
  n.last_attempt_s = now_s;
  const bool made = connect_now(n, reason);
  n.last_fault = made ? "" : reason;
  return made;
}

bool connect_now(DesktopNotifier& n, std::string& reason) {
  if (!open_sd_bus(n.sd, reason)) return false;
  sd_bus* bus = nullptr;
  if (const int r = n.sd.open_user(&bus); r < 0) {
    // sd-bus says ENOMEDIUM when nothing names a session bus at all.
    reason = r == -ENOMEDIUM ? "no session bus (neither DBUS_SESSION_BUS_ADDRESS nor XDG_RUNTIME_DIR names one)"
                             : std::string("cannot connect to the session bus: ") + std::strerror(-r);
    return false;
  }
  n.bus = bus;
  n.sd.set_timeout(bus, static_cast<uint64_t>(n.call_timeout_s * 1e6));

  // Whether bodies are read as markup: then what we write must be escaped, or a '<' in
  // a label would be taken for a tag.
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  n.markup = false;
  int r = n.sd.call_method(bus, kService, kPath, kInterface, "GetCapabilities", &error, &reply, "");
  if (r < 0) {
    reason = "the notification service does not answer: " + error_text(error, r);
    n.sd.error_free(&error);
    n.drop();
    return false;
  }
  char** capabilities = nullptr;
  if (n.sd.message_read_strv(reply, &capabilities) >= 0 && capabilities != nullptr) {
    for (char** c = capabilities; *c != nullptr; ++c) {
      if (std::strcmp(*c, "body-markup") == 0) n.markup = true;
      std::free(*c);
    }
    std::free(capabilities);
  }
  n.sd.message_unref(reply);
  return true;
}

}  // namespace

bool desktop_notify(DesktopNotifier& n, const DesktopNote& note, double now_s, uint32_t& id, std::string& reason) {
  if (!connect(n, now_s, reason)) return false;
  const std::string body = n.markup ? notification_markup_escape(note.body) : note.body;
  const uint8_t urgency = static_cast<uint8_t>(note.urgency);
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  // Notify(app_name s, replaces_id u, app_icon s, summary s, body s, actions as,
  //        hints a{sv}, expire_timeout i) -> id u; -1: the server's own timeout (it keeps
  // critical ones until the user closes them).
  const int r = n.sd.call_method(n.bus, kService, kPath, kInterface, "Notify", &error, &reply, "susssasa{sv}i",
                                 kAppName, note.replaces_id, note.icon.c_str(), note.summary.c_str(), body.c_str(),
                                 0, 3, "urgency", "y", urgency, "category", "s", note.category.c_str(),
                                 "desktop-entry", "s", kDesktopEntry, -1);
  if (r < 0) {
    reason = "the notification was not delivered: " + error_text(error, r);
    n.sd.error_free(&error);
    // The bus or the service went away: connect again next time.
    n.drop();
    n.last_attempt_s = -1e18;
    return false;
  }
  uint32_t given = 0;
  const int read = n.sd.message_read(reply, "u", &given);
  n.sd.message_unref(reply);
  if (read < 0) {
    reason = "the notification service answered without an id";
    return false;
  }
  id = given;
  return true;
}
