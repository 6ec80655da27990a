// The current user's settings and the directories derived from them.
//
// Settings are the string values of HKCU "Software\\TavExt\\" in the registry
// stand-in (port/registry.h). Names are compared case-insensitively.
//
//   "InstallDir"  installation directory          ZuGetWorkingDirectory()
//   "DatDir"      data directory of the store     ZuGetDataDirectory()
//   "DebugLvl"    "1" turns diagnostics on        debugLevelOn()
//   "DebugLog"    file for the diagnostic sink    openConsole() (diagnostics.h)
//   "InstallCfg", "InstallVersion", "UserPass"    installer, store, panel script
//
// Failures are silent, as the settings store's callers expect: a read that
// fails gives the empty text, a write that fails is dropped. A missing key or
// value reads as the empty text.
//
// A read takes at most 2100 bytes of a value including room for the
// terminator: a longer value reads as its first 2099 bytes, less the bytes of
// a UTF-8 character that the cut would split (at most three more); text after
// a NUL byte is never returned.
//
// Any thread may call these functions at any time; they take no region lock
// (the registry stand-in serialises writers with its own file lock).
#pragma once

#include <cstddef>
#include <string>

#include "region/zu_str.h"

inline constexpr size_t kSettingReadBuffer = 2100;

ZuStr getSetting(const char* name);
// A null value writes the empty text, as an empty one does.
void setSetting(const char* name, const char* value);
void setSetting(const char* name, const ZuStr& value);

// getSetting("InstallDir").
ZuStr ZuGetWorkingDirectory();

// getSetting("DatDir"); when that is empty (no installer has run), the
// instance's default data folder port::dataDir() + "/dat", created with mode
// 0700. Never the empty text: if the folder cannot be made the path is still
// returned, so files opened below it fail instead of landing at "/".
ZuStr ZuGetDataDirectory();

// True when "DebugLvl" is exactly "1" (case and length): the caller then opens
// the diagnostic console.
bool debugLevelOn();

// getSetting on std::string, for the code below ZuStr (ZuMem::init, the
// diagnostic sink), which must not allocate strings before the string
// machinery is set up. Same rules as getSetting.
std::string readSettingText(const char* name);
