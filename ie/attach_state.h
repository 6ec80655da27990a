// What the helper objects of one process share: the attach lock and count,
// which start the store and bind the entry tables for the first attached tab
// and close the store after the last.
//
// The attach lock is process-local and not re-entrant; it is held only
// around the count and the store's start (wdInit) or stop (wdClear).
#pragma once

#include <mutex>

// The number of attached objects of this process (for tests).
int attachCount();

// The first attach of the process (count 0 -> 1) attaches the region again,
// binds libClipstore.so and libPanelhost.so from beside this library and
// calls wdInit; every attach adds one to the count.
void enterAttach();
// The last detach (count 1 -> 0) calls wdClear.
void leaveAttach();
