/*
 * Turns a result code into text for logs and messages by scanning a constant table and, when no
 * row matches, formatting the number in hexadecimal. It changes no shared state, so threads may
 * call it at the same time.
 */
#include "platform/com_result.h"

#include <cstdio>

namespace platform {

std::string resultName(HRESULT hr) {
  struct Named {
    HRESULT code;
    const char* name;
  };
  // A code newly defined in the header needs a row here too, or it prints as a number.
  static constexpr Named kNames[] = {
      {S_OK, "S_OK"},
      {S_FALSE, "S_FALSE"},
      {E_NOTIMPL, "E_NOTIMPL"},
      {E_NOINTERFACE, "E_NOINTERFACE"},
      {E_POINTER, "E_POINTER"},
      {E_FAIL, "E_FAIL"},
      {E_UNEXPECTED, "E_UNEXPECTED"},
      {E_ACCESSDENIED, "E_ACCESSDENIED"},
      {E_OUTOFMEMORY, "E_OUTOFMEMORY"},
      {E_INVALIDARG, "E_INVALIDARG"},
      {CLASS_E_NOAGGREGATION, "CLASS_E_NOAGGREGATION"},
      {CLASS_E_CLASSNOTAVAILABLE, "CLASS_E_CLASSNOTAVAILABLE"},
      {REGDB_E_CLASSNOTREG, "REGDB_E_CLASSNOTREG"},
      {REGDB_E_READREGDB, "REGDB_E_READREGDB"},
      {CO_E_NOTINITIALIZED, "CO_E_NOTINITIALIZED"},
      {CO_E_DLLNOTFOUND, "CO_E_DLLNOTFOUND"},
      {CO_E_ERRORINDLL, "CO_E_ERRORINDLL"},
      {E_DLLINITFAILED, "E_DLLINITFAILED"},
      {RPC_E_DISCONNECTED, "RPC_E_DISCONNECTED"},
      {RPC_E_WRONG_THREAD, "RPC_E_WRONG_THREAD"},
      {DISP_E_MEMBERNOTFOUND, "DISP_E_MEMBERNOTFOUND"},
      {DISP_E_TYPEMISMATCH, "DISP_E_TYPEMISMATCH"},
      {DISP_E_UNKNOWNNAME, "DISP_E_UNKNOWNNAME"},
      {DISP_E_BADVARTYPE, "DISP_E_BADVARTYPE"},
      {DISP_E_EXCEPTION, "DISP_E_EXCEPTION"},
      {DISP_E_BADPARAMCOUNT, "DISP_E_BADPARAMCOUNT"},
  };
  for (const Named& n : kNames) {
    if (n.code == hr) return n.name;
  }
  // The text needs 11 bytes: "0x", eight digits and the terminator. The unsigned cast matches %X,
  // so -1 gives 0xFFFFFFFF and 2 gives 0x00000002.
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}

}  // namespace platform
