#include "firefox/xpcom/ns_id.h"

#include <cstdio>
#include <cstring>

bool nsID::Equals(const nsID& other) const { return std::memcmp(this, &other, sizeof other) == 0; }

std::string nsID::ToString() const {
  char text[39];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", m0, m1, m2,
                m3[0], m3[1], m3[2], m3[3], m3[4], m3[5], m3[6], m3[7]);
  return text;
}

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads `digits` hex digits from text at *pos.
bool readHex(std::string_view text, size_t* pos, int digits, uint64_t* value) {
  *value = 0;
  for (int i = 0; i < digits; ++i, ++*pos) {
    if (*pos >= text.size()) return false;
    int v = hexValue(text[*pos]);
    if (v < 0) return false;
    *value = *value << 4 | static_cast<uint64_t>(v);
  }
  return true;
}

bool expect(std::string_view text, size_t* pos, char c) {
  if (*pos >= text.size() || text[*pos] != c) return false;
  ++*pos;
  return true;
}

}  // namespace

bool nsID::Parse(std::string_view text) {
  if (text.size() != 38) return false;
  nsID id{};
  size_t pos = 0;
  uint64_t v;
  if (!expect(text, &pos, '{') || !readHex(text, &pos, 8, &v)) return false;
  id.m0 = static_cast<uint32_t>(v);
  if (!expect(text, &pos, '-') || !readHex(text, &pos, 4, &v)) return false;
  id.m1 = static_cast<uint16_t>(v);
  if (!expect(text, &pos, '-') || !readHex(text, &pos, 4, &v)) return false;
  id.m2 = static_cast<uint16_t>(v);
  if (!expect(text, &pos, '-')) return false;
  for (int i = 0; i < 8; ++i) {
    if (i == 2 && !expect(text, &pos, '-')) return false;
    if (!readHex(text, &pos, 2, &v)) return false;
    id.m3[i] = static_cast<uint8_t>(v);
  }
  if (!expect(text, &pos, '}')) return false;
  *this = id;
  return true;
}
