// The diagnostic log of one module.
//
// logMessage formats into this module's 1024-byte buffer (longer output is
// cut to 1023 characters) and writes it to the diagnostic sink. The sink is
// closed until openConsole() binds it: to standard error, or to the file named
// by the setting "DebugLog" when that is set. The log file must be a regular
// file, opened without following a symbolic link and without ever blocking;
// anything else leaves the sink on standard error, with a line saying why.
// Every module that starts (ZuMem::init, or attachRegion adopting the
// process's region) opens its own sink when "DebugLvl" is "1". Standard output belongs to the
// program and is never written here. Passwords and key material are never
// passed to these functions.
//
// Thread safety: as on the original platform the buffer is per module and not
// locked for formatting; a write of one line is a single write(2).
#pragma once

#include <cstddef>
#include <cstdint>

// printf-style; the formatted text is written as plain text.
void logMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Writes text unchanged (never used as a format).
void logText(const char* text);
// Binds the sink (once per module; a second call does nothing).
void openConsole();
// True once openConsole() has bound a sink.
bool consoleOpen();
// "showMem(%x)(" then " %2x" per byte with "__" before bytes 0, 5, 10, ... and ")".
const void* showMem(const void* address, int n);
