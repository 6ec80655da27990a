/*
 * Hosts one component library: Load opens it, obtains its module and fills the shared registration
 * data, either from the file or by having the module register itself. During registration the
 * module calls back into RegisterFactoryLocation and, through GetServiceByContractID, can reach
 * the category manager, which edits the same data and writes the same file. Creation then maps a
 * contract id to a class id, and the module's factory for that class makes the object. StartUp
 * relies on a completed Load, and ShutDown has to precede Unload, since the observers it releases
 * run code inside the library.
 */
#include "firefox/xpcom/component_manager.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstring>

#include "firefox/xpcom/ns_ifactory.h"
#include "firefox/xpcom/ns_string.h"

namespace {

// Copies size() + 1 bytes so the terminator goes along: "abc" takes 4 bytes. The block comes from
// NS_Alloc, so whoever receives it frees it with NS_Free; null means the allocation failed.
char* allocCopy(const std::string& text) {
  char* copy = static_cast<char*>(NS_Alloc(text.size() + 1));
  if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

}  // namespace

// ---- category manager ----

nsresult CategoryManager::QueryInterface(const nsIID& iid, void** result) {
  if (result == nullptr) return NS_ERROR_NULL_POINTER;
  // Both ids give the same pointer. No AddRef is needed here because the count is a fixed number
  // and never governs this object's life.
  if (iid == kNsICategoryManagerIID || iid == kNsISupportsIID) {
    *result = static_cast<nsICategoryManager*>(this);
    return NS_OK;
  }
  *result = nullptr;
  return NS_ERROR_NO_INTERFACE;
}

nsresult CategoryManager::GetCategoryEntry(const char* category, const char* entry, char** value) {
  if (category == nullptr || entry == nullptr || value == nullptr) return NS_ERROR_NULL_POINTER;
  *value = nullptr;
  // The key is the (category, entry) pair, so one entry name can appear in several categories with
  // separate values.
  auto it = data_->categories.find({category, entry});
  if (it == data_->categories.end()) return NS_ERROR_NOT_AVAILABLE;
  *value = allocCopy(it->second.first);
  return *value ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
}

nsresult CategoryManager::AddCategoryEntry(const char* category, const char* entry,
                                           const char* value, bool persist, bool replace,
                                           char** oldValue) {
  // Cleared before any check, so an early error return leaves the caller with null and not a stale
  // pointer to free.
  if (oldValue != nullptr) *oldValue = nullptr;
  if (category == nullptr || entry == nullptr || value == nullptr) return NS_ERROR_NULL_POINTER;
  if (!*category || !*entry || !registrationTextOk(category) || !registrationTextOk(entry) ||
      !registrationTextOk(value)) {
    return NS_ERROR_INVALID_ARG;
  }
  auto key = std::make_pair(std::string(category), std::string(entry));
  auto it = data_->categories.find(key);
  if (it != data_->categories.end()) {
    // An existing entry is kept unless replace is set. The refusal shares its code with malformed
    // text, and oldValue stays null in both cases.
    if (!replace) return NS_ERROR_INVALID_ARG;
    if (oldValue != nullptr) *oldValue = allocCopy(it->second.first);
  }
  // Snapshot for undoing a failed save. Replacing "a" with "b" puts "a" in *oldValue; if the write
  // then fails, the map holds "a" again and *oldValue is freed and nulled, so the caller sees no
  // trace of the attempt.
  RegistrationData before = *data_;
  data_->categories[key] = {value, persist};
  if (persist && !data_->save(file_).ok()) {
    *data_ = before;
    if (oldValue != nullptr) {
      NS_Free(*oldValue);
      *oldValue = nullptr;
    }
    return NS_ERROR_FAILURE;
  }
  return NS_OK;
}

nsresult CategoryManager::DeleteCategoryEntry(const char* category, const char* entry,
                                              bool persist) {
  if (category == nullptr || entry == nullptr) return NS_ERROR_NULL_POINTER;
  auto it = data_->categories.find({category, entry});
  // Deleting an entry that is absent counts as success, so callers may repeat the call.
  if (it == data_->categories.end()) return NS_OK;
  // Read before the erase, which invalidates the iterator. The file is rewritten only if the entry
  // was persistent and the caller asked for a persistent delete; otherwise just the memory copy
  // changes.
  bool wasPersisted = it->second.second;
  data_->categories.erase(it);
  if (persist && wasPersisted && !data_->save(file_).ok()) return NS_ERROR_FAILURE;
  return NS_OK;
}

std::vector<std::pair<std::string, std::string>> CategoryManager::Entries(
    const std::string& category) const {
  std::vector<std::pair<std::string, std::string>> out;
  // Walks the whole map and copies the matches, so the returned list stays valid while callers add
  // or delete entries.
  for (const auto& [key, value] : data_->categories) {
    if (key.first == category) out.emplace_back(key.second, value.first);
  }
  return out;
}

// ---- component manager ----

ComponentManager::ComponentManager(std::string registrationFile)
    : file_(std::move(registrationFile)), categories_(&data_, file_) {}

// Both calls do nothing the second time, so a host may already have made them itself.
ComponentManager::~ComponentManager() {
  ShutDown();
  Unload();
}

nsresult ComponentManager::QueryInterface(const nsIID& iid, void** result) {
  if (result == nullptr) return NS_ERROR_NULL_POINTER;
  // The two base interfaces sit at different addresses in this object, and result is an untyped
  // pointer, so each id needs its own cast. nsISupports is answered through nsIComponentManager,
  // which gives callers one consistent identity pointer.
  if (iid == kNsIComponentManagerIID || iid == kNsISupportsIID) {
    *result = static_cast<nsIComponentManager*>(this);
    return NS_OK;
  }
  if (iid == kNsIServiceManagerIID) {
    *result = static_cast<nsIServiceManager*>(this);
    return NS_OK;
  }
  *result = nullptr;
  return NS_ERROR_NO_INTERFACE;
}

port::Status ComponentManager::Load(const std::string& libraryPath, bool* registered) {
  if (registered != nullptr) *registered = false;
  if (library_ != nullptr) return port::Status::Error("a library is loaded already");
  // RTLD_NOW makes unresolved symbols fail here and not at a later call; RTLD_LOCAL keeps the
  // library's symbols from satisfying references in libraries loaded afterwards.
  void* library = ::dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = ::dlerror();
    return port::Status::Error("cannot load " + libraryPath + ": " + (why ? why : "unknown"));
  }
  auto getModule = reinterpret_cast<NSGetModuleFunc>(::dlsym(library, "NSGetModule"));
  if (getModule == nullptr) {
    ::dlclose(library);
    return port::Status::Error(libraryPath + " has no NSGetModule");
  }
  nsRef<nsIModule> module;
  nsresult rv = getModule(static_cast<nsIComponentManager*>(this), libraryPath.c_str(),
                          reinterpret_cast<nsIModule**>(module.out()));
  if (NS_FAILED(rv) || !module) {
    ::dlclose(library);
    return port::Status::Error(libraryPath + ": NSGetModule failed");
  }
  // From here the members own the library. Later error returns leave it loaded, and another Load
  // is refused until Unload has run.
  library_ = library;
  module_ = std::move(module);
  location_ = libraryPath;

  struct stat st;
  // An existing file means registration was done before, so its contents are used as they are and
  // *registered stays false.
  if (::stat(file_.c_str(), &st) == 0) {
    port::Status status = data_.load(file_);
    if (!status.ok()) return status;
    return port::Status::Ok();
  }
  // No registration data: this profile has never seen the library (or the
  // installer removed the file so that registration runs anew).
  data_ = RegistrationData();
  // Runs while module_ and location_ are set but data_ is empty; the module fills data_ by calling
  // back into this object with the location passed here.
  rv = module_->RegisterSelf(static_cast<nsIComponentManager*>(this), location_.c_str(), "native",
                             "native");
  if (NS_FAILED(rv)) return port::Status::Error(libraryPath + ": registration failed");
  // The classes are recorded even when the module made no persistent entry.
  port::Status status = data_.save(file_);
  if (!status.ok()) return status;
  if (registered != nullptr) *registered = true;
  return port::Status::Ok();
}

nsresult ComponentManager::Unregister() {
  if (!module_) return NS_ERROR_NOT_AVAILABLE;
  return module_->UnregisterSelf(static_cast<nsIComponentManager*>(this), location_.c_str(),
                                 "native");
}

nsresult ComponentManager::CreateInstanceByContractID(const char* contractId, nsISupports* outer,
                                                      const nsIID& iid, void** result) {
  if (contractId == nullptr || result == nullptr) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  if (!module_) return NS_ERROR_FACTORY_NOT_REGISTERED;
  auto it = data_.contracts.find(contractId);
  if (it == data_.contracts.end()) return NS_ERROR_FACTORY_NOT_REGISTERED;
  nsRef<nsIFactory> factory;
  // The contract id only selects a class id; the module supplies the factory. The local reference
  // drops the factory on return, and the new object is handed out by the factory itself.
  nsresult rv = module_->GetClassObject(static_cast<nsIComponentManager*>(this), it->second.cid,
                                        kNsIFactoryIID, factory.out());
  if (NS_FAILED(rv)) return rv;
  return factory->CreateInstance(outer, iid, result);
}

nsresult ComponentManager::RegisterFactoryLocation(const nsCID& cid, const char* className,
                                                   const char* contractId, const char* location) {
  if (contractId == nullptr || location == nullptr) return NS_ERROR_NULL_POINTER;
  const char* name = className ? className : "";
  if (!*contractId || !registrationTextOk(contractId) || !registrationTextOk(name) ||
      !registrationTextOk(location)) {
    return NS_ERROR_INVALID_ARG;
  }
  // Keyed by contract id, so registering the same id again overwrites the class, name and location
  // recorded earlier.
  data_.contracts[contractId] = ContractRecord{cid, name, location};
  return data_.save(file_).ok() ? NS_OK : NS_ERROR_FAILURE;
}

nsresult ComponentManager::UnregisterFactoryLocation(const nsCID& cid, const char* location) {
  if (location == nullptr) return NS_ERROR_NULL_POINTER;
  for (auto it = data_.contracts.begin(); it != data_.contracts.end();) {
    // Class and location must both match. Several contract ids can share one class, so the loop
    // goes on after a hit, using the iterator erase returns.
    if (it->second.cid == cid && it->second.location == location) {
      it = data_.contracts.erase(it);
    } else {
      ++it;
    }
  }
  return data_.save(file_).ok() ? NS_OK : NS_ERROR_FAILURE;
}

nsresult ComponentManager::GetServiceByContractID(const char* contractId, const nsIID& iid,
                                                  void** result) {
  if (contractId == nullptr || result == nullptr) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  // The category manager is the single service offered; other contract ids are refused even when
  // CreateInstanceByContractID could make them.
  if (std::strcmp(contractId, NS_CATEGORYMANAGER_CONTRACTID) == 0) {
    return categories_.QueryInterface(iid, result);
  }
  return NS_ERROR_FACTORY_NOT_REGISTERED;
}

void ComponentManager::StartUp() {
  // Each entry's value is the contract id to create. Entries returns a copy, so an observer may
  // change categories during its Observe call without upsetting this loop. A component that cannot
  // be made is skipped and the rest still start.
  for (const auto& [entry, contract] : categories_.Entries("xpcom-startup")) {
    nsRef<nsIObserver> observer;
    if (NS_FAILED(CreateInstanceByContractID(contract.c_str(), nullptr, kNsIObserverIID,
                                             observer.out()))) {
      continue;
    }
    observer->Observe(nullptr, "xpcom-startup", nullptr);
    observers_.push_back(std::move(observer));
  }
}

void ComponentManager::ShutDown() {
  for (nsRef<nsIObserver>& observer : observers_) {
    observer->Observe(nullptr, "xpcom-shutdown", nullptr);
  }
  observers_.clear();
}

void ComponentManager::Unload() {
  // The module's Release is code in the library, so the reference must go before dlclose unmaps
  // it. With module_ null, creation and unregistration return errors instead of calling into the
  // library.
  module_.reset();
  if (library_ != nullptr) ::dlclose(library_);
  library_ = nullptr;
}
