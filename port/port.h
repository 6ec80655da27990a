// The platform layer: the only code that talks to the operating system for
// shared memory, locks, files, processes, downloads and the settings store.
//
// Contract kept by every primitive in port/:
//  * Failures are values. A call returns port::Status (ok() or a message that
//    names the system call, the path and errno's text), or a plain value whose
//    documented "empty" form means failure (an empty text, -1, nullptr).
//    Nothing in port/ throws.
//  * Ownership is RAII. Every handle (descriptor, mapping, lock) is held by a
//    move-only object that gives it back in its destructor; nothing leaks on
//    an error path.
//  * Thread safety is stated per type. Unless a header says otherwise an
//    object belongs to one thread at a time; free functions are thread-safe.
//  * Faults can be injected where tests need them (see each header).
#pragma once

#include "port/status.h"
