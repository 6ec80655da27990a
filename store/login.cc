#include "store/login.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sqlite3.h>

#include <cstring>
#include <vector>

#include "region/diagnostics.h"
#include "region/named_sync.h"
#include "region/root_record.h"
#include "region/zu_global.h"
#include "region/zu_mem.h"
#include "store/clipstore.h"
#include "store/key_rows.h"
#include "store/sqlite_exception.h"
#include "store/store_state.h"
#include "store/value_cipher.h"

namespace {

ZuGlobal* sharedRoot() { return getRoot(storeRecordLock() ? storeRecordLock()->slot() : 0); }

}  // namespace

void publishSharedLogin(const uint8_t digest[32]) {
  ZuGlobal* root = sharedRoot();
  if (root == nullptr) return;
  std::memcpy(root->passwordDigest, digest, sizeof root->passwordDigest);
  root->passwordFlag = 1;
}

void clearSharedLogin() {
  ZuGlobal* root = sharedRoot();
  if (root == nullptr) return;
  root->passwordFlag = 0;
  OPENSSL_cleanse(root->passwordDigest, sizeof root->passwordDigest);
}

void logout() {
  RecordLockGuard record(storeRecordLock());
  ValueCipher& cipher = valueCipher();
  std::lock_guard<std::mutex> crypto(cipher.cryptoLock());
  cipher.forgetLocked();
  // The shared digest goes also when this process holds no key: otherwise a
  // lock asked for in a process that is still locked would leave another
  // process's login in place, and the initPass that follows would unlock
  // with it.
  clearSharedLogin();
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
  cipher.setKeyLostLocked(false);

  ClipStoreState& store = clipStore();
  if (!store.config.isOpen()) return 0;
  ZuGlobal* root = sharedRoot();

  // The digest to try: the password given, else the region's shared login.
  // A given one is published only once it has unlocked the store.
  bool given = *password != '\0';
  bool haveDigest = given || (root != nullptr && root->passwordFlag == 1);
  Secret digest;
  if (given) {
    passwordDigest(password, digest.bytes);
  } else if (haveDigest) {
    std::memcpy(digest.bytes, root->passwordDigest, 32);
  }

  for (int attempt = 1;; ++attempt) {
    if (attempt > kKeyRowAttempts) raiseKeyRowsBusy();
    KeyRows rows = readKeyRows(store.config);
    Secret dataKey;
    bool hasPassword = false;
    switch (keyStateOf(rows)) {
      case KeyState::kLost:
        logText("\ninitPass, the data key is lost: the store refuses its data");
        cipher.setKeyLostLocked(true);
        return 0;
      case KeyState::kNone: {
        // A new store: its data key and short check block, then one more
        // round, which unlocks with them (and sets a password if one waits).
        if (RAND_bytes(dataKey.bytes, 32) != 1) zuFatal("no random bytes for a data key");
        std::vector<uint8_t> clear(dataKey.bytes, dataKey.bytes + 32);
        replaceKeyRows(store.config, rows, clear, checkBlock(dataKey.bytes, false));
        OPENSSL_cleanse(clear.data(), clear.size());
        continue;
      }
      case KeyState::kNoPassword:
        std::memcpy(dataKey.bytes, rows.row1.data(), 32);
        if (!dataKeyMatches(dataKey.bytes, rows.row2)) {
          logText("\ninitPass, the clear data key does not match its check block");
          cipher.setKeyLostLocked(true);
          return 0;
        }
        if (haveDigest && aiClear != 2) {
          // Set the password: the key wrapped, the long check block.
          if (!replaceKeyRows(store.config, rows, wrapDataKey(digest.bytes, dataKey.bytes),
                              checkBlock(dataKey.bytes, true))) {
            continue;
          }
          publishSharedLogin(digest.bytes);
          hasPassword = true;
        }
        break;
      case KeyState::kPassword:
        if (!haveDigest || !unwrapDataKey(digest.bytes, rows.row1, dataKey.bytes) ||
            !dataKeyMatches(dataKey.bytes, rows.row2)) {
          // No login, or a wrong one: locked, and the shared login (another
          // process's, perhaps a good one) stays as it is.
          mirrorUserPass(true);
          return 0;
        }
        hasPassword = true;
        if (aiClear == 2) {
          std::vector<uint8_t> clear(dataKey.bytes, dataKey.bytes + 32);
          bool written =
              replaceKeyRows(store.config, rows, clear, checkBlock(dataKey.bytes, false));
          OPENSSL_cleanse(clear.data(), clear.size());
          if (!written) continue;
          clearSharedLogin();
          hasPassword = false;
        } else if (given) {
          publishSharedLogin(digest.bytes);
        }
        break;
    }
    cipher.setDataKeyLocked(dataKey.bytes);
    mirrorUserPass(hasPassword);
    return 1;
  }
}

int wdLogin(const char* password, int mode) {
  if (mode == 9) return valueCipher().keySet() ? 1 : 0;
  int unlocked = initPass(password, mode < 0 ? 0 : mode);
  if (unlocked == 0 && valueCipher().keyLost()) raiseKeyLost();
  return unlocked;
}
