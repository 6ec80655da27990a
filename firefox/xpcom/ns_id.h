// nsID: the 128-bit id of an interface or a class, laid out as a GUID
// (32-bit, two 16-bit, eight bytes). Ids are written as
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (hex digits in any case on input,
// upper case on output).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct nsID {
  uint32_t m0;
  uint16_t m1;
  uint16_t m2;
  uint8_t m3[8];

  bool Equals(const nsID& other) const;
  // The braced text form, upper case.
  std::string ToString() const;
  // Parses the braced form (braces required); false and *this unchanged on
  // any other text.
  bool Parse(std::string_view text);
};
static_assert(sizeof(nsID) == 16);

using nsIID = nsID;
using nsCID = nsID;

inline bool operator==(const nsID& a, const nsID& b) { return a.Equals(b); }
