// nsIServiceManager: the process's services (one object each), found by
// contract id.
#pragma once

#include "firefox/xpcom/ns_isupports.h"

// {5E21C8B4-7F03-4A9D-B6E1-08D3F4A27C95}
inline constexpr nsIID kNsIServiceManagerIID = {
    0x5E21C8B4, 0x7F03, 0x4A9D, {0xB6, 0xE1, 0x08, 0xD3, 0xF4, 0xA2, 0x7C, 0x95}};

class nsIServiceManager : public nsISupports {
 public:
  virtual nsresult GetServiceByContractID(const char* contractId, const nsIID& iid,
                                          void** result) = 0;
};
