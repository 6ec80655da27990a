// Commands on the browser records and the root record of the shared region,
// settings, diagnostics and browser start. They run inside
// DefScriptDispatchFunc, under the record lock.
#include <string>
#include <vector>

#include "bridge/bridge_host.h"
#include "bridge/command_context.h"
#include "region/diagnostics.h"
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

void commandFieldGet(CommandContext& c, ZuStr ZuBrowser::*field) {
  if (c.target != nullptr) c.value(c.target->*field);
}

void commandFieldSet(CommandContext& c, ZuStr ZuBrowser::*field) {
  // Assigning into the record copies the text into the region.
  if (c.target != nullptr) (c.target->*field) = c.text(1).c_str();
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
  c.root->SEARCHs[k].append(ZuStr(c.text(0)));
  c.root->KEYWORDs[k].append(ZuStr(c.text(1)));
  c.root->ELTs[k].append(ZuStr(c.text(2)));
}

void commandAppendSearch2(CommandContext& c) {
  if (c.root == nullptr) return;
  const BridgeHost& host = bridgeHost();
  ZuGlobal* g = c.root;
  int32_t now = host.currentTime();
  auto setPending = [&](int k) {
    g->nextSEARCH[k] = c.text(0).c_str();
    g->nextKEYWORD[k] = c.text(1).c_str();
    g->nextELT[k] = c.text(2).c_str();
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
    last->SEARCH = c.text(0).c_str();
    last->KEYWORD = c.text(1).c_str();
    last->ELT = c.text(2).c_str();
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
