// The memory back end's side of the contract cases: its windows' "screens".
#include "driver.h"

#include "xwin32/memory/controls.h"

namespace vt_platform {

std::string prepare() {
  memplat_reset();
  return {};
}

void cleanup() { memplat_reset(); }

// Everything happens inside the calls.
void settle() {}

std::vector<uint32_t> shown(PlatWindow w, int width, int height) {
  std::vector<MemWindow> windows = memplat_windows();
  if (w == 0 || w > windows.size()) return {};
  const MemWindow& win = windows[w - 1];
  if (win.width != width || win.height != height) return {};
  return win.screen;
}

}  // namespace vt_platform
