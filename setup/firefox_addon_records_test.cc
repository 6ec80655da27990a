// Firefox's records of our extension that detaching removes: exactly our
// entry, every other byte kept, anything unexpected left alone.
#include "setup/firefox_addon_records.h"

#include <gtest/gtest.h>

#include <string>

namespace setup {
namespace {

const std::string kOurs =
    R"(\"{5A3E9C21-7B44-4F0D-9E12-6C8D2B7F4A90}\":\"43d872bb-db6f-406b-9bc8-ece9587119a1\")";
const std::string kOther =
    R"(\"formautofill@mozilla.org\":\"5d498b80-c1e9-422f-8e20-01c183ffcd8f\")";
const std::string kThird = R"(\"webcompat@mozilla.org\":\"9a310967-e580-48bf-b3e8-4eafeb000000\")";

std::string prefsWithMap(const std::string& map) {
  return "// Mozilla User Preferences\n\nuser_pref(\"browser.startup.page\", 3);\n"
         "user_pref(\"extensions.webextensions.uuids\", \"{" +
         map + "}\");\nuser_pref(\"zzz\", true);\n";
}

TEST(FirefoxAddonRecordsTest, PrefsLoseOnlyOurUuidEntry) {
  struct Case {
    const char* what;
    std::string before, after;
  } cases[] = {
      {"first", prefsWithMap(kOurs + "," + kOther + "," + kThird),
       prefsWithMap(kOther + "," + kThird)},
      {"middle", prefsWithMap(kOther + "," + kOurs + "," + kThird),
       prefsWithMap(kOther + "," + kThird)},
      {"last", prefsWithMap(kOther + "," + kOurs), prefsWithMap(kOther)},
      {"alone", prefsWithMap(kOurs), prefsWithMap("")},
      {"absent", prefsWithMap(kOther + "," + kThird), prefsWithMap(kOther + "," + kThird)},
      {"no map", "user_pref(\"a\", 1);\n", "user_pref(\"a\", 1);\n"},
      {"not a uuid", prefsWithMap(R"(\"{5A3E9C21-7B44-4F0D-9E12-6C8D2B7F4A90}\":\"not-a-uuid\")"),
       prefsWithMap(R"(\"{5A3E9C21-7B44-4F0D-9E12-6C8D2B7F4A90}\":\"not-a-uuid\")")},
      // Our id in another preference is the user's, not Firefox's map.
      {"other pref", "user_pref(\"my.notes\", \"{" + kOurs + "}\");\n",
       "user_pref(\"my.notes\", \"{" + kOurs + "}\");\n"},
      {"commented map", "// user_pref(\"extensions.webextensions.uuids\", \"{" + kOurs + "}\");\n",
       "// user_pref(\"extensions.webextensions.uuids\", \"{" + kOurs + "}\");\n"},
      {"line end CRLF",
       "user_pref(\"extensions.webextensions.uuids\", \"{" + kOurs + "}\");\r\nx\r\n",
       "user_pref(\"extensions.webextensions.uuids\", \"{}\");\r\nx\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(prefsWithoutOurUuid(c.before), c.after) << c.what;
}

TEST(FirefoxAddonRecordsTest, PermissionsLoseOnlyOurEntry) {
  struct Case {
    const char* what;
    std::string before, after;
  } cases[] = {
      {"ours and a theme",
       R"({"{5A3E9C21-7B44-4F0D-9E12-6C8D2B7F4A90}":{"permissions":[],"origins":["http://*/*","https://*/*"],"data_collection":[]},"default-theme@mozilla.org":{"permissions":["internal:privateBrowsingAllowed"],"origins":[],"data_collection":[]}})",
       R"({"default-theme@mozilla.org":{"permissions":["internal:privateBrowsingAllowed"],"origins":[],"data_collection":[]}})"},
      {"ours alone", R"({"{5A3E9C21-7B44-4F0D-9E12-6C8D2B7F4A90}":{"origins":[]}})", "{}"},
      {"absent", R"({"a@b": {"origins": []}})", R"({"a@b": {"origins": []}})"},
      {"not JSON", R"({"{5A3E9C21-7B44-4F0D-9E12-6C8D2B7F4A90}":)",
       R"({"{5A3E9C21-7B44-4F0D-9E12-6C8D2B7F4A90}":)"},
      {"an array", R"(["{5A3E9C21-7B44-4F0D-9E12-6C8D2B7F4A90}"])",
       R"(["{5A3E9C21-7B44-4F0D-9E12-6C8D2B7F4A90}"])"},
      {"empty", "", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(extensionPermissionsWithoutOurs(c.before), c.after) << c.what;
}

}  // namespace
}  // namespace setup
