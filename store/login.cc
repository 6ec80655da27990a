#include "store/login.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <string>
#include <vector>

#include "region/diagnostics.h"
#include "region/named_sync.h"
#include "region/root_record.h"
#include "region/settings.h"
#include "region/zu_gid.h"
#include "region/zu_global.h"
#include "store/clipstore.h"
#include "store/sqlite_exception.h"
#include "store/store_state.h"
#include "store/value_cipher.h"

namespace {

constexpr char kKdfMagic[4] = {'T', 'K', 'D', '1'};
constexpr int kKdfBlock = 4 + 4 + 16;

// Wipes a key buffer when it goes out of scope.
struct Secret {
  uint8_t bytes[32] = {};
  ~Secret() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

std::vector<uint8_t> readKeyRow(ZuDbfile& config, int row) {
  std::string sql = "select isVal from AppConfig where iiAuto=" + std::to_string(row) + ";";
  SqlQuery q = config.connection().execQuery(sql.c_str());
  std::vector<uint8_t> value;
  if (q.eof()) return value;
  int length = 0;
  const unsigned char* bytes = q.getBlob(0, &length);
  if (bytes != nullptr && length > 0) value.assign(bytes, bytes + length);
  return value;
}

bool rowExists(ZuDbfile& config, int row) {
  std::string sql = "select count(*) from AppConfig where iiAuto=" + std::to_string(row) + ";";
  return config.connection().execScalar(sql.c_str()) > 0;
}

void writeKeyRow(ZuDbfile& config, const char* sql, int row, const char* name,
                 const std::vector<uint8_t>& value) {
  SqlStatement stmt = config.connection().compile(sql);
  int i = 1;
  if (row > 0) stmt.bind(i++, row);
  stmt.bind(i++, 0);
  stmt.bind(i++, name);
  stmt.bind(i++, value.data(), static_cast<int>(value.size()));
  stmt.execDML();
}

const char* const kInsertRow =
    "insert into AppConfig (iiAuto, iiParent, isName, isVal) values (NULL, ?, ?, ?);";
const char* const kReplaceRow =
    "insert or replace into AppConfig (iiAuto, iiParent, isName, isVal) values (?, ?, ?, ?);";

std::vector<uint8_t> checkBlock(const uint8_t dataKey[32], bool withPassword) {
  Secret working;
  sha256(dataKey, 32, working.bytes);
  std::vector<uint8_t> block(withPassword ? 32 : 16, 0);
  const char* text = withPassword ? kLongCheckText : kShortCheckText;
  std::memcpy(block.data(), text, std::strlen(text));
  if (!aes256Cbc(working.bytes, block.data(), block.data(), static_cast<int>(block.size()), true)) {
    zuFatal("cannot make a check block");
  }
  return block;
}

// The key that wraps the data key: PBKDF2 of the digest when the row carries
// derivation parameters, the digest itself for a row without them.
bool wrappingKey(const uint8_t digest[32], const std::vector<uint8_t>& row, uint8_t out[32]) {
  if (row.size() >= 32 + kKdfBlock && std::memcmp(row.data() + 32, kKdfMagic, 4) == 0) {
    const uint8_t* p = row.data() + 36;
    uint32_t iterations = static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
    if (iterations == 0 || iterations > 100000000) return false;
    return PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(digest), 32, row.data() + 40, 16,
                             static_cast<int>(iterations), EVP_sha256(), 32, out) == 1;
  }
  std::memcpy(out, digest, 32);
  return true;
}

std::vector<uint8_t> wrapDataKey(const uint8_t digest[32], const uint8_t dataKey[32]) {
  std::vector<uint8_t> row(32 + kKdfBlock);
  std::memcpy(row.data() + 32, kKdfMagic, 4);
  uint32_t n = kPasswordKdfIterations;
  row[36] = static_cast<uint8_t>(n >> 24), row[37] = static_cast<uint8_t>(n >> 16);
  row[38] = static_cast<uint8_t>(n >> 8), row[39] = static_cast<uint8_t>(n);
  if (RAND_bytes(row.data() + 40, 16) != 1) zuFatal("no random bytes for a salt");
  Secret key;
  if (!wrappingKey(digest, row, key.bytes) || !aes256Cbc(key.bytes, dataKey, row.data(), 32, true)) {
    zuFatal("cannot wrap the data key");
  }
  return row;
}

// The shared digest of a password: SHA-256 of its bytes, or the digest
// itself when the password is 64 hexadecimal digits.
void passwordDigest(const char* password, uint8_t out[32]) {
  size_t n = std::strlen(password);
  if (n == 64) {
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

}  // namespace

void logout() {
  RecordLockGuard record(storeRecordLock());
  ValueCipher& cipher = valueCipher();
  std::lock_guard<std::mutex> crypto(cipher.cryptoLock());
  cipher.forgetLocked();
  // The shared digest goes also when this process holds no key: otherwise a
  // lock asked for in a process that is still locked would leave another
  // process's login in place, and the initPass that follows would unlock
  // with it.
  if (ZuGlobal* root = getRoot(storeRecordLock() ? storeRecordLock()->slot() : 0)) {
    root->passwordFlag = 0;
    OPENSSL_cleanse(root->passwordDigest, sizeof root->passwordDigest);
  }
}

int initPass(const char* password, int aiClear) {
  ValueCipher& cipher = valueCipher();
  if (password == nullptr) password = "";
  logMessage("\ninitPass, giKeyInited(%d), password length(%d), aiClear(%d)",
             cipher.keySet() ? 1 : 0, static_cast<int>(std::strlen(password)), aiClear);
  if (aiClear > 0) logout();

  RecordLockGuard record(storeRecordLock());
  std::lock_guard<std::mutex> crypto(cipher.cryptoLock());
  if (cipher.keySetLocked()) return 1;  // an unlocked store stays unlocked

  ClipStoreState& store = clipStore();
  if (!store.config.isOpen()) return 0;
  ZuGlobal* root = getRoot(storeRecordLock() ? storeRecordLock()->slot() : 0);

  Secret dataKey;
  std::vector<uint8_t> row1, check;
  // Reading, creating and rewriting the key rows is one write transaction,
  // so two processes can never make two data keys or interleave a password
  // change.
  StoreTransaction keys(store.config);
  if (!rowExists(store.config, 1)) {
    if (RAND_bytes(dataKey.bytes, 32) != 1) zuFatal("no random bytes for a data key");
    row1.assign(dataKey.bytes, dataKey.bytes + 32);
    check = checkBlock(dataKey.bytes, false);
    writeKeyRow(store.config, kInsertRow, 0, "Settings", row1);
    writeKeyRow(store.config, kInsertRow, 0, "Dat", check);
  } else {
    row1 = readKeyRow(store.config, 1);
    check = readKeyRow(store.config, 2);
    if (check.size() > 32) check.resize(32);
    std::memcpy(dataKey.bytes, row1.data(), row1.size() < 32 ? row1.size() : 32);
  }
  size_t checkLength = check.size();

  if (*password != '\0' && root != nullptr) {
    passwordDigest(password, root->passwordDigest);
    root->passwordFlag = 1;
  }
  bool shared = root != nullptr && root->passwordFlag == 1;

  if (shared && checkLength == 16) {
    // Set the password: wrap the key, write the long check block.
    check = checkBlock(dataKey.bytes, true);
    writeKeyRow(store.config, kReplaceRow, 1, "Settings", wrapDataKey(root->passwordDigest, dataKey.bytes));
    writeKeyRow(store.config, kReplaceRow, 2, "Dat", check);
    setSetting("UserPass", "1");
    checkLength = 32;
  } else if (shared && row1.size() >= 32) {
    Secret wrapKey;
    if (!wrappingKey(root->passwordDigest, row1, wrapKey.bytes) ||
        !aes256Cbc(wrapKey.bytes, row1.data(), dataKey.bytes, 32, false)) {
      std::memset(dataKey.bytes, 0, 32);
    }
  }

  if (aiClear == 2 && shared) {
    // Remove the password, but only with the right key in hand.
    cipher.setDataKeyLocked(dataKey.bytes);
    bool right = cipher.checkBlockMatchesLocked(check.data(), static_cast<int>(checkLength));
    cipher.forgetLocked();
    if (right) {
      check = checkBlock(dataKey.bytes, false);
      writeKeyRow(store.config, kReplaceRow, 1, "Settings",
                  std::vector<uint8_t>(dataKey.bytes, dataKey.bytes + 32));
      writeKeyRow(store.config, kReplaceRow, 2, "Dat", check);
      setSetting("UserPass", "0");
      checkLength = 16;
      root->passwordFlag = 0;
      OPENSSL_cleanse(root->passwordDigest, sizeof root->passwordDigest);
    }
  }
  keys.commit();

  cipher.setDataKeyLocked(dataKey.bytes);
  if (checkLength < 16 || !cipher.checkBlockMatchesLocked(check.data(), static_cast<int>(checkLength))) {
    cipher.forgetLocked();
  }
  return cipher.keySetLocked() ? 1 : 0;
}

int wdLogin(const char* password, int mode) {
  if (mode == 9) return valueCipher().keySet() ? 1 : 0;
  return initPass(password, mode < 0 ? 0 : mode);
}
