// Result codes of the COM-shaped calls.
//
// An HRESULT is a signed 32-bit value: 0 and other non-negative values are
// success (S_OK, S_FALSE), negative values are failures. The numbers are the
// well-known public values of the same names, so that logs and tests read as
// they would on the original platform; only the codes this runtime and its
// callers actually produce are defined.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform_api.h"

namespace platform {

using HRESULT = std::int32_t;

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

// Success.
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;

// General failures.
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFF);
inline constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);

// Class factories and in-process servers.
inline constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111);
// HKCR\CLSID\{id} or its InprocServer32 key is missing.
inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154);
// The InprocServer32 key has no library path, or the key cannot be read.
inline constexpr HRESULT REGDB_E_READREGDB = static_cast<HRESULT>(0x80040150);
// The thread called no CoInitialize.
inline constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0);
// The server library cannot be loaded (missing file, unresolved symbols).
inline constexpr HRESULT CO_E_DLLNOTFOUND = static_cast<HRESULT>(0x800401F8);
// The server library lacks the DllGetClassObject export.
inline constexpr HRESULT CO_E_ERRORINDLL = static_cast<HRESULT>(0x800401F9);
// The server library's DllMain refused the process attach; it was unloaded.
inline constexpr HRESULT E_DLLINITFAILED = static_cast<HRESULT>(0x8007045A);

// Calls between apartments.
// The object's apartment has closed or its thread has ended.
inline constexpr HRESULT RPC_E_DISCONNECTED = static_cast<HRESULT>(0x80010108);
// A call that must run on a window's or object's own thread came from another.
inline constexpr HRESULT RPC_E_WRONG_THREAD = static_cast<HRESULT>(0x8001010E);

// Automation (IDispatch).
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = static_cast<HRESULT>(0x80020003);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = static_cast<HRESULT>(0x80020006);
inline constexpr HRESULT DISP_E_BADVARTYPE = static_cast<HRESULT>(0x80020008);
inline constexpr HRESULT DISP_E_EXCEPTION = static_cast<HRESULT>(0x80020009);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = static_cast<HRESULT>(0x8002000E);

// The code's name ("E_NOINTERFACE"), or "0x%08X" for a code not listed here.
TAV_PLATFORM_API std::string resultName(HRESULT hr);

}  // namespace platform
