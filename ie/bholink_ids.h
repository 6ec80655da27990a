// The class of the helper object and the identifiers of its registration.
#pragma once

#include "platform/com_guid.h"

// CExtIE: {7C19E4B2-3F6A-4D85-A0B7-19E2C4D6F835}.
inline constexpr platform::Guid CLSID_CExtIE{
    0x7C19E4B2, 0x3F6A, 0x4D85, {0xA0, 0xB7, 0x19, 0xE2, 0xC4, 0xD6, 0xF8, 0x35}};
// The type library "Bholink 1.0 Type Library" and the application id; no code
// path reads them.
inline constexpr platform::Guid LIBID_Bholink{
    0x2A6F0C3D, 0x81E4, 0x4B7A, {0x9C, 0x15, 0x6D, 0x30, 0xE2, 0x5B, 0x47, 0xA9}};
inline constexpr platform::Guid APPID_Bholink{
    0x4E8B27D1, 0x5C93, 0x4A06, {0xB2, 0x7E, 0x91, 0x0F, 0x3A, 0xC6, 0xD8, 0x52}};

inline constexpr char kBholinkTypeLibrary[] = "Bholink 1.0 Type Library";
inline constexpr char kBholinkLibraryName[] = "Bholink";
