#include "ie/document_sink.h"

#include "ie/ext_ie.h"

using namespace platform;

CDocumentSink::CDocumentSink(int index, CExtIE* owner, ComPtr<IHTMLDocument2> document)
    : index_(index), owner_(owner), document_(std::move(document)) {}

void CDocumentSink::subscribe() {
  ComPtr<IEventSource> source;
  if (!document_ || FAILED(document_.as(&source))) return;
  std::uint32_t cookie = 0;
  if (SUCCEEDED(source->Advise(DIID_HTMLDocumentEvents, this, &cookie))) cookie_ = cookie;
}

void CDocumentSink::drop() {
  if (cookie_ != 0 && document_) {
    ComPtr<IEventSource> source;
    if (SUCCEEDED(document_.as(&source))) source->Unadvise(cookie_);
  }
  cookie_ = 0;
  owner_ = nullptr;
  document_.reset();
}

HRESULT CDocumentSink::GetTypeInfoCount(std::uint32_t* count) {
  if (count == nullptr) return E_POINTER;
  *count = 0;
  return S_OK;
}

HRESULT CDocumentSink::GetTypeInfo(std::uint32_t, IUnknown** info) {
  if (info != nullptr) *info = nullptr;
  return E_NOTIMPL;
}

HRESULT CDocumentSink::GetIDsOfNames(const std::u16string*, std::uint32_t count, DispId* ids) {
  for (std::uint32_t i = 0; ids != nullptr && i < count; ++i) ids[i] = DISPID_UNKNOWN;
  return DISP_E_UNKNOWNNAME;
}

HRESULT CDocumentSink::Invoke(DispId member, std::uint16_t, const DispParams&, Variant*) {
  if (owner_ != nullptr) owner_->onDocumentEvent(index_, member);
  return S_OK;
}
