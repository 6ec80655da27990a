#include "tools/tav/tav_session.h"

#include <exception>

#include "bridge/bridge_host.h"
#include "bridge/script_dispatch.h"
#include "bridge/store_entries.h"
#include "region/builtin_types.h"
#include "region/region_attach.h"

TavSession::~TavSession() {
  if (storeStarted_) storeEntries().wdClear();
}

int TavSession::open(std::string* error) {
  // attachRegion ends the process with its own message when the region or
  // its locks cannot be had.
  attachRegion();
  bridgeHost().agentBase = 10000;
  port::Status bound = bindStoreLibrary();
  if (!bound.ok()) {
    storeError_ = "cannot load the clip store: " + bound.message();
  } else {
    // The store raises its database errors as exceptions; one that escapes
    // its start must not escape tav.
    try {
      if (storeEntries().wdInit(zuMem(), zuRecordLock()) < 0) {
        storeError_ = "cannot start the clip store";
      }
    } catch (const std::exception& e) {
      storeError_ = std::string("cannot open the clip store: ") + e.what();
    }
  }
  if (!storeError_.empty()) {
    *error = storeError_;
    return tav::kExitStartup;
  }
  storeStarted_ = true;
  return tav::kExitOk;
}

std::vector<std::string> TavSession::dispatch(const std::vector<std::string>& command) {
  if (!storeStarted_ && !command.empty() && commandNeedsStore(command[0])) {
    return {command[0], storeError_, kCommandErrorMark};
  }
  ZuStrArray input;
  for (const std::string& text : command) input.append(ZuStr(std::string_view(text)));
  ZuStrArray result = DefScriptDispatchFunc(nullptr, input);
  std::vector<std::string> out;
  out.reserve(static_cast<size_t>(result.iiLen));
  for (int32_t i = 0; i < result.iiLen; ++i) out.push_back(result[i].str());
  return out;
}

Answer TavSession::run(const std::vector<std::string>& command) {
  return readAnswer(dispatch(command));
}

Answer readAnswer(const std::vector<std::string>& result) {
  Answer answer;
  switch (result.size()) {
    case 0:
      answer.kind = Answer::kUnknown;
      break;
    case 1:
      answer.kind = Answer::kNoValue;
      break;
    case 2:
      answer.kind = Answer::kValue;
      answer.text = result[1];
      break;
    default:
      answer.kind = Answer::kDatabaseError;
      answer.text = result[1];
      break;
  }
  return answer;
}
