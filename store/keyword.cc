#include "store/keyword.h"

namespace {

bool isKeywordEscaped(unsigned char c) {
  return c == '"' || c == '%' || c == '*' || c == '/' || c == '?' || c == '\\';
}

int upperHexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// The replacements are written as char(N): a "?" (or a blank, comma or
// bracket) inside the text would be read as a marker by the free query's
// parser.
const char kDecodedKeywordSql[] =
    "replace(replace(replace(replace(replace(replace(TavClip.isKeyword,"
    "'%22',char(34)),'%2A',char(42)),'%2F',char(47)),'%3F',char(63)),'%5C',char(92)),"
    "'%25',char(37))";

std::string escapeKeyword(std::string_view keyword) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(keyword.size());
  for (char ch : keyword) {
    auto c = static_cast<unsigned char>(ch);
    if (isKeywordEscaped(c)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

std::string unescapeKeyword(std::string_view stored) {
  std::string out;
  out.reserve(stored.size());
  for (size_t i = 0; i < stored.size(); ++i) {
    if (stored[i] == '%' && i + 2 < stored.size()) {
      int hi = upperHexValue(stored[i + 1]);
      int lo = upperHexValue(stored[i + 2]);
      if (hi >= 0 && lo >= 0 && isKeywordEscaped(static_cast<unsigned char>(hi << 4 | lo))) {
        out += static_cast<char>(hi << 4 | lo);
        i += 2;
        continue;
      }
    }
    out += stored[i];
  }
  return out;
}
