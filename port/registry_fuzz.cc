// Fuzzes the values-file parser: any bytes give a defined result that obeys
// the format's promises, and writing what was read reads back the same.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <unordered_set>

#include "port/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  port::RegValues values = port::parseRegFile(text);

  std::unordered_set<std::string> names;
  for (const auto& [name, value] : values) {
    std::string lower = name;
    for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (!names.insert(lower).second) std::abort();  // names are unique
    if (name.find('\0') != std::string::npos || value.find('\0') != std::string::npos) std::abort();
    if (name.size() > port::kRegMaxNameSize || value.size() > port::kRegMaxValueSize) std::abort();
  }

  // The key name comes from the input too, line breaks and all.
  std::string_view keyName = text.substr(0, std::min<size_t>(size, 32));
  std::string written = port::formatRegFile(keyName, values);
  if (port::parseRegFile(written) != values) std::abort();
  // Writing is canonical: a second round gives the same bytes.
  if (port::formatRegFile(keyName, port::parseRegFile(written)) != written) std::abort();
  return 0;
}
