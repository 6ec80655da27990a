/*
 * Turns a static table of component descriptions into a working module. NS_NewGenericModule2 wraps
 * the table in a module, whose GetClassObject finds a class id and wraps that table row in a
 * factory, and the factory forwards CreateInstance to the row's constructor function. Module and
 * factory share one reference-counting base whose count starts at 0, so the code that creates
 * either must AddRef before handing it on.
 */
#include "firefox/xpcom/generic_module.h"

#include <atomic>
#include <new>

#include "firefox/xpcom/ns_ifactory.h"

namespace {

// nsISupports for an object that offers one interface besides it: a
// thread-safe count, and the object deletes itself when it falls to 0.
template <typename Derived, typename Interface, const nsIID* kInterfaceIID>
class SingleInterfaceObject : public Interface {
 public:
  nsresult QueryInterface(const nsIID& iid, void** result) override {
    if (result == nullptr) return NS_ERROR_NULL_POINTER;
    if (iid == *kInterfaceIID || iid == kNsISupportsIID) {
      // The returned pointer carries its own reference, which the caller releases.
      AddRef();
      *result = static_cast<Interface*>(this);
      return NS_OK;
    }
    *result = nullptr;
    return NS_ERROR_NO_INTERFACE;
  }
  nsrefcnt AddRef() override { return ++count_; }
  nsrefcnt Release() override {
    // The result is kept in a local because count_ no longer exists after the delete. Testing the
    // value from the atomic decrement lets just one thread see 0, and the cast to Derived destroys
    // the complete object.
    nsrefcnt n = --count_;
    if (n == 0) delete static_cast<Derived*>(this);
    return n;
  }

 private:
  std::atomic<nsrefcnt> count_{0};
};

class GenericFactory final
    : public SingleInterfaceObject<GenericFactory, nsIFactory, &kNsIFactoryIID> {
 public:
  explicit GenericFactory(const nsModuleComponentInfo* info) : info_(info) {}

  nsresult CreateInstance(nsISupports* outer, const nsIID& iid, void** result) override {
    if (result == nullptr) return NS_ERROR_NULL_POINTER;
    *result = nullptr;
    // Refused here, so constructors can count on a null outer.
    if (outer != nullptr) return NS_ERROR_NO_AGGREGATION;
    // A row without a constructor can be registered, yet asking for an instance of it fails.
    if (info_->mConstructor == nullptr) return NS_ERROR_FACTORY_NOT_REGISTERED;
    return info_->mConstructor(nullptr, iid, result);
  }
  nsresult LockFactory(bool) override { return NS_OK; }

 private:
  const nsModuleComponentInfo* info_;
};

class GenericModule final : public SingleInterfaceObject<GenericModule, nsIModule, &kNsIModuleIID> {
 public:
  explicit GenericModule(const nsModuleInfo* info) : info_(info) {}

  nsresult GetClassObject(nsIComponentManager*, const nsCID& cid, const nsIID& iid,
                          void** result) override {
    if (result == nullptr) return NS_ERROR_NULL_POINTER;
    *result = nullptr;
    // The first row with the class id wins. If two rows share an id under different contract ids,
    // the first row's constructor serves both.
    for (uint32_t i = 0; i < info_->mCount; ++i) {
      const nsModuleComponentInfo& c = info_->mComponents[i];
      if (!(c.mCID == cid)) continue;
      auto* factory = new (std::nothrow) GenericFactory(&c);
      if (factory == nullptr) return NS_ERROR_OUT_OF_MEMORY;
      // Holds the factory during the query. On success the count goes 1, 2, then 1 after Release,
      // leaving the caller's reference; for an unsupported iid it goes 1 then 0, and Release
      // deletes the factory.
      factory->AddRef();
      nsresult rv = factory->QueryInterface(iid, result);
      factory->Release();
      return rv;
    }
    return NS_ERROR_FACTORY_NOT_REGISTERED;
  }

  nsresult RegisterSelf(nsIComponentManager* compMgr, const char* location, const char* loaderStr,
                        const char* type) override {
    if (compMgr == nullptr) return NS_ERROR_NULL_POINTER;
    for (uint32_t i = 0; i < info_->mCount; ++i) {
      const nsModuleComponentInfo& c = info_->mComponents[i];
      // The class is recorded before the component's own procedure runs. A failure stops the loop
      // without undoing earlier rows: if row 2 of 3 fails, row 1 stays registered and row 3 is not
      // tried.
      nsresult rv =
          compMgr->RegisterFactoryLocation(c.mCID, c.mDescription, c.mContractID, location);
      if (NS_FAILED(rv)) return rv;
      if (c.mRegisterSelfProc != nullptr) {
        rv = c.mRegisterSelfProc(compMgr, location, loaderStr, type, &c);
        if (NS_FAILED(rv)) return rv;
      }
    }
    return NS_OK;
  }

  nsresult UnregisterSelf(nsIComponentManager* compMgr, const char* location,
                          const char* loaderStr) override {
    if (compMgr == nullptr) return NS_ERROR_NULL_POINTER;
    nsresult result = NS_OK;
    // Every component is taken out even when one of them fails; the first
    // failure is reported.
    for (uint32_t i = 0; i < info_->mCount; ++i) {
      const nsModuleComponentInfo& c = info_->mComponents[i];
      nsresult rv = NS_OK;
      // Reverse of registration: the component's own procedure runs first, then its class record
      // is removed, whatever the procedure returned.
      if (c.mUnregisterSelfProc != nullptr)
        rv = c.mUnregisterSelfProc(compMgr, location, loaderStr, &c);
      nsresult rv2 = compMgr->UnregisterFactoryLocation(c.mCID, location);
      // Within a row the procedure's error outranks the removal's. If row 1 fails in its procedure
      // and row 2 in its removal, row 1's code is returned.
      if (NS_SUCCEEDED(result)) result = NS_FAILED(rv) ? rv : rv2;
    }
    return result;
  }

  nsresult CanUnload(nsIComponentManager*, bool* result) override {
    if (result == nullptr) return NS_ERROR_NULL_POINTER;
    *result = true;
    return NS_OK;
  }

 private:
  const nsModuleInfo* info_;
};

}  // namespace

nsresult NS_NewGenericModule2(const nsModuleInfo* info, nsIModule** result) {
  if (info == nullptr || result == nullptr) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  auto* module = new (std::nothrow) GenericModule(info);
  if (module == nullptr) return NS_ERROR_OUT_OF_MEMORY;
  // Raises the count from 0 to 1; that reference belongs to the caller.
  module->AddRef();
  *result = module;
  return NS_OK;
}
