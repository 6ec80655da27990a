// CDocumentSink: the subscription of CExtIE to one document's events.
//
// Index: the length of its owner's sink list when it was made, never
// renumbered. The owner is not held (it drops its sinks before it goes);
// the document is. Runs on the tab's thread.
#pragma once

#include <cstdint>

#include "platform/com_site.h"
#include "platform/web_browser.h"

class CExtIE;

class CDocumentSink final : public platform::ComObject<platform::IDispatch> {
 public:
  CDocumentSink(int index, CExtIE* owner, platform::ComPtr<platform::IHTMLDocument2> document);

  int index() const { return index_; }
  platform::IHTMLDocument2* document() const { return document_.get(); }

  // Subscribes to the document's events; a failure leaves the sink without
  // events (cookie 0).
  void subscribe();
  // Ends the subscription and lets go of the owner and the document.
  void drop();

  platform::HRESULT GetTypeInfoCount(std::uint32_t* count) override;
  platform::HRESULT GetTypeInfo(std::uint32_t index, platform::IUnknown** info) override;
  platform::HRESULT GetIDsOfNames(const std::u16string* names, std::uint32_t count,
                                  platform::DispId* ids) override;
  platform::HRESULT Invoke(platform::DispId member, std::uint16_t flags,
                           const platform::DispParams& params, platform::Variant* result) override;

 private:
  int index_;
  CExtIE* owner_;
  platform::ComPtr<platform::IHTMLDocument2> document_;
  std::uint32_t cookie_ = 0;
};
