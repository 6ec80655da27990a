#include "ie/page_address.h"

#include <gtest/gtest.h>

namespace {

TEST(PageAddressTest, OnlyNewHttpAndFtpAddressesAreCaptured) {
  struct Case {
    const char* address;
    const char* recordUrl;
    bool captured;
  };
  const Case cases[] = {
      {"http", "", true},  // exactly the four bytes
      {"https://a.example/", "", true},
      {"http://a.example/", "http://b.example/", true},
      {"ftp://host1/x", "", true},
      {"ftp:", "", true},
      {"ftp", "", false},  // shorter than four bytes
      {"htt", "", false},
      {"HTTP://a.example/", "", false},  // bytes, case counts
      {"Https://a.example/", "", false},
      {"file:///tmp/a.html", "", false},
      {"about:blank", "", false},
      {"res://ieframe.dll/x", "", false},
      {"", "", false},
      {"https://a.example/", "https://a.example/", false},  // reload or set by the panel
      {"https://a.example/", "https://a.example", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isNewPageAddress(c.address, c.recordUrl), c.captured)
        << c.address << " over " << c.recordUrl;
  }
}

}  // namespace
