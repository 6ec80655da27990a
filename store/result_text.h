// Result text and parameter text: the text forms in which the store hands
// rows to the panel script and takes free-query parameters from the store.
//
// Result text: fields separated by single blanks. Appending a field writes a
// blank first when the text is not empty, then the value with each of the
// eight characters blank, double quote, apostrophe, comma, "[", "]", "{", "}"
// written as "%" and two upper-case hex digits. Every other byte, "%"
// included, passes unchanged.
//
// Parameter text: words separated by single blanks (two blanks in a row give
// an empty word; words beyond the end are empty). In a word, "%" followed by
// two upper-case hex digits becomes that byte; a decoded zero byte is
// dropped; any other "%" stays as it is.
#pragma once

#include <string>
#include <string_view>

// True for the eight characters that result text writes as "%XX".
bool isResultEscaped(unsigned char c);

void appendResultField(std::string& out, std::string_view value);
// Appends field `index` of a row: a blank before every field but the first,
// whether or not the fields before it were empty, so that a row always has
// as many fields as its header.
void appendRowField(std::string& row, int index, std::string_view value);

// Escapes one value so that it travels as exactly one word of a parameter
// text (blank and "%" escaped besides the result-text characters).
std::string escapeParameterWord(std::string_view value);

class ParameterText {
 public:
  explicit ParameterText(std::string_view text) : text_(text) {}
  // Word i, decoded.
  std::string word(int index) const;

 private:
  std::string_view text_;
};

std::string decodeParameterWord(std::string_view word);
