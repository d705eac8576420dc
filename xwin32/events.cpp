// The event queue's shared state and the helpers the window calls use.
// Placeholder until the translation of platform messages lands: pump_messages
// leaves every platform message where it is (none is lost, none is delivered).
#include "xwin32/layer.h"

uint32_t g_serial = 0;
std::unordered_map<uint32_t, std::string> g_key_text;

void enqueue(XEvent event) {
  ++g_serial;
  event.xany.serial = g_serial;
  event.xany.send_event = 0;
  event.xany.display = g_display;
  if (g_display == nullptr) return;
  g_display->queue.push_back(event);
}

void pump_messages() {}
