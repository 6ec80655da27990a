/*
 * Prepares the instance root, the region and the store in that order, then passes commands as
 * lists of strings to DefScriptDispatchFunc. Until open has set storeStarted_, dispatch answers
 * commands that need the store with storeError_ itself. It also reads the answers as they pass and
 * keeps made_ current, the list that clearOwnRecords walks at the end. run adds readAnswer, which
 * tells the outcomes apart by the length of the list alone.
 */
#include "tools/tav/tav_session.h"

#include <algorithm>
#include <exception>

#include "bridge/bridge_host.h"
#include "bridge/script_dispatch.h"
#include "bridge/store_entries.h"
#include "port/instance_root.h"
#include "region/builtin_types.h"
#include "region/region_attach.h"
#include "region/root_record.h"

TavSession::~TavSession() {
  if (!storeStarted_) return;
  clearOwnRecords();
  storeEntries().wdClear();
}

void TavSession::clearOwnRecords() {
  // Walks a copy, because each wdBrowserClear sent through dispatch erases its id from made_ and
  // would invalidate the iterators of this loop.
  for (int32_t id : std::vector<int32_t>(made_)) {
    bool ours;
    {
      // The guard covers only the ownership check and is released with this block, since the
      // bridge takes the same lock for the command below.
      RecordLockGuard record(zuRecordLock());
      ZuBrowser* browser = findBrowser(getRoot(zuRecordLock()), id);
      ours = browser != nullptr && browser->TID == currentThreadId();
    }
    if (ours) dispatch({"wdBrowserClear", std::to_string(id)});
  }
  made_.clear();
}

int TavSession::open(std::string* error) {
  port::Status status = port::checkInstanceRoot();
  if (!status.ok()) {
    *error = "cannot use the instance root: " + status.message();
    return tav::kExitStartup;
  }
  status = tryAttachRegion();
  if (!status.ok()) {
    *error = status.message();
    return tav::kExitStartup;
  }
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
  // Three elements, so that readAnswer yields kDatabaseError with storeError_ as its text.
  if (!storeStarted_ && !command.empty() && commandNeedsStore(command[0])) {
    return {command[0], storeError_, kCommandErrorMark};
  }
  ZuStrArray input;
  for (const std::string& text : command) input.append(ZuStr(std::string_view(text)));
  ZuStrArray result = DefScriptDispatchFunc(nullptr, input);
  std::vector<std::string> out;
  out.reserve(static_cast<size_t>(result.iiLen));
  for (int32_t i = 0; i < result.iiLen; ++i) out.push_back(result[i].str());
  // The records this session made, for clearOwnRecords at its end.
  if (out.size() == 2 && out[0] == "wdBrowserInit") {
    int32_t id = zuParseInt(out[1].c_str());
    // Zero and negative ids name no record to clear later, so they are not kept.
    if (id > 0) made_.push_back(id);
  } else if (!command.empty() && command[0] == "wdBrowserClear" && command.size() > 1) {
    int32_t id = zuParseInt(command[1].c_str());
    made_.erase(std::remove(made_.begin(), made_.end(), id), made_.end());
  }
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
      // Lists of three or more elements end here; the message is the second one.
      answer.kind = Answer::kDatabaseError;
      answer.text = result[1];
      break;
  }
  return answer;
}
