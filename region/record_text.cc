#include "region/record_text.h"

std::string_view cutAtCharBoundary(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  auto continuation = [&](size_t i) {
    return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
  };
  // text[n] is the first byte left out; while it continues a sequence, the
  // sequence started inside the prefix and must go as a whole. A UTF-8
  // sequence has at most three continuation bytes.
  size_t n = maxBytes;
  for (int back = 0; back < 3 && n > 0 && continuation(n); ++back) --n;
  if (continuation(n)) n = maxBytes;  // not UTF-8 here: keep the bytes as they are
  return text.substr(0, n);
}
