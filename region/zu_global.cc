/*
 * Logs the root record as a heading followed by its two lists.
 */
#include "region/zu_global.h"

#include "region/diagnostics.h"

void showZuGlobal(const ZuGlobal& g) {
  logText("\nZuGlobal::show");
  g.threads.show();
  g.browsers.show();
}
