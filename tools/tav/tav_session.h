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
#pragma once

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

  // Attaches the region, loads and starts the store. On failure returns the
  // exit code and fills *error; the process should then end.
  int open(std::string* error);

  // Runs one command (name, then parameters) through DefScriptDispatchFunc
  // and returns the result list as it came.
  std::vector<std::string> dispatch(const std::vector<std::string>& command);
  // dispatch() read as an Answer.
  Answer run(const std::vector<std::string>& command);

 private:
  bool storeStarted_ = false;
};

// The Answer that a result list stands for.
Answer readAnswer(const std::vector<std::string>& result);
