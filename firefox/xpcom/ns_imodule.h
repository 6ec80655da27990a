// nsIModule: what a component library hands its host (NSGetModule).
//
// The host calls RegisterSelf when its registration data does not know the
// library yet, GetClassObject to make factories, and UnregisterSelf when the
// library is taken out. `location` is the library's file path.
#pragma once

#include "firefox/xpcom/ns_icomponent_manager.h"
#include "firefox/xpcom/ns_isupports.h"

// {E2B05F71-6A94-4D18-9C3B-B07D5E81A26F}
inline constexpr nsIID kNsIModuleIID = {
    0xE2B05F71, 0x6A94, 0x4D18, {0x9C, 0x3B, 0xB0, 0x7D, 0x5E, 0x81, 0xA2, 0x6F}};

class nsIModule : public nsISupports {
 public:
  virtual nsresult GetClassObject(nsIComponentManager* compMgr, const nsCID& cid, const nsIID& iid,
                                  void** result) = 0;
  virtual nsresult RegisterSelf(nsIComponentManager* compMgr, const char* location,
                                const char* loaderStr, const char* type) = 0;
  virtual nsresult UnregisterSelf(nsIComponentManager* compMgr, const char* location,
                                  const char* loaderStr) = 0;
  virtual nsresult CanUnload(nsIComponentManager* compMgr, bool* result) = 0;
};

// The library's one export: extern "C" nsresult NSGetModule(compMgr,
// location, out module).
using NSGetModuleFunc = nsresult (*)(nsIComponentManager* compMgr, const char* location,
                                     nsIModule** result);
