// nsIObserver: receives notifications by topic. Only the topic (a narrow
// text) is read by the observers of this system.
#pragma once

#include "firefox/xpcom/ns_isupports.h"

// {3B7A1D52-90E4-4C6F-8A21-5D0C7E94B3F1}
inline constexpr nsIID kNsIObserverIID = {
    0x3B7A1D52, 0x90E4, 0x4C6F, {0x8A, 0x21, 0x5D, 0x0C, 0x7E, 0x94, 0xB3, 0xF1}};

class nsIObserver : public nsISupports {
 public:
  virtual nsresult Observe(nsISupports* subject, const char* topic, const char16_t* data) = 0;
};
