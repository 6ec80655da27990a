/*
 * Turns list rows into aligned text or JSON. For a table, the wanted columns are first matched to
 * the list's header, then each cell is made printable and cut, and only then are widths measured,
 * so the padding fits the text that is printed. The JSON path skips those steps and keeps the
 * fields whole.
 */
#include "tools/tav/table_output.h"

#include <algorithm>
#include <charconv>
#include <ctime>

#include "tools/tav/text_width.h"

namespace {

constexpr size_t kMaxCellWidth = 60;

// Columns the text takes on a terminal (East Asian wide characters two).
size_t widthOf(std::string_view text) { return displayWidth(text); }

// The limit counts terminal columns, not bytes. A text of 60 columns stays whole; one of 61 keeps
// at most 57 and gains the three dots.
std::string cut(const std::string& text) {
  if (widthOf(text) <= kMaxCellWidth) return text;
  return std::string(leadingColumns(text, kMaxCellWidth - 3)) + "...";
}

std::string_view shortName(std::string_view name) {
  size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(dot + 1);
}

std::string localTime(std::string_view seconds) {
  long long value = 0;
  auto [p, ec] = std::from_chars(seconds.data(), seconds.data() + seconds.size(), value);
  // The whole text must be a number: "12x" stops at the x and is returned unchanged, as is a
  // number out of range.
  if (ec != std::errc() || p != seconds.data() + seconds.size()) return std::string(seconds);
  if (value == 0) return "-";
  std::time_t t = static_cast<std::time_t>(value);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return std::string(seconds);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &tm);
  return buffer;
}

}  // namespace

const std::vector<TableColumn> kClipColumns = {
    {"iiAuto", "clip"},       {"iiPoint", "points"}, {"itModified", "modified"},
    {"isKeyword", "keyword"}, {"isTitle", "title"},  {"isUrl", "url"},
};

std::string displayCell(std::string_view columnName, const std::string& value) {
  if (shortName(columnName) == "itModified") return localTime(value);
  std::string out = value;
  // Works on single bytes; those of multibyte UTF-8 characters are 0x80 or above, so they pass
  // through untouched.
  for (char& c : out) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = '?';
  }
  return out;
}

void printTable(std::FILE* out, const ListText& list, const std::vector<TableColumn>& columns,
                const std::vector<std::string>& extraTitles,
                const std::vector<std::vector<std::string>>& extraCells) {
  if (list.rows.empty()) {
    std::fputs("(no entries)\n", out);
    return;
  }
  std::vector<std::string> titles = extraTitles;
  std::vector<int> source;
  for (const TableColumn& c : columns) {
    int index = list.column(c.name);
    // A column the list lacks is skipped in both titles and source, which keeps each title over
    // its own cells.
    if (index < 0) continue;
    titles.emplace_back(c.title);
    source.push_back(index);
  }
  std::vector<std::vector<std::string>> cells;
  for (size_t r = 0; r < list.rows.size(); ++r) {
    std::vector<std::string> row =
        r < extraCells.size() ? extraCells[r] : std::vector<std::string>();
    // Brings the row to exactly one cell per extra title, so the list cells start at the same
    // index in each row even when extraCells is short.
    row.resize(extraTitles.size());
    for (int index : source) {
      const std::string& name = list.header[static_cast<size_t>(index)];
      row.push_back(cut(displayCell(name, list.rows[r][static_cast<size_t>(index)])));
    }
    cells.push_back(std::move(row));
  }
  std::vector<size_t> widths(titles.size());
  for (size_t c = 0; c < titles.size(); ++c) widths[c] = widthOf(titles[c]);
  for (const auto& row : cells) {
    for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], widthOf(row[c]));
  }
  auto printRow = [&](const std::vector<std::string>& row) {
    std::string line;
    for (size_t c = 0; c < row.size(); ++c) {
      line += row[c];
      // Pads to the column width plus a gap of two: a cell of 4 in a column of 8 gets 6 spaces.
      // The subtraction cannot wrap, as widths holds the maximum over titles and cells.
      if (c + 1 < row.size()) line.append(widths[c] - widthOf(row[c]) + 2, ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    line += '\n';
    std::fputs(line.c_str(), out);
  };
  printRow(titles);
  for (const auto& row : cells) printRow(row);
}

void printPairs(std::FILE* out, const std::vector<std::pair<std::string, std::string>>& pairs) {
  size_t width = 0;
  for (const auto& [name, value] : pairs) width = std::max(width, widthOf(name));
  for (const auto& [name, value] : pairs) {
    std::string line = name;
    line.append(width - widthOf(name) + 2, ' ');
    line += displayCell("", value);
    line += '\n';
    std::fputs(line.c_str(), out);
  }
}

nlohmann::json listToJson(const ListText& list) {
  nlohmann::json rows = nlohmann::json::array();
  for (const auto& row : list.rows) {
    nlohmann::json object = nlohmann::json::object();
    // Indexes the row by header position, so each row needs at least as many fields as the header.
    for (size_t c = 0; c < list.header.size(); ++c) object[list.header[c]] = row[c];
    rows.push_back(std::move(object));
  }
  // Runs after all rows are built, because it replaces fields already stored at these row and
  // column indexes.
  for (const auto& [r, c] : list.unreadable) rows[r][list.header[c]] = nullptr;
  return rows;
}

std::string dumpJson(const nlohmann::json& value) {
  // Store texts are not guaranteed to be UTF-8; a bad byte must not throw.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool printJson(std::FILE* out, const nlohmann::json& value) {
  std::string line = dumpJson(value);
  line += '\n';
  // The flush is part of the result, since a buffered write can succeed and still fail on its way
  // out.
  return std::fwrite(line.data(), 1, line.size(), out) == line.size() && std::fflush(out) == 0;
}
