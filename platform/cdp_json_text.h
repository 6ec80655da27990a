// The protocol's JSON texts: reading and writing them without throwing, and
// reading fields of a parsed message without trusting its shape.
//
// Chromium writes strings that came from pages as they are, so a message may
// carry a lone UTF-16 surrogate (as a \uD800 escape) or bytes that are not
// UTF-8; nlohmann::json refuses both. Texts that do not parse as they are get
// one repair pass that turns each such character into U+FFFD, so a reply is
// never lost because of what a page put in a string. Our own texts may carry
// bytes that are not UTF-8 too (narrow texts of the store); they are written
// with U+FFFD in their place rather than throwing.
//
// Free functions, thread-safe.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/platform_api.h"

namespace platform {

// The parsed value, or a discarded value (is_discarded()) when the text is no
// JSON even after the repair pass.
TAV_PLATFORM_API nlohmann::json parseProtocolText(std::string_view text);

// The text of value; never throws.
TAV_PLATFORM_API std::string dumpProtocolText(const nlohmann::json& value);

// text with every invalid UTF-8 sequence and every \u escape of a lone
// surrogate replaced by U+FFFD (written as \uFFFD inside escapes).
TAV_PLATFORM_API std::string repairProtocolText(std::string_view text);

// Field readers that accept any shape: a missing field or one of another
// type gives the fallback.
TAV_PLATFORM_API const nlohmann::json* fieldOf(const nlohmann::json& object, const char* name);
TAV_PLATFORM_API std::string textField(const nlohmann::json& object, const char* name,
                                       std::string fallback = std::string());
TAV_PLATFORM_API int64_t integerField(const nlohmann::json& object, const char* name,
                                      int64_t fallback = 0);

}  // namespace platform
