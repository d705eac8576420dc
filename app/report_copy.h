// Window mode's copy of every shown report on standard output, and its
// diagnostics on standard error. A thread of its own writes them, so that a
// stream nobody reads (`ventolo > fifo` with a reader that never reads) cannot
// stop the window from repainting or from answering its close request, nor
// the sampler from logging. What waits is bounded: a report that does not fit
// is dropped whole and counted, and the count is said once, at the end.
#pragma once

#include <string>

#include "app/result.h"

// Starts the writer and routes every diagnostic (toolkit/say.h) to it. Until then,
// and in console mode, nothing here is used.
void report_copy_start();

// Queues the report's `out` for standard output and each `err` line for
// standard error. Never waits for either.
void report_copy(const Result& result);

// At the end: lets the writer finish what is queued while the readers keep
// taking it, says on standard error how many reports were not written, when
// any were not, and stops the writer. False when a stream did not drain (its
// reader stopped taking, or the writer is stuck in a write): the process must
// then end without exit-time clean-up, whose flush of standard output could
// block as well. Later calls return the first call's answer.
bool report_copy_finish();
