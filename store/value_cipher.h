// ValueCipher: the process's value cipher for secured texts.
//
// Blob forms (what a secured column holds):
//   plain       AES-256-CBC(working key, IV) of the text followed by zero
//               bytes up to the next multiple of 16 that leaves at least one
//               zero byte. Length: a multiple of 16.
//   compressed  8-byte header {uint32 BE text length n, uint32 BE compressed
//               length z}, then AES-256-CBC of the zlib-compressed text padded
//               the same way. Length: 8 more than a multiple of 16. Used for
//               texts over 32 bytes when compression saves more than 16 bytes.
//   raw         (only while locked) the text and one zero byte, unencrypted.
// Every value starts a new CBC chain from the fixed IV, so equal texts give
// equal blobs. The working key is SHA-256 of the store's data key. A reader
// accepts a blob only when it decrypts to a whole value of its form (the
// padding, and for the compressed form the header and the zlib stream);
// anything else is unreadable: damaged, or written under another key.
//
// Thread safety: all state is guarded by the crypto lock, a process-local,
// non-re-entrant mutex. Lock order of the store: record lock, then crypto
// lock, then region lock.
#pragma once

#include <openssl/evp.h>
#include <zlib.h>

#include <cstdint>
#include <mutex>
#include <vector>

#include "store/secured_text.h"

inline constexpr int kDataKeySize = 32;
inline constexpr int kCheckTextCommon = 11;  // characters both check texts share
inline constexpr char kShortCheckText[] = "TavExtCheck0";               // 12 characters
inline constexpr char kLongCheckText[] = "TavExtCheckPasswordIsSet!";   // 25 characters
static_assert(sizeof(kShortCheckText) - 1 == 12 && sizeof(kLongCheckText) - 1 == 25);

// AES-256-CBC without padding from the store's fixed IV; n a multiple of 16.
// Returns false when OpenSSL fails.
bool aes256Cbc(const uint8_t key[32], const uint8_t* in, uint8_t* out, int n, bool encrypt);
// The fixed initialisation vector (the same in every build sharing the files).
const uint8_t* storeIv();
void sha256(const void* data, size_t n, uint8_t out[32]);

class ValueCipher : public SecuredTextCodec {
 public:
  ValueCipher();
  ~ValueCipher() override;
  ValueCipher(const ValueCipher&) = delete;
  ValueCipher& operator=(const ValueCipher&) = delete;

  bool keySet() override;
  bool keyLost() override;
  std::vector<uint8_t> encrypt(const char* text, int32_t length) override;
  ZuStr decrypt(const uint8_t* bytes, int32_t length) override;
  DecryptedText decryptValue(const uint8_t* bytes, int32_t length) override;

  // For the login code, which holds the crypto lock across a whole login.
  std::mutex& cryptoLock() { return mutex_; }
  // Under the crypto lock: working key = SHA-256(dataKey); key set.
  void setDataKeyLocked(const uint8_t dataKey[kDataKeySize]);
  // Under the crypto lock: forgets the key (logout).
  void forgetLocked();
  bool keySetLocked() const { return keyInited_; }
  // Under the crypto lock: the login found the key rows gone or damaged
  // while the store holds secured values. Cleared when a key is set.
  void setKeyLostLocked(bool lost) { keyLost_ = lost; }
  bool keyLostLocked() const { return keyLost_; }
  // Under the crypto lock: decrypts a check block with the working key and
  // tests its first 11 characters.
  bool checkBlockMatchesLocked(const uint8_t* block, int length) const;

 private:
  std::vector<uint8_t> encryptLocked(const char* text, int32_t length);
  bool deflateValue(const char* text, int32_t n, uLongf* produced);
  bool inflateValue(uint32_t compressedLength, uLongf* produced);
  DecryptedText decryptLocked(const uint8_t* bytes, int32_t length);

  std::mutex mutex_;
  bool keyInited_ = false;  // giKeyInited
  bool keyLost_ = false;
  uint8_t workingKey_[32] = {};
  EVP_CIPHER_CTX* encryptCtx_;
  EVP_CIPHER_CTX* decryptCtx_;
  std::vector<uint8_t> compressBuffer_;
  std::vector<uint8_t> decryptBuffer_;
  z_stream deflater_;
  z_stream inflater_;
  bool deflaterReady_ = false;
  bool inflaterReady_ = false;
};

// This module's cipher.
ValueCipher& valueCipher();
