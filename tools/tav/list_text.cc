/*
 * Turns the store's list and session texts into tables of decoded strings. parseListText cuts at
 * the first comma, fills the header and leaves the rest to appendListRows, which also takes
 * further pages and so needs the header in place. parseSessionText finds the outer commas and
 * passes the front part to parseListText. Splitting comes before decoding throughout, since a
 * decoded field may itself hold blanks or commas.
 */
#include "tools/tav/list_text.h"

#include <charconv>

#include "store/keyword.h"
#include "store/result_text.h"
#include "store/unreadable_value.h"

namespace {

// Splits at every blank; an empty text has no fields (not one empty field).
std::vector<std::string_view> splitFields(std::string_view text) {
  std::vector<std::string_view> fields;
  if (text.empty()) return fields;
  size_t start = 0;
  for (;;) {
    size_t blank = text.find(' ', start);
    // Neighbouring blanks enclose an empty field: "a  b" gives "a", "" and "b", and a closing
    // blank adds one more empty field.
    fields.push_back(text.substr(start, blank == std::string_view::npos ? blank : blank - start));
    if (blank == std::string_view::npos) break;
    start = blank + 1;
  }
  return fields;
}

// Takes the whole text or fails: "12ab" is refused, as are a leading blank and "+". *out may have
// been written even then.
bool parseInt(std::string_view text, int* out) {
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, *out);
  return ec == std::errc() && p == end;
}

}  // namespace

std::string decodeKeywordField(std::string_view field) {
  return unescapeKeyword(decodeResultField(field));
}

int ListText::column(std::string_view name) const {
  for (size_t i = 0; i < header.size(); ++i) {
    std::string_view h = header[i];
    if (h == name) return static_cast<int>(i);
    // "isKeyword" finds "TavClip.isKeyword"; the dot test keeps "Url" from matching
    // "TavPage.isUrl". The first matching column wins.
    if (h.size() > name.size() && h.substr(h.size() - name.size()) == name &&
        h[h.size() - name.size() - 1] == '.') {
      return static_cast<int>(i);
    }
  }
  return -1;
}

const std::string& ListText::field(size_t r, std::string_view name) const {
  // Static, because the caller gets a reference that must outlive the call.
  static const std::string kEmpty;
  int c = column(name);
  if (c < 0 || r >= rows.size()) return kEmpty;
  return rows[r][static_cast<size_t>(c)];
}

void appendListRows(std::string_view rowsText, ListText* out) {
  size_t width = out->header.size();
  // A width of 0 would divide by zero below and keep the row loop from advancing.
  if (width == 0) return;
  std::vector<std::string_view> fields = splitFields(rowsText);
  if (fields.size() % width != 0) out->ragged = true;
  // Only the clip keyword carries the store's second escaping.
  int keyword = -1;
  for (size_t i = 0; i < width; ++i) {
    // Only the full name counts, so a column headed plain "isKeyword" is decoded once.
    if (out->header[i] == "TavClip.isKeyword") keyword = static_cast<int>(i);
  }
  for (size_t f = 0; f < fields.size(); f += width) {
    std::vector<std::string> row;
    row.reserve(width);
    for (size_t c = 0; c < width; ++c) {
      if (f + c >= fields.size()) {
        row.emplace_back();
      } else if (fields[f + c] == kUnreadableField) {
        // The row is pushed after its fields are done, so rows.size() is already its index.
        out->unreadable.emplace_back(out->rows.size(), c);
        row.emplace_back(kUnreadableField);
      } else if (static_cast<int>(c) == keyword) {
        row.push_back(decodeKeywordField(fields[f + c]));
      } else {
        row.push_back(decodeResultField(fields[f + c]));
      }
    }
    out->rows.push_back(std::move(row));
  }
}

bool parseListText(std::string_view text, ListText* out) {
  *out = ListText();
  size_t comma = text.find(',');
  if (comma == std::string_view::npos) return false;
  for (std::string_view name : splitFields(text.substr(0, comma))) {
    out->header.push_back(decodeResultField(name));
  }
  appendListRows(text.substr(comma + 1), out);
  return true;
}

bool parseSessionText(std::string_view text, SessionText* out) {
  *out = SessionText();
  size_t c1 = text.find(',');
  if (c1 == std::string_view::npos) return false;
  size_t c2 = text.find(',', c1 + 1);
  if (c2 == std::string_view::npos) return false;
  size_t c3 = text.find(',', c2 + 1);
  // Exactly three commas are allowed; commas inside fields arrive escaped and do not count.
  if (c3 == std::string_view::npos || text.find(',', c3 + 1) != std::string_view::npos) {
    return false;
  }
  if (!parseListText(text.substr(0, c2), &out->list)) return false;
  std::vector<std::string_view> positions = splitFields(text.substr(c2 + 1, c3 - c2 - 1));
  if (positions.size() != 2 || !parseInt(positions[0], &out->positions[0]) ||
      !parseInt(positions[1], &out->positions[1])) {
    return false;
  }
  return parseInt(text.substr(c3 + 1), &out->agentBase);
}
