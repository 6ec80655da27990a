// Xpclink: the Firefox component's one class. It observes start-up and
// shutdown ("xpcom-startup" opens the region and the store of this library,
// "xpcom-shutdown" lowers the region's module count) and carries the
// script's commands to the command bridge with agent 20000.
//
// The object's state is its reference count alone, a plain counter: an
// object stays on the thread that made it. The region and the store are
// per process (per library), opened once by the first start-up.
#pragma once

#include "firefox/ixpclink.h"
#include "firefox/xpcom/ns_iobserver.h"

class Xpclink final : public nsIObserver, public IXpclink {
 public:
  Xpclink() = default;

  // nsISupports: answers nsIObserver, IXpclink and nsISupports.
  nsresult QueryInterface(const nsIID& iid, void** result) override;
  nsrefcnt AddRef() override;
  nsrefcnt Release() override;

  nsresult Observe(nsISupports* subject, const char* topic, const char16_t* data) override;

  nsresult Execute(const nsAString& cc, const nsAString& p1, const nsAString& p2,
                   const nsAString& p3, const nsAString& p4, const nsAString& p5,
                   const nsAString& p6, const nsAString& p7, const nsAString& p8,
                   const nsAString& p9, const nsAString& p10, nsAString& out) override;
  nsresult Dispatch(const nsAString& t0, const nsAString& t1, const nsAString& t2,
                    const nsAString& t3, const nsAString& t4, const nsAString& t5,
                    const nsAString& t6, const nsAString& t7, const nsAString& t8,
                    const nsAString& t9, const nsAString& t10, const nsAString& t11,
                    const nsAString& t12, const nsAString& t13, const nsAString& t14,
                    const nsAString& t15, const nsAString& t16, nsAString& out) override;

 private:
  ~Xpclink() = default;
  nsrefcnt count_ = 0;
};

// The constructor the generic factory calls.
nsresult XpclinkConstructor(nsISupports* outer, const nsIID& iid, void** result);
