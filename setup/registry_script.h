// The helper object's registry script: attaching writes its keys and values
// into the registry stand-in (port/registry.h), detaching deletes its keys.
//
// The script is a text file, cut into lines at every run of carriage
// returns and line feeds (empty lines vanish); text after a NUL byte is
// ignored. Two kinds of line:
//   [ROOT\Sub\Key]   a key line (any line starting with '['): the text
//                    without its first and last character; its first
//                    backslash-separated word is the root ("HKCR", "HKCU",
//                    "HKLM"; any other word keeps the previous key line's
//                    root), the rest the subkey. Attach opens or creates the
//                    key, detach deletes it (with its subkeys and values).
//   NAME=VALUE       a value line (any other line), attach only: written as
//                    a string value of the current key. One %SETTING%
//                    reference is first replaced by that setting's value (the
//                    text after a third '%' is dropped). Leading '='
//                    characters are skipped; NAME ends at the next '=', VALUE
//                    is the text after that run of '=' up to the next '='.
//                    NAME "@" is the key's default value.
// Detaching runs the lines in reverse order, so subkeys go before the keys
// that hold them.
//
// A key line whose root word is unknown before any root was chosen has no
// root: attaching stops there with -1, detaching skips it.
#pragma once

#include <string>

namespace setup {

// 0 on success, also when the file cannot be opened (nothing to do); -1 when
// attaching cannot create a key or open the current key for a value (a value
// line before any key line, for one). The keys written before stay; running
// the same script again, or detaching, repairs that. *error, when given,
// says why on -1. Value writes that fail are not checked.
int applyRegistryScript(const std::string& path, bool attach, std::string* error = nullptr);

// Attach and detach of the helper object: the script of the installation
// (ZuGetWorkingDirectory()). IEInstall fails (-1) with *error set when the
// script is missing or unreadable, since attaching then writes nothing a
// browser could load. IEUninstall always returns 0.
int IEInstall(std::string* error = nullptr);
int IEUninstall();

}  // namespace setup
