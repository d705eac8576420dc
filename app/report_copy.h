// Window mode's copy of every shown report on standard output. A thread of
// its own writes it, so that a standard output nobody reads (`ventolo > fifo`
// with a reader that never reads) cannot stop the window from repainting or
// from answering its close request. What waits is bounded: a report that does
// not fit is dropped whole and counted, and the count is said once, at the end.
#pragma once

#include "app/result.h"

// Starts the writer. Until then, and in console mode, nothing here is used.
void report_copy_start();

// Queues the report's `out` for standard output and writes each `err` line
// to standard error at once. Never waits for standard output.
void report_copy(const Result& result);

// At the window's close: lets the writer finish what is queued while its
// reader keeps taking it, stops the writer, and says on standard error how
// many reports were not written, when any were not. False when standard
// output did not drain (its reader stopped taking, or the writer is stuck in
// a write): the process must then end without exit-time clean-up, whose
// flush of standard output could block as well.
bool report_copy_finish();
