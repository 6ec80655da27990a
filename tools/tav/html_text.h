// The few pieces of HTML text handling that bookmark files need: character
// references decoded and encoded, blanks trimmed.
#pragma once

#include <string>
#include <string_view>

// "&amp;", "&lt;", "&gt;", "&quot;", "&apos;", "&nbsp;", "&#NN;" and
// "&#xHH;" decoded; any other "&" stays as it is. A numeric reference to no
// character (0, a surrogate, above U+10FFFF) becomes U+FFFD.
std::string decodeHtmlText(std::string_view text);
// "&", "<", ">", "\"" and "'" written as references, for text and
// attribute values.
std::string encodeHtmlText(std::string_view text);
// Without leading and trailing blanks, tabs, carriage returns and line feeds.
std::string_view trimBlanks(std::string_view text);
// Whether `text` is well-formed UTF-8 (no overlong forms, no surrogates).
bool isValidUtf8(std::string_view text);
