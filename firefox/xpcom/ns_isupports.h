// nsISupports: the base of every XPCOM-shaped interface.
//
// QueryInterface answers an interface of the object (AddRef'ed) or
// NS_ERROR_NO_INTERFACE with *result set to nullptr. AddRef and Release
// return the new count; the object deletes itself when it falls to 0.
// Objects that document it are single-threaded: their counts are plain
// integers, so an object must stay on the thread that uses it.
#pragma once

#include <cstdint>

#include "firefox/xpcom/ns_id.h"
#include "firefox/xpcom/ns_result.h"

using nsrefcnt = uint32_t;

// {00000000-0000-0000-C000-000000000046}
inline constexpr nsIID kNsISupportsIID = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

class nsISupports {
 public:
  virtual nsresult QueryInterface(const nsIID& iid, void** result) = 0;
  virtual nsrefcnt AddRef() = 0;
  virtual nsrefcnt Release() = 0;

 protected:
  ~nsISupports() = default;
};

// Holds one reference; Release on destruction. Move-only.
template <typename T>
class nsRef {
 public:
  nsRef() = default;
  // Adopts a reference the caller already owns.
  explicit nsRef(T* adopted) : p_(adopted) {}
  nsRef(nsRef&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
  nsRef& operator=(nsRef&& other) noexcept {
    if (this != &other) {
      reset();
      p_ = other.p_;
      other.p_ = nullptr;
    }
    return *this;
  }
  nsRef(const nsRef&) = delete;
  nsRef& operator=(const nsRef&) = delete;
  ~nsRef() { reset(); }

  void reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For out parameters: the slot to fill (releases what was held).
  void** out() {
    reset();
    return reinterpret_cast<void**>(&p_);
  }

 private:
  T* p_ = nullptr;
};
