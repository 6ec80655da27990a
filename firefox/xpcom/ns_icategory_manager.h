// nsICategoryManager: named categories of (entry, value) texts. Hosts read
// categories such as "xpcom-startup" to know which components to start.
#pragma once

#include "firefox/xpcom/ns_isupports.h"

inline constexpr char NS_CATEGORYMANAGER_CONTRACTID[] = "@mozilla.org/categorymanager;1";

// {7D4E9A36-1C82-4B5F-A0E7-3F6B91C2D845}
inline constexpr nsIID kNsICategoryManagerIID = {
    0x7D4E9A36, 0x1C82, 0x4B5F, {0xA0, 0xE7, 0x3F, 0x6B, 0x91, 0xC2, 0xD8, 0x45}};

class nsICategoryManager : public nsISupports {
 public:
  // *value: a copy made with NS_Alloc; the caller frees it with NS_Free.
  virtual nsresult GetCategoryEntry(const char* category, const char* entry, char** value) = 0;
  // persist: kept in the registration data. replace = false keeps an
  // existing value (NS_ERROR_INVALID_ARG). *oldValue (when oldValue is not
  // nullptr): the previous value (NS_Alloc'ed) or nullptr.
  virtual nsresult AddCategoryEntry(const char* category, const char* entry, const char* value,
                                    bool persist, bool replace, char** oldValue) = 0;
  virtual nsresult DeleteCategoryEntry(const char* category, const char* entry, bool persist) = 0;
};
