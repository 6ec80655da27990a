/*
 * Converts single values between memory and SQLite, choosing the conversion by column kind.
 * bindField and bindWord fill statement parameters, from a record field and from a text word;
 * readField and readFieldText take a column of the current row back into either form. Unlisted
 * kinds are handled as plain text. Secured values pass through bindSecured and decryptColumn,
 * which ask securedTextCodec() for the codec on each call.
 */
#include "store/column_codec.h"

#include <cstring>

#include "region/zu_gid.h"
#include "region/zu_str.h"
#include "region/zu_time.h"
#include "store/db_table.h"
#include "store/secured_text.h"

namespace {

void bindSecured(SqlStatement& stmt, int index, const std::string& text,
                 std::vector<std::vector<uint8_t>>& keep) {
  SecuredTextCodec* codec = securedTextCodec();
  // Without a codec the parameter becomes NULL, so the plain text never reaches the database.
  if (text.empty() || codec == nullptr) {
    stmt.bindNull(index);
    return;
  }
  keep.push_back(codec->encrypt(text.data(), static_cast<int32_t>(text.size())));
  // When keep grows, its inner vectors are moved and their heap buffers stay put, so pointers
  // bound for earlier parameters remain valid.
  const auto& blob = keep.back();
  stmt.bind(index, blob.data(), static_cast<int>(blob.size()));
}

DecryptedText decryptColumn(const SqlQuery& query, int col) {
  int length = 0;
  const unsigned char* bytes = query.getBlob(col, &length);
  SecuredTextCodec* codec = securedTextCodec();
  if (bytes == nullptr || length <= 0 || codec == nullptr) return {};
  return codec->decryptValue(bytes, length);
}

}  // namespace

void bindField(SqlStatement& stmt, int index, int kind, const void* field,
               std::vector<std::vector<uint8_t>>& keep) {
  switch (kind) {
    case kColumnInt: {
      int32_t v;
      std::memcpy(&v, field, 4);
      stmt.bind(index, v);
      break;
    }
    case kColumnTime:
      // Bound as 64 bits; the readers narrow the stored number back to 32 unsigned bits.
      stmt.bind(index, static_cast<int64_t>(static_cast<const ZuTime*>(field)->host()));
      break;
    case kColumnGid:
      stmt.bind(index, static_cast<const ZuGid*>(field)->bytes, 16);
      break;
    case kColumnSecured:
      bindSecured(stmt, index, static_cast<const ZuStr*>(field)->str(), keep);
      break;
    default: {
      const auto* s = static_cast<const ZuStr*>(field);
      if (s->empty()) {
        // An empty string goes in as a null pointer, unlike in bindWord, which passes a pointer to
        // an empty string.
        stmt.bind(index, static_cast<const char*>(nullptr));
      } else {
        stmt.bind(index, s->str().c_str());
      }
      break;
    }
  }
}

void bindWord(SqlStatement& stmt, int index, int kind, const std::string& word,
              std::vector<std::vector<uint8_t>>& keep) {
  switch (kind) {
    case kColumnInt:
      stmt.bind(index, zuParseInt(word.c_str()));
      break;
    case kColumnTime:
      // The unsigned step keeps the stored number from going negative: a parsed -1 is bound as
      // 4294967295.
      stmt.bind(index, static_cast<int64_t>(static_cast<uint32_t>(zuParseInt(word.c_str()))));
      break;
    case kColumnGid:
      stmt.bind(index, ZuGid::fromHex(word.c_str()).bytes, 16);
      break;
    case kColumnSecured:
      bindSecured(stmt, index, word, keep);
      break;
    default:
      stmt.bind(index, word.c_str());
      break;
  }
}

bool readField(const SqlQuery& query, int col, int kind, void* field) {
  switch (kind) {
    case kColumnInt: {
      int32_t v = query.getInt(col, 0);
      std::memcpy(field, &v, 4);
      break;
    }
    case kColumnTime:
      *static_cast<ZuTime*>(field) =
          ZuTime::fromHost(static_cast<uint32_t>(query.getInt64(col, 0)));
      break;
    case kColumnGid: {
      int length = 0;
      const unsigned char* bytes = query.getBlob(col, &length);
      auto* gid = static_cast<ZuGid*>(field);
      *gid = ZuGid();
      // A 10-byte blob fills the first 10 bytes and leaves the rest as ZuGid() set them; a 20-byte
      // blob is cut to 16, so the copy cannot overrun the field.
      if (bytes != nullptr) std::memcpy(gid->bytes, bytes, length < 16 ? length : 16);
      break;
    }
    case kColumnSecured: {
      DecryptedText value = decryptColumn(query, col);
      *static_cast<ZuStr*>(field) = value.text;
      return value.readable;
    }
    default:
      static_cast<ZuStr*>(field)->assign(query.getText(col, ""));
      break;
  }
  return true;
}

std::string readFieldText(const SqlQuery& query, int col, int kind, bool* readable) {
  *readable = true;
  switch (kind) {
    case kColumnInt:
      return std::to_string(query.getInt(col, 0));
    case kColumnTime:
      return std::to_string(static_cast<uint32_t>(query.getInt64(col, 0)));
    case kColumnGid: {
      ZuGid gid;
      // The result can be ignored because readField returns false only for secured columns.
      readField(query, col, kind, &gid);
      return gid.toHex().str();
    }
    case kColumnSecured: {
      DecryptedText value = decryptColumn(query, col);
      *readable = value.readable;
      return value.text.str();
    }
    default:
      return query.getText(col, "");
  }
}
