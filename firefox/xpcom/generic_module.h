// The generic module and factory: the glue a component library links so
// that NSGetModule only has to describe its components.
//
// A module description lists component descriptions; the generic module
// answers GetClassObject with a generic factory for a listed class id, and
// RegisterSelf / UnregisterSelf record each component's class with the
// component manager and then run the component's own register or
// unregister procedure. The factory refuses aggregation
// (NS_ERROR_NO_AGGREGATION) and makes a new object per request.
//
// Module and factory objects count their references atomically (hosts may
// hold them from any thread); the descriptions must outlive them (static
// data of the library).
#pragma once

#include <cstdint>

#include "firefox/xpcom/ns_imodule.h"

// Makes the object: outer is nullptr (the factory refuses aggregation).
using NSConstructorProcPtr = nsresult (*)(nsISupports* outer, const nsIID& iid, void** result);
using NSRegisterSelfProcPtr = nsresult (*)(nsIComponentManager* compMgr, const char* path,
                                           const char* loaderStr, const char* type,
                                           const struct nsModuleComponentInfo* info);
using NSUnregisterSelfProcPtr = nsresult (*)(nsIComponentManager* compMgr, const char* path,
                                             const char* loaderStr,
                                             const struct nsModuleComponentInfo* info);

struct nsModuleComponentInfo {
  const char* mDescription;
  nsCID mCID;
  const char* mContractID;
  NSConstructorProcPtr mConstructor;
  NSRegisterSelfProcPtr mRegisterSelfProc;
  NSUnregisterSelfProcPtr mUnregisterSelfProc;
  void* mFactoryDestructor;  // none in this system
  void* mGetInterfacesProc;
  void* mGetLanguageHelperProc;
  void* mClassInfoGlobal;
  uint32_t mFlags;
};

struct nsModuleInfo {
  uint32_t mVersion;
  const char* mModuleName;
  const nsModuleComponentInfo* mComponents;
  uint32_t mCount;
  void* mCtor;  // module constructor: none in this system
  void* mDtor;
};

inline constexpr uint32_t NS_MODULEINFO_VERSION = 0x15000;

// Makes the generic module over `info` (AddRef'ed into *result).
nsresult NS_NewGenericModule2(const nsModuleInfo* info, nsIModule** result);
