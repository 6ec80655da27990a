// ZuStr: the reference-counted, copy-on-write character string of every
// deliverable. A ZuArray of narrow characters (id 8, UTF-8) or wide ones
// (id 9, UTF-16 code units); iiLen counts the characters and one terminating
// NUL. The empty string has no buffer: {iiAddr 0, iiType 8, iiLen 0}; a string
// never keeps a buffer that holds only the terminator.
//
// Copies share the buffer (one count increment under the region lock) while
// both sides lie in one storage domain; the first write makes a private copy.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "region/zu_array.h"

struct ZuStr : ZuArray {
  ZuStr() : ZuArray(kZuTypeChar) {}
  ZuStr(const char* text) : ZuArray(kZuTypeChar) { assign(text); }  // NOLINT: implicit by design
  ZuStr(const char* chars, int32_t n) : ZuArray(kZuTypeChar) { assign(chars, n); }
  explicit ZuStr(std::string_view text) : ZuArray(kZuTypeChar) {
    assign(text.data(), static_cast<int32_t>(text.size()));
  }
  ZuStr(const ZuStr& other);
  ZuStr& operator=(const ZuStr& other);
  ZuStr& operator=(const char* text) {
    assign(text);
    return *this;
  }
  static ZuStr fromWide(const char16_t* chars, int32_t n);

  // Replaces the contents; an absent or empty text leaves the string empty.
  void assign(const char* text);
  void assign(const char* chars, int32_t n);
  void assignWide(const char16_t* chars, int32_t n);

  // Room for n more characters and the terminator; iiLen grows by n.
  void extendBy(int32_t n);
  // Writes the terminator, or releases a buffer that would hold only it.
  void terminate();

  void append(const char* text);
  void append(const char* chars, int32_t n);
  void append(const ZuStr& other);  // the other's narrow text; other unchanged
  ZuStr concat(const char* text) const;
  ZuStr concat(const ZuStr& other) const;
  // n < 0: to the end. Empty when nothing remains. Same character type.
  ZuStr substr(int32_t start, int32_t n) const;

  // In-place conversion between the narrow and the wide form.
  void toNarrow();
  void toWide();
  bool isWide() const { return iiType == kZuTypeWchar; }

  // The narrow characters (converts a wide string in place); nullptr when empty.
  const char* cStr();
  // Like cStr() but "" for the empty string.
  const char* text() {
    const char* s = cStr();
    return s ? s : "";
  }
  // A narrow copy, leaving this string as it is.
  std::string str() const;

  int32_t length() const { return iiAddr != 0 ? iiLen - 1 : 0; }
  bool empty() const { return length() == 0; }

  // -1, 0 or 1; the empty string sorts first.
  int compare(const ZuStr& other) const;
  bool equals(const char* text) const;
  // Index of the first occurrence of text at or after `from`, or -1.
  int32_t find(const char* text, int32_t from = 0) const;
  // Leading blanks, optional sign, decimal digits up to the first non-digit;
  // 0 when there are none; clamped to the int32 range.
  int32_t toInt() const;
  // Lower-cases A-Z of the narrow form in place.
  void toLower();

  friend bool operator==(const ZuStr& a, const ZuStr& b) { return a.compare(b) == 0; }
};
static_assert(sizeof(ZuStr) == 12);

// "ZuStr::show, type(%d), len(%d), sz(%s)".
void showZuStr(const ZuStr& s);

// Parses like ZuStr::toInt; nullptr reads as 0.
int32_t zuParseInt(const char* text);
