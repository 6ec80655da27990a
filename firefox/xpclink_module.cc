// libXpclink.so's entry: NSGetModule and the descriptions the generic module
// serves, and the category registration that makes the host start the
// component.
#include "firefox/ixpclink.h"
#include "firefox/xpclink.h"
#include "firefox/xpcom/generic_module.h"
#include "firefox/xpcom/ns_icategory_manager.h"
#include "firefox/xpcom/ns_iservice_manager.h"
#include "firefox/xpcom/ns_string.h"
#include "region/diagnostics.h"
#include "region/settings.h"

namespace {

// Reaches the category manager in two steps: the component manager is asked for its service
// manager side, and that for the service by contract id. A failure of either step is returned as
// it is.
nsresult categoryManager(nsIComponentManager* compMgr, nsRef<nsICategoryManager>* out) {
  nsRef<nsIServiceManager> services;
  nsresult rv = compMgr->QueryInterface(kNsIServiceManagerIID, services.out());
  if (NS_FAILED(rv)) return rv;
  return services->GetServiceByContractID(NS_CATEGORYMANAGER_CONTRACTID, kNsICategoryManagerIID,
                                          out->out());
}

nsresult XpclinkRegister(nsIComponentManager* compMgr, const char*, const char*, const char*,
                         const nsModuleComponentInfo*) {
  nsRef<nsICategoryManager> categories;
  nsresult rv = categoryManager(compMgr, &categories);
  if (NS_FAILED(rv)) return rv;
  char* previous = nullptr;
  // Files the contract id under "xpcom-startup", which is how the manager's StartUp() finds the
  // component. The first `true` keeps the entry beyond this process, the second replaces an
  // existing one.
  rv = categories->AddCategoryEntry("xpcom-startup", "Xpclink", kXpclinkContractID, true, true,
                                    &previous);
  // The replaced value belongs to the caller and comes from the XPCOM allocator, hence NS_Free.
  if (previous != nullptr) NS_Free(previous);
  logText("\nXpclinkReg-----");
  return rv;
}

nsresult XpclinkUnregister(nsIComponentManager* compMgr, const char*, const char*,
                           const nsModuleComponentInfo*) {
  nsRef<nsICategoryManager> categories;
  nsresult rv = categoryManager(compMgr, &categories);
  if (NS_FAILED(rv)) return rv;
  // Category and entry name must match those in XpclinkRegister, or the entry stays behind.
  rv = categories->DeleteCategoryEntry("xpcom-startup", "Xpclink", true);
  logText("\nXpclinkUnreg-----");
  return rv;
}

const nsModuleComponentInfo kComponents[] = {{
    "Xpclink",
    kXpclinkCID,
    kXpclinkContractID,
    XpclinkConstructor,
    XpclinkRegister,
    XpclinkUnregister,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    0,
}};

// The 1 is the number of entries in kComponents and has to grow with the table.
const nsModuleInfo kModuleInfo = {
    NS_MODULEINFO_VERSION, "\"XpclinksModule\"", kComponents, 1, nullptr, nullptr,
};

}  // namespace

// C linkage and default visibility keep the plain name findable by the host's symbol lookup.
extern "C" __attribute__((visibility("default"))) nsresult NSGetModule(nsIComponentManager*,
                                                                       const char*,
                                                                       nsIModule** result) {
  // The library's own diagnostics, from its first call on (registration
  // runs before any start-up attaches the region).
  if (debugLevelOn()) openConsole();
  return NS_NewGenericModule2(&kModuleInfo, result);
}
