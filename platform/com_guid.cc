/*
 * Converts between Guid values and their 38-character braced text. parse() checks length and
 * punctuation, then reads each group of digits through readHex() and hexValue(), and stores a
 * result only once the whole text has proved valid. toString() writes the same layout, so its
 * output parses back to an equal value.
 */
#include "platform/com_guid.h"

#include <cstdio>

namespace platform {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads `digits` hexadecimal digits at text[pos]; false on a non-digit.
bool readHex(std::string_view text, size_t pos, int digits, std::uint64_t* value) {
  std::uint64_t v = 0;
  for (int i = 0; i < digits; ++i) {
    int d = hexValue(text[pos + i]);
    if (d < 0) return false;
    // Four bits per digit: "A0" gives 10, then 10 * 16 + 0 = 160. parse() asks for at most 8
    // digits, so 64 bits cannot overflow.
    v = (v << 4) | static_cast<unsigned>(d);
  }
  *value = v;
  return true;
}

}  // namespace

bool Guid::parse(std::string_view text, Guid* out) {
  // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
  // 0        9    14   19   24           37
  if (text.size() != 38 || text[0] != '{' || text[37] != '}') return false;
  if (text[9] != '-' || text[14] != '-' || text[19] != '-' || text[24] != '-') return false;
  Guid g;
  std::uint64_t v;
  if (!readHex(text, 1, 8, &v)) return false;
  g.data1 = static_cast<std::uint32_t>(v);
  if (!readHex(text, 10, 4, &v)) return false;
  g.data2 = static_cast<std::uint16_t>(v);
  if (!readHex(text, 15, 4, &v)) return false;
  g.data3 = static_cast<std::uint16_t>(v);
  // Start of each byte's digit pair. The step from 22 to 25 skips the dash at 24, and the last
  // pair ends at 36, just before the brace.
  static constexpr size_t kBytePos[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (int i = 0; i < 8; ++i) {
    if (!readHex(text, kBytePos[i], 2, &v)) return false;
    g.data4[i] = static_cast<std::uint8_t>(v);
  }
  *out = g;
  return true;
}

std::string Guid::toString() const {
  // 38 characters plus the terminating zero.
  char text[39];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", data1,
                data2, data3, data4[0], data4[1], data4[2], data4[3], data4[4], data4[5], data4[6],
                data4[7]);
  return text;
}

}  // namespace platform
