// ScriptExternal: the object behind a panel page's window.external.
//
// Its one method, ZuExecute(command, p0, p1, ...), turns the call's
// arguments into a list of texts and offers the list to a chain of script
// command handlers until one takes it; the handler's answer becomes the
// call's value:
//
//   argument kinds      VT_INT: decimal text; VT_BSTR: its text (UTF-8);
//                       VT_DISPATCH: decimal text of the object pointer;
//                       anything else (VT_I4 included, which is what a
//                       script's number becomes): the empty text
//   answer              three or more elements: element 2 read as a pointer;
//                       non-zero: that object (VT_UNKNOWN; the handler's
//                       reference passes to the caller), 0: VT_EMPTY;
//                       two: element 1 as text (VT_BSTR);
//                       one or none: the caller's value is left as it is.
//
// The chain starts with DefScriptDispatchFunc; the panel window appends its
// own handler and the record's further handler. Name lookup matches only
// "ZuExecute" (exactly); a call after a lookup that matched nothing does
// nothing and returns nothing, so a script calling an unknown method sees no
// error and no value.
//
// The object lives inside its panel window and has no reference count of
// its own: AddRef and Release answer 1, QueryInterface answers IDispatch
// only. It is used on the panel's thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "bridge/script_dispatch.h"
#include "platform/com_dispatch.h"
#include "platform/com_variant.h"

namespace panel_host {

class ScriptExternal final : public platform::IDispatch {
 public:
  ScriptExternal();
  ScriptExternal(const ScriptExternal&) = delete;
  ScriptExternal& operator=(const ScriptExternal&) = delete;

  void appendHandler(ScriptDispatchFunc handler, void* user);

  platform::HRESULT QueryInterface(const platform::Guid& iid, void** out) override;
  std::uint32_t AddRef() override { return 1; }
  std::uint32_t Release() override { return 1; }
  platform::HRESULT GetTypeInfoCount(std::uint32_t* count) override;
  platform::HRESULT GetTypeInfo(std::uint32_t index, platform::IUnknown** info) override;
  platform::HRESULT GetIDsOfNames(const std::u16string* names, std::uint32_t count,
                                  platform::DispId* ids) override;
  platform::HRESULT Invoke(platform::DispId member, std::uint16_t flags,
                           const platform::DispParams& params, platform::Variant* result) override;

 private:
  struct Node {
    ScriptDispatchFunc handler;
    void* user;
  };
  std::vector<Node> chain_;
  int matched_ = 0;
  platform::HRESULT lastLookup_ = platform::S_FALSE;
  ZuStrArray arguments_;
  ZuStrArray results_;
};

// The dispatch id that name lookup reports for "ZuExecute".
inline constexpr platform::DispId kZuExecuteId = 1;

}  // namespace panel_host
