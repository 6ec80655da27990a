/*
 * Cuts a string into tokens by moving a position through its narrow form. Each nextToken()
 * consumes a token and the delimiter run behind it, leaving the position on the next token or at
 * the end.
 */
#include "region/zu_str_tok.h"

#include <cstring>

ZuStrTok::ZuStrTok(const ZuStr& source, const char* delimiterSet)
    : text(source), delimiterId(zuMem()->delimiters().intern(delimiterSet)) {
  text.toNarrow();
}

ZuStr ZuStrTok::nextToken() {
  ZuStr token;
  int32_t len = text.length();
  if (position < 0 || position >= len) return token;
  text.toNarrow();
  bool isDelimiter[256] = {};
  for (const char* d = delimiters(); *d; ++d) isDelimiter[static_cast<unsigned char>(*d)] = true;
  const auto* chars = static_cast<const unsigned char*>(text.elemAt(0));
  auto delim = [&](int32_t i) { return isDelimiter[chars[i]]; };
  int32_t p = position;
  if (position == 0) {
    while (p < len && delim(p)) ++p;
    position = p;
  }
  int32_t q = p;
  while (q < len && !delim(q)) ++q;
  int32_t tokenLen = q - p;
  if (q < len) {
    int32_t run = q;
    while (run < len && delim(run)) ++run;
    // For "a,b;;c" with position 2, the run adds 2 and the token length 1, giving 5, the index of
    // "c".
    position += run - q;
  }
  token.assign(reinterpret_cast<const char*>(chars) + p, tokenLen);
  position += tokenLen;
  return token;
}

int ZuStrTok::countTokens() const {
  ZuStrTok copy(*this);
  copy.position = 0;
  int n = 0;
  while (copy.position < copy.text.length()) {
    copy.nextToken();
    ++n;
  }
  return n;
}
