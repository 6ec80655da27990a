// nsIFactory: makes instances of one class.
#pragma once

#include "firefox/xpcom/ns_isupports.h"

// {A0C6E218-4D35-47B9-9E8F-12B64F07DA53}
inline constexpr nsIID kNsIFactoryIID = {
    0xA0C6E218, 0x4D35, 0x47B9, {0x9E, 0x8F, 0x12, 0xB6, 0x4F, 0x07, 0xDA, 0x53}};

class nsIFactory : public nsISupports {
 public:
  // outer != nullptr asks for aggregation.
  virtual nsresult CreateInstance(nsISupports* outer, const nsIID& iid, void** result) = 0;
  virtual nsresult LockFactory(bool lock) = 0;
};
