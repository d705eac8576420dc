// Keysyms and their names.
#include <cstdio>
#include <cstring>

#include "xwin32/layer.h"

namespace {

struct KeysymName {
  const char* name;
  KeySym keysym;
};

// Exact, case-sensitive names. "space" is read but never written back: the
// reverse direction gives the blank itself, as for every printable character.
constexpr KeysymName kKeysymNames[] = {
    {"BackSpace", 0xFF08},  // XK_BackSpace
    {"Tab", 0xFF09},        // XK_Tab
    {"Return", 0xFF0D},     // XK_Return
    {"Escape", 0xFF1B},     // XK_Escape
    {"Delete", 0xFFFF},     // XK_Delete
    {"Home", 0xFF50},       // XK_Home
    {"Left", 0xFF51},       // XK_Left
    {"Up", 0xFF52},         // XK_Up
    {"Right", 0xFF53},      // XK_Right
    {"Down", 0xFF54},       // XK_Down
    {"Page_Up", 0xFF55},    // XK_Page_Up
    {"Page_Down", 0xFF56},  // XK_Page_Down
    {"End", 0xFF57},        // XK_End
    {"Insert", 0xFF63},     // XK_Insert
    {"space", 0x0020},      // XK_space
};

constexpr KeySym kF1 = 0xFFBE, kF35 = 0xFFE0;

}  // namespace

extern "C" {

KeySym XStringToKeysym(const char* name) {
  if (name == nullptr || name[0] == '\0') return 0;
  if (name[1] == '\0') return static_cast<unsigned char>(name[0]);
  for (const KeysymName& entry : kKeysymNames) {
    if (std::strcmp(entry.name, name) == 0) return entry.keysym;
  }
  return 0;
}

const char* XKeysymToString(KeySym keysym) {
  // Valid until this thread's next call.
  thread_local char buffer[16];
  if (keysym >= 0x20 && keysym <= 0x7E) {
    buffer[0] = char(keysym);
    buffer[1] = '\0';
    return buffer;
  }
  if (keysym >= kF1 && keysym <= kF35) {
    std::snprintf(buffer, sizeof buffer, "F%u", unsigned(keysym - (kF1 - 1)));
    return buffer;
  }
  for (const KeysymName& entry : kKeysymNames) {
    if (entry.keysym == keysym) {
      std::snprintf(buffer, sizeof buffer, "%s", entry.name);
      return buffer;
    }
  }
  return nullptr;
}

}  // extern "C"
