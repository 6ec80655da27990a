// The component manager's registration data and its file (the stand-in of
// XPCOM's compreg.dat in the profile).
//
// File format, UTF-8 text, one record per line, fields separated by tabs:
//
//   TavExt component registrations 1            first line
//   contract <TAB> contract id <TAB> {class id} <TAB> class name <TAB> library path
//   category <TAB> category <TAB> entry <TAB> value
//
// Texts hold no tab, line feed, carriage return or NUL (such texts are
// refused when added, so every record reads back as written). A file is
// written whole to a temporary name and renamed over the old one, so a
// reader sees the old data or the new, never a part. Lines that do not
// parse are skipped when reading; a file over kMaxRegistrationFile bytes is
// not read.
//
// Not thread-safe: the component manager that owns it serialises access.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <utility>

#include "firefox/xpcom/ns_id.h"
#include "port/status.h"

inline constexpr size_t kMaxRegistrationFile = 1 << 20;
inline constexpr char kRegistrationHeader[] = "TavExt component registrations 1";

struct ContractRecord {
  nsCID cid;
  std::string className;
  std::string location;
};

struct RegistrationData {
  std::map<std::string, ContractRecord> contracts;  // by contract id
  // (category, entry) -> (value, persist)
  std::map<std::pair<std::string, std::string>, std::pair<std::string, bool>> categories;

  // Only persisted entries and every contract are written.
  std::string serialise() const;
  // Replaces the contents with what `text` holds.
  void parse(const std::string& text);

  port::Status load(const std::string& path);
  port::Status save(const std::string& path) const;
};

// True when text may be stored (no tab, line break or NUL).
bool registrationTextOk(const char* text);
