// Every line ventolo says on standard error, from the application, the toolkit and the
// Xlib layer alike, goes through nc_say: one place decides where it goes, and the
// terminal rule (toolkit/terminal_text.h) is applied where it is finally written.
#pragma once

#include <string>

// Says one line (given without its newline). Until a route is set it is written to
// standard error at once; with a route (window mode), it is handed to the route.
void nc_say(const std::string& line);

// Says `text`, whole lines each ending in a newline, in one piece: a usage text must not
// be cut by another thread's line.
void nc_say_text(const std::string& text);

// Where said text goes instead of standard error: `route` gets the text raw (whole lines
// with their newlines) and must never wait for a reader; `flush` lets what the route
// holds go out before the process ends without exit handlers, waiting no longer than the
// route's own stall limit, and says whether all of it went. Window mode routes through
// its writer thread, so that a standard error nobody reads holds up no thread.
using NcSayRoute = void (*)(const std::string& text);
using NcSayFlush = bool (*)();
void nc_route_diagnostics(NcSayRoute route, NcSayFlush flush);

// Runs the route's flush; true when there is no route.
bool nc_flush_diagnostics();
