// Result text and parameter text: the text forms in which the store hands
// rows to the panel script and takes free-query parameters from the store.
//
// Result text: fields separated by single blanks. Appending a field writes a
// blank first when the text is not empty, then the value with each of nine
// characters written as "%" and two upper-case hex digits:
//
//   character  blank  "    '    ,    [    ]    {    }    %
//   written    %20    %22  %27  %2C  %5B  %5D  %7B  %7D  %25
//
// Every other byte passes unchanged. "%" is escaped too, so every "%" in a
// result text starts one of these nine escapes and a field reads back exactly
// as it was stored ("%20" inside an address comes back as "%20", not as a
// blank). Readers (tav, the panel pages) split at blanks and then decode the
// nine escapes of each field in one pass (decodeResultField); the stored
// values themselves are never escaped.
//
// Parameter text: words separated by single blanks (two blanks in a row give
// an empty word; words beyond the end are empty). In a word, "%" followed by
// two upper-case hex digits becomes that byte; a decoded zero byte is
// dropped; any other "%" stays as it is.
#pragma once

#include <string>
#include <string_view>

// True for the nine characters that result text writes as "%XX".
bool isResultEscaped(unsigned char c);

void appendResultField(std::string& out, std::string_view value);
// Appends text that is already result text (a row of a query) as it is,
// behind a blank when `out` is not empty, like appendResultField.
void appendResultText(std::string& out, std::string_view text);
// The value of one result field: the nine escapes decoded, every other byte
// (a "%" that starts none of them included) kept.
std::string decodeResultField(std::string_view field);
// Appends field `index` of a row: a blank before every field but the first,
// whether or not the fields before it were empty, so that a row always has
// as many fields as its header.
void appendRowField(std::string& row, int index, std::string_view value);

// Escapes one value so that it travels as exactly one word of a parameter
// text (the result-text characters, blank and "%" among them).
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
