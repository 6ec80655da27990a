/*
 * Writes and reads blank-separated text in which nine characters travel as percent escapes.
 * isResultEscaped is the one list that the writers and decodeResultField both consult, so a change
 * there alters both directions at once. Parameter words are written by the same rule, but their
 * decoder accepts any byte value, not just the nine.
 */
#include "store/result_text.h"

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// The high nibble goes first: a comma is 0x2C, so c >> 4 picks '2' and c & 0xF picks 'C', giving
// %2C.
void appendEscaped(std::string& out, unsigned char c) {
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 0xF];
}

int upperHexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void appendEscapedValue(std::string& out, std::string_view value) {
  for (char ch : value) {
    auto c = static_cast<unsigned char>(ch);
    if (isResultEscaped(c)) {
      appendEscaped(out, c);
    } else {
      out += ch;
    }
  }
}

}  // namespace

bool isResultEscaped(unsigned char c) {
  switch (c) {
    case ' ':
    case '"':
    case '\'':
    case ',':
    case '[':
    case ']':
    case '{':
    case '}':
    case '%':
      return true;
    default:
      return false;
  }
}

void appendResultField(std::string& out, std::string_view value) {
  if (!out.empty()) out += ' ';
  appendEscapedValue(out, value);
}

void appendResultText(std::string& out, std::string_view text) {
  if (!out.empty()) out += ' ';
  out += text;
}

std::string decodeResultField(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '%' && i + 2 < field.size()) {
      int hi = upperHexValue(field[i + 1]);
      int lo = upperHexValue(field[i + 2]);
      // Escapes of other bytes stay literal: %41 would give 'A', which is not among the nine, so
      // only the percent sign is copied and the scan resumes at the 4.
      if (hi >= 0 && lo >= 0 && isResultEscaped(static_cast<unsigned char>(hi << 4 | lo))) {
        out += static_cast<char>(hi << 4 | lo);
        i += 2;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

void appendRowField(std::string& row, int index, std::string_view value) {
  // Tests the index rather than row.empty(): an empty field 0 followed by "b" gives " b", still
  // two fields.
  if (index > 0) row += ' ';
  appendEscapedValue(row, value);
}

std::string escapeParameterWord(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char ch : value) {
    auto c = static_cast<unsigned char>(ch);
    if (isResultEscaped(c)) {
      appendEscaped(out, c);
    } else {
      out += ch;
    }
  }
  return out;
}

std::string decodeParameterWord(std::string_view word) {
  std::string out;
  out.reserve(word.size());
  for (size_t i = 0; i < word.size(); ++i) {
    if (word[i] == '%' && i + 2 < word.size()) {
      int hi = upperHexValue(word[i + 1]);
      int lo = upperHexValue(word[i + 2]);
      if (hi >= 0 && lo >= 0) {
        char decoded = static_cast<char>(hi << 4 | lo);
        if (decoded != '\0') out += decoded;
        i += 2;
        continue;
      }
    }
    out += word[i];
  }
  return out;
}

// Splits before decoding, so a %20 inside a word never becomes a word boundary.
std::string ParameterText::word(int index) const {
  if (index < 0) return std::string();
  size_t start = 0;
  for (int i = 0; i < index; ++i) {
    size_t blank = text_.find(' ', start);
    if (blank == std::string_view::npos) return std::string();
    // After a trailing blank, start equals the text size, which find and substr both accept; the
    // word is then empty.
    start = blank + 1;
  }
  size_t end = text_.find(' ', start);
  return decodeParameterWord(text_.substr(start, end == std::string_view::npos ? end : end - start));
}
