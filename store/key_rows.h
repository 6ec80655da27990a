// The key rows of the configuration file and the key material around them:
// reading and writing both rows, telling what state they leave the store
// in, the check blocks, and wrapping the data key under a password.
//
// Key rows (AppConfig, configuration file):
//   iiAuto 1, "Settings": the 32-byte data key. Without a password: in the
//     clear, exactly 32 bytes. With a password: the key wrapped with
//     AES-256-CBC under a key derived from SHA-256(password), followed by
//     the derivation's parameters:
//       offset size
//       0      32   wrapped data key
//       32     4    "TKD1"
//       36     4    PBKDF2-HMAC-SHA256 iteration count, big-endian
//       40     16   salt
//     (a reader that knows only the first 32 bytes ignores the rest).
//   iiAuto 2, "Dat": the check block, AES-256-CBC under the working key
//     (SHA-256 of the data key) of a fixed check text: 16 bytes without a
//     password, 32 with one.
//
// Every change of the rows is made by one writer transaction that first
// reads them again and gives up when they are no longer what the change
// was computed from; the slow key derivation runs before that transaction,
// so a process killed at any moment leaves either the old rows or the new
// ones. Callers hold the record lock and the crypto lock.
#pragma once

#include <openssl/crypto.h>

#include <cstdint>
#include <vector>

#include "store/db_file.h"

// Wipes a key buffer when it goes out of scope.
struct Secret {
  uint8_t bytes[32] = {};
  Secret() = default;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

struct KeyRows {
  bool row1Present = false;
  bool row2Present = false;
  std::vector<uint8_t> row1;  // the (wrapped) data key
  std::vector<uint8_t> row2;  // the check block

  bool operator==(const KeyRows& other) const = default;
};

enum class KeyState {
  kNone,        // no key rows and no secured value: a new store makes its key
  kNoPassword,  // data key in the clear, 16-byte check block
  kPassword,    // data key wrapped, 32-byte check block
  kLost,        // rows gone or damaged while secured values exist
};

// Both rows, read by one statement (one snapshot).
KeyRows readKeyRows(ZuDbfile& config);
// What the rows say. Reads the data file and the other configuration rows
// only when row 1 is missing, to tell a new store from one that lost its key.
KeyState keyStateOf(const KeyRows& rows);

// Replaces both rows (1 "Settings", 2 "Dat") in one writer transaction,
// after checking that they still are `seen`. False when they changed: the
// caller computes its change again.
bool replaceKeyRows(ZuDbfile& config, const KeyRows& seen, const std::vector<uint8_t>& row1,
                    const std::vector<uint8_t>& row2);

// Raised (CppSQLite3Exception, SQLITE_BUSY) when the rows changed under
// every one of a change's attempts.
[[noreturn]] void raiseKeyRowsBusy();

// The check block of a data key: the short text in 16 bytes without a
// password, the long one in 32 with one.
std::vector<uint8_t> checkBlock(const uint8_t dataKey[32], bool withPassword);
// Row 1 for a password: the data key wrapped under a key derived from the
// password digest with a new salt (about 100 ms of key derivation).
std::vector<uint8_t> wrapDataKey(const uint8_t digest[32], const uint8_t dataKey[32]);
// The data key from row 1 of a store with a password; false when the row's
// derivation parameters are unusable. A wrong digest gives a wrong key: only
// the check block tells.
bool unwrapDataKey(const uint8_t digest[32], const std::vector<uint8_t>& row1, uint8_t dataKey[32]);
// True when `dataKey` is the key that the check block was made with.
bool dataKeyMatches(const uint8_t dataKey[32], const std::vector<uint8_t>& check);

// The shared digest of a password: SHA-256 of its bytes, or the digest
// itself when the password is 64 hexadecimal digits.
void passwordDigest(const char* password, uint8_t out[32]);

// Brings the setting "UserPass" in line with the key rows ("1" with a
// password; "0", or still unwritten, without). The setting only mirrors the
// rows for other programs: a write that fails is logged and tried again at
// the next login.
void mirrorUserPass(bool hasPassword);
