// Lossless conversions between the narrow form (UTF-8, this port's "ANSI
// code page") and the wide form (UTF-16 code units). Invalid UTF-8 and lone
// surrogates become U+FFFD.
#pragma once

#include <string>
#include <string_view>

std::u16string utf8ToUtf16(std::string_view text);
std::string utf16ToUtf8(std::u16string_view text);
