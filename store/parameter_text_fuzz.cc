// Fuzzes the parameter text of free queries: word splitting, word decoding
// and the escaping that makes a value travel as one word.
//
// Checked per input:
//  - the whole input as a parameter text: word(i) for i = -1 .. wordcount+1
//    equals an independent split-and-decode (words beyond the end and word
//    -1 are empty);
//  - values drawn from the input, NUL bytes included:
//    escapeParameterWord(x) holds no blank (nor any other result-text
//    character raw) and decodeParameterWord(escapeParameterWord(x)) == x.
//    The escape leaves a NUL byte raw and the decoder passes a raw NUL on;
//    only a "%00" written by someone else is dropped;
//  - the escaped values joined by single blanks read back word for word.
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
  std::fprintf(stderr, "parameter_text_fuzz: %s\n", what);
  std::abort();
}

int upperHex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%" + two upper-case hex digits -> that byte, dropped when it is zero;
// every other byte as it is.
std::string referenceDecode(std::string_view w) {
  std::string out;
  for (size_t i = 0; i < w.size(); ++i) {
    if (w[i] == '%' && i + 2 < w.size() && upperHex(w[i + 1]) >= 0 && upperHex(w[i + 2]) >= 0) {
      char c = static_cast<char>(upperHex(w[i + 1]) * 16 + upperHex(w[i + 2]));
      if (c != '\0') out += c;
      i += 2;
    } else {
      out += w[i];
    }
  }
  return out;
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

bool isResultSpecial(char c) {
  switch (c) {
    case ' ':
    case '"':
    case '\'':
    case ',':
    case '[':
    case ']':
    case '{':
    case '}':
      return true;
    default:
      return false;
  }
}

void checkWords(std::string_view text) {
  std::vector<std::string_view> parts = splitAtBlanks(text);
  ParameterText words(text);
  check(words.word(-1).empty(), "word -1 not empty");
  const int count = static_cast<int>(parts.size());
  for (int i = 0; i <= count + 1; ++i) {
    std::string got = words.word(i);
    if (i < count) {
      check(got == referenceDecode(parts[i]), "word differs from split-and-decode");
      check(got == decodeParameterWord(parts[i]), "word differs from decodeParameterWord");
    } else {
      check(got.empty(), "word beyond the end not empty");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  checkWords(std::string_view(reinterpret_cast<const char*>(data), size));

  FuzzedDataProvider provider(data, size);
  std::vector<std::string> values;
  std::string joined;
  while (provider.remaining_bytes() > 0 && values.size() < 64) {
    std::string x = provider.ConsumeRandomLengthString(256);
    std::string escaped = escapeParameterWord(x);
    for (char c : escaped) check(!isResultSpecial(c), "escaped word holds a result-text character");
    check(decodeParameterWord(escaped) == x, "escape/decode round trip");
    if (!values.empty()) joined += ' ';
    joined += escaped;
    values.push_back(x);
  }
  ParameterText words(joined);
  for (size_t i = 0; i < values.size(); ++i) {
    check(words.word(static_cast<int>(i)) == values[i], "joined words do not read back");
  }
  if (!values.empty()) check(words.word(static_cast<int>(values.size())).empty(), "extra word");
  return 0;
}
