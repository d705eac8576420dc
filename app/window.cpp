#include "app/window.h"

#include <cstdio>

// Placeholder until the window is built.
int gui_main() {
  std::fputs("ventolo: window mode is not built yet\n", stderr);
  return 1;
}
