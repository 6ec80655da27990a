// ZuStrTok: a tokenizer over a ZuStr. Runs of delimiter characters separate
// tokens; leading delimiters are skipped only at position 0, so a text made
// only of delimiters yields one empty token.
//
//   offset size field
//   0      12   text      (ZuStr)
//   12     4    position  index of the next character to scan
//   16     4    delimiter set id (interned in ZuMem; 0 = the set " ")
//
// The delimiter set is kept as a 32-bit id rather than a pointer so the layout
// is the same on every machine.
#pragma once

#include <cstdint>

#include "region/zu_str.h"

struct ZuStrTok {
  ZuStr text;
  int32_t position = 0;
  uint32_t delimiterId = 0;

  ZuStrTok() = default;
  ZuStrTok(const ZuStr& source, const char* delimiters);

  const char* delimiters() const { return zuMem()->delimiters().text(delimiterId); }
  ZuStr nextToken();
  bool hasMore() const { return position < text.length(); }
  int countTokens() const;
  // The text from the current position to its end.
  ZuStr rest() const { return text.substr(position, -1); }
};
static_assert(sizeof(ZuStrTok) == 20);

// ZuStrNum: a string and a number that starts at 0.
struct ZuStrNum {
  ZuStr str;
  int32_t num = 0;
};
static_assert(sizeof(ZuStrNum) == 16);
