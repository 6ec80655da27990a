// Keyword escaping: the form in which a clip's keyword is stored. Each of
// the six characters double quote, "%", "*", "/", "?" and backslash becomes
// "%" and two upper-case hex digits; every other character is unchanged.
#pragma once

#include <string>
#include <string_view>

std::string escapeKeyword(std::string_view keyword);
