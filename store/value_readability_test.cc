// Whether the value cipher can tell a value of its own key from a damaged
// one or one written under another key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/value_cipher.h"

namespace {

void setKey(ValueCipher& cipher, uint8_t seed) {
  uint8_t dataKey[kDataKeySize];
  for (int i = 0; i < kDataKeySize; ++i) dataKey[i] = static_cast<uint8_t>(i * 13 + seed);
  std::lock_guard<std::mutex> guard(cipher.cryptoLock());
  cipher.setDataKeyLocked(dataKey);
}

std::vector<uint8_t> encrypt(ValueCipher& cipher, const std::string& text) {
  return cipher.encrypt(text.data(), static_cast<int32_t>(text.size()));
}

DecryptedText decrypt(ValueCipher& cipher, const std::vector<uint8_t>& blob) {
  return cipher.decryptValue(blob.data(), static_cast<int32_t>(blob.size()));
}

TEST(ValueReadability, OwnValuesReadAndOthersDoNot) {
  ValueCipher own, other;
  setKey(own, 1);
  setKey(other, 2);
  // Every padding length from 1 to 16 zero bytes, both forms.
  std::vector<std::string> texts;
  for (size_t n = 0; n <= 40; ++n) texts.push_back(std::string(n, 'v'));
  texts.push_back("q8Zr!0x#Lm2@Vb7&Yt5^Nc1*Wd9(Hf4)K");  // 33 bytes, plain form
  texts.push_back("A review " + std::string(200, 'r'));  // compressed form
  texts.push_back(std::string(5000, 'z'));
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.size());
    std::vector<uint8_t> blob = encrypt(own, text);
    DecryptedText back = decrypt(own, blob);
    EXPECT_TRUE(back.readable);
    EXPECT_EQ(back.text.str(), text);
    if (blob.size() % 16 == 8) { EXPECT_FALSE(decrypt(other, blob).readable) << "another key"; }
    // Torn or cut blobs are never read as a value.
    for (size_t cut : {size_t{1}, size_t{8}, size_t{16}}) {
      if (cut >= blob.size()) continue;
      std::vector<uint8_t> torn(blob.begin(), blob.end() - static_cast<long>(cut));
      if (torn.size() % 16 == 0 && blob.size() % 16 == 0) continue;  // still whole blocks
      EXPECT_FALSE(decrypt(own, torn).readable) << "cut " << cut;
    }
  }
  // Plain blobs of another key: each passes the padding test by chance about
  // once in 256; the fixed keys and texts make the count fixed.
  int passed = 0;
  for (int i = 0; i < 1000; ++i) {
    std::string text = "title " + std::to_string(i * 7919);
    if (decrypt(other, encrypt(own, text)).readable) ++passed;
  }
  EXPECT_LT(passed, 20);
}

}  // namespace
