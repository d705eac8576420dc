#include "xwin32/xlib.h"

int main(int, char**) {
  XInitThreads();
  return 0;
}
