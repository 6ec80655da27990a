// Guid: the 128-bit identifier of interfaces (IID) and classes (CLSID).
//
// Text form, as the registry keys write it: "{7C19E4B2-3F6A-4D85-A0B7-19E2C4D6F835}",
// 38 characters with the braces. Fields keep the classic split (32-bit,
// two 16-bit, eight bytes) so that identifiers are written as literals
// beside the interfaces they name:
//   inline constexpr Guid kIid{0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// Ordering compares the fields in that order, which is also the order of the
// text forms. A plain value: copyable, no hidden state, thread-safe.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/platform_api.h"

namespace platform {

struct Guid {
  std::uint32_t data1 = 0;
  std::uint16_t data2 = 0;
  std::uint16_t data3 = 0;
  std::array<std::uint8_t, 8> data4{};

  // Parses the braced text form; hexadecimal digits in either case. Anything
  // else (no braces, wrong length, misplaced dashes, other characters)
  // returns false and leaves *out unchanged.
  TAV_PLATFORM_API static bool parse(std::string_view text, Guid* out);
  // The braced text form with upper-case digits.
  TAV_PLATFORM_API std::string toString() const;

  bool isNull() const { return *this == Guid{}; }
  friend bool operator==(const Guid&, const Guid&) = default;
  friend auto operator<=>(const Guid&, const Guid&) = default;
};

inline constexpr Guid GUID_NULL{};

}  // namespace platform

template <>
struct std::hash<platform::Guid> {
  std::size_t operator()(const platform::Guid& g) const noexcept {
    std::uint64_t h = (std::uint64_t{g.data1} << 32) ^ (std::uint64_t{g.data2} << 16) ^ g.data3;
    for (std::uint8_t b : g.data4) h = h * 1099511628211u ^ b;
    return static_cast<std::size_t>(h);
  }
};
