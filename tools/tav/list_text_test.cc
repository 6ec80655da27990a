// Reading list texts and command arguments, without a store.
#include "tools/tav/list_text.h"

#include <gtest/gtest.h>

#include "tools/tav/batch_session.h"
#include "tools/tav/user_commands.h"

namespace {

// Eight fields under four columns make two rows. The first row carries the escapes, the second an
// empty title.
TEST(ListTextTest, SplitsHeaderAndRowsAndDecodesFields) {
  ListText list;
  ASSERT_TRUE(
      parseListText("TavPage.isUrl TavPage.isTitle TavClip.iiAuto TavClip.isKeyword,"
                    "https://a.example/x%252Fy A%20b%2Cc 3 50%2525%252Fday"
                    " https://b.example/  4 a%20b",
                    &list));
  ASSERT_EQ(list.header.size(), 4u);
  ASSERT_EQ(list.rows.size(), 2u);
  EXPECT_FALSE(list.ragged);
  // Result escapes are decoded: the address keeps its own "%2F".
  EXPECT_EQ(list.rows[0][0], "https://a.example/x%2Fy");
  // "%20" and "%2C" become a blank and a comma only after the split, so neither breaks the field
  // or the text apart.
  EXPECT_EQ(list.rows[0][1], "A b,c");
  // The keyword is decoded twice: its result escapes, then its stored form.
  EXPECT_EQ(list.rows[0][3], "50%/day");
  // The two blanks behind the second address enclose this empty field; merging blanks would shift
  // the number into the title's place.
  EXPECT_EQ(list.rows[1][1], "");
  // The header says "TavClip.iiAuto"; the short name is found by its ending. An unknown name gives
  // "" instead of failing.
  EXPECT_EQ(list.field(1, "iiAuto"), "4");
  EXPECT_EQ(list.field(1, "isKeyword"), "a b");
  EXPECT_EQ(list.field(1, "nothing"), "");
}

TEST(ListTextTest, EdgeShapes) {
  ListText list;
  EXPECT_FALSE(parseListText("no comma here", &list));
  // A lone comma is a valid list text without columns or rows, unlike a text with no comma at all.
  ASSERT_TRUE(parseListText(",", &list));
  EXPECT_TRUE(list.header.empty());
  EXPECT_TRUE(list.rows.empty());
  ASSERT_TRUE(parseListText("a b,", &list));
  EXPECT_TRUE(list.rows.empty());
  // Three fields under two columns: the row "3" is padded with an empty field and the list marked
  // ragged.
  ASSERT_TRUE(parseListText("a b,1 2 3", &list));
  EXPECT_TRUE(list.ragged);
  ASSERT_EQ(list.rows.size(), 2u);
  EXPECT_EQ(list.rows[1], (std::vector<std::string>{"3", ""}));
  // A further page adds to the rows already there, so two become three.
  appendListRows("4 5", &list);
  EXPECT_EQ(list.rows.size(), 3u);
}

TEST(ListTextTest, KeywordLiteralPercentEscapesSurvive) {
  // The user typed "%2F": stored as "%252F", listed as "%25252F"; shown as
  // typed.
  EXPECT_EQ(decodeKeywordField("%25252F"), "%2F");
  // "%20" is decoded, while "%41" and the cut-off "%2" are no escapes of this format and stay as
  // they are.
  EXPECT_EQ(decodeResultField("100%41%20x%2"), "100%41 x%2");
  // One pass only: "%25" becomes "%" and "%2520" becomes "%20", which is not decoded again.
  EXPECT_EQ(decodeResultField("100%25%2520"), "100%%20");
}

TEST(ListTextTest, SessionText) {
  SessionText s;
  ASSERT_TRUE(
      parseSessionText("iiAgent isUrl isIcon isTitle isSearch isKeyword isElt,"
                       "10000 http://a  T%20a   10000 http://b  B    ,1 -1,10000",
                       &s));
  EXPECT_EQ(s.list.rows.size(), 2u);
  EXPECT_EQ(s.list.field(0, "isTitle"), "T a");
  EXPECT_EQ(s.positions[0], 1);
  // -1 has to survive as a number, since it is also the value a fresh SessionText starts with.
  EXPECT_EQ(s.positions[1], -1);
  EXPECT_EQ(s.agentBase, 10000);
  ASSERT_TRUE(parseSessionText("iiAgent isUrl,,-1 -1,10000", &s));
  EXPECT_TRUE(s.list.rows.empty());
  // One position instead of two is refused, and so is a base that is no number, below.
  EXPECT_FALSE(parseSessionText("iiAgent,,-1,10000", &s));
  EXPECT_FALSE(parseSessionText("iiAgent,,-1 -1,x", &s));
}

// Unlike the list reader's own parseInt, parseInt32 accepts "+3". One past INT32_MAX must fail,
// not wrap.
TEST(ArgumentTest, Numbers) {
  struct Case {
    const char* text;
    bool ok;
    int value;
  } cases[] = {{"12", true, 12},         {"+3", true, 3},
               {"-4", true, -4},         {"2147483647", true, INT32_MAX},
               {"2147483648", false, 0}, {"12ab", false, 0},
               {"", false, 0},           {" 1", false, 0},
               {"-", false, 0}};
  for (const Case& c : cases) {
    int v = 0;
    EXPECT_EQ(parseInt32(c.text, &v), c.ok) << c.text;
    // The value is compared only on success; what a failed parse leaves in v is not pinned down.
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

TEST(ArgumentTest, TimesAndClipLists) {
  long long s = 0;
  EXPECT_TRUE(parseTimeArgument("1700000000", &s));
  EXPECT_EQ(s, 1700000000);
  ::setenv("TZ", "UTC", 1);
  // A date is read in the local zone, so the zone is fixed first: midnight of 2021-01-01 in UTC is
  // day 18628, times 86400 seconds.
  tzset();
  EXPECT_TRUE(parseTimeArgument("2021-01-01", &s));
  EXPECT_EQ(s, 1609459200);
  // 30 February must not roll over into March, and month, day and year need their full digits.
  for (const char* bad : {"2021-02-30", "2021-1-01", "21-01-01", "yesterday", "", "99999999999"}) {
    EXPECT_FALSE(parseTimeArgument(bad, &s)) << bad;
  }
  std::string list;
  EXPECT_TRUE(normaliseClipList(" 3, 7 ,12", &list));
  EXPECT_EQ(list, "3,7,12");
  // Covers missing items, a wrong separator, numbers below 1, a word and a number too large.
  for (const char* bad : {"", ",", "3,,7", "3;7", "0", "-1", "3,x", "99999999999"}) {
    EXPECT_FALSE(normaliseClipList(bad, &list)) << bad;
  }
}

TEST(BatchLineTest, ArraysOfStringsOnly) {
  std::vector<std::string> command;
  std::string error;
  EXPECT_TRUE(parseBatchLine(R"(["wdUrlGet", "12"])", &command, &error));
  EXPECT_EQ(command, (std::vector<std::string>{"wdUrlGet", "12"}));
  // An empty array is a valid line and has to clear the two words left from the call before.
  EXPECT_TRUE(parseBatchLine("[]", &command, &error));
  EXPECT_TRUE(command.empty());
  // In turn: a number among strings, an object, a bare string, an unclosed array, a nested array,
  // an escaped NUL, a byte that is not UTF-8, and null.
  for (const char* bad : {"[\"a\", 1]", "{\"a\": \"b\"}", "\"a\"", "[\"a\"", "[[\"a\"]]",
                          "[\"a\\u0000b\"]", "[\"\xff\"]", "null"}) {
    EXPECT_FALSE(parseBatchLine(bad, &command, &error)) << bad;
    EXPECT_FALSE(error.empty());
  }
  EXPECT_EQ(batchAnswer({"wdUrlGet", "a\"b"}), R"(["wdUrlGet","a\"b"])");
  // Bytes that are not UTF-8 are replaced, never thrown on.
  EXPECT_EQ(batchAnswer({"x\xff"}), "[\"x\xEF\xBF\xBD\"]");
}

}  // namespace
