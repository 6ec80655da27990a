// Fuzzes ZuStrTok over random text and random delimiter sets.
//
// Input: byte 0 picks the size k (1-6) of the delimiter set, the next k bytes
// its characters (folded onto printable ASCII, duplicates allowed), the rest
// is the text (any bytes, NUL included: a ZuStr knows its length).
//
// Delimiter sets are interned for the life of the process and the table holds
// only DelimiterTable::kMaxSets of them, so interning every random set would
// end the process after 64 inputs. The tokenizer looks at a byte only through
// "is it a delimiter", so the harness relabels bytes instead: a byte
// permutation maps the random set D onto a fixed canonical set of the same
// size and the text through the same permutation. Tokenizing the mapped text
// over the canonical set yields exactly the mapped tokens of the original
// text over D; the properties are checked on the mapped text, and the
// tokenizer meets only six sets.
//
// Checked per input:
//  - nextToken until hasMore() is false terminates: every call moves the
//    position forward and never past the end;
//  - no token holds a delimiter;
//  - the number of calls equals countTokens();
//  - the tokens, concatenated, are the text with every delimiter removed;
//  - after the last token nextToken yields empty text and rest() is empty;
//  - no process-heap buffer outlives the input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "region/zu_mem.h"
#include "region/zu_str.h"
#include "region/zu_str_tok.h"

namespace {

// Canonical set of size k: the first k characters.
constexpr char kCanonical[] = " ,;()%";

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "str_tok_fuzz: %s\n", what);
  std::abort();
}

void check(bool ok, const char* what) {
  if (!ok) fail(what);
}

struct Relabel {
  unsigned char map[256];
  bool isDelimiter[256] = {};  // in the mapped alphabet
  char set[8] = {};            // canonical set handed to the tokenizer
};

// A byte permutation taking the distinct characters of `delims` (ascending)
// onto the first k canonical characters; every other byte goes, in ascending
// order, onto the bytes left over.
Relabel makeRelabel(const unsigned char* delims, int n) {
  bool inD[256] = {};
  for (int i = 0; i < n; ++i) inD[delims[i]] = true;
  Relabel r;
  bool taken[256] = {};
  int k = 0;
  for (int b = 0; b < 256; ++b) {
    if (!inD[b]) continue;
    auto c = static_cast<unsigned char>(kCanonical[k]);
    r.map[b] = c;
    taken[c] = true;
    r.isDelimiter[c] = true;
    r.set[k++] = static_cast<char>(c);
  }
  int next = 0;
  for (int b = 0; b < 256; ++b) {
    if (inD[b]) continue;
    while (taken[next]) ++next;
    r.map[b] = static_cast<unsigned char>(next++);
  }
  return r;
}

void runOne(const uint8_t* data, size_t size) {
  if (size < 1) return;
  int k = 1 + data[0] % 6;
  if (size < 1 + static_cast<size_t>(k)) return;
  unsigned char delims[6];
  for (int i = 0; i < k; ++i) delims[i] = static_cast<unsigned char>(' ' + data[1 + i] % 95);
  const uint8_t* body = data + 1 + k;
  size_t bodyLen = size - 1 - k;
  if (bodyLen > 1 << 16) bodyLen = 1 << 16;

  Relabel r = makeRelabel(delims, k);
  std::string text(bodyLen, '\0');
  std::string expectedJoined;
  for (size_t i = 0; i < bodyLen; ++i) {
    text[i] = static_cast<char>(r.map[body[i]]);
    if (!r.isDelimiter[r.map[body[i]]]) expectedJoined += text[i];
  }

  ZuStrTok tok(ZuStr(std::string_view(text)), r.set);
  const int32_t len = tok.text.length();
  check(len == static_cast<int32_t>(text.size()), "text length");
  const int counted = tok.countTokens();
  check(tok.position == 0, "countTokens moved the position");

  std::string joined;
  int calls = 0;
  while (tok.hasMore()) {
    int32_t before = tok.position;
    ZuStr token = tok.nextToken();
    ++calls;
    check(tok.position > before, "position did not advance");
    check(tok.position <= len, "position past the end");
    check(calls <= len + 1, "more calls than characters");
    std::string t = token.str();
    check(static_cast<int32_t>(t.size()) == token.length(), "token length");
    for (char c : t) check(!r.isDelimiter[static_cast<unsigned char>(c)], "delimiter in a token");
    joined += t;
  }
  check(calls == counted, "calls differ from countTokens()");
  check(joined == expectedJoined, "tokens are not the text without delimiters");
  check(tok.nextToken().empty(), "token after the end");
  check(tok.position == len, "position moved after the end");
  check(tok.rest().empty(), "rest after the end");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int32_t liveBefore = zuMem()->localBuffers().liveCount();
  runOne(data, size);
  check(zuMem()->localBuffers().liveCount() == liveBefore, "process-heap buffer leaked");
  return 0;
}
