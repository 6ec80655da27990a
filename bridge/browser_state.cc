// Commands on the browser records and the root record of the shared region,
// settings, diagnostics and browser start. They run inside
// DefScriptDispatchFunc, under the record lock.
#include <string>
#include <vector>

#include "bridge/bridge_host.h"
#include "bridge/command_context.h"
#include "bridge/script_dispatch.h"
#include "region/diagnostics.h"
#include "region/record_owners.h"
#include "region/record_text.h"
#include "region/root_record.h"
#include "region/settings.h"
#include "region/zu_list.h"
#include "region/zu_str_tok.h"
#include "store/result_text.h"

std::string CommandContext::text(int i) const {
  if (i < 0 || i + 1 >= input.iiLen) return std::string();
  return input[i + 1].str();
}

const char* CommandContext::storeText(int i, std::string& hold) const {
  hold = text(i);
  return hold.empty() ? nullptr : hold.c_str();
}

int32_t CommandContext::integer(int i) const { return zuParseInt(text(i).c_str()); }

void CommandContext::fail(const std::string& why) {
  ZuStr name = result[0];
  result.clear();
  result.append(name);
  result.append(ZuStr(why));
  result.append(ZuStr(kCommandErrorMark));
}

namespace {

// Parameter i as a region record holds it: at most kMaxRecordText bytes,
// cut on a character boundary (region/record_text.h).
ZuStr recordText(const CommandContext& c, int i) { return ZuStr(cutAtCharBoundary(c.text(i))); }

// Assigns three texts that belong together (search, keyword, element); when
// the region cannot hold one of them, all three are left empty and the
// failure goes on to the dispatcher, which answers it.
void assignTogether(ZuStr* search, ZuStr* keyword, ZuStr* element, const CommandContext& c) {
  try {
    *search = recordText(c, 0);
    *keyword = recordText(c, 1);
    *element = recordText(c, 2);
  } catch (...) {
    search->clear();
    keyword->clear();
    element->clear();
    throw;
  }
}

bool isAddressField(ZuStr ZuBrowser::*field) {
  return field == &ZuBrowser::URL || field == &ZuBrowser::ICON;
}

}  // namespace

void commandFieldGet(CommandContext& c, ZuStr ZuBrowser::*field) {
  if (c.target != nullptr) c.value(c.target->*field);
}

void commandFieldSet(CommandContext& c, ZuStr ZuBrowser::*field) {
  if (c.target == nullptr) return;
  std::string text = c.text(1);
  if (isAddressField(field) && text.size() > kMaxRecordText) {
    // A cut address would name another page; the record shows none.
    (c.target->*field).clear();
    c.fail("address of " + std::to_string(text.size()) +
           " bytes refused: browser records hold addresses of at most " +
           std::to_string(kMaxRecordText) + " bytes");
    return;
  }
  // Assigning into the record copies the text into the region; when the
  // region cannot hold it the field is left empty and RegionFull answers.
  (c.target->*field) = ZuStr(cutAtCharBoundary(text));
}

void commandTextSet(CommandContext& c) {
  commandFieldSet(c, &ZuBrowser::TEXT);
  if (c.root != nullptr) c.root->ACTIVE[bridgeHost().agentClass()] = c.integer(0);
}

void commandBrowserActivate(CommandContext& c) {
  if (c.root != nullptr) c.root->ACTIVE[1] = c.integer(0);
}

void commandAppendSearch(CommandContext& c) {
  const BridgeHost& host = bridgeHost();
  if (host.firefox()) {
    std::string p0 = c.text(0), p1 = c.text(1), p2 = c.text(2);
    logMessage("\nDefScriptDispatchFunc, wdAppendSearch, p0(%s), p1(%s), p2(%s)", p0.c_str(),
               p1.c_str(), p2.c_str());
  }
  if (c.root == nullptr) return;
  int k = host.agentClass();
  ZuStrArray* queues[3] = {&c.root->SEARCHs[k], &c.root->KEYWORDs[k], &c.root->ELTs[k]};
  int32_t lengths[3] = {queues[0]->iiLen, queues[1]->iiLen, queues[2]->iiLen};
  try {
    for (int i = 0; i < 3; ++i) queues[i]->append(recordText(c, i));
  } catch (...) {
    // The queues are read in step (one entry of each per new record): all
    // three keep their length, or the next records get each other's texts.
    for (int i = 0; i < 3; ++i) queues[i]->eraseAt(lengths[i], queues[i]->iiLen - lengths[i]);
    throw;
  }
}

void commandAppendSearch2(CommandContext& c) {
  if (c.root == nullptr) return;
  const BridgeHost& host = bridgeHost();
  ZuGlobal* g = c.root;
  int32_t now = host.currentTime();
  auto setPending = [&](int k) {
    assignTogether(&g->nextSEARCH[k], &g->nextKEYWORD[k], &g->nextELT[k], c);
    g->nextTIME[k] = now;
  };
  if (host.firefox()) {
    setPending(1);
    return;
  }
  if (g->lastBROWSER == 0) {
    setPending(0);
    return;
  }
  ZuBrowser* last = findBrowser(g, g->lastBROWSER);
  if (last != nullptr && now - g->lastTIME < 3) {
    // The window made within the last three seconds takes the texts.
    assignTogether(&last->SEARCH, &last->KEYWORD, &last->ELT, c);
    g->nextSEARCH[0].clear();
    g->nextKEYWORD[0].clear();
    g->nextELT[0].clear();
    g->nextTIME[0] = 0;
  } else {
    setPending(0);
  }
  g->lastBROWSER = 0;
  g->lastTIME = 0;
}

void commandEnvGet(CommandContext& c) {
  std::string name = c.text(0);
  c.value(getSetting(name.c_str()));
}

void commandEnvSet(CommandContext& c) {
  std::string name = c.text(0), value = c.text(1);
  // Settings that name programs, folders or files are not the script's to
  // write: "BrowserFF" set by a page would be run by "wdBrowserStart", and
  // "DebugLog" would append to any file. The command still answers as one
  // without a value; the refusal goes to the log.
  if (!scriptMayWriteSetting(name)) {
    logMessage("\nDefScriptDispatchFunc, wdEnvSet, refused(%s): set it with tav setting set",
               name.c_str());
    return;
  }
  setSetting(name.c_str(), value.c_str());
}

void commandDebugPrint(CommandContext& c) { logText(c.text(0).c_str()); }

void commandBrowserShow(CommandContext& c) {
  if (c.target != nullptr) showZuBrowser(*c.target);
}

void commandSessionGet(CommandContext& c) {
  std::string rows;
  int counts[2] = {0, 0};
  int positions[2] = {-1, -1};
  if (c.root != nullptr) {
    // Windows of processes that have ended are not listed: they are gone.
    freeOrphanedBrowserRecords(c.root);
    ZuListT& list = c.root->browsers;
    for (int32_t node = list.iiFirst; node != 0; node = list.nextOf(node)) {
      auto* b = static_cast<ZuBrowser*>(list.elementOf(node));
      if (b == nullptr) break;
      if (b->URL.empty()) continue;
      int k = b->AGENT / 10000 - 1;
      if (k == 0 || k == 1) {
        if (positions[k] == -1 && c.root->ACTIVE[k] == node) positions[k] = counts[k];
        ++counts[k];
      }
      appendResultField(rows, std::to_string(b->AGENT));
      for (const ZuStr* s : {&b->URL, &b->ICON, &b->TITLE, &b->SEARCH, &b->KEYWORD, &b->ELT}) {
        appendResultField(rows, s->str());
      }
    }
  }
  std::string text = "iiAgent isUrl isIcon isTitle isSearch isKeyword isElt";
  text += "," + rows;
  text += "," + std::to_string(positions[0]) + " " + std::to_string(positions[1]);
  text += "," + std::to_string(bridgeHost().agentBase);
  c.value(text);
}

void commandBrowserStart(CommandContext& c) {
  std::string installed = getSetting("InstallCfg").str();
  ZuStrTok words(ZuStr(c.text(0)), " ");
  int32_t a = words.nextToken().toInt();
  int32_t b = words.nextToken().toInt();
  const BridgeHost& host = bridgeHost();
  auto start = [&host](const char* setting, const char* fallback) {
    std::string program = getSetting(setting).str();
    if (program.empty()) program = fallback;
    // Started by name from PATH, without a shell; "null" is its whole
    // command line. A program that cannot be started is not reported.
    host.startProgram(program, {"null"});
  };
  if (installed.size() >= 1 && installed[0] == '1' && a >= 0) start("BrowserIE", "tavbrowser");
  if (installed.size() >= 2 && installed[1] == '1' && b >= 0) start("BrowserFF", "firefox-esr");
}
