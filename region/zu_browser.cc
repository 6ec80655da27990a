#include "region/zu_browser.h"

#include <string>

#include "region/diagnostics.h"

int zuAgentClass(int32_t agent) {
  if (agent == kAgentIe) return 0;
  if (agent == kAgentFirefox) return 1;
  return -1;
}

void ZuBrowser::clear() {
  for (ZuStr* s : {&URL, &ICON, &TITLE, &ELT, &TEXT, &SEARCH, &KEYWORD}) s->clear();
}

void showZuBrowser(const ZuBrowser& b) {
  // Narrow copies: the record's own texts are not converted in place, and a
  // shared buffer must never be written.
  std::string text[7];
  const ZuStr* fields[7] = {&b.URL, &b.ICON, &b.TITLE, &b.ELT, &b.TEXT, &b.SEARCH, &b.KEYWORD};
  const char* shown[7];
  for (int i = 0; i < 7; ++i) {
    text[i] = fields[i]->str();
    shown[i] = fields[i]->empty() ? "(null)" : text[i].c_str();
  }
  logMessage(
      "\nZuBrowser::show, TID(%d), AGENT(%d), URL(%s), ICON(%s), TITLE(%s), ELT(%s), TEXT(%s), "
      "SEARCH(%s), KEYWORD(%s), PSTMT(%x)",
      b.TID, b.AGENT, shown[0], shown[1], shown[2], shown[3], shown[4], shown[5], shown[6],
      static_cast<unsigned>(b.PSTMT));
}
