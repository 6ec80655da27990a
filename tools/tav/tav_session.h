// One tav run's hold on the system: the shared region, the clip store loaded
// from libClipstore.so, and the command bridge every command goes through.
//
// tav is a panel-host-like host (agent base 10000). It links no store code:
// like the panel host it binds the store's entry points by name from the
// library beside the program, so what tav does is what the panel can do.
//
// One TavSession per process, made and used on the main thread. The record
// lock of the region guards everything the commands touch; the bridge takes
// it for every command.
//
// The browser records that this session's wdBrowserInit made and that are
// still there when the session ends (a `tav batch` script that did not clear
// them) are cleared then, as a browser clears its window's record when the
// window goes. A record that another process cleared meanwhile, and whose
// place a new record took, is left alone: it is cleared only while it still
// carries this thread's id.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/tav/exit_codes.h"

// What a dispatched command answered (see bridge/script_dispatch.h).
struct Answer {
  enum Kind {
    kUnknown,        // empty list: no such command
    kNoValue,        // [name]
    kValue,          // [name, value]
    kDatabaseError,  // [name, message, "0"]
  };
  Kind kind = kUnknown;
  std::string text;  // the value, or the database error's message
};

class TavSession {
 public:
  TavSession() = default;
  ~TavSession();
  TavSession(const TavSession&) = delete;
  TavSession& operator=(const TavSession&) = delete;

  // Checks the instance root, attaches the region, loads and starts the
  // store. On failure returns the exit code and fills *error. A root or
  // region that cannot be had (a planted shared-memory object, a root that
  // cannot be made) ends the session; when only the store failed (its
  // library, its folder or its files) the region stays attached and the
  // commands that need no store (settings, browser records, diagnostics)
  // still run, which is how a session mends a setting that keeps the store
  // shut.
  int open(std::string* error);
  bool storeOpen() const { return storeStarted_; }
  // Why the store is not open ("" when it is).
  const std::string& storeError() const { return storeError_; }

  // Runs one command (name, then parameters) through DefScriptDispatchFunc
  // and returns the result list as it came. While the store is not open, a
  // command that needs it answers [name, storeError(), "0"], the
  // bridge's database-error answer.
  std::vector<std::string> dispatch(const std::vector<std::string>& command);
  // dispatch() read as an Answer.
  Answer run(const std::vector<std::string>& command);

 private:
  // Clears the records of made_ that are still this session's.
  void clearOwnRecords();

  bool storeStarted_ = false;
  std::string storeError_;
  std::vector<int32_t> made_;  // browser ids from wdBrowserInit, not cleared yet
};

// The Answer that a result list stands for.
Answer readAnswer(const std::vector<std::string>& result);
