// Visibility of the platform runtime's interface.
//
// Every module is built with hidden symbols so that it keeps its own module
// state. libTavPlatform.so is the exception by design: it plays the part of
// the system libraries (user32, ole32) that all modules of a process share,
// so its classes and functions are exported and exist once per process.
#pragma once

#define TAV_PLATFORM_API __attribute__((visibility("default")))
