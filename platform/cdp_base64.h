// Base64 (RFC 4648, with padding) for the protocol's binary fields: request
// bodies arrive base64-encoded and fulfilled responses are sent so.
//
// Free functions, thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "platform/platform_api.h"

namespace platform {

TAV_PLATFORM_API std::string encodeBase64(std::string_view bytes);

// Decodes text into *bytes. False (and *bytes unspecified) when text is not
// canonical padded base64.
TAV_PLATFORM_API bool decodeBase64(std::string_view text, std::string* bytes);

}  // namespace platform
