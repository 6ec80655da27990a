// The helper objects a browser loads, as the registry stand-in lists them:
// the subkeys (class ids in braces) of
// HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Explorer\Browser Helper Objects.
#pragma once

#include <vector>

#include "platform/com_guid.h"

inline constexpr char kHelperObjectsKey[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects";

// The class ids listed there (subkeys that are no class id are skipped).
std::vector<platform::Guid> registeredHelperObjects();
