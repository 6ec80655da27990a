// Keyword escaping: the form in which a clip's keyword is stored. Each of
// the six characters double quote, "%", "*", "/", "?" and backslash becomes
// "%" and two upper-case hex digits; every other character is unchanged.
// Every "%" of a stored keyword therefore starts one of these six escapes.
//
// And the keyword filter of clip lists, which matches words as typed against
// keywords in that stored form.
#pragma once

#include <string>
#include <string_view>
#include <vector>

std::string escapeKeyword(std::string_view keyword);
// The keyword as typed: the six escapes decoded in one pass, every other byte
// kept.
std::string unescapeKeyword(std::string_view stored);

// The SQL condition under which TavClip.isKeyword holds one word of a
// keyword filter, as typed: every character literal ("%" and "_" are no
// wildcards), letters in either case. In word mode the word must stand alone:
// between blanks or at either end of the keyword. Appends the condition's
// LIKE patterns, one per "?" in order, to `patterns`; the caller binds them.
std::string keywordWordCondition(std::string_view word, bool wordMode,
                                 std::vector<std::string>* patterns);
