// What the contract cases of contract_test.cpp need from a back end beyond
// xwin32/platform.h: a window system to connect to, a way to let it catch up,
// and a look at what a window shows. One driver per back end, linked with it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "xwin32/platform.h"

namespace vt_platform {

// Makes the window system ready for plat_open (for a server: a private one);
// empty when it is, else why not.
std::string prepare();
// Undoes what the cases left behind (after plat_close).
void cleanup();
// Waits until the window system has handled everything sent so far.
void settle();
// The client area of `w` as the window system shows it: width x height
// pixels, 0x00RRGGBB row by row; empty when it cannot be read.
std::vector<uint32_t> shown(PlatWindow w, int width, int height);

}  // namespace vt_platform
