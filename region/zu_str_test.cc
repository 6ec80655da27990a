/*
 * Exercises the string's empty forms, sharing, copy-on-write, comparison, UTF-8/UTF-16 conversion
 * and searching, then the tokenizer built on it. The fixture compares the number of live local
 * buffers before and after each test, so a string that keeps or loses a buffer fails the test even
 * when its text was right. Table cases print their input on failure, since one test runs many of
 * them.
 */
#include "region/zu_str.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "region/builtin_types.h"
#include "region/zu_str_tok.h"

namespace {

// Every test must give back every process-heap buffer it made.
class ZuStrTest : public ::testing::Test {
 protected:
  void SetUp() override { live_ = zuMem()->localBuffers().liveCount(); }
  void TearDown() override { EXPECT_EQ(zuMem()->localBuffers().liveCount(), live_); }
  int32_t live_ = 0;
};

TEST_F(ZuStrTest, EmptyForms) {
  ZuStr a;
  ZuStr b("");
  ZuStr c(static_cast<const char*>(nullptr));
  for (const ZuStr* s : {&a, &b, &c}) {
    EXPECT_EQ(s->iiAddr, 0);
    EXPECT_EQ(s->iiLen, 0);
    EXPECT_EQ(s->iiType, kZuTypeChar);
    EXPECT_EQ(s->length(), 0);
  }
  EXPECT_EQ(a.cStr(), nullptr);
  ZuStr d("x");
  // Appending nothing must not touch the contents: iiLen stays 2, the "x" and its terminator.
  d.append("");
  d.append(static_cast<const char*>(nullptr));
  EXPECT_EQ(d.iiLen, 2);
  d = "";
  EXPECT_EQ(d.iiAddr, 0);
}

TEST_F(ZuStrTest, LengthAndSubstr) {
  ZuStr s("abc");
  EXPECT_EQ(s.iiLen, 4);
  EXPECT_EQ(s.length(), 3);
  // A start at or past the end gives an empty string, and a count that is too large is cut: from
  // 2, a count of 10 yields just "c".
  struct Case {
    int start, n;
    const char* want;
  } cases[] = {{1, -1, "bc"}, {3, -1, ""}, {0, 0, ""}, {0, 2, "ab"}, {2, 10, "c"},
               {5, -1, ""},   {-3, 1, "a"}};
  for (const auto& c : cases) {
    ZuStr sub = s.substr(c.start, c.n);
    EXPECT_EQ(sub.str(), c.want) << c.start << "," << c.n;
    // An empty result must hold no buffer at all, not one with a lone terminator.
    if (*c.want == '\0') {
      EXPECT_EQ(sub.iiAddr, 0);
    }
  }
}

TEST_F(ZuStrTest, CopiesShareUntilTheCountLimit) {
  ZuStr original("shared text");
  std::vector<ZuStr> copies;
  // Without the reserve the vector would relocate while growing, copying strings that already
  // share and so disturbing the counts checked below.
  copies.reserve(40000);
  for (int i = 0; i < 40000; ++i) copies.push_back(original);
  EXPECT_EQ(original.refCount(), 0x7FFF);
  int sharing = 0;
  for (const ZuStr& c : copies) {
    if (c.iiAddr == original.iiAddr) ++sharing;
    EXPECT_EQ(c.str(), "shared text");
  }
  // The count stops at 32767 and the original is one of the holders, so 32766 copies share. The
  // remaining 7234 of the 40000 have buffers of their own.
  EXPECT_EQ(sharing, 0x7FFF - 1);
  copies.clear();
  EXPECT_EQ(original.refCount(), 1);
}

TEST_F(ZuStrTest, WritingOneCopyLeavesTheOtherAlone) {
  ZuStr a("hello");
  ZuStr b = a;
  EXPECT_EQ(a.iiAddr, b.iiAddr);
  b.append(" world");
  EXPECT_EQ(a.str(), "hello");
  EXPECT_EQ(b.str(), "hello world");
  ZuStr c = a;
  // The text is already lower case, yet toLower() still unshares: c is alive when the count of a
  // is checked to be 1.
  c.toLower();
  ZuStr d = a;
  d.assign("other");
  EXPECT_EQ(a.str(), "hello");
  EXPECT_EQ(a.refCount(), 1);  // every writer made its own copy
}

TEST_F(ZuStrTest, Compare) {
  // Bytes compare as unsigned: 0xC3 (195) sorts after "z" (122), where a signed char would sort
  // before it. A prefix sorts before the longer text.
  struct Case {
    const char* a;
    const char* b;
    int want;
  } cases[] = {{"", "x", -1}, {"x", "", 1}, {"", "", 0}, {"a", "b", -1},
               {"b", "a", 1}, {"abc", "abc", 0}, {"ab", "abc", -1}, {"\xC3\xA9", "z", 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(ZuStr(c.a).compare(ZuStr(c.b)), c.want) << c.a << " vs " << c.b;
  }
  ZuStr wide = ZuStr::fromWide(u"abc", 3);
  EXPECT_EQ(wide.compare(ZuStr("abc")), 0);
  EXPECT_TRUE(ZuStr("abc").equals("abc"));
}

TEST_F(ZuStrTest, NarrowWideRoundTrip) {
  // The four-byte sequence lies outside the 16-bit range, so its wide form needs a surrogate pair
  // that toNarrow() must join again.
  const char* texts[] = {"A", "plain", "\xC3\xA9t\xC3\xA9", "\xF0\x9F\x98\x80 smile", "tab\tnl\n"};
  for (const char* t : texts) {
    ZuStr s(t);
    s.toWide();
    EXPECT_TRUE(s.isWide());
    s.toNarrow();
    EXPECT_EQ(s.str(), t);
  }
  ZuStr wide = ZuStr::fromWide(u"\u00e9", 1);
  EXPECT_EQ(wide.length(), 1);
  EXPECT_STREQ(wide.cStr(), "\xC3\xA9");
  EXPECT_FALSE(wide.isWide());  // cStr converts in place
  // One UTF-16 unit became two UTF-8 bytes, so length() depends on the current form.
  EXPECT_EQ(wide.length(), 2);
}

TEST_F(ZuStrTest, InvalidUtf8BecomesReplacementCharacters) {
  // Each malformed run here collapses into one U+FFFD, not one per byte: an overlong form, an
  // encoded surrogate and a cut-off sequence.
  struct Case {
    const char* in;
    const char16_t* want;
  } cases[] = {{"\xFF", u"\uFFFD"},          {"a\xC3", u"a\uFFFD"},
               {"\xC0\x80", u"\uFFFD"},     {"\xED\xA0\x80", u"\uFFFD"},
               {"\xE2\x82", u"\uFFFD"},     {"x\x80y", u"x\uFFFDy"}};
  for (const auto& c : cases) {
    ZuStr s(c.in);
    s.toWide();
    std::u16string got(static_cast<const char16_t*>(s.elemAt(0)), s.length());
    EXPECT_EQ(got, std::u16string(c.want)) << c.in;
  }
}

TEST_F(ZuStrTest, FindToIntToLowerConcat) {
  ZuStr s("abcabc");
  EXPECT_EQ(s.find("bc"), 1);
  EXPECT_EQ(s.find("bc", 2), 4);
  EXPECT_EQ(s.find("x"), -1);
  // An empty search text counts as not found, not as a match at 0.
  EXPECT_EQ(s.find(""), -1);
  EXPECT_EQ(s.find("c", 5), 5);
  // A sign must be followed directly by a digit, so "- 1" gives 0; values beyond the range stop at
  // its limits.
  struct Case {
    const char* text;
    int32_t want;
  } ints[] = {{"12abc", 12}, {"abc", 0}, {"", 0},         {"  -42", -42},
              {"+7", 7},     {"99999999999", INT32_MAX}, {"-99999999999", INT32_MIN}, {"- 1", 0}};
  for (const auto& c : ints) EXPECT_EQ(ZuStr(c.text).toInt(), c.want) << c.text;
  ZuStr mixed("AbC-Z\xC3\x89");
  mixed.toLower();
  EXPECT_EQ(mixed.str(), "abc-z\xC3\x89");
  EXPECT_EQ(ZuStr("ab").concat("cd").str(), "abcd");
  EXPECT_EQ(ZuStr("ab").concat(ZuStr::fromWide(u"\u00e9", 1)).str(), "ab\xC3\xA9");
  ZuStr self("xy");
  // The source points into the very buffer that append() has to grow, so it must stay readable
  // until copied.
  self.append(self.cStr());
  EXPECT_EQ(self.str(), "xyxy");
}

TEST_F(ZuStrTest, Tokenizer) {
  struct Case {
    const char* text;
    const char* delims;
    std::vector<std::string> tokens;
    int endPosition;
  } cases[] = {
      {"  a  b ", " ", {"a", "b"}, 7},
      {"   ", " ", {""}, 3},
      {"", " ", {}, 0},
      {"a,b;;c", ",;", {"a", "b", "c"}, 6},
      {"x", " ", {"x"}, 1},
      {"create table T (a int, b text);", "();", {"create table T ", "a int, b text"}, 31},
  };
  // Counting first also shows that countTokens() leaves the position alone, as the loop below
  // still gets every token. For "  a  b " the position goes 0, 5, 7: each token takes the
  // delimiters behind it along.
  for (const auto& c : cases) {
    ZuStrTok tok(ZuStr(c.text), c.delims);
    EXPECT_EQ(tok.countTokens(), static_cast<int>(c.tokens.size())) << c.text;
    std::vector<std::string> got;
    while (tok.hasMore()) got.push_back(tok.nextToken().str());
    EXPECT_EQ(got, c.tokens) << c.text;
    EXPECT_EQ(tok.position, c.endPosition) << c.text;
    EXPECT_EQ(tok.nextToken().iiAddr, 0);  // past the end: empty
  }
  ZuStrTok rest(ZuStr("proto://host/a/b"), ":");
  EXPECT_EQ(rest.nextToken().str(), "proto");
  // The slashes are not in this delimiter set, so they stay in the remainder.
  EXPECT_EQ(rest.rest().str(), "//host/a/b");
}

TEST_F(ZuStrTest, RegionLockIsHeldAroundEveryCountChange) {
  // Threads copying and dropping one shared string must leave its count exact.
  ZuStr shared("concurrent");
  std::vector<std::thread> threads;
  // At most two extra holders per thread exist at once, 9 in all, far below the count limit, so
  // copies really share.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&shared] {
      for (int i = 0; i < 20000; ++i) {
        ZuStr copy = shared;
        ZuStr other = copy;
        other.append("!");  // unshare
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(shared.refCount(), 1);
}

}  // namespace
