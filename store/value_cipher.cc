#include "store/value_cipher.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>
#include <zlib.h>

#include <cstring>

#include "region/zu_mem.h"

namespace {

// The fixed IV. Changing it makes every stored value unreadable.
constexpr uint8_t kIv[16] = {0x54, 0x61, 0x76, 0x45, 0x78, 0x74, 0x2D, 0x49,
                             0x56, 0x2D, 0x31, 0x2E, 0x30, 0x30, 0x00, 0x01};

// A decompressed value is never larger than this; a header announcing more is
// not trusted.
constexpr uint32_t kMaxPlainLength = 64u << 20;

void putBigEndian(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

uint32_t getBigEndian(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// True when bytes [payload, total) are 1 to 16 zero bytes: the padding
// that encrypt writes behind a payload.
bool zeroPadded(const uint8_t* bytes, size_t payload, size_t total) {
  if (payload >= total || total - payload > 16) return false;
  for (size_t i = payload; i < total; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

bool runCbc(EVP_CIPHER_CTX* ctx, uint8_t* data, int n) {
  int out = 0;
  return EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, kIv, -1) == 1 &&
         EVP_CipherUpdate(ctx, data, &out, data, n) == 1 && out == n;
}

}  // namespace

const uint8_t* storeIv() { return kIv; }

void sha256(const void* data, size_t n, uint8_t out[32]) {
  SHA256(static_cast<const unsigned char*>(data), n, out);
}

bool aes256Cbc(const uint8_t key[32], const uint8_t* in, uint8_t* out, int n, bool encrypt) {
  if (n % 16 != 0) return false;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) return false;
  int len = 0;
  bool ok = EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, kIv, encrypt ? 1 : 0) == 1 &&
            EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
            EVP_CipherUpdate(ctx, out, &len, in, n) == 1 && len == n;
  EVP_CIPHER_CTX_free(ctx);
  return ok;
}

ValueCipher::ValueCipher()
    : encryptCtx_(EVP_CIPHER_CTX_new()), decryptCtx_(EVP_CIPHER_CTX_new()) {
  if (encryptCtx_ == nullptr || decryptCtx_ == nullptr) zuFatal("cannot make cipher contexts");
}

ValueCipher::~ValueCipher() {
  OPENSSL_cleanse(workingKey_, sizeof workingKey_);
  if (deflaterReady_) deflateEnd(&deflater_);
  if (inflaterReady_) inflateEnd(&inflater_);
  EVP_CIPHER_CTX_free(encryptCtx_);
  EVP_CIPHER_CTX_free(decryptCtx_);
}

bool ValueCipher::keySet() {
  std::lock_guard<std::mutex> guard(mutex_);
  return keyInited_;
}

bool ValueCipher::keyLost() {
  std::lock_guard<std::mutex> guard(mutex_);
  return keyLost_;
}

void ValueCipher::setDataKeyLocked(const uint8_t dataKey[kDataKeySize]) {
  sha256(dataKey, kDataKeySize, workingKey_);
  if (EVP_CipherInit_ex(encryptCtx_, EVP_aes_256_cbc(), nullptr, workingKey_, kIv, 1) != 1 ||
      EVP_CIPHER_CTX_set_padding(encryptCtx_, 0) != 1 ||
      EVP_CipherInit_ex(decryptCtx_, EVP_aes_256_cbc(), nullptr, workingKey_, kIv, 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(decryptCtx_, 0) != 1) {
    zuFatal("cannot set up the value cipher");
  }
  keyInited_ = true;
  keyLost_ = false;
}

void ValueCipher::forgetLocked() {
  if (!keyInited_) return;
  std::vector<uint8_t>().swap(decryptBuffer_);
  OPENSSL_cleanse(workingKey_, sizeof workingKey_);
  EVP_CIPHER_CTX_reset(encryptCtx_);
  EVP_CIPHER_CTX_reset(decryptCtx_);
  keyInited_ = false;
}

bool ValueCipher::checkBlockMatchesLocked(const uint8_t* block, int length) const {
  if (!keyInited_ || block == nullptr || length < 16) return false;
  int n = length >= 32 ? 32 : 16;
  uint8_t plain[33] = {};
  if (!aes256Cbc(workingKey_, block, plain, n, false)) return false;
  size_t textLen = strnlen(reinterpret_cast<const char*>(plain), static_cast<size_t>(n));
  return textLen >= kCheckTextCommon && std::memcmp(plain, kShortCheckText, kCheckTextCommon) == 0;
}

std::vector<uint8_t> ValueCipher::encrypt(const char* text, int32_t length) {
  std::lock_guard<std::mutex> guard(mutex_);
  return encryptLocked(text, length);
}

ZuStr ValueCipher::decrypt(const uint8_t* bytes, int32_t length) {
  return decryptValue(bytes, length).text;
}

DecryptedText ValueCipher::decryptValue(const uint8_t* bytes, int32_t length) {
  std::lock_guard<std::mutex> guard(mutex_);
  return decryptLocked(bytes, length);
}

// compress() and uncompress() set up and tear down about 256 KB of zlib
// state per call, which costs far more than a short value's compression. One
// stream of each kind is kept and reset per value; the output is the same
// bytes compress() writes (default level, zlib wrapper).
bool ValueCipher::deflateValue(const char* text, int32_t n, uLongf* produced) {
  if (!deflaterReady_) {
    std::memset(&deflater_, 0, sizeof deflater_);
    if (deflateInit(&deflater_, Z_DEFAULT_COMPRESSION) != Z_OK) return false;
    deflaterReady_ = true;
  } else if (deflateReset(&deflater_) != Z_OK) {
    return false;
  }
  deflater_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text));
  deflater_.avail_in = static_cast<uInt>(n);
  deflater_.next_out = compressBuffer_.data();
  deflater_.avail_out = static_cast<uInt>(*produced);
  if (deflate(&deflater_, Z_FINISH) != Z_STREAM_END) return false;
  *produced = deflater_.total_out;
  return true;
}

bool ValueCipher::inflateValue(uint32_t compressedLength, uLongf* produced) {
  if (!inflaterReady_) {
    std::memset(&inflater_, 0, sizeof inflater_);
    if (inflateInit(&inflater_) != Z_OK) return false;
    inflaterReady_ = true;
  } else if (inflateReset(&inflater_) != Z_OK) {
    return false;
  }
  inflater_.next_in = decryptBuffer_.data();
  inflater_.avail_in = compressedLength;
  inflater_.next_out = compressBuffer_.data();
  inflater_.avail_out = static_cast<uInt>(*produced);
  if (inflate(&inflater_, Z_FINISH) != Z_STREAM_END) return false;
  *produced = inflater_.total_out;
  return true;
}

std::vector<uint8_t> ValueCipher::encryptLocked(const char* text, int32_t n) {
  if (text == nullptr || n < 0) n = 0;
  if (!keyInited_) {
    std::vector<uint8_t> raw(text, text + n);
    raw.push_back(0);
    return raw;
  }
  bool compressed = false;
  uLongf z = 0;
  if (n > 32) {
    uLong bound = compressBound(static_cast<uLong>(n));
    if (compressBuffer_.size() < bound) compressBuffer_.resize(bound);
    z = bound;
    if (deflateValue(text, n, &z) && z + 16 < static_cast<uLong>(n)) {
      compressed = true;
    }
  }
  int32_t payload = compressed ? static_cast<int32_t>(z) : n;
  int32_t padded = (payload / 16 + 1) * 16;  // at least one zero byte
  int32_t header = compressed ? 8 : 0;
  std::vector<uint8_t> blob(static_cast<size_t>(header + padded), 0);
  if (compressed) {
    putBigEndian(blob.data(), static_cast<uint32_t>(n));
    putBigEndian(blob.data() + 4, static_cast<uint32_t>(z));
    std::memcpy(blob.data() + 8, compressBuffer_.data(), z);
  } else if (n > 0) {
    std::memcpy(blob.data(), text, static_cast<size_t>(n));
  }
  if (!runCbc(encryptCtx_, blob.data() + header, padded)) zuFatal("encryption failed");
  return blob;
}

// A blob this key wrote decrypts to its payload and then 1 to 16 zero bytes
// (the text itself holds none); anything else is damaged or was written
// under another key. A wrong key passes this test for about one blob in 256
// of the plain form, and practically never for the compressed form, whose
// header, padding and zlib stream must all agree.
DecryptedText ValueCipher::decryptLocked(const uint8_t* bytes, int32_t m) {
  const DecryptedText unreadable{ZuStr(), false};
  if (bytes == nullptr || m <= 0) return {};
  if (!keyInited_) {
    return {ZuStr(reinterpret_cast<const char*>(bytes),
                  static_cast<int32_t>(strnlen(reinterpret_cast<const char*>(bytes), m))),
            true};
  }
  bool compressed = m % 16 != 0;
  uint32_t plainLength = 0, compressedLength = 0;
  const uint8_t* data = bytes;
  int32_t dataLength = m;
  if (compressed) {
    if (m < 8) return unreadable;
    plainLength = getBigEndian(bytes);
    compressedLength = getBigEndian(bytes + 4);
    data += 8;
    dataLength -= 8;
  }
  if (dataLength <= 0 || dataLength % 16 != 0) return unreadable;  // torn
  if (decryptBuffer_.size() < static_cast<size_t>(dataLength)) decryptBuffer_.resize(dataLength);
  std::memcpy(decryptBuffer_.data(), data, static_cast<size_t>(dataLength));
  if (!runCbc(decryptCtx_, decryptBuffer_.data(), dataLength)) return unreadable;
  const uint8_t* plainBytes = decryptBuffer_.data();
  if (!compressed) {
    auto* plain = reinterpret_cast<const char*>(plainBytes);
    size_t textLength = strnlen(plain, static_cast<size_t>(dataLength));
    if (!zeroPadded(plainBytes, textLength, static_cast<size_t>(dataLength))) return unreadable;
    return {ZuStr(plain, static_cast<int32_t>(textLength)), true};
  }
  // The header must announce what the blob holds, and the value must inflate
  // to exactly its announced length.
  if (compressedLength > static_cast<uint32_t>(dataLength) || plainLength > kMaxPlainLength ||
      !zeroPadded(plainBytes, compressedLength, static_cast<size_t>(dataLength))) {
    return unreadable;
  }
  if (compressBuffer_.size() < plainLength + 2) compressBuffer_.resize(plainLength + 2);
  uLongf produced = plainLength;
  if (!inflateValue(compressedLength, &produced) || produced != plainLength) {
    return unreadable;
  }
  compressBuffer_[produced] = 0;
  compressBuffer_[produced + 1] = 0;
  auto* plain = reinterpret_cast<const char*>(compressBuffer_.data());
  return {ZuStr(plain, static_cast<int32_t>(strnlen(plain, produced))), true};
}

ValueCipher& valueCipher() {
  static ValueCipher cipher;
  return cipher;
}
