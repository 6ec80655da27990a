// The parameters, target and answer of one command while it runs.
#pragma once

#include <string>

#include "region/builtin_types.h"
#include "region/zu_browser.h"
#include "region/zu_global.h"

struct CommandContext {
  const ZuStrArray& input;   // the command list: element 0 the name, then p0, p1, ...
  ZuBrowser* target;         // the browser record named by p0, or nullptr
  ZuGlobal* root;            // nullptr when no region is attached
  ZuStrArray& result;        // starts as [name]

  // Parameter i as text; "" beyond the parameters given.
  std::string text(int i) const;
  // Parameter i as the store takes it: nullptr for an empty text.
  const char* storeText(int i, std::string& hold) const;
  // Leading decimal number of parameter i; 0 when there is none.
  int32_t integer(int i) const;

  void value(const std::string& v) { result.append(ZuStr(v)); }
  void value(const ZuStr& v) { result.append(v); }
  void value(int v) { value(std::to_string(v)); }
  // Answers the command as failed: [name, why, "0"], as a database error is.
  void fail(const std::string& why);
};

// The browser-state commands (their names are in script_dispatch.cc).
void commandAppendSearch(CommandContext& c);
void commandAppendSearch2(CommandContext& c);
void commandEnvGet(CommandContext& c);
void commandEnvSet(CommandContext& c);
void commandDebugPrint(CommandContext& c);
void commandBrowserShow(CommandContext& c);
void commandBrowserActivate(CommandContext& c);
void commandSessionGet(CommandContext& c);
void commandBrowserStart(CommandContext& c);
// Field commands: read or replace one text of the target record.
void commandFieldGet(CommandContext& c, ZuStr ZuBrowser::*field);
void commandFieldSet(CommandContext& c, ZuStr ZuBrowser::*field);
void commandTextSet(CommandContext& c);
