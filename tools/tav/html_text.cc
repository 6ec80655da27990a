/*
 * Converts between plain text and HTML's character references, trims blanks and checks UTF-8.
 * Decoding copies the text between ampersands unchanged and tries a reference at each one; numeric
 * references are turned into UTF-8 bytes on the way. The functions keep no state, and malformed
 * input gives a plain result, not an error.
 */
#include "tools/tav/html_text.h"

#include <charconv>
#include <cstdint>

namespace {

// The ranges follow the number of bytes needed. U+20AC takes three: 0xE0 | 2, 0x80 | 0x02 and 0x80
// | 0x2C give E2 82 AC.
void appendUtf8(uint32_t c, std::string* out) {
  if (c == 0 || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
  if (c < 0x80) {
    *out += static_cast<char>(c);
  } else if (c < 0x800) {
    *out += static_cast<char>(0xC0 | (c >> 6));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out += static_cast<char>(0xE0 | (c >> 12));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (c >> 18));
    *out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The reference at the start of `text` (just after "&"); its length up to
// and with ";" into *used, 0 when it is none we know.
bool decodeReference(std::string_view text, std::string* out, size_t* used) {
  size_t semicolon = text.find(';');
  // Ten characters hold every reference known here and keep a number within 32 bits: at most nine
  // decimal or eight hexadecimal digits. An ampersand with a semicolon far behind it is ordinary
  // text.
  if (semicolon == std::string_view::npos || semicolon > 10) return false;
  std::string_view name = text.substr(0, semicolon);
  *used = semicolon + 1;
  struct Named {
    std::string_view name;
    const char* text;
  };
  static const Named kNamed[] = {{"amp", "&"},   {"lt", "<"},     {"gt", ">"},
                                 {"quot", "\""}, {"apos", "'"},   {"nbsp", "\xC2\xA0"}};
  for (const Named& n : kNamed) {
    if (name == n.name) {
      *out += n.text;
      return true;
    }
  }
  // Two characters at least, so that digits[0] exists below.
  if (name.size() < 2 || name[0] != '#') return false;
  int base = 10;
  std::string_view digits = name.substr(1);
  if (digits[0] == 'x' || digits[0] == 'X') base = 16, digits = digits.substr(1);
  uint32_t code = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), code, base);
  // The whole name must be digits: "#12a" stops at the "a" and "#x" has none, so both stay as
  // text.
  if (digits.empty() || p != digits.data() + digits.size()) return false;
  if (ec != std::errc()) code = 0xFFFD;
  appendUtf8(code, out);
  return true;
}

}  // namespace

std::string decodeHtmlText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    size_t amp = text.find('&', i);
    if (amp == std::string_view::npos) amp = text.size();
    out.append(text.substr(i, amp - i));
    if (amp == text.size()) break;
    size_t used = 0;
    if (decodeReference(text.substr(amp + 1), &out, &used)) {
      // Decoded output is not scanned again: "&amp;lt;" becomes "&lt;" and not "<".
      i = amp + 1 + used;
    } else {
      out += '&';
      i = amp + 1;
    }
  }
  return out;
}

std::string encodeHtmlText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// The result points into the caller's text and lives no longer than it.
std::string_view trimBlanks(std::string_view text) {
  const char* kBlanks = " \t\r\n";
  size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  size_t last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

bool isValidUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t n;
    // n counts the bytes that follow the lead byte, and code starts with the lead byte's own bits.
    uint32_t code;
    if ((c & 0xE0) == 0xC0) n = 1, code = c & 0x1F;
    else if ((c & 0xF0) == 0xE0) n = 2, code = c & 0x0F;
    else if ((c & 0xF8) == 0xF0) n = 3, code = c & 0x07;
    else return false;
    for (size_t k = 1; k <= n; ++k) {
      if (i + k >= text.size()) return false;
      auto d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      code = (code << 6) | (d & 0x3F);
    }
    // The smallest code that needs n following bytes; a lower one is an overlong form. C0 80
    // decodes to 0, below 0x80, and fails.
    static const uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    if (code < kLeast[n] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}
