// Which page addresses the page capture writes to a tab's browser record.
#pragma once

#include <string_view>

// True when address is worth writing over the record's current URL: at least
// four bytes, beginning with "http" or "ftp" exactly as written (bytes, case
// counts: the browser gives schemes in lower case), and not the address the
// record holds already (a reload, or an address the panel set itself).
inline bool isNewPageAddress(std::string_view address, std::string_view recordUrl) {
  return address.size() >= 4 && (address.starts_with("http") || address.starts_with("ftp")) &&
         address != recordUrl;
}
