// `tav setting get NAME` and `tav setting set NAME VALUE`: the user's
// settings (region/settings.h), read and written directly, outside the
// command bridge.
//
// These are the way a person sets the settings that script commands may not
// write (kProtectedSettings: the browser programs, the data and install
// folders, the log file). They need neither the shared region nor the clip
// store, so they work when the store cannot open, which is when a wrong
// "DatDir" has to be mended. A folder setting takes only an absolute path of
// an existing folder (or the empty text, which means the default).
//
// Main thread. Each returns tav's exit status and prints as the other tav
// commands do (exit_codes.h).
#pragma once

#include <string>

int settingGet(const std::string& name, bool json);
int settingSet(const std::string& name, const std::string& value, bool json);
