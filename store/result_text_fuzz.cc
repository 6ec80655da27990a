// Fuzzes the result text: fields appended with appendResultField, read back
// with decodeResultField.
//
// Fields come from the input (up to 64, each up to 256 bytes). With
// parts = the output split at every blank, checked per input:
//  - no part holds any of the nine escaped characters raw, except "%" as
//    the start of an escape of one of them (the blank is the separator and
//    nothing else);
//  - parts are the fields, in order, minus the leading empty fields: an
//    empty field appended to an empty text leaves it empty, so no separator
//    is written for it. In particular n non-empty fields give exactly n parts;
//  - every part decodes to its field exactly, both with decodeResultField
//    and with a reference decoder ("%" + two upper-case hex digits -> that
//    byte, every other byte as it is): "%" is escaped too, so a field that
//    holds "%20" reads back as "%20", never as a blank.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "store/result_text.h"

namespace {

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "result_text_fuzz: %s\n", what);
  std::abort();
}

int upperHex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool escapeAt(std::string_view s, size_t i) {
  return s[i] == '%' && i + 2 < s.size() && upperHex(s[i + 1]) >= 0 && upperHex(s[i + 2]) >= 0;
}

std::string referenceDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (escapeAt(s, i)) {
      out += static_cast<char>(upperHex(s[i + 1]) * 16 + upperHex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool isEscapedCharacter(char c) {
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

std::vector<std::string_view> splitAtBlanks(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ' ') {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider provider(data, size);
  std::vector<std::string> fields;
  while (provider.remaining_bytes() > 0 && fields.size() < 64) {
    fields.push_back(provider.ConsumeRandomLengthString(256));
  }
  std::string out;
  for (const std::string& f : fields) appendResultField(out, f);

  size_t firstNonEmpty = 0;
  while (firstNonEmpty < fields.size() && fields[firstNonEmpty].empty()) ++firstNonEmpty;
  if (firstNonEmpty == fields.size()) {
    check(out.empty(), "only empty fields but text not empty");
    return 0;
  }
  std::vector<std::string_view> parts = splitAtBlanks(out);
  check(parts.size() == fields.size() - firstNonEmpty, "part count differs from field count");
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& field = fields[firstNonEmpty + i];
    for (size_t k = 0; k < parts[i].size(); ++k) {
      char c = parts[i][k];
      if (c == '%') {
        check(escapeAt(parts[i], k) &&
                  isEscapedCharacter(static_cast<char>(upperHex(parts[i][k + 1]) * 16 +
                                                       upperHex(parts[i][k + 2]))),
              "a percent sign that starts no escape");
        k += 2;
      } else {
        check(!isEscapedCharacter(c), "escaped character left raw");
      }
    }
    check(referenceDecode(parts[i]) == field, "part does not decode to its field");
    check(decodeResultField(parts[i]) == field, "decodeResultField differs from the field");
  }
  return 0;
}
