// The script command bridge: the one place where panel or Firefox script
// reaches the system. A command is a list of texts (element 0 the name, then
// the parameters p0, p1, ...); the answer is a new list:
//
//   empty           the name is none of this handler's commands
//   [name]          the command ran and has no value
//   [name, value]   the command's value text
//   [name, message, "0"]
//                   the command failed: a store operation raised a database
//                   error, an address was too long for a region record
//                   (region/record_text.h), or the shared region had no room
//                   left for what the command stores. Only then does this
//                   handler answer three elements: the panel's external
//                   object turns element 2 = "0" into an empty (undefined)
//                   value, distinct from every text a command returns; tav
//                   and other hosts see the message.
//
// Every command runs under the record lock (re-entrant for its owner), which
// is released on every path, errors included; "wdCacheGet" lets go of it
// while bytes travel, so a slow server keeps no other process waiting. The
// settings that name programs, folders or files are not written by
// "wdEnvSet" (region/settings.h). The store is reached through
// the store entry table (store_entries.h); host differences are in
// bridge_host.h.
#pragma once

#include <string>

#include "region/builtin_types.h"

using ScriptDispatchFunc = ZuStrArray (*)(void* user, ZuStrArray input);

ZuStrArray DefScriptDispatchFunc(void* user, ZuStrArray input);

// True when the command of that name reaches the clip store (so cannot run
// while the store is not open); false for the browser-state, setting and
// diagnostic commands, and for names that are no command.
bool commandNeedsStore(const std::string& name);

// Element 2 of a database-error answer.
inline constexpr char kCommandErrorMark[] = "0";
