// Reports of page listeners: only the exact shape passes.
#include "platform/tab_report.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/com_site.h"

namespace platform {
namespace {

TEST(TabReportTest, AWellFormedReportIsRead) {
  TabReport r;
  // ASSERT, because after a refusal the fields below would have no defined values to compare. The
  // four coordinates differ, so swapped fields would show, and -3 takes the signed branch of
  // readNumber.
  ASSERT_TRUE(parseTabReport(
      R"({"e":"mouseup","tag":"IMG","ptag":"A","b":1,"cx":-3,"cy":45,"sx":130,"sy":210})", &r));
  EXPECT_EQ(r.kind, TabEventKind::kMouseUp);
  EXPECT_EQ(r.tag, "IMG");
  EXPECT_EQ(r.parentTag, "A");
  EXPECT_EQ(r.button, 1);
  EXPECT_EQ(r.clientX, -3);
  EXPECT_EQ(r.clientY, 45);
  EXPECT_EQ(r.screenX, 130);
  EXPECT_EQ(r.screenY, 210);
  EXPECT_EQ(dispIdOf(r.kind), DISPID_HTMLDOCUMENTEVENTS_ONMOUSEUP);
  // A whole number written as a float is a number.
  EXPECT_TRUE(parseTabReport(
      R"({"e":"keydown","tag":"","ptag":"","b":0,"cx":1.0,"cy":0,"sx":0,"sy":0})", &r));
  // r held mouseup before, so this also shows that a second parse replaces the kind.
  EXPECT_EQ(dispIdOf(r.kind), DISPID_HTMLDOCUMENTEVENTS_ONKEYDOWN);
}

TEST(TabReportTest, ForgedAndOversizedReportsAreRefused) {
  // Seven valid fields without name or braces. The last seven characters are the sy field with its
  // comma, which the substr below cuts off; keep that count in step.
  const std::string good = R"("tag":"A","ptag":"DIV","b":1,"cx":1,"cy":2,"sx":3,"sy":4)";
  // Limits are tried one step over: 65 letters for 64, 8 for 7, 1000001 for 1000000. The trailing
  // spaces of the last case are valid JSON whitespace, so only the size check refuses it.
  const std::string cases[] = {
      "",
      "not json",
      "[1,2,3]",
      R"({"e":"click",)" + good.substr(0, good.size() - 7) + "}",  // a field missing
      R"({"e":"click",)" + good + R"(,"run":"wdClipSave"})",       // an extra field
      R"({"e":"wdClipSave",)" + good + "}",                        // no such event
      R"({"e":"click","tag":"A B","ptag":"","b":1,"cx":1,"cy":2,"sx":3,"sy":4})",
      R"({"e":"click","tag":"<script>","ptag":"","b":1,"cx":1,"cy":2,"sx":3,"sy":4})",
      R"({"e":"click","tag":")" + std::string(65, 'A') +
          R"(","ptag":"","b":1,"cx":1,"cy":2,"sx":3,"sy":4})",
      R"({"e":"click","tag":"A","ptag":"","b":8,"cx":1,"cy":2,"sx":3,"sy":4})",
      R"({"e":"click","tag":"A","ptag":"","b":-1,"cx":1,"cy":2,"sx":3,"sy":4})",
      R"({"e":"click","tag":"A","ptag":"","b":1,"cx":1000001,"cy":2,"sx":3,"sy":4})",
      R"({"e":"click","tag":"A","ptag":"","b":1,"cx":1.5,"cy":2,"sx":3,"sy":4})",
      R"({"e":"click","tag":"A","ptag":"","b":1,"cx":"1","cy":2,"sx":3,"sy":4})",
      R"({"e":"click","tag":"A","ptag":"","b":1,"cx":1e300,"cy":2,"sx":3,"sy":4})",
      R"({"e":"click","tag":"A","ptag":"","b":1,"cx":18446744073709551615,"cy":2,"sx":3,"sy":4})",
      R"({"e":"click","tag":1,"ptag":"","b":1,"cx":1,"cy":2,"sx":3,"sy":4})",
      R"({"e":"click",)" + good + "}" + std::string(600, ' '),  // over the size bound
  };
  // EXPECT lets the remaining cases run after a failure, and the printed payload tells which one
  // it was.
  for (const std::string& payload : cases) {
    TabReport r;
    EXPECT_FALSE(parseTabReport(payload, &r)) << payload;
  }
}

}  // namespace
}  // namespace platform
