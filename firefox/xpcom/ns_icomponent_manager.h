// nsIComponentManager: makes components by class or contract id, and keeps
// the registrations that modules make of their classes (the registrar part).
#pragma once

#include "firefox/xpcom/ns_isupports.h"

// {C914F0A7-2B68-4E3D-81C5-6A9F3D2E07B8}
inline constexpr nsIID kNsIComponentManagerIID = {
    0xC914F0A7, 0x2B68, 0x4E3D, {0x81, 0xC5, 0x6A, 0x9F, 0x3D, 0x2E, 0x07, 0xB8}};

class nsIComponentManager : public nsISupports {
 public:
  virtual nsresult CreateInstanceByContractID(const char* contractId, nsISupports* outer,
                                              const nsIID& iid, void** result) = 0;
  // A module records that `location` serves class `cid` under `contractId`.
  virtual nsresult RegisterFactoryLocation(const nsCID& cid, const char* className,
                                           const char* contractId, const char* location) = 0;
  virtual nsresult UnregisterFactoryLocation(const nsCID& cid, const char* location) = 0;
};
