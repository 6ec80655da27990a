// Reading the list texts that store lists and the session list come in.
//
// A list text is a header, one comma, then the rows: the header is the
// column names as blank-separated result fields; the rows are result fields
// too, one blank between any two, as many per row as the header has names.
// The session text ("wdSessionGet") adds ",<position0> <position1>,<agent
// base>" behind the rows.
//
// Fields are result fields (store/result_text.h: nine characters, "%"
// among them, escaped as "%XX"), decoded with decodeResultField. A clip
// keyword is stored with its own escaping of double quote, "%", "*", "/",
// "?" and backslash (store/keyword.h): a keyword field is decoded twice,
// first as a result field, then as a stored keyword.
//
// Plain functions on values; any thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/result_text.h"

// Decodes a TavClip.isKeyword field into the keyword as typed.
std::string decodeKeywordField(std::string_view field);

struct ListText {
  std::vector<std::string> header;             // column names, decoded
  std::vector<std::vector<std::string>> rows;  // decoded fields, header.size() each
  // Set when a rows text did not hold a whole number of rows (the last row
  // was padded with empty fields).
  bool ragged = false;
  // (row, column) of each field that stands for a value the store could not
  // decrypt (kUnreadableField, store/unreadable_value.h); its text is that
  // field as it came.
  std::vector<std::pair<size_t, size_t>> unreadable;

  // Index of the column whose name is `name` or ends in "." + name; -1.
  int column(std::string_view name) const;
  // Field `name` of row r, "" when there is no such column.
  const std::string& field(size_t r, std::string_view name) const;
};

// Splits "header,rows". False when there is no comma (not a list text).
bool parseListText(std::string_view text, ListText* out);
// Appends the rows of a further page (a rows text without header).
void appendListRows(std::string_view rows, ListText* out);

struct SessionText {
  ListText list;
  int positions[2] = {-1, -1};  // active record's index within agent class 0, 1
  int agentBase = 0;
};

// Splits "header,rows,p0 p1,base". False when the text has another shape.
bool parseSessionText(std::string_view text, SessionText* out);
