// The host's component manager: what a browser's XPCOM does for a component
// library, for a program that loads one (tavxpchost, tests).
//
// It loads one library, asks its NSGetModule for the module, registers the
// module when the registration file does not exist yet (the module records
// its classes here and its category entries with the category manager, and
// both persist in that file), makes components by contract id, and tells the
// observers of the "xpcom-startup" category about start-up and shutdown.
//
// One object serves as nsIComponentManager and nsIServiceManager; the
// category manager service is a second object it owns. Both are used from
// the host's thread only. They live on the host's stack, so their reference
// counts do not delete them: callers must not keep them beyond the
// manager's life.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "firefox/xpcom/ns_icategory_manager.h"
#include "firefox/xpcom/ns_icomponent_manager.h"
#include "firefox/xpcom/ns_imodule.h"
#include "firefox/xpcom/ns_iobserver.h"
#include "firefox/xpcom/ns_iservice_manager.h"
#include "firefox/xpcom/registration_data.h"
#include "port/status.h"

class CategoryManager final : public nsICategoryManager {
 public:
  // Persisted changes are written to `file` at once.
  CategoryManager(RegistrationData* data, std::string file) : data_(data), file_(std::move(file)) {}

  nsresult QueryInterface(const nsIID& iid, void** result) override;
  nsrefcnt AddRef() override { return 2; }
  nsrefcnt Release() override { return 1; }

  nsresult GetCategoryEntry(const char* category, const char* entry, char** value) override;
  nsresult AddCategoryEntry(const char* category, const char* entry, const char* value,
                            bool persist, bool replace, char** oldValue) override;
  nsresult DeleteCategoryEntry(const char* category, const char* entry, bool persist) override;

  // The (entry, value) pairs of a category, in entry order.
  std::vector<std::pair<std::string, std::string>> Entries(const std::string& category) const;

 private:
  RegistrationData* data_;
  std::string file_;
};

class ComponentManager final : public nsIComponentManager, public nsIServiceManager {
 public:
  // registrationFile: the profile's registration data (made on registration).
  explicit ComponentManager(std::string registrationFile);
  ~ComponentManager();
  ComponentManager(const ComponentManager&) = delete;
  ComponentManager& operator=(const ComponentManager&) = delete;

  // Loads the library, gets its module and reads the registration file;
  // registers the module when that file is missing. *registered tells
  // whether it did.
  port::Status Load(const std::string& libraryPath, bool* registered = nullptr);
  // Runs the module's unregistration (its entries leave the file).
  nsresult Unregister();
  // Makes every "xpcom-startup" component and calls its Observe with
  // "xpcom-startup"; the observers are kept for ShutDown.
  void StartUp();
  // Observe("xpcom-shutdown") on the start-up observers, then releases them.
  void ShutDown();
  // Releases the module and unloads the library (its unload code runs).
  void Unload();

  nsIModule* module() const { return module_.get(); }
  CategoryManager& categories() { return categories_; }
  const RegistrationData& data() const { return data_; }

  // nsISupports (shared by both interfaces)
  nsresult QueryInterface(const nsIID& iid, void** result) override;
  nsrefcnt AddRef() override { return 2; }
  nsrefcnt Release() override { return 1; }
  // nsIComponentManager
  nsresult CreateInstanceByContractID(const char* contractId, nsISupports* outer, const nsIID& iid,
                                      void** result) override;
  nsresult RegisterFactoryLocation(const nsCID& cid, const char* className, const char* contractId,
                                   const char* location) override;
  nsresult UnregisterFactoryLocation(const nsCID& cid, const char* location) override;
  // nsIServiceManager
  nsresult GetServiceByContractID(const char* contractId, const nsIID& iid, void** result) override;

 private:
  std::string file_;
  std::string location_;
  RegistrationData data_;
  CategoryManager categories_;
  void* library_ = nullptr;
  nsRef<nsIModule> module_;
  std::vector<nsRef<nsIObserver>> observers_;
};
