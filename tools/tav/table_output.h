// What tav prints: aligned tables for people, JSON for machines.
//
// Tables show a chosen set of columns under short titles; times as local
// date and time; control characters as "?" so a stored text cannot move the
// terminal's cursor; very long cells cut with "...". JSON keeps every column
// under its header name, values as decoded texts.
//
// Plain functions; the caller owns the stream. Main thread.
#pragma once

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "tools/tav/list_text.h"

// A column of a table: the header name it comes from (full or the part
// behind the last "."), and its title.
struct TableColumn {
  std::string_view name;
  std::string_view title;
};

// The clip columns of the clip lists and the schedule, for people.
extern const std::vector<TableColumn> kClipColumns;

// Prints the rows under the columns that the list has; nothing but a note
// when there are no rows.
void printTable(std::FILE* out, const ListText& list, const std::vector<TableColumn>& columns,
                const std::vector<std::string>& extraTitles = {},
                const std::vector<std::vector<std::string>>& extraCells = {});

// Prints `name  value` lines, one per pair, names aligned.
void printPairs(std::FILE* out, const std::vector<std::pair<std::string, std::string>>& pairs);

// [{"<header name>": "<field>", ...}, ...]; null for a value the store
// could not decrypt.
nlohmann::json listToJson(const ListText& list);

// One line of JSON (invalid UTF-8 replaced), flushed.
bool printJson(std::FILE* out, const nlohmann::json& value);
std::string dumpJson(const nlohmann::json& value);

// A cell as a person sees it: itModified as "YYYY-MM-DD HH:MM:SS" local
// time ("-" for 0), control characters as "?".
std::string displayCell(std::string_view columnName, const std::string& value);
