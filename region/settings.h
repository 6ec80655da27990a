// The current user's settings and the directories derived from them.
//
// Settings are the string values of HKCU "Software\\TavExt\\" in the registry
// stand-in (port/registry.h). Names are compared case-insensitively.
//
//   "InstallDir"  installation directory          ZuGetWorkingDirectory()
//   "DatDir"      data directory of the store     ZuGetDataDirectory()
//   "DebugLvl"    "1" turns diagnostics on        debugLevelOn()
//   "DebugLog"    file for the diagnostic sink    openConsole() (diagnostics.h)
//   "BrowserIE"   program "wdBrowserStart" runs for the first side
//   "BrowserFF"   program "wdBrowserStart" runs for the second side
//   "InstallCfg", "InstallVersion", "UserPass"    installer, store, panel script
//
// Failures are silent, as the settings store's callers expect: a read that
// fails gives the empty text (and logs why), a write that fails is dropped. A
// missing key or value reads as the empty text. readSetting and writeSetting
// report the same failures as values, for tools that tell a person.
//
// Settings that name a program, a folder or a file (kProtectedSettings) are
// never written by script commands: a script that could set them could run
// any program or write any file of the user. People set them with
// `tav setting set`, the installer with setSetting.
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
#include <string_view>

#include "port/status.h"
#include "region/zu_str.h"

inline constexpr size_t kSettingReadBuffer = 2100;

ZuStr getSetting(const char* name);
// A null value writes the empty text, as an empty one does.
void setSetting(const char* name, const char* value);
void setSetting(const char* name, const ZuStr& value);

// getSetting and setSetting with their failures as values (a missing key or
// value is no failure: it reads as the empty text).
port::Status readSetting(const char* name, std::string* value);
port::Status writeSetting(const char* name, std::string_view value);

// The settings that name programs, folders or files.
inline constexpr const char* kProtectedSettings[] = {"BrowserIE", "BrowserFF", "DatDir",
                                                     "InstallDir", "DebugLog"};
// False for the names of kProtectedSettings, in any case (setting names
// compare case-insensitively).
bool scriptMayWriteSetting(std::string_view name);

// The protected settings that name folders.
inline constexpr const char* kFolderSettings[] = {"DatDir", "InstallDir"};
// Ok when value may be stored in the setting `name`: a folder setting takes
// the empty text or an absolute path of an existing folder; any other
// setting takes any text. The error names the setting.
port::Status checkSettingValue(const char* name, const std::string& value);

// getSetting("InstallDir").
ZuStr ZuGetWorkingDirectory();

// getSetting("DatDir"); when that is empty (no installer has run), the
// instance's default data folder port::dataDir() + "/dat", created with mode
// 0700. Never the empty text: if the folder cannot be made the path is still
// returned, so files opened below it fail instead of landing at "/".
ZuStr ZuGetDataDirectory();
// ZuGetDataDirectory into *dir, checked: an error that names the setting
// "DatDir" when the folder is not an absolute path of an existing folder.
port::Status checkedDataDirectory(std::string* dir);

// True when "DebugLvl" is exactly "1" (case and length): the caller then opens
// the diagnostic console.
bool debugLevelOn();

// getSetting on std::string, for the code below ZuStr (ZuMem::init, the
// diagnostic sink), which must not allocate strings before the string
// machinery is set up. Same rules as getSetting.
std::string readSettingText(const char* name);
