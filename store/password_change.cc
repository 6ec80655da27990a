// wdPassState and wdPassChange: the password as the key rows hold it, and
// setting, changing or removing it in one step.
//
// A change never passes through a store without a password: the current
// password unwraps the data key, the new one wraps it, and row 1 (with row
// 2 when the check block changes length) is replaced in one transaction
// after both key derivations. A process killed at any moment leaves the old
// password or the new one.
#include <openssl/crypto.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "region/diagnostics.h"
#include "region/named_sync.h"
#include "store/clipstore.h"
#include "store/key_rows.h"
#include "store/login.h"
#include "store/secured_text.h"
#include "store/store_state.h"
#include "store/value_cipher.h"

int wdPassState() {
  RecordLockGuard record(storeRecordLock());
  ClipStoreState& store = clipStore();
  if (!store.config.isOpen()) return 0;
  KeyState state = keyStateOf(readKeyRows(store.config));
  if (state == KeyState::kLost) raiseKeyLost();
  bool hasPassword = state == KeyState::kPassword;
  mirrorUserPass(hasPassword);
  return hasPassword ? 1 : 0;
}

int wdPassChange(const char* current, const char* fresh) {
  if (current == nullptr) current = "";
  if (fresh == nullptr) fresh = "";
  logMessage("\nwdPassChange, current length(%d), new length(%d)",
             static_cast<int>(std::strlen(current)), static_cast<int>(std::strlen(fresh)));
  RecordLockGuard record(storeRecordLock());
  ValueCipher& cipher = valueCipher();
  std::lock_guard<std::mutex> crypto(cipher.cryptoLock());
  ClipStoreState& store = clipStore();
  if (!store.config.isOpen()) return 0;

  Secret currentDigest, freshDigest;
  if (*current != '\0') passwordDigest(current, currentDigest.bytes);
  if (*fresh != '\0') passwordDigest(fresh, freshDigest.bytes);

  for (int attempt = 1;; ++attempt) {
    if (attempt > kKeyRowAttempts) raiseKeyRowsBusy();
    KeyRows rows = readKeyRows(store.config);
    KeyState state = keyStateOf(rows);
    Secret dataKey;
    if (state == KeyState::kPassword) {
      // The current password must open the store; a wrong one changes
      // nothing, the shared login included.
      if (*current == '\0' || !unwrapDataKey(currentDigest.bytes, rows.row1, dataKey.bytes) ||
          !dataKeyMatches(dataKey.bytes, rows.row2)) {
        return 0;
      }
    } else if (state == KeyState::kNoPassword) {
      std::memcpy(dataKey.bytes, rows.row1.data(), 32);
      if (!dataKeyMatches(dataKey.bytes, rows.row2)) raiseKeyLost();
    } else {
      // kNone never outlasts wdInit; both are a store without a usable key.
      raiseKeyLost();
    }

    bool protect = *fresh != '\0';
    if (protect || state == KeyState::kPassword) {
      std::vector<uint8_t> row1 = protect ? wrapDataKey(freshDigest.bytes, dataKey.bytes)
                                          : std::vector<uint8_t>(dataKey.bytes, dataKey.bytes + 32);
      bool written = replaceKeyRows(store.config, rows, row1, checkBlock(dataKey.bytes, protect));
      OPENSSL_cleanse(row1.data(), row1.size());
      if (!written) continue;
    }
    // Every process of the region follows: the new password's digest is
    // the shared login, and without a password there is none.
    if (protect) {
      publishSharedLogin(freshDigest.bytes);
    } else {
      clearSharedLogin();
    }
    cipher.setDataKeyLocked(dataKey.bytes);
    mirrorUserPass(protect);
    return 1;
  }
}
