/*
 * Reads, judges and replaces the two key rows of the configuration file, and makes or checks the
 * key material in them. readKeyRows() takes a snapshot that keyStateOf() classifies by presence
 * and size alone. With a password, passwordDigest(), unwrapDataKey() and dataKeyMatches() lead
 * from the typed text to a verified data key. For a change, wrapDataKey() and checkBlock() compute
 * the new values first, and replaceKeyRows() writes them only if the snapshot still holds.
 */
#include "store/key_rows.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sqlite3.h>

#include <cstring>
#include <string>

#include "region/diagnostics.h"
#include "region/settings.h"
#include "region/zu_gid.h"
#include "region/zu_mem.h"
#include "store/login.h"
#include "store/sqlite_exception.h"
#include "store/sqlite_query.h"
#include "store/store_state.h"
#include "store/value_cipher.h"

namespace {

constexpr char kKdfMagic[4] = {'T', 'K', 'D', '1'};
// Tag, iteration count and salt: 24 bytes, which makes a wrapped row 56 bytes long.
constexpr int kKdfBlock = 4 + 4 + 16;

const char* const kReplaceRow =
    "insert or replace into AppConfig (iiAuto, iiParent, isName, isVal) values (?, ?, ?, ?);";

// Called inside the transaction of replaceKeyRows(), so that the two rows change together or not
// at all.
void writeKeyRow(ZuDbfile& config, int row, const char* name, const std::vector<uint8_t>& value) {
  SqlStatement stmt = config.connection().compile(kReplaceRow);
  stmt.bind(1, row);
  stmt.bind(2, 0);
  stmt.bind(3, name);
  stmt.bind(4, value.data(), static_cast<int>(value.size()));
  stmt.execDML();
}

bool anyRow(SqlDatabase& db, const char* sql) {
  SqlQuery q = db.execQuery(sql);
  return !q.eof();
}

// Whether the store holds a secured value that only its data key can read:
// a page's address, icon or title, a review, or a configuration value.
bool holdsSecuredValues(ClipStoreState& store) {
  // Rows 1 and 2 are the key rows themselves and say nothing about secured values.
  if (anyRow(store.config.connection(),
             "select 1 from AppConfig where iiAuto > 2 and isVal is not null limit 1;")) {
    return true;
  }
  // With the data file closed, the configuration rows alone decide.
  if (!store.data.isOpen()) return false;
  return anyRow(store.data.connection(),
                "select 1 from TavPage where isUrl is not null or isIcon is not null or "
                "isTitle is not null limit 1;") ||
         anyRow(store.data.connection(),
                "select 1 from TavClip where isReview is not null limit 1;");
}

// The key that wraps the data key: PBKDF2 of the digest when the row carries
// derivation parameters, the digest itself for a row without them.
bool wrappingKey(const uint8_t digest[32], const std::vector<uint8_t>& row, uint8_t out[32]) {
  if (row.size() >= 32 + kKdfBlock && std::memcmp(row.data() + 32, kKdfMagic, 4) == 0) {
    const uint8_t* p = row.data() + 36;
    // Big-endian: the bytes 00 01 86 A0 give 100000 iterations.
    uint32_t iterations = static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
    // PBKDF2 needs at least one iteration; the upper bound keeps the cast to int in range and
    // stops a damaged count from running for very long.
    if (iterations == 0 || iterations > 100000000) return false;
    return PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(digest), 32, row.data() + 40, 16,
                             static_cast<int>(iterations), EVP_sha256(), 32, out) == 1;
  }
  std::memcpy(out, digest, 32);
  return true;
}

}  // namespace

KeyRows readKeyRows(ZuDbfile& config) {
  KeyRows rows;
  SqlQuery q =
      config.connection().execQuery("select iiAuto, isVal from AppConfig where iiAuto in (1, 2);");
  for (; !q.eof(); q.nextRow()) {
    int row = q.getInt(0);
    int length = 0;
    const unsigned char* bytes = q.getBlob(1, &length);
    std::vector<uint8_t> value;
    // Copied at once, because SQLite's blob pointer does not outlive the step to the next row. A
    // null or empty value still counts as present, with an empty vector, which keyStateOf()
    // reports as kLost.
    if (bytes != nullptr && length > 0) value.assign(bytes, bytes + length);
    if (row == 1) {
      rows.row1Present = true;
      rows.row1 = std::move(value);
    } else {
      rows.row2Present = true;
      rows.row2 = std::move(value);
    }
  }
  return rows;
}

KeyState keyStateOf(const KeyRows& rows) {
  if (!rows.row1Present) {
    // A check block without its key, or values without their key: the key
    // is lost, and a new one would only hide that.
    if (rows.row2Present || holdsSecuredValues(clipStore())) return KeyState::kLost;
    return KeyState::kNone;
  }
  if (rows.row1.size() < 32 || !rows.row2Present || rows.row2.size() < 16) return KeyState::kLost;
  // The check block's size decides, since a 32-byte row 1 may be a clear key or one wrapped
  // without derivation parameters. Sizes 32 and 16 give kNoPassword, 56 and 32 give kPassword.
  return rows.row2.size() >= 32 ? KeyState::kPassword : KeyState::kNoPassword;
}

bool replaceKeyRows(ZuDbfile& config, const KeyRows& seen, const std::vector<uint8_t>& row1,
                    const std::vector<uint8_t>& row2) {
  StoreTransaction keys(config);
  // Compared inside the transaction, so no other writer can slip in between this read and the
  // writes below. Returning here leaves without a commit.
  if (!(readKeyRows(config) == seen)) return false;
  writeKeyRow(config, 1, "Settings", row1);
  writeKeyRow(config, 2, "Dat", row2);
  keys.commit();
  return true;
}

void raiseKeyRowsBusy() {
  throw CppSQLite3Exception(SQLITE_BUSY,
                            "the key rows kept changing while they were being written");
}

std::vector<uint8_t> checkBlock(const uint8_t dataKey[32], bool withPassword) {
  Secret working;
  sha256(dataKey, 32, working.bytes);
  // The zero fill pads the text to the full block, so the text must not be longer than 16 or 32
  // bytes. The size matters later: keyStateOf() tells a password by it.
  std::vector<uint8_t> block(withPassword ? 32 : 16, 0);
  const char* text = withPassword ? kLongCheckText : kShortCheckText;
  std::memcpy(block.data(), text, std::strlen(text));
  if (!aes256Cbc(working.bytes, block.data(), block.data(), static_cast<int>(block.size()), true)) {
    zuFatal("cannot make a check block");
  }
  return block;
}

std::vector<uint8_t> wrapDataKey(const uint8_t digest[32], const uint8_t dataKey[32]) {
  std::vector<uint8_t> row(32 + kKdfBlock);
  std::memcpy(row.data() + 32, kKdfMagic, 4);
  uint32_t n = kPasswordKdfIterations;
  row[36] = static_cast<uint8_t>(n >> 24), row[37] = static_cast<uint8_t>(n >> 16);
  row[38] = static_cast<uint8_t>(n >> 8), row[39] = static_cast<uint8_t>(n);
  // The count and salt must be in the row before wrappingKey() runs, because it reads them from
  // there, just as it will when unwrapping. It does not look at the first 32 bytes, which are
  // still empty at this point.
  if (RAND_bytes(row.data() + 40, 16) != 1) zuFatal("no random bytes for a salt");
  Secret key;
  if (!wrappingKey(digest, row, key.bytes) ||
      !aes256Cbc(key.bytes, dataKey, row.data(), 32, true)) {
    zuFatal("cannot wrap the data key");
  }
  return row;
}

bool unwrapDataKey(const uint8_t digest[32], const std::vector<uint8_t>& row1,
                   uint8_t dataKey[32]) {
  // On a false result dataKey holds nothing usable. A true result only means that the decryption
  // ran, so the key still has to pass dataKeyMatches().
  Secret key;
  return row1.size() >= 32 && wrappingKey(digest, row1, key.bytes) &&
         aes256Cbc(key.bytes, row1.data(), dataKey, 32, false);
}

bool dataKeyMatches(const uint8_t dataKey[32], const std::vector<uint8_t>& check) {
  if (check.size() < 16) return false;
  int n = check.size() >= 32 ? 32 : 16;
  Secret working;
  sha256(dataKey, 32, working.bytes);
  uint8_t plain[33] = {};
  if (!aes256Cbc(working.bytes, check.data(), plain, n, false)) return false;
  size_t textLength = strnlen(reinterpret_cast<const char*>(plain), static_cast<size_t>(n));
  // Comparing just the first kCheckTextCommon characters lets one test serve both block sizes, so
  // the long and short check texts must begin alike. A wrong key leaves other bytes there.
  bool match =
      textLength >= kCheckTextCommon && std::memcmp(plain, kShortCheckText, kCheckTextCommon) == 0;
  // Unlike a plain memset, this call is not optimised away.
  OPENSSL_cleanse(plain, sizeof plain);
  return match;
}

void passwordDigest(const char* password, uint8_t out[32]) {
  size_t n = std::strlen(password);
  if (n == 64) {
    // The first 32 digits fill bytes 0 to 15 and the rest bytes 16 to 31. If either half is not
    // hexadecimal, the 64 characters are hashed like any other password.
    bool ok = false;
    ZuGid hi = ZuGid::fromHex(std::string(password, 32).c_str(), &ok);
    bool ok2 = false;
    ZuGid lo = ZuGid::fromHex(std::string(password + 32, 32).c_str(), &ok2);
    if (ok && ok2) {
      std::memcpy(out, hi.bytes, 16);
      std::memcpy(out + 16, lo.bytes, 16);
      return;
    }
  }
  sha256(password, n, out);
}

void mirrorUserPass(bool hasPassword) {
  std::string current = getSetting("UserPass").str();
  // Without a password, anything but "1" is left alone, so an unwritten setting stays unwritten.
  if (hasPassword ? current == "1" : current != "1") return;
  const char* wanted = hasPassword ? "1" : "0";
  setSetting("UserPass", wanted);
  // Reading the setting back is how a failed write is noticed.
  if (getSetting("UserPass").str() != wanted) {
    logMessage("\nmirrorUserPass, the setting UserPass cannot be written (wanted %s)", wanted);
  }
}
