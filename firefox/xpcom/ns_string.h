// XPCOM strings: UTF-16 texts passed between a host and its components.
//
// nsAString is a plain struct, the same in every module of a process: the
// characters live in a buffer from NS_Alloc (malloc), so any module may
// free or replace what another wrote. A string is "void" (distinct from
// empty) until something is stored in it; a host passes a void output
// string to learn whether a method wrote one.
//
// Not thread-safe: a string belongs to the thread that uses it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "firefox/xpcom/ns_result.h"

struct nsAString {
  char16_t* mData;   // NS_Alloc'ed, NUL-terminated; nullptr when empty or void
  uint32_t mLength;  // code units, without the terminator
  uint32_t mFlags;   // kStringVoid
};
using nsStringContainer = nsAString;

inline constexpr uint32_t kStringVoid = 1;
// NS_StringSetData / NS_StringCopy length meaning "up to the NUL".
inline constexpr uint32_t PR_UINT32_MAX = 0xFFFFFFFFu;

void* NS_Alloc(size_t size);
void NS_Free(void* p);

// An empty (not void) string.
nsresult NS_StringContainerInit(nsStringContainer& container);
// Frees the characters; the container is empty afterwards.
void NS_StringContainerFinish(nsStringContainer& container);
// *data = the characters (never nullptr: "" for an empty string); returns
// the length. *terminated (when given) is set to true.
uint32_t NS_StringGetData(const nsAString& str, const char16_t** data, bool* terminated = nullptr);
// Replaces the text by `length` code units of data (PR_UINT32_MAX: up to the
// NUL). Clears the void mark.
nsresult NS_StringSetData(nsAString& str, const char16_t* data, uint32_t length = PR_UINT32_MAX);
nsresult NS_StringCopy(nsAString& dest, const nsAString& src);

void NS_StringSetIsVoid(nsAString& str, bool isVoid);
bool NS_StringGetIsVoid(const nsAString& str);

// RAII owner of one string container.
class nsString {
 public:
  nsString() { NS_StringContainerInit(s_); }
  explicit nsString(const std::u16string& text) : nsString() {
    NS_StringSetData(s_, text.data(), static_cast<uint32_t>(text.size()));
  }
  ~nsString() { NS_StringContainerFinish(s_); }
  nsString(const nsString&) = delete;
  nsString& operator=(const nsString&) = delete;

  nsAString& get() { return s_; }
  const nsAString& get() const { return s_; }
  std::u16string text() const {
    const char16_t* data;
    uint32_t n = NS_StringGetData(s_, &data);
    return std::u16string(data, n);
  }

 private:
  nsStringContainer s_;
};
