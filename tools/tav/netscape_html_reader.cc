#include "tools/tav/netscape_html_reader.h"

#include <charconv>
#include <cctype>

#include "tools/tav/html_text.h"

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

// The attributes of a tag's text (behind its name), names in lower case,
// values decoded.
std::vector<std::pair<std::string, std::string>> attributesOf(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (isSpace(text[i]) || text[i] == '/')) ++i;
    size_t start = i;
    while (i < text.size() && !isSpace(text[i]) && text[i] != '=') ++i;
    if (i == start) break;
    std::string name = lower(text.substr(start, i - start));
    while (i < text.size() && isSpace(text[i])) ++i;
    std::string value;
    if (i < text.size() && text[i] == '=') {
      ++i;
      while (i < text.size() && isSpace(text[i])) ++i;
      if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
        char quote = text[i++];
        size_t end = text.find(quote, i);
        if (end == std::string_view::npos) end = text.size();
        value = decodeHtmlText(text.substr(i, end - i));
        i = end + 1;
      } else {
        size_t valueStart = i;
        while (i < text.size() && !isSpace(text[i])) ++i;
        value = decodeHtmlText(text.substr(valueStart, i - valueStart));
      }
    }
    out.emplace_back(std::move(name), std::move(value));
  }
  return out;
}

// ADD_DATE in seconds; some tools write milliseconds or microseconds.
int64_t secondsOf(std::string_view text) {
  int64_t value = -1;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || p != text.data() + text.size() || value < 0) return -1;
  while (value > 100000000000LL) value /= 1000;
  return value;
}

// "x, y,z" -> "x y z".
std::string keywordOfTags(std::string_view tags) {
  std::string out;
  size_t i = 0;
  while (i <= tags.size()) {
    size_t comma = tags.find(',', i);
    if (comma == std::string_view::npos) comma = tags.size();
    std::string_view tag = trimBlanks(tags.substr(i, comma - i));
    if (!tag.empty()) {
      if (!out.empty()) out += ' ';
      out += tag;
    }
    i = comma + 1;
  }
  return out;
}

bool hasScheme(std::string_view address, std::string_view scheme) {
  return address.size() > scheme.size() && lower(address.substr(0, scheme.size())) == scheme;
}

}  // namespace

bool NetscapeHtmlReader::feed(std::string_view bytes) {
  std::string joined;
  std::string_view input = bytes;
  if (!unread_.empty()) {
    joined = std::move(unread_);
    unread_.clear();
    joined.append(bytes);
    input = joined;
  }
  size_t i = 0;
  while (i < input.size() && !stop_) {
    if (skippingTag_) {
      size_t end = input.find('>', i);
      if (end == std::string_view::npos) return !stop_;
      skippingTag_ = false;
      i = end + 1;
      continue;
    }
    size_t open = input.find('<', i);
    if (open == std::string_view::npos) {
      onText(input.substr(i));
      break;
    }
    if (open > i) onText(input.substr(i, open - i));
    i = open;
    std::string_view rest = input.substr(i);
    bool comment = rest.size() >= 4 && rest.substr(0, 4) == "<!--";
    size_t end = comment ? rest.find("-->", 4) : rest.find('>');
    if (end == std::string_view::npos) {
      if (rest.size() > kMaxTag) {
        // Never closed within the limit: not a tag of a bookmark file.
        sink_.refuse("malformed");
        if (!comment) skippingTag_ = true;
        break;
      }
      unread_.assign(rest);
      break;
    }
    if (!comment) onTag(rest.substr(1, end - 1));
    i += end + (comment ? 3 : 1);
  }
  return !stop_;
}

void NetscapeHtmlReader::finish() {
  // A file that ends inside an <A> tag or inside a title lost that entry's
  // end: it is refused, not stored with a cut address or title.
  bool cutTag = !unread_.empty() && lower(unread_.substr(0, 3)) == "<a ";
  if (cutTag) sink_.refuse("cut off");
  unread_.clear();
  skippingTag_ = false;
  if (collecting_ == Collecting::kTitle) {
    sink_.refuse("cut off");
    bookmark_.reset();
    collecting_ = Collecting::kNothing;
    return;
  }
  if (collecting_ == Collecting::kFolderName) collecting_ = Collecting::kNothing;
  endEntry();
}

void NetscapeHtmlReader::onText(std::string_view text) {
  if (collecting_ == Collecting::kNothing) return;
  size_t room = kMaxText > text_.size() ? kMaxText - text_.size() : 0;
  text_.append(text.substr(0, room));
}

void NetscapeHtmlReader::endEntry() {
  if (collecting_ == Collecting::kTitle) {
    bookmark_->title = decodeHtmlText(trimBlanks(text_));
  } else if (collecting_ == Collecting::kDescription && bookmark_) {
    bookmark_->review = decodeHtmlText(trimBlanks(text_));
  }
  collecting_ = Collecting::kNothing;
  text_.clear();
  if (bookmark_) {
    ImportedClip clip = std::move(*bookmark_);
    bookmark_.reset();
    if (!sink_.take(std::move(clip))) stop_ = true;
  }
}

std::string NetscapeHtmlReader::folderPath() const {
  std::string path;
  for (const auto& folder : folders_) {
    if (!folder) continue;
    if (!path.empty()) path += '/';
    path += *folder;
  }
  return path;
}

void NetscapeHtmlReader::startBookmark(std::string_view attributes) {
  ImportedClip clip;
  bool hasAddress = false;
  for (auto& [name, value] : attributesOf(attributes)) {
    if (name == "href") {
      clip.url = std::string(trimBlanks(value));
      hasAddress = true;
    } else if (name == "add_date") {
      clip.clipTime = secondsOf(value);
    } else if (name == "tags") {
      clip.keyword = keywordOfTags(value);
    } else if (name == "icon_uri" && (hasScheme(value, "http:") || hasScheme(value, "https:"))) {
      clip.icon = value;
    }
  }
  if (!hasAddress) {
    // An anchor without an address (a named anchor, a bookmark tool's
    // separator): its text is skipped, it is counted.
    sink_.refuse("no address");
    collecting_ = Collecting::kNothing;
    return;
  }
  clip.org = folderPath();
  bookmark_ = std::move(clip);
  collecting_ = Collecting::kTitle;
  text_.clear();
}

void NetscapeHtmlReader::onTag(std::string_view tag) {
  size_t nameEnd = 0;
  while (nameEnd < tag.size() && !isSpace(tag[nameEnd]) && tag[nameEnd] != '/') ++nameEnd;
  if (nameEnd == 0 && !tag.empty() && tag[0] == '/') {
    nameEnd = 1;
    while (nameEnd < tag.size() && !isSpace(tag[nameEnd])) ++nameEnd;
  }
  std::string name = lower(tag.substr(0, nameEnd));
  std::string_view attributes = tag.substr(nameEnd);

  if (name == "br" && collecting_ == Collecting::kDescription) {
    onText("\n");
    return;
  }
  if (name == "/a") {
    if (collecting_ == Collecting::kTitle) {
      bookmark_->title = decodeHtmlText(trimBlanks(text_));
      collecting_ = Collecting::kNothing;
      text_.clear();
    }
    return;
  }
  if (name == "dd") {
    if (bookmark_ && collecting_ == Collecting::kNothing) {
      collecting_ = Collecting::kDescription;
      text_.clear();
    }
    return;
  }
  if (name == "/h3") {
    if (collecting_ == Collecting::kFolderName) {
      nextFolder_ = decodeHtmlText(trimBlanks(text_));
      collecting_ = Collecting::kNothing;
      text_.clear();
    }
    return;
  }
  // Inline markup inside a title (<b>, <i>, ...) does not end it.
  bool structural = name == "a" || name == "dt" || name == "dl" || name == "/dl" ||
                    name == "h3" || name == "h1" || name == "/h1" || name == "p" ||
                    name == "/dd" || name == "/dt" || name == "hr" || name == "title" ||
                    name == "meta";
  if (collecting_ == Collecting::kTitle && !structural) return;
  if (collecting_ == Collecting::kDescription || collecting_ == Collecting::kTitle) endEntry();
  if (collecting_ == Collecting::kNothing && bookmark_ && structural) endEntry();

  if (name == "a") {
    startBookmark(attributes);
  } else if (name == "h3") {
    collecting_ = Collecting::kFolderName;
    text_.clear();
  } else if (name == "dl") {
    folders_.push_back(std::move(nextFolder_));
    nextFolder_.reset();
  } else if (name == "/dl") {
    // A stray </DL> (a malformed file) closes nothing.
    if (!folders_.empty()) folders_.pop_back();
    nextFolder_.reset();
  }
}
