// Keyword escaping: the form in which a clip's keyword is stored. Each of
// the six characters double quote, "%", "*", "/", "?" and backslash becomes
// "%" and two upper-case hex digits; every other character is unchanged.
// Every "%" of a stored keyword therefore starts one of these six escapes.
#pragma once

#include <string>
#include <string_view>

std::string escapeKeyword(std::string_view keyword);
// The keyword as typed: the six escapes decoded in one pass, every other byte
// kept.
std::string unescapeKeyword(std::string_view stored);

// The stored keyword column decoded in SQL, for matching the keyword as typed
// (a pattern never matches inside an escape: "2F" does not find "a/b"). Every
// "%" of a stored keyword starts an escape, so replacing the escapes one after
// another, "%25" last, decodes exactly as unescapeKeyword does.
extern const char kDecodedKeywordSql[];
