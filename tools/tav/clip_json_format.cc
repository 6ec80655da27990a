/*
 * Turns a stored clip into a JSON object and reads such objects back, handing each clip to an
 * import sink. Bytes reach feed() in pieces of any size; pending_ carries an unfinished line from
 * one call to the next, and finish() must follow the last piece. The first line that is not blank
 * fixes the layout: the exact header means one clip per line, taken as it comes, while anything
 * else is gathered in pending_ and parsed as one document by finish(). An entry that is no JSON
 * object is refused and reading goes on.
 */
#include "tools/tav/clip_json_format.h"

#include "store/clipstore.h"
#include "tools/tav/html_text.h"

namespace {

std::string textField(const nlohmann::json& object, const char* key) {
  // A key that is missing or holds another type gives an empty string, so a number as title does
  // not cost the whole clip.
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

template <typename Int>
Int numberField(const nlohmann::json& object, const char* key, Int missing) {
  auto it = object.find(key);
  // Only whole numbers count: 7 is taken, while 7.5, "7" and null give the missing value.
  if (it == object.end() || !it->is_number_integer()) return missing;
  return it->get<Int>();
}

}  // namespace

nlohmann::json clipJsonObject(const WdClipFields& c) {
  // A std::string cannot be built from a null pointer, so a null text becomes an empty one.
  auto text = [](const char* value) { return value == nullptr ? std::string() : value; };
  nlohmann::json object = nlohmann::json::object();
  object["clip"] = c.clip;
  object["url"] = text(c.url);
  object["title"] = text(c.title);
  object["icon"] = text(c.icon);
  object["org"] = text(c.org);
  object["site"] = text(c.site);
  object["keyword"] = text(c.keyword);
  object["points"] = c.point;
  object["review"] = text(c.review);
  object["modified"] = c.clipTime;
  object["pageModified"] = c.pageTime;
  return object;
}

bool ClipJsonReader::takeObject(const nlohmann::json& object) {
  if (!object.is_object()) {
    // Refusing is not stopping: true lets the entries after this one be read.
    sink_.refuse("malformed");
    return true;
  }
  ImportedClip clip;
  clip.clip = numberField<int32_t>(object, "clip", 0);
  clip.url = textField(object, "url");
  clip.title = textField(object, "title");
  clip.icon = textField(object, "icon");
  clip.org = textField(object, "org");
  clip.site = textField(object, "site");
  clip.hasSite = true;
  clip.keyword = textField(object, "keyword");
  clip.points = numberField<int32_t>(object, "points", 0);
  clip.review = textField(object, "review");
  clip.clipTime = numberField<int64_t>(object, "modified", -1);
  clip.pageTime = numberField<int64_t>(object, "pageModified", -1);
  if (!sink_.take(std::move(clip))) stop_ = true;
  return !stop_;
}

bool ClipJsonReader::onLine(std::string_view line, std::string* error) {
  line = trimBlanks(line);
  if (layout_ == Layout::kUnknown) {
    if (line.empty()) return true;
    // The comparison is exact after trimming, so one extra blank inside the header sends the file
    // to the whole-document path.
    if (line == kClipJsonHeader) {
      layout_ = Layout::kLines;
      return true;
    }
    layout_ = Layout::kWhole;
    return true;
  }
  if (line.empty()) return true;
  if (ended_) {
    sink_.refuse("malformed");
    return true;
  }
  if (line == kClipJsonFooter) {
    ended_ = true;
    return true;
  }
  // Each clip's line but the last ends in the array's comma, which is no part of the object. A
  // line of only a comma becomes empty here and is refused by the parse.
  if (line.back() == ',') line.remove_suffix(1);
  // Invalid UTF-8 is a parse error here: that line is refused.
  nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
  if (object.is_discarded()) {
    sink_.refuse(isValidUtf8(line) ? "malformed" : "invalid UTF-8");
    return true;
  }
  return takeObject(object);
}

bool ClipJsonReader::feed(std::string_view bytes, std::string* error) {
  if (stop_) return false;
  size_t start = 0;
  while (layout_ != Layout::kWhole) {
    size_t newline = bytes.find('\n', start);
    if (newline == std::string_view::npos) break;
    pending_.append(bytes.substr(start, newline - start));
    start = newline + 1;
    std::string line = std::move(pending_);
    pending_.clear();
    if (!onLine(line, error)) return false;
    if (layout_ == Layout::kWhole) {
      pending_ = line + "\n";  // the first line of a document read whole
      break;
    }
    if (stop_) return false;
  }
  std::string_view rest = bytes.substr(start);
  // The limit applies to the unfinished tail together with what earlier calls left in pending_.
  size_t limit = layout_ == Layout::kWhole ? kMaxWholeBytes : kMaxLine;
  if (pending_.size() + rest.size() > limit) {
    *error = layout_ == Layout::kWhole
                 ? "the file is larger than tav reads in one piece; keep tav's own line layout"
                 : "a line of the file is longer than " + std::to_string(kMaxLine >> 20) + " MiB";
    return false;
  }
  pending_.append(rest);
  return true;
}

bool ClipJsonReader::finish(std::string* error) {
  if (stop_) return true;
  if (layout_ != Layout::kWhole && !pending_.empty()) {
    std::string line = std::move(pending_);
    pending_.clear();
    if (!onLine(line, error)) return false;
    // A document on one line without a line feed is first seen here. onLine() only chose the
    // layout, so the text goes back into pending_ for the parse below.
    if (layout_ == Layout::kWhole) pending_ = line;
  }
  if (layout_ == Layout::kLines) {
    // A cut file: what came whole was taken, the rest is gone.
    if (!ended_) sink_.refuse("cut off");
    return true;
  }
  nlohmann::json document = nlohmann::json::parse(pending_, nullptr, false);
  pending_.clear();
  if (document.is_discarded() || !document.is_object() ||
      textField(document, "format") != kClipJsonFormat || !document.contains("clips") ||
      !document["clips"].is_array()) {
    *error = "the file is no TavExt clip export (JSON with \"format\": \"tavext-clips\")";
    return false;
  }
  for (const auto& object : document["clips"]) {
    if (!takeObject(object)) break;
  }
  return true;
}
