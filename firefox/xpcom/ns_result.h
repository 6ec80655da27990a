// nsresult: the 32-bit status every XPCOM-shaped call returns. The high bit
// marks a failure; the values are the ones XPCOM components and their hosts
// agree on.
#pragma once

#include <cstdint>

using nsresult = uint32_t;

inline constexpr nsresult NS_OK = 0;
inline constexpr nsresult NS_ERROR_NOT_IMPLEMENTED = 0x80004001;
inline constexpr nsresult NS_ERROR_NO_INTERFACE = 0x80004002;
inline constexpr nsresult NS_ERROR_NULL_POINTER = 0x80004003;
inline constexpr nsresult NS_ERROR_FAILURE = 0x80004005;
inline constexpr nsresult NS_ERROR_OUT_OF_MEMORY = 0x8007000E;
inline constexpr nsresult NS_ERROR_INVALID_ARG = 0x80070057;
inline constexpr nsresult NS_ERROR_NO_AGGREGATION = 0x80040110;
inline constexpr nsresult NS_ERROR_NOT_AVAILABLE = 0x80040111;
inline constexpr nsresult NS_ERROR_FACTORY_NOT_REGISTERED = 0x80040154;

inline bool NS_FAILED(nsresult rv) { return (rv & 0x80000000u) != 0; }
inline bool NS_SUCCEEDED(nsresult rv) { return !NS_FAILED(rv); }
