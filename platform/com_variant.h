// Variant: the typed value of IDispatch calls, with exactly the kinds that
// scripts and the panel host exchange.
//
//   VT_EMPTY    (0)   no value
//   VT_I4       (3)   32-bit integer (what a script's number becomes)
//   VT_R8       (5)   double
//   VT_BSTR     (8)   text, UTF-16 code units (Bstr)
//   VT_DISPATCH (9)   IDispatch reference
//   VT_BOOL     (11)  boolean
//   VT_UNKNOWN  (13)  IUnknown reference
//   VT_INT      (22)  32-bit integer of the machine-int kind
//
// A Variant owns its value: copying copies the text and adds a reference to
// an interface, destruction releases it. An interface held in a Variant is
// bound to its apartment like any other reference (com_unknown.h); variants
// that cross threads go through MarshalledVariant (com_marshal.h).
//
// Text converts to and from UTF-8 losslessly for valid input; invalid UTF-8
// and lone surrogates become U+FFFD, so every input has a defined result.
// Not thread-safe; a Variant belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/com_dispatch.h"
#include "platform/platform_api.h"

namespace platform {

enum VarType : std::uint16_t {
  VT_EMPTY = 0,
  VT_I4 = 3,
  VT_R8 = 5,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_BOOL = 11,
  VT_UNKNOWN = 13,
  VT_INT = 22,
};

// BSTR: a UTF-16 text that may hold any code unit, NUL included.
using Bstr = std::u16string;

TAV_PLATFORM_API Bstr bstrFromUtf8(std::string_view text);
TAV_PLATFORM_API std::string bstrToUtf8(std::u16string_view text);

class Variant {
 public:
  Variant() = default;
  TAV_PLATFORM_API Variant(const Variant& other);
  TAV_PLATFORM_API Variant(Variant&& other) noexcept;
  TAV_PLATFORM_API Variant& operator=(const Variant& other);
  TAV_PLATFORM_API Variant& operator=(Variant&& other) noexcept;
  TAV_PLATFORM_API ~Variant();

  TAV_PLATFORM_API static Variant fromInt(std::int32_t value);      // VT_INT
  TAV_PLATFORM_API static Variant fromI4(std::int32_t value);       // VT_I4
  TAV_PLATFORM_API static Variant fromDouble(double value);         // VT_R8
  TAV_PLATFORM_API static Variant fromBool(bool value);             // VT_BOOL
  TAV_PLATFORM_API static Variant fromBstr(Bstr text);              // VT_BSTR
  TAV_PLATFORM_API static Variant fromUtf8(std::string_view text);  // VT_BSTR
  // Add a reference; a null pointer gives VT_EMPTY.
  TAV_PLATFORM_API static Variant fromDispatch(IDispatch* object);  // VT_DISPATCH
  TAV_PLATFORM_API static Variant fromUnknown(IUnknown* object);    // VT_UNKNOWN

  VarType type() const { return type_; }
  bool isEmpty() const { return type_ == VT_EMPTY; }
  // The integer of VT_INT and VT_I4; 0 for the other kinds.
  std::int32_t intValue() const { return (type_ == VT_INT || type_ == VT_I4) ? int_ : 0; }
  double doubleValue() const { return type_ == VT_R8 ? double_ : 0.0; }
  bool boolValue() const { return type_ == VT_BOOL && int_ != 0; }
  // The text of VT_BSTR; empty for the other kinds.
  const Bstr& bstr() const { return text_; }
  std::string utf8() const { return type_ == VT_BSTR ? bstrToUtf8(text_) : std::string(); }
  // The reference of VT_DISPATCH; nullptr otherwise. No reference is added.
  IDispatch* dispatch() const { return type_ == VT_DISPATCH ? dispatch_ : nullptr; }
  // The reference of VT_UNKNOWN or VT_DISPATCH (as IUnknown); nullptr
  // otherwise. No reference is added.
  TAV_PLATFORM_API IUnknown* unknown() const;

  // Back to VT_EMPTY, releasing what was held.
  TAV_PLATFORM_API void clear();

 private:
  VarType type_ = VT_EMPTY;
  std::int32_t int_ = 0;  // VT_INT, VT_I4, VT_BOOL
  double double_ = 0;
  Bstr text_;
  IDispatch* dispatch_ = nullptr;
  IUnknown* unknown_ = nullptr;
};

// A short description for logs and test messages: "VT_BSTR \"abc\"", "VT_INT 5".
TAV_PLATFORM_API std::string describeVariant(const Variant& value);

}  // namespace platform
