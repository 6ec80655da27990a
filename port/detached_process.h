// Starting a program that outlives nobody's interest: the browsers that
// "wdBrowserStart" opens.
//
// The program is started through a short-lived middle process (a double
// fork): the middle process starts the program and ends at once, and the
// caller reaps the middle process by its pid before returning. The program
// is then an orphan, adopted and reaped by init (or by the nearest
// subreaper), so no start leaves a zombie behind in the caller. This was
// chosen over reaping in the caller because the caller is a host process
// (a browser, the panel host, tav) whose other children and SIGCHLD
// handling are not ours: a SIGCHLD handler or a wait for any child would
// take their exit statuses, and a thread waiting per started program would
// live as long as the browser does. Waiting for the one middle pid disturbs
// nothing else.
//
// Thread-safe. Between fork and exec only async-signal-safe calls run (the
// caller may have other threads), so the program is looked up on PATH and
// the argument list built before the fork.
#pragma once

#include <string>
#include <vector>

namespace port {

// Starts `program` (a bare name is looked up on PATH) with the given argv
// (argv[0] first), without a shell and without waiting for it, with default
// signal handling, no blocked signals, and /dev/null as its standard input
// and output (standard error is the caller's). Returns the program's pid, or -1
// when it cannot be started (not found, not executable, exec failed).
int spawnDetached(const std::string& program, const std::vector<std::string>& argv);

}  // namespace port
