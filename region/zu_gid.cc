/*
 * Makes 16-byte ids from text or hex digits, and turns them back into hex for logging.
 */
#include "region/zu_gid.h"

#include <openssl/evp.h>

#include <cstring>
#include <string>

#include "region/diagnostics.h"
#include "port/utf.h"

ZuGid ZuGid::fromText(const ZuStr& text) {
  std::u16string wide = utf8ToUtf16(text.str());
  std::string bytes;
  bytes.reserve(wide.size() * 2);
  for (char16_t unit : wide) {
    // Low byte first whatever the host's byte order, so "A" is hashed as 41 00 everywhere.
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  ZuGid gid;
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), gid.bytes, &len, EVP_md5(), nullptr) != 1 || len != 16) {
    zuFatal("MD5 digest failed");
  }
  return gid;
}

ZuGid ZuGid::fromHex(const char* hex, bool* ok) {
  ZuGid gid;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  // The length test keeps the pairwise reads below inside the string.
  bool valid = hex != nullptr && std::strlen(hex) == 32;
  for (int i = 0; valid && i < 16; ++i) {
    int hi = nibble(hex[2 * i]);
    int lo = nibble(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) {
      valid = false;
      break;
    }
    // "1F" gives 1 << 4 | 15 = 31.
    gid.bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  // Drops bytes stored before a bad digit. Thirty-two zeros also give the zero id, so only ok
  // tells the two apart.
  if (!valid) gid = ZuGid();
  if (ok) *ok = valid;
  return gid;
}

ZuStr ZuGid::toHex() const {
  static const char kDigits[] = "0123456789ABCDEF";
  char out[32];
  for (int i = 0; i < 16; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0xF];
  }
  // The buffer has no terminator, hence the explicit length.
  return ZuStr(out, 32);
}

int ZuGid::compare(const ZuGid& other) const {
  int r = std::memcmp(bytes, other.bytes, 16);
  // memcmp promises only a sign, so it is narrowed to -1, 0 or 1.
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

void showZuGid(const ZuGid& g) {
  ZuStr hex = g.toHex();
  logMessage("\nZuGid::show(%s)", hex.text());
}
