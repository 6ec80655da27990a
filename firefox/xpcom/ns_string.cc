#include "firefox/xpcom/ns_string.h"

#include <cstdlib>
#include <cstring>

void* NS_Alloc(size_t size) { return std::malloc(size == 0 ? 1 : size); }

void NS_Free(void* p) { std::free(p); }

nsresult NS_StringContainerInit(nsStringContainer& container) {
  container.mData = nullptr;
  container.mLength = 0;
  container.mFlags = 0;
  return NS_OK;
}

void NS_StringContainerFinish(nsStringContainer& container) {
  NS_Free(container.mData);
  NS_StringContainerInit(container);
}

uint32_t NS_StringGetData(const nsAString& str, const char16_t** data, bool* terminated) {
  static const char16_t kEmpty[1] = {0};
  if (data != nullptr) *data = str.mData != nullptr ? str.mData : kEmpty;
  if (terminated != nullptr) *terminated = true;
  return str.mData != nullptr ? str.mLength : 0;
}

nsresult NS_StringSetData(nsAString& str, const char16_t* data, uint32_t length) {
  if (data == nullptr) length = 0;
  if (length == PR_UINT32_MAX) {
    length = 0;
    while (data[length] != 0) ++length;
  }
  char16_t* copy = nullptr;
  if (length > 0) {
    copy = static_cast<char16_t*>(NS_Alloc((static_cast<size_t>(length) + 1) * sizeof(char16_t)));
    if (copy == nullptr) return NS_ERROR_OUT_OF_MEMORY;
    std::memcpy(copy, data, length * sizeof(char16_t));
    copy[length] = 0;
  }
  // data may point into str itself: free the old characters only now.
  NS_Free(str.mData);
  str.mData = copy;
  str.mLength = length;
  str.mFlags &= ~kStringVoid;
  return NS_OK;
}

nsresult NS_StringCopy(nsAString& dest, const nsAString& src) {
  if (&dest == &src) return NS_OK;
  const char16_t* data;
  uint32_t n = NS_StringGetData(src, &data);
  nsresult rv = NS_StringSetData(dest, data, n);
  if (NS_SUCCEEDED(rv)) NS_StringSetIsVoid(dest, NS_StringGetIsVoid(src));
  return rv;
}

void NS_StringSetIsVoid(nsAString& str, bool isVoid) {
  if (isVoid) {
    NS_Free(str.mData);
    str.mData = nullptr;
    str.mLength = 0;
    str.mFlags |= kStringVoid;
  } else {
    str.mFlags &= ~kStringVoid;
  }
}

bool NS_StringGetIsVoid(const nsAString& str) { return (str.mFlags & kStringVoid) != 0; }
