/*
 * Checks Guid's text conversion, ordering, equality and hashing against fixed values. One sample
 * identifier serves as the expected result of parsing, as input to formatting and as a member of
 * the ordered list, so the tests cover the same value from several sides.
 */
#include "platform/com_guid.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace platform {
namespace {

constexpr Guid kExtIe{0x7C19E4B2, 0x3F6A, 0x4D85, {0xA0, 0xB7, 0x19, 0xE2, 0xC4, 0xD6, 0xF8, 0x35}};

TEST(GuidTest, ParsesTheBracedFormInEitherCase) {
  struct Case {
    const char* text;
    bool ok;
  };
  // The accepted texts differ only in letter case and must all give kExtIe. The sign, blank and
  // 'G' cases have the right length and dashes, so only the digit check can reject them.
  const Case cases[] = {
      {"{7C19E4B2-3F6A-4D85-A0B7-19E2C4D6F835}", true},
      {"{7c19e4b2-3f6a-4d85-a0b7-19e2c4d6f835}", true},
      {"{7c19E4b2-3F6a-4d85-A0b7-19e2C4d6f835}", true},
      {"7C19E4B2-3F6A-4D85-A0B7-19E2C4D6F835", false},     // no braces
      {"{7C19E4B2-3F6A-4D85-A0B7-19E2C4D6F835", false},    // no closing brace
      {"{7C19E4B2-3F6A-4D85-A0B7-19E2C4D6F83}", false},    // one digit short
      {"{7C19E4B2-3F6A-4D85-A0B7-19E2C4D6F8350}", false},  // one digit over
      {"{7C19E4B23-F6A-4D85-A0B7-19E2C4D6F835}", false},   // dash moved
      {"{7C19E4B2-3F6A-4D85-A0B7_19E2C4D6F835}", false},   // wrong separator
      {"{7C19E4G2-3F6A-4D85-A0B7-19E2C4D6F835}", false},   // not a hex digit
      {"{+C19E4B2-3F6A-4D85-A0B7-19E2C4D6F835}", false},   // sign
      {"{7C19E4B2-3F6A-4D85-A0B7-19E2C4D6F8 5}", false},   // blank
      {"", false},
  };
  for (const Case& c : cases) {
    // Starts with non-zero fields, so a failed parse that cleared or partly filled the output
    // would show up against `before`.
    Guid parsed{0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
    const Guid before = parsed;
    EXPECT_EQ(Guid::parse(c.text, &parsed), c.ok) << c.text;
    EXPECT_EQ(parsed, c.ok ? kExtIe : before) << c.text;
  }
}

TEST(GuidTest, FormatsUpperCaseWithBracesAndRoundTrips) {
  EXPECT_EQ(kExtIe.toString(), "{7C19E4B2-3F6A-4D85-A0B7-19E2C4D6F835}");
  EXPECT_EQ(GUID_NULL.toString(), "{00000000-0000-0000-0000-000000000000}");
  // Small values in each field show that leading zeros are kept: 0xA must print as 0000000A, and
  // the byte 0x0E as 0E.
  const Guid odd{0x0000000A, 0x00B0, 0x0C00, {0, 0xFF, 0x01, 0x10, 0, 0, 0, 0x0E}};
  Guid back;
  ASSERT_TRUE(Guid::parse(odd.toString(), &back));
  EXPECT_EQ(back, odd);
  EXPECT_EQ(odd.toString(), "{0000000A-00B0-0C00-00FF-01100000000E}");
}

TEST(GuidTest, OrdersAsTheTextFormsDo) {
  // Listed in ascending order, with neighbours that differ in a single field, so a comparison that
  // weighed the fields in the wrong order would fail.
  const Guid ids[] = {
      GUID_NULL,
      {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}},
      {0, 0, 1, {}},
      {0, 1, 0, {}},
      {1, 0, 0, {}},
      kExtIe,
      {0xFFFFFFFF, 0, 0, {}},
  };
  std::unordered_set<Guid> distinct;
  for (size_t i = 0; i < std::size(ids); ++i) {
    distinct.insert(ids[i]);
    for (size_t j = 0; j < std::size(ids); ++j) {
      // Comparing text works here because the width is fixed and the digits 0-9 sort before the
      // upper-case A-F.
      EXPECT_EQ(ids[i] < ids[j], ids[i].toString() < ids[j].toString()) << i << " " << j;
      EXPECT_EQ(ids[i] == ids[j], i == j);
    }
  }
  EXPECT_EQ(distinct.size(), std::size(ids));
  EXPECT_TRUE(GUID_NULL.isNull());
  EXPECT_FALSE(kExtIe.isNull());
}

}  // namespace
}  // namespace platform
