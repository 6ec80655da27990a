// How a column value of each kind travels between a record field, SQLite
// and result text (see db_table.h for the kinds and field widths).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "store/sqlite_query.h"
#include "store/sqlite_statement.h"

// Binds the record field at `field` to parameter `index`. Cipher output is
// kept in `keep` until the statement has run.
void bindField(SqlStatement& stmt, int index, int kind, const void* field,
               std::vector<std::vector<uint8_t>>& keep);
// Binds one parameter-text word by kind (free queries).
void bindWord(SqlStatement& stmt, int index, int kind, const std::string& word,
              std::vector<std::vector<uint8_t>>& keep);
// Stores column `col` of the current row into the record field at `field`.
// False for a secured value that cannot be decrypted (the field is then
// empty).
bool readField(const SqlQuery& query, int col, int kind, void* field);
// Column `col` of the current row as the text of a result field (before
// escaping). *readable becomes false for a secured value that cannot be
// decrypted (the text is then empty).
std::string readFieldText(const SqlQuery& query, int col, int kind, bool* readable);
