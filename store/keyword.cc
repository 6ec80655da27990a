#include "store/keyword.h"

std::string escapeKeyword(std::string_view keyword) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(keyword.size());
  for (char ch : keyword) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '%' || c == '*' || c == '/' || c == '?' || c == '\\') {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}
