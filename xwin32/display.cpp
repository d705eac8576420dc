#include "xwin32/xlib.h"

extern "C" Status XInitThreads(void) { return 1; }
