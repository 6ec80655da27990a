/*
 * Turns a command list into an answer list: the name picks a handler from a fixed table, and the
 * handler appends at most one value after the name. DefScriptDispatchFunc takes the record lock,
 * looks up the root and the target record and passes them on in a CommandContext, whose result is
 * the answer itself. Store handlers convert parameters and call through the store entry table,
 * which must be bound before they run; the others work on region records, settings or the host. A
 * command without a value answers [name], an unknown one an empty list, a failed one [name,
 * reason, kCommandErrorMark].
 */
#include "bridge/script_dispatch.h"

#include <cstring>
#include <exception>
#include <string>

#include "bridge/bridge_host.h"
#include "bridge/command_context.h"
#include "bridge/store_entries.h"
#include "region/page_allocator.h"
#include "region/region_attach.h"
#include "region/root_record.h"
#include "region/settings.h"

namespace {

using Handler = void (*)(CommandContext&);

// One table row; rows that leave out firefoxOnly are found on both hosts.
struct Command {
  const char* name;
  Handler run;
  bool firefoxOnly = false;
};

const StoreEntries& store() { return storeEntries(); }

// Store commands. Text parameters go to the store as nullptr when empty;
// an "out" text starts empty and becomes the value as the store left it.
void runConfigGet(CommandContext& c) {
  // Owns the characters that storeText points to, so it must outlive the store call; each text
  // parameter needs a string of its own.
  std::string p0;
  ZuStr out;
  store().wdConfigGet(c.storeText(0, p0), out);
  c.value(out);
}
void runConfigSet(CommandContext& c) {
  std::string p0, p1;
  store().wdConfigSet(c.storeText(0, p0), c.storeText(1, p1));
}
// Reached as "wdUrlSearchGet", though the store entry is called wdSearchGet; the command
// "wdSearchGet" reads the SEARCH field of the target record instead.
void runUrlSearchGet(CommandContext& c) {
  std::string p0;
  ZuStr out;
  store().wdSearchGet(c.storeText(0, p0), out);
  c.value(out);
}
void runWorkingDirectory(CommandContext& c) { c.value(ZuGetWorkingDirectory()); }
void runBrowserInit(CommandContext& c) {
  // The agent comes from the host settings, so parameters sent with the command have no effect.
  c.value(store().wdBrowserInit(bridgeHost().agentBase, nullptr));
}
void runPageClipLoad(CommandContext& c) {
  std::string p1;
  ZuStr out;
  store().wdPageClipLoad(c.integer(0), c.storeText(1, p1), out);
  c.value(out);
}
void runScheduleLoad(CommandContext& c) {
  std::string p1;
  ZuStr out;
  store().wdScheduleLoad(c.integer(0), c.storeText(1, p1), out);
  c.value(out);
}
void runReviewLoad(CommandContext& c) {
  ZuStr out;
  store().wdReviewLoad(c.integer(0), c.integer(1), out);
  c.value(out);
}
void runClipSave(CommandContext& c) {
  std::string t[7];
  // All seven pointers must hold until the store returns. Parameters 1 to 6 use the string of
  // their own number; parameter 8 borrows t[0], which is free because parameter 0 is a number.
  int clip = store().wdClipSave(c.integer(0), c.storeText(1, t[1]), c.storeText(2, t[2]),
                                c.storeText(3, t[3]), c.storeText(4, t[4]), c.storeText(5, t[5]),
                                c.storeText(6, t[6]), c.integer(7), c.storeText(8, t[0]));
  c.value(clip);
}
void runClipLoad(CommandContext& c) {
  std::string t[6];
  ZuStr out;
  store().wdClipLoad(c.integer(0), c.storeText(1, t[1]), c.storeText(2, t[2]),
                     c.storeText(3, t[3]), c.storeText(4, t[4]), c.storeText(5, t[5]),
                     c.integer(6), out);
  c.value(out);
}
// Ignores a fourth parameter. "wdClipModify2" passes it on, and with an empty one makes the same
// call as this.
void runClipModify(CommandContext& c) {
  store().wdClipModify(c.integer(0), c.integer(1), c.integer(2), nullptr);
}
void runClipModify2(CommandContext& c) {
  std::string p3;
  store().wdClipModify(c.integer(0), c.integer(1), c.integer(2), c.storeText(3, p3));
}
void runClipDelete(CommandContext& c) { store().wdClipDelete(c.integer(0), c.integer(1)); }
void runLoadNext(CommandContext& c) {
  ZuStr out;
  store().wdLoadNext(c.integer(0), out);
  c.value(out);
}
void runLoadClear(CommandContext& c) { store().wdLoadClear(c.integer(0)); }
void runBrowserClear(CommandContext& c) { store().wdBrowserClear(c.integer(0)); }
void runCacheGet(CommandContext& c) {
  std::string p0, p1;
  ZuStr out;
  store().wdCacheGet(c.storeText(0, p0), c.storeText(1, p1), out);
  c.value(out);
}
void runLogin(CommandContext& c) {
  std::string p0;
  c.value(store().wdLogin(c.storeText(0, p0), c.integer(1)));
}
void runPassState(CommandContext& c) { c.value(store().wdPassState()); }
void runPassChange(CommandContext& c) {
  std::string p0, p1;
  c.value(store().wdPassChange(c.storeText(0, p0), c.storeText(1, p1)));
}

// A Handler has no argument for a field, so the field is a template argument and each one used in
// the table gets a function of its own.
template <ZuStr ZuBrowser::*Field>
void fieldGet(CommandContext& c) {
  commandFieldGet(c, Field);
}
template <ZuStr ZuBrowser::*Field>
void fieldSet(CommandContext& c) {
  commandFieldSet(c, Field);
}

// The command table, in the order names are compared.
const Command kCommands[] = {
    {"wdAppendSearch", commandAppendSearch},
    {"wdAppendSearch2", commandAppendSearch2},
    {"wdEnvGet", commandEnvGet},
    {"wdEnvSet", commandEnvSet},
    {"wdConfigGet", runConfigGet},
    {"wdConfigSet", runConfigSet},
    {"wdUrlSearchGet", runUrlSearchGet},
    {"ZuGetWorkingDirectory", runWorkingDirectory},
    {"wdDebugPrint", commandDebugPrint},
    {"wdBrowserInit", runBrowserInit},
    {"wdPageClipLoad", runPageClipLoad},
    {"wdScheduleLoad", runScheduleLoad},
    {"wdReviewLoad", runReviewLoad},
    {"wdClipSave", runClipSave},
    {"wdClipLoad", runClipLoad},
    {"wdClipModify", runClipModify},
    {"wdClipModify2", runClipModify2},
    {"wdClipDelete", runClipDelete},
    {"wdLoadNext", runLoadNext},
    {"wdLoadClear", runLoadClear},
    {"wdBrowserClear", runBrowserClear},
    {"wdBrowserShow", commandBrowserShow},
    {"wdBrowserActivate", commandBrowserActivate, true},
    {"wdSessionGet", commandSessionGet},
    {"wdUrlGet", fieldGet<&ZuBrowser::URL>},
    {"wdUrlSet", fieldSet<&ZuBrowser::URL>},
    {"wdEltGet", fieldGet<&ZuBrowser::ELT>},
    {"wdEltSet", fieldSet<&ZuBrowser::ELT>},
    {"wdTextGet", fieldGet<&ZuBrowser::TEXT>},
    {"wdTextSet", commandTextSet},
    {"wdSearchGet", fieldGet<&ZuBrowser::SEARCH>},
    {"wdSearchSet", fieldSet<&ZuBrowser::SEARCH>},
    {"wdKeywordGet", fieldGet<&ZuBrowser::KEYWORD>},
    {"wdKeywordSet", fieldSet<&ZuBrowser::KEYWORD>},
    {"wdIconGet", fieldGet<&ZuBrowser::ICON>},
    {"wdIconSet", fieldSet<&ZuBrowser::ICON>},
    {"wdTitleGet", fieldGet<&ZuBrowser::TITLE>},
    {"wdTitleSet", fieldSet<&ZuBrowser::TITLE>},
    {"wdCacheGet", runCacheGet},
    {"wdLogin", runLogin},
    {"wdPassState", runPassState},
    {"wdPassChange", runPassChange},
    {"wdBrowserStart", commandBrowserStart},
};

// Compares handlers, not names. A new handler that calls store() must be added here, or it runs
// without the check that the entries are bound.
bool needsStore(Handler run) {
  return run == runConfigGet || run == runConfigSet || run == runUrlSearchGet ||
         run == runBrowserInit || run == runPageClipLoad || run == runScheduleLoad ||
         run == runReviewLoad || run == runClipSave || run == runClipLoad ||
         run == runClipModify || run == runClipModify2 || run == runClipDelete ||
         run == runLoadNext || run == runLoadClear || run == runBrowserClear ||
         run == runCacheGet || run == runLogin || run == runPassState || run == runPassChange;
}

// Matches the whole name exactly. On the panel host a firefoxOnly row is passed over, so
// "wdBrowserActivate" is as unknown there as a misspelt name.
const Command* findCommand(const std::string& name) {
  for (const Command& c : kCommands) {
    if (name == c.name && (!c.firefoxOnly || bridgeHost().firefox())) return &c;
  }
  return nullptr;
}

}  // namespace

// Also false for a name this host does not know, so false does not mean that the command exists.
bool commandNeedsStore(const std::string& name) {
  const Command* command = findCommand(name);
  return command != nullptr && needsStore(command->run);
}

ZuStrArray DefScriptDispatchFunc(void* /*user*/, ZuStrArray input) {
  ZuStrArray result;
  if (input.iiLen == 0) return result;
  const ZuStr& name = input[0];
  result.append(name);

  // Held until the function returns: root and target are plain pointers into the region, found and
  // used under the same lock.
  RecordLockGuard record(zuRecordLock());
  ZuNamedSync* sync = zuRecordLock();
  ZuGlobal* root = sync ? getRoot(sync->slot()) : nullptr;
  // Stays nullptr when p0 names no record, for example "0" or a negative number; field commands
  // then change nothing and answer [name] alone.
  ZuBrowser* target = nullptr;
  if (input.iiLen > 1 && root != nullptr) {
    // Browser ids come from script: only the start of a region cell that is
    // a node of the browser list names a record.
    int32_t id = input[1].toInt();
    // The cell check comes first, so findBrowser is asked only about offsets that can be a cell.
    if (id > 0 && region::isCellOffset(id)) target = findBrowser(root, id);
  }

  const Command* command = findCommand(name.str());
  if (command == nullptr) {
    // The name is already in the result; removing it lets the caller tell an unknown command from
    // one without a value.
    result.clear();
    return result;
  }
  CommandContext context{input, target, root, result};
  // A command that needs more of the region than is left fails with an
  // answer; it must not end the process (and every other window with it).
  RegionFullRaises regionFull(zuMem());
  try {
    // Checked before the handler runs, and thrown inside the try so that it is answered like any
    // other failure. Field, settings and session commands still work while the store is unbound.
    if (needsStore(command->run) && !storeEntries().complete()) {
      throw std::runtime_error("the clip store is not bound");
    }
    command->run(context);
  } catch (const std::exception& e) {
    // Drops whatever the handler had appended before it threw, so a failure has exactly three
    // elements and no leftover value.
    result.clear();
    result.append(name);
    result.append(ZuStr(e.what()));
    result.append(ZuStr(kCommandErrorMark));
  }
  return result;
}
