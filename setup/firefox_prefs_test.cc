#include "setup/firefox_prefs.h"

#include <gtest/gtest.h>

#include <string>

namespace setup {
namespace {

std::string ours() {
  std::string text;
  for (const char* pref : kExtensionPrefs) text += std::string(pref) + kPrefMarker + "\n";
  return text;
}

// Attaching adds our lines once; detaching gives back the user's text byte
// for byte.
TEST(FirefoxPrefsTest, DetachRemovesExactlyTheLinesAttachAdded) {
  const std::string mine = "user_pref(\"xpinstall.signatures.required\", false);";
  struct Case {
    const char* what;
    std::string user;
  } cases[] = {
      {"no user.js", ""},
      {"user lines with CRLF and no final line break",
       "// mine\r\nuser_pref(\"a.b\", 1);\r\nuser_pref(\"c\", 2);"},
      {"the user's own copy of one of our lines", mine + "\n"},
  };
  for (const Case& c : cases) {
    std::string attached = userPrefsWithOurs(c.user);
    EXPECT_EQ(userPrefsWithOurs(attached), attached) << c.what << ": attaching twice adds nothing";
    EXPECT_EQ(userPrefsWithoutOurs(attached), c.user) << c.what;
    for (const char* pref : kExtensionPrefs) {
      EXPECT_NE(attached.find(pref), std::string::npos) << c.what << ": " << pref;
    }
  }
  EXPECT_EQ(userPrefsWithOurs(""), ours());
  EXPECT_EQ(userPrefsWithOurs(mine + "\n").find(mine + kPrefMarker), std::string::npos);
}

}  // namespace
}  // namespace setup
