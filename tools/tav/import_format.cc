/*
 * Names, titles and recognises the bookmark formats the importer accepts. Recognition goes from
 * the strictest evidence to the loosest: the exact SQLite header, then markers inside a JSON
 * object, then bookmark markup found at whatever offset in the head. Input that matches nothing
 * yields kUnknown rather than an error.
 */
#include "tools/tav/import_format.h"

#include <cctype>

#include "tools/tav/clip_json_format.h"

namespace {

// An empty word counts as found. The casts matter because tolower is undefined for the negative
// char values that UTF-8 bytes can have.
bool containsNoCase(std::string_view text, std::string_view word) {
  if (word.size() > text.size()) return false;
  for (size_t i = 0; i + word.size() <= text.size(); ++i) {
    size_t k = 0;
    while (k < word.size() &&
           std::tolower(static_cast<unsigned char>(text[i + k])) ==
               std::tolower(static_cast<unsigned char>(word[k]))) {
      ++k;
    }
    if (k == word.size()) return true;
  }
  return false;
}

}  // namespace

ImportFormat importFormatNamed(std::string_view name) {
  if (name == "html") return ImportFormat::kHtml;
  if (name == "chromium") return ImportFormat::kChromium;
  if (name == "firefox") return ImportFormat::kFirefox;
  if (name == "json") return ImportFormat::kJson;
  return ImportFormat::kUnknown;
}

const char* importFormatTitle(ImportFormat format) {
  switch (format) {
    case ImportFormat::kHtml: return "Netscape bookmark HTML";
    case ImportFormat::kChromium: return "Chromium Bookmarks";
    case ImportFormat::kFirefox: return "Firefox places.sqlite";
    case ImportFormat::kJson: return "TavExt JSON export";
    default: return "unknown";
  }
}

ImportFormat detectImportFormat(std::string_view head) {
  // The explicit 16 keeps the closing NUL in the comparison; a length taken from the C string
  // would stop before it.
  static constexpr std::string_view kSqliteHeader("SQLite format 3\0", 16);
  if (head.substr(0, kSqliteHeader.size()) == kSqliteHeader) return ImportFormat::kFirefox;
  std::string_view text = head;
  // A byte order mark is no blank, so left in place it would hide the "{" tested below.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return ImportFormat::kUnknown;
  text.remove_prefix(first);
  if (text[0] == '{') {
    // Tested before "roots", so an object that holds both markers is our export.
    if (text.find(std::string("\"format\":\"") + kClipJsonFormat + "\"") != std::string_view::npos ||
        text.find(std::string("\"format\": \"") + kClipJsonFormat + "\"") !=
            std::string_view::npos) {
      return ImportFormat::kJson;
    }
    if (text.find("\"roots\"") != std::string_view::npos) return ImportFormat::kChromium;
    // An object never reaches the markup test, so a "<DL" quoted inside JSON cannot make it HTML.
    return ImportFormat::kUnknown;
  }
  if (containsNoCase(text, "<!DOCTYPE NETSCAPE-Bookmark-file") || containsNoCase(text, "<DT><A") ||
      containsNoCase(text, "<DL")) {
    return ImportFormat::kHtml;
  }
  return ImportFormat::kUnknown;
}
