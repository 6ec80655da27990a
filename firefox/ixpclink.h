// IXpclink: the scriptable command interface of the Firefox component, in
// slot order after the three nsISupports methods. Texts are XPCOM strings
// (UTF-16). The host that speaks to the extension (tavxpchost) calls it.
//
//   Execute(cc, ten unused texts, out)   out = cc + " world"
//   Dispatch(t0 .. t16, out)             t0 the command, t1..t16 its
//                                        parameters; out = the command's
//                                        value, or left as passed when the
//                                        command has none (or is unknown)
//
// Both always succeed. Objects are single-threaded (plain reference count).
#pragma once

#include "firefox/xpcom/ns_isupports.h"
#include "firefox/xpcom/ns_string.h"

// {6F2D8A41-B937-4C1E-A5D0-92E47B13C6F8}
inline constexpr nsIID kIXpclinkIID = {
    0x6F2D8A41, 0xB937, 0x4C1E, {0xA5, 0xD0, 0x92, 0xE4, 0x7B, 0x13, 0xC6, 0xF8}};

inline constexpr char kXpclinkContractID[] = "@Xpclink/Xpclink;1";
// {E41B7D93-2C6A-4F58-9B0E-3A7D15C8F264}
inline constexpr nsCID kXpclinkCID = {
    0xE41B7D93, 0x2C6A, 0x4F58, {0x9B, 0x0E, 0x3A, 0x7D, 0x15, 0xC8, 0xF2, 0x64}};

inline constexpr int kDispatchTexts = 17;

class IXpclink : public nsISupports {
 public:
  virtual nsresult Execute(const nsAString& cc, const nsAString& p1, const nsAString& p2,
                           const nsAString& p3, const nsAString& p4, const nsAString& p5,
                           const nsAString& p6, const nsAString& p7, const nsAString& p8,
                           const nsAString& p9, const nsAString& p10, nsAString& out) = 0;
  virtual nsresult Dispatch(const nsAString& t0, const nsAString& t1, const nsAString& t2,
                            const nsAString& t3, const nsAString& t4, const nsAString& t5,
                            const nsAString& t6, const nsAString& t7, const nsAString& t8,
                            const nsAString& t9, const nsAString& t10, const nsAString& t11,
                            const nsAString& t12, const nsAString& t13, const nsAString& t14,
                            const nsAString& t15, const nsAString& t16, nsAString& out) = 0;
};
