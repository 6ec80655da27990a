// SecuredTextCodec: what the table engine needs from the value cipher.
//
// The engine runs no statement and no free query while the store has no data
// key (keySet() false): reads return nothing and writes are skipped. Secured
// text columns are bound through encrypt() and read through decrypt(). The
// store installs its cipher at start; tests may install a stand-in.
// Implementations are thread-safe.
#pragma once

#include <cstdint>
#include <vector>

#include "region/zu_str.h"

class SecuredTextCodec {
 public:
  virtual ~SecuredTextCodec() = default;
  virtual bool keySet() = 0;
  virtual std::vector<uint8_t> encrypt(const char* text, int32_t length) = 0;
  virtual ZuStr decrypt(const uint8_t* bytes, int32_t length) = 0;
};

// The codec of this module's store; nullptr counts as locked.
SecuredTextCodec* securedTextCodec();
void setSecuredTextCodec(SecuredTextCodec* codec);

// True when a codec is installed and has its key.
inline bool storeUnlocked() {
  SecuredTextCodec* codec = securedTextCodec();
  return codec != nullptr && codec->keySet();
}
