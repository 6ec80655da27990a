/*
 * Makes one pass, holding each blank back until another character follows, so trailing ones are
 * never written.
 */
#include "store/blank_normalise.h"

std::string normaliseBlanks(std::string_view text) {
  std::string out;
  bool pendingBlank = false;
  for (char c : text) {
    if (c == ' ') {
      pendingBlank = !out.empty();
      continue;
    }
    if (pendingBlank) out += ' ';
    pendingBlank = false;
    out += c;
  }
  return out;
}
