/*
 * Implements a text value whose elements are either UTF-8 bytes or UTF-16 units, chosen by iiType.
 * Copies go through share, and toLower makes its buffer unique before writing in place. New text
 * takes one path: release the old buffer or convert it with toNarrow, extendBy for room, memcpy,
 * then terminate. iiLen counts the terminator, so a value of 1 or less means empty.
 */
#include "region/zu_str.h"

#include <climits>
#include <cstring>

#include "region/diagnostics.h"
#include "port/utf.h"

namespace {

// True when p points into the buffer of s (assigning from it needs a copy).
bool pointsInto(const ZuStr& s, const void* p) {
  uint8_t* d = s.data();
  if (d == nullptr || p == nullptr) return false;
  auto* q = static_cast<const uint8_t*>(p);
  return q >= d && q < d + static_cast<int64_t>(s.iiLen) * s.elemSize();
}

}  // namespace

ZuStr::ZuStr(const ZuStr& other) : ZuArray(kZuTypeChar) {
  if (other.iiAddr == 0 || other.iiLen <= 1) return;
  iiAddr = other.iiAddr;
  iiType = other.iiType;
  headLen = other.headLen;
  iiLen = other.iiLen;
  share(&other, iiLen);
}

// release works on the old buffer and length, so it comes before the fields are overwritten. The
// self check comes first because the text would otherwise be dropped. The lock spans both release
// and share.
ZuStr& ZuStr::operator=(const ZuStr& other) {
  if (this == &other) return *this;
  ReentrantGuard guard(zuMem()->lock());
  release(iiLen);
  iiLen = 0;
  iiType = kZuTypeChar;
  headLen = 0;
  if (other.iiAddr == 0 || other.iiLen <= 1) return *this;
  iiAddr = other.iiAddr;
  iiType = other.iiType;
  headLen = other.headLen;
  iiLen = other.iiLen;
  share(&other, iiLen);
  return *this;
}

ZuStr ZuStr::fromWide(const char16_t* chars, int32_t n) {
  ZuStr s;
  s.assignWide(chars, n);
  return s;
}

void ZuStr::assign(const char* text) { assign(text, text ? static_cast<int32_t>(std::strlen(text)) : 0); }

void ZuStr::assign(const char* chars, int32_t n) {
  // Releasing the buffer first would pull the source away, so text from inside it is copied out;
  // the second call then gets an outside pointer.
  if (pointsInto(*this, chars)) {
    std::string copy(chars, static_cast<size_t>(n > 0 ? n : 0));
    assign(copy.data(), static_cast<int32_t>(copy.size()));
    return;
  }
  release(iiLen);
  iiLen = 0;
  iiType = kZuTypeChar;
  if (chars == nullptr || n <= 0) return;
  extendBy(n);
  std::memcpy(data() + headLen, chars, static_cast<size_t>(n));
  terminate();
}

void ZuStr::assignWide(const char16_t* chars, int32_t n) {
  if (pointsInto(*this, chars)) {
    std::u16string copy(chars, static_cast<size_t>(n > 0 ? n : 0));
    assignWide(copy.data(), static_cast<int32_t>(copy.size()));
    return;
  }
  release(iiLen);
  iiLen = 0;
  iiType = kZuTypeWchar;
  if (chars == nullptr || n <= 0) return;
  extendBy(n);
  std::memcpy(data() + headLen, chars, static_cast<size_t>(n) * 2);
  terminate();
}

// Makes room for n more elements and counts them in iiLen, leaving the caller to write them and
// call terminate. For n = 3, an empty string's iiLen goes from 0 to 1 to 4, and that of "ab" from
// 3 to 6.
void ZuStr::extendBy(int32_t n) {
  if (n < 0) n = 0;
  reserve(n + 1, false);
  if (iiLen == 0) iiLen = 1;  // the terminator's slot
  reserve(n, false);
  iiLen += n;
}

void ZuStr::terminate() {
  if (iiLen > 1) {
    std::memset(elemAt(iiLen - 1), 0, static_cast<size_t>(elemSize()));
  } else {
    // Only the terminator's slot is left, and an empty string keeps no buffer: compare and the
    // conversions test iiAddr == 0 for it.
    release(iiLen);
    iiLen = 0;
  }
}

void ZuStr::append(const char* text) {
  if (text == nullptr) return;
  append(text, static_cast<int32_t>(std::strlen(text)));
}

void ZuStr::append(const char* chars, int32_t n) {
  if (chars == nullptr || n <= 0) return;
  if (pointsInto(*this, chars)) {
    std::string copy(chars, static_cast<size_t>(n));
    append(copy.data(), n);
    return;
  }
  toNarrow();
  // The length is taken after toNarrow because conversion can change it: "é" is one UTF-16 unit
  // but two UTF-8 bytes.
  int32_t old = length();
  extendBy(n);
  std::memcpy(data() + headLen + old, chars, static_cast<size_t>(n));
  terminate();
}

void ZuStr::append(const ZuStr& other) {
  if (other.empty()) return;
  std::string narrow = other.str();
  append(narrow.data(), static_cast<int32_t>(narrow.size()));
}

ZuStr ZuStr::concat(const char* text) const {
  ZuStr copy(*this);
  copy.append(text);
  return copy;
}

ZuStr ZuStr::concat(const ZuStr& other) const {
  ZuStr copy(*this);
  copy.append(other);
  return copy;
}

ZuStr ZuStr::substr(int32_t start, int32_t n) const {
  ZuStr result;
  result.iiType = iiType;
  int32_t len = length();
  // Positions count elements, not characters. With length 5, start 3 and n 10 give 2 elements, and
  // start 1 and n -1 give 4. A negative start becomes 0 without shortening n.
  if (start < 0) start = 0;
  int32_t remainder = len - start;
  if (n < 0) n = remainder;
  if (n == 0 || remainder <= 0) return result;
  if (n > remainder) n = remainder;
  if (isWide()) {
    result.assignWide(static_cast<const char16_t*>(elemAt(start)), n);
  } else {
    result.assign(static_cast<const char*>(elemAt(start)), n);
  }
  return result;
}

void ZuStr::toNarrow() {
  if (!isWide()) return;
  if (iiAddr == 0) {
    iiType = kZuTypeChar;
    iiLen = 0;
    return;
  }
  std::string narrow =
      utf16ToUtf8(std::u16string_view(static_cast<const char16_t*>(elemAt(0)), length()));
  assign(narrow.data(), static_cast<int32_t>(narrow.size()));
}

void ZuStr::toWide() {
  if (isWide()) return;
  if (iiAddr == 0) {
    iiType = kZuTypeWchar;
    iiLen = 0;
    return;
  }
  std::u16string wide =
      utf8ToUtf16(std::string_view(static_cast<const char*>(elemAt(0)), length()));
  assignWide(wide.data(), static_cast<int32_t>(wide.size()));
}

// Converts the object itself to narrow, so it cannot be const. The pointer leads into the string's
// own buffer and must not be kept across a change of the text.
const char* ZuStr::cStr() {
  if (empty()) return nullptr;
  toNarrow();
  return static_cast<const char*>(elemAt(0));
}

std::string ZuStr::str() const {
  if (empty()) return std::string();
  if (isWide()) {
    return utf16ToUtf8(std::u16string_view(static_cast<const char16_t*>(elemAt(0)), length()));
  }
  return std::string(static_cast<const char*>(elemAt(0)), static_cast<size_t>(length()));
}

// Equal addresses cover both a shared buffer and two empty strings; otherwise an empty string
// sorts first. If either side is wide, both are compared as UTF-8, and strcmp's result is reduced
// to -1, 0 or 1.
int ZuStr::compare(const ZuStr& other) const {
  if (iiAddr == other.iiAddr) return 0;
  if (iiAddr == 0) return -1;
  if (other.iiAddr == 0) return 1;
  int r;
  if (!isWide() && !other.isWide()) {
    r = std::strcmp(static_cast<const char*>(elemAt(0)), static_cast<const char*>(other.elemAt(0)));
  } else {
    r = std::strcmp(str().c_str(), other.str().c_str());
  }
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

bool ZuStr::equals(const char* text) const { return compare(ZuStr(text)) == 0; }

int32_t ZuStr::find(const char* text, int32_t from) const {
  if (text == nullptr || *text == '\0') return -1;
  if (isWide()) {
    std::u16string key = utf8ToUtf16(text);
    return findElems(key.data(), from, static_cast<int32_t>(key.size()));
  }
  return findElems(text, from, static_cast<int32_t>(std::strlen(text)));
}

int32_t zuParseInt(const char* text) {
  if (text == nullptr) return 0;
  while (*text == ' ' || *text == '\t') ++text;
  bool negative = false;
  if (*text == '-' || *text == '+') negative = (*text++ == '-');
  int64_t value = 0;
  while (*text >= '0' && *text <= '9') {
    value = value * 10 + (*text++ - '0');
    // Capping at 2147483648 after each digit keeps int64_t from overflowing on long input and
    // still lets -2147483648 through; a positive value is lowered to 2147483647 once the sign is
    // applied.
    if (value > static_cast<int64_t>(INT32_MAX) + 1) value = static_cast<int64_t>(INT32_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  return static_cast<int32_t>(value);
}

int32_t ZuStr::toInt() const {
  if (empty()) return 0;
  return zuParseInt(str().c_str());
}

void ZuStr::toLower() {
  if (empty()) return;
  toNarrow();
  // Copies may share this buffer, so it is made unique before bytes change. Only A to Z are
  // touched, which leaves multi-byte UTF-8 characters alone.
  makeUnique(iiLen);
  auto* p = static_cast<char*>(elemAt(0));
  for (int32_t i = 0; i < length(); ++i) {
    if (p[i] >= 'A' && p[i] <= 'Z') p[i] = static_cast<char>(p[i] - 'A' + 'a');
  }
}

void showZuStr(const ZuStr& s) {
  std::string narrow = s.str();
  logMessage("ZuStr::show, type(%d), len(%d), sz(%s)", s.iiType, s.length(),
             s.empty() ? "(null)" : narrow.c_str());
}
