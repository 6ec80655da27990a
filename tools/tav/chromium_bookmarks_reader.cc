/*
 * Turns a bookmarks file into clips for an import sink. The file is checked for type and size,
 * read and parsed whole, and then each object under "roots" is walked depth first, with the folder
 * path built up on the way down. The sink steers the walk: once it asks to stop, false travels up
 * through every level and the remaining roots are skipped.
 */
#include "tools/tav/chromium_bookmarks_reader.h"

#include <charconv>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

namespace {

// Microseconds between 1601-01-01 and 1970-01-01.
constexpr int64_t kWindowsEpochMicros = 11644473600LL * 1000000;

// Gives Unix seconds, or -1 for anything but a string that is wholly a number at or after 1970.
// Fractions are dropped: 11644473601500000 leaves 1500000 microseconds, which is 1.
int64_t secondsOfChromiumTime(const nlohmann::json& value) {
  if (!value.is_string()) return -1;
  const std::string& text = value.get_ref<const std::string&>();
  int64_t micros = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), micros);
  if (ec != std::errc() || p != text.data() + text.size() || micros < kWindowsEpochMicros) {
    return -1;
  }
  return (micros - kWindowsEpochMicros) / 1000000;
}

// A missing key and a value that is not a string both give an empty text.
std::string textOf(const nlohmann::json& node, const char* key) {
  auto it = node.find(key);
  return it != node.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Walks one node; false when the sink asked to stop.
bool walk(const nlohmann::json& node, const std::string& folder, ImportSink& sink, int depth) {
  // A node that is not an object is passed over without being reported to the sink.
  if (!node.is_object() || sink.stopped()) return !sink.stopped();
  std::string type = textOf(node, "type");
  if (type == "url") {
    ImportedClip clip;
    clip.url = textOf(node, "url");
    clip.title = textOf(node, "name");
    clip.org = folder;
    auto added = node.find("date_added");
    // Without "date_added" the clip keeps its default time; an unusable one sets -1.
    if (added != node.end()) clip.clipTime = secondsOfChromiumTime(*added);
    return sink.take(std::move(clip));
  }
  if (type != "folder") {
    sink.refuse("malformed");
    return true;
  }
  // Folders nest as deep as the file says; a bound keeps a hostile file
  // from exhausting the stack.
  if (depth > 200) {
    sink.refuse("malformed");
    return true;
  }
  std::string name = textOf(node, "name");
  // A root starts the path without a slash, so a folder "News" below it gives "Bookmarks
  // bar/News".
  std::string path = folder.empty() ? name : folder + "/" + name;
  auto children = node.find("children");
  if (children == node.end() || !children->is_array()) return true;
  for (const auto& child : *children) {
    if (!walk(child, path, sink, depth + 1)) return false;
  }
  return true;
}

}  // namespace

bool readChromiumBookmarks(const std::string& path, ImportSink& sink, std::string* error) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    *error = "cannot read " + path + ": not a regular file";
    return false;
  }
  // Checked before reading, so an oversized file is never loaded into memory.
  if (static_cast<uint64_t>(info.st_size) > kMaxChromiumBookmarksBytes) {
    *error = path + " is larger than a Chromium Bookmarks file can be";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) {
    *error = "cannot read " + path;
    return false;
  }
  sink.progress(text.size() / 2);
  // The last argument turns exceptions off; broken JSON comes back as a discarded value, tested
  // below.
  nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
  text.clear();
  if (document.is_discarded() || !document.is_object() || !document.contains("roots") ||
      !document["roots"].is_object()) {
    *error = path + " is no Chromium Bookmarks file (not JSON with \"roots\")";
    return false;
  }
  for (const auto& [name, root] : document["roots"].items()) {
    if (!root.is_object()) continue;  // "sync_transaction_version" and the like
    // A stop by the sink is not a failure: the function still returns true.
    if (!walk(root, "", sink, 0)) break;
  }
  sink.progress(static_cast<uint64_t>(info.st_size));
  return true;
}
