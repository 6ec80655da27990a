/*
 * Turns a script's call on window.external into a list of texts and a handler's answer back into a
 * script value. A call takes two steps that share state: GetIDsOfNames records whether the name
 * matched, and Invoke relies on that record instead of the id it is given, so the lookup must come
 * first. Invoke then walks the handler chain in the order it was built.
 */
#include "panelhost/script_external.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace panel_host {
namespace {

// The text of a VT_DISPATCH pointer holds no reference, so it is good only while something else
// keeps the object alive.
ZuStr argumentText(const platform::Variant& v) {
  switch (v.type()) {
    case platform::VT_INT:
      return ZuStr(std::to_string(v.intValue()).c_str());
    case platform::VT_BSTR:
      return ZuStr(std::string_view(v.utf8()));
    case platform::VT_DISPATCH:
      return ZuStr(std::to_string(reinterpret_cast<uintptr_t>(v.dispatch())).c_str());
    default:
      return ZuStr();
  }
}

}  // namespace

// Being first, the default handler sees every call; appended handlers get only those it answers
// with an empty list.
ScriptExternal::ScriptExternal() { chain_.push_back(Node{DefScriptDispatchFunc, nullptr}); }

void ScriptExternal::appendHandler(ScriptDispatchFunc handler, void* user) {
  // Null handlers are dropped here because Invoke calls each node unchecked.
  if (handler != nullptr) chain_.push_back(Node{handler, user});
}

platform::HRESULT ScriptExternal::QueryInterface(const platform::Guid& iid, void** out) {
  if (out == nullptr) return platform::E_POINTER;
  if (iid == platform::IID_IDispatch) {
    *out = static_cast<platform::IDispatch*>(this);
    return platform::S_OK;
  }
  *out = nullptr;
  return platform::E_NOINTERFACE;
}

platform::HRESULT ScriptExternal::GetTypeInfoCount(std::uint32_t* count) {
  if (count == nullptr) return platform::E_POINTER;
  *count = 0;
  return platform::S_OK;
}

platform::HRESULT ScriptExternal::GetTypeInfo(std::uint32_t, platform::IUnknown** info) {
  if (info != nullptr) *info = nullptr;
  return platform::E_NOTIMPL;
}

platform::HRESULT ScriptExternal::GetIDsOfNames(const std::u16string* names, std::uint32_t count,
                                                platform::DispId* ids) {
  // S_FALSE: a success code that here means "nothing matched"; the next
  // Invoke then does nothing.
  lastLookup_ = platform::S_FALSE;
  matched_ = 0;
  if (names != nullptr && count > 0 && names[0] == u"ZuExecute") {
    lastLookup_ = platform::S_OK;
    matched_ = 1;
    if (ids != nullptr) ids[0] = kZuExecuteId;
  }
  return lastLookup_;
}

platform::HRESULT ScriptExternal::Invoke(platform::DispId, std::uint16_t,
                                         const platform::DispParams& params,
                                         platform::Variant* result) {
  if (lastLookup_ != platform::S_OK || matched_ == 0) return platform::S_OK;

  arguments_ = ZuStrArray();
  // IDispatch passes arguments last first: for ("go", 5), args[0] is 5 and args[1] is "go", and
  // counting down restores "go", "5".
  for (std::uint32_t i = params.count; i > 0; --i) arguments_.append(argumentText(params.args[i - 1]));

  results_ = ZuStrArray();
  for (const Node& node : chain_) {
    // Each handler gets its own copy of the list and returns a new one.
    ZuStrArray answer = node.handler(node.user, arguments_);
    if (answer.iiLen > 0) {
      results_ = answer;
      break;
    }
  }
  if (result == nullptr) return platform::S_OK;

  if (results_.iiLen >= 3) {
    std::string pointer = results_[2].str();
    // Text with no leading number reads as 0, so it clears the result.
    uintptr_t address = static_cast<uintptr_t>(std::strtoull(pointer.c_str(), nullptr, 10));
    if (address != 0) {
      auto* object = reinterpret_cast<platform::IUnknown*>(address);
      *result = platform::Variant::fromUnknown(object);
      object->Release();  // the variant holds the handler's reference now
    } else {
      result->clear();
    }
  } else if (results_.iiLen == 2) {
    *result = platform::Variant::fromUtf8(results_[1].str());
  }
  return platform::S_OK;
}

}  // namespace panel_host
