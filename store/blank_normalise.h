// Blank normalising of filter values and configuration names: leading and
// trailing blanks removed, every inner run of blanks made one blank. Only
// the blank character counts.
#pragma once

#include <string>
#include <string_view>

std::string normaliseBlanks(std::string_view text);
