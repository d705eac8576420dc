// The subset of the Xlib C interface that the toolkit and the application use.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef int Status;
Status XInitThreads(void);

#ifdef __cplusplus
}
#endif
