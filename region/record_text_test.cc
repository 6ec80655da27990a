// The cut of a record text: never inside a UTF-8 sequence, never longer than
// the limit, bytes that are no UTF-8 kept as they are.
#include "region/record_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(RecordTextTest, CutsOnACharacterBoundary) {
  const std::string e = "\xc3\xa9";              // 2 bytes
  const std::string cjk = "\xe5\xad\x97";        // 3 bytes
  const std::string smile = "\xf0\x9f\x98\x80";  // 4 bytes
  struct Case {
    std::string text;
    size_t limit;
    std::string kept;
  };
  const Case cases[] = {
      {"", 4, ""},
      {"abcd", 4, "abcd"},
      {"abcde", 4, "abcd"},
      {"ab" + e, 4, "ab" + e},                              // ends exactly at the limit
      {"abc" + e, 4, "abc"},                                // would be split after its lead byte
      {"a" + cjk, 3, "a"},                                  // split after two of three bytes
      {"a" + cjk + "b", 4, "a" + cjk},                      // whole
      {smile + smile, 7, smile},                            // split after three of four bytes
      {smile, 3, ""},                                       // no whole character fits
      {std::string(5, '\x80'), 4, std::string(4, '\x80')},  // no UTF-8: cut at the limit
      {"\xe5\xad\x97\xad\xad", 4, std::string("\xe5\xad\x97\xad")},  // a sequence too long
  };
  for (const Case& c : cases) {
    std::string_view cut = cutAtCharBoundary(c.text, c.limit);
    EXPECT_EQ(std::string(cut), c.kept) << "limit " << c.limit << ", " << c.text.size() << " bytes";
    EXPECT_LE(cut.size(), c.limit);
    EXPECT_EQ(cut.data(), c.text.data());  // a prefix, not a copy
  }
  EXPECT_EQ(cutAtCharBoundary(std::string(28700, 'x')).size(), kMaxRecordText);
}

}  // namespace
