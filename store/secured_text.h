// SecuredTextCodec: what the table engine needs from the value cipher.
//
// The engine runs no statement and no free query while the store has no data
// key (keySet() false): reads return nothing and writes are skipped. A store
// whose key rows are gone or damaged while it holds secured values has lost
// its key (keyLost()): then every statement and free query raises the
// lost-key error instead, so that no caller mistakes the store for an empty
// or a merely locked one. Secured text columns are bound through encrypt()
// and read through decryptValue(), which says whether the blob was a value
// of this key at all. The store installs its cipher at start; tests may
// install a stand-in. Implementations are thread-safe.
#pragma once

#include <cstdint>
#include <vector>

#include "region/zu_str.h"

// A secured value as read: readable false when the blob is damaged or was
// written under another data key (the text is then empty).
struct DecryptedText {
  ZuStr text;
  bool readable = true;
};

class SecuredTextCodec {
 public:
  virtual ~SecuredTextCodec() = default;
  virtual bool keySet() = 0;
  virtual bool keyLost() { return false; }
  virtual std::vector<uint8_t> encrypt(const char* text, int32_t length) = 0;
  virtual ZuStr decrypt(const uint8_t* bytes, int32_t length) = 0;
  virtual DecryptedText decryptValue(const uint8_t* bytes, int32_t length) {
    return {decrypt(bytes, length), true};
  }
};

// The codec of this module's store; nullptr counts as locked.
SecuredTextCodec* securedTextCodec();
void setSecuredTextCodec(SecuredTextCodec* codec);

// Raises the lost-key error (a CppSQLite3Exception, SQLITE_CORRUPT).
[[noreturn]] void raiseKeyLost();

// True when a codec is installed and has its key; raises the lost-key error
// when the store has lost its key.
inline bool storeUnlocked() {
  SecuredTextCodec* codec = securedTextCodec();
  if (codec == nullptr) return false;
  if (codec->keySet()) return true;
  if (codec->keyLost()) raiseKeyLost();
  return false;
}
