// How many terminal columns a UTF-8 text takes: East Asian wide and
// full-width characters two, combining marks none (wcwidth in a UTF-8
// locale); a byte that is no UTF-8 counts one, as a terminal shows it "?".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

size_t displayWidth(std::string_view text);
// The longest start of `text` that takes at most `columns` columns, cut at
// a character boundary.
std::string_view leadingColumns(std::string_view text, size_t columns);
