/*
 * Runs the value cipher on fixed keys and looks at blob lengths, at the bytes themselves and at
 * the text that comes back. The fixture sets the key under the crypto lock and lets the lock go,
 * because encrypt and decrypt run later and the mutex is not re-entrant. Two tests work beside the
 * cipher with sha256 and aes256Cbc: one opens a compressed blob to compare its payload with
 * zlib's, the other builds check blocks by hand.
 */
#include "store/value_cipher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <zlib.h>

namespace {

// Each test gets its own cipher, so forgetting the key in one test leaves the others unaffected.
class ValueCipherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uint8_t dataKey[kDataKeySize];
    // The bytes run 1, 8, 15 up to 218, so none wraps. The zlib comparison test repeats this
    // formula to derive the same working key; change both together.
    for (int i = 0; i < kDataKeySize; ++i) dataKey[i] = static_cast<uint8_t>(i * 7 + 1);
    std::lock_guard<std::mutex> guard(cipher_.cryptoLock());
    cipher_.setDataKeyLocked(dataKey);
  }
  std::vector<uint8_t> encrypt(const std::string& text) {
    return cipher_.encrypt(text.data(), static_cast<int32_t>(text.size()));
  }
  std::string decrypt(const std::vector<uint8_t>& blob) {
    return cipher_.decrypt(blob.data(), static_cast<int32_t>(blob.size())).str();
  }
  ValueCipher cipher_;
};

// The lengths follow from the zero byte that must always fit: 15 characters plus one zero fill 16
// bytes, while 16 characters leave no room and take 32.
TEST_F(ValueCipherTest, BlobLengthsAndForms) {
  std::string repetitive(200, 'a');
  std::string random33 = "q8Zr!0x#Lm2@Vb7&Yt5^Nc1*Wd9(Hf4)K";  // does not compress
  struct Case {
    std::string text;
    size_t length;
  } cases[] = {
      {"", 16},
      {std::string(15, 'x'), 16},
      {std::string(16, 'x'), 32},
      {std::string(32, 'x'), 48},  // never compressed at 32 bytes or fewer
      {random33, 48},
      {repetitive, 8 + 16},        // compressed: 8 more than a multiple of 16
  };
  for (const auto& c : cases) {
    auto blob = encrypt(c.text);
    EXPECT_EQ(blob.size(), c.length) << c.text.size();
    EXPECT_EQ(decrypt(blob), c.text) << c.text.size();
    // Searching for an empty string succeeds at position 0, so the empty text would fail this
    // check.
    if (!c.text.empty()) {
      EXPECT_EQ(std::string(blob.begin(), blob.end()).find(c.text), std::string::npos);
    }
  }
  EXPECT_EQ(encrypt("same text"), encrypt("same text"));
  EXPECT_NE(encrypt("same text"), encrypt("same texT"));
}

TEST_F(ValueCipherTest, ReaderTellsFormsByLength) {
  std::string longText = "compressible " + std::string(60, 'z');
  auto compressed = encrypt(longText);
  ASSERT_EQ(compressed.size() % 16, 8u);
  EXPECT_EQ(decrypt(compressed), longText);
  std::string noisy = "Xq3!vB8#kL0@pW5$mZ2%hT7^cR4&fN9*gJ1(";  // 36 bytes that do not compress
  // Over 32 bytes, so compression is considered but does not save enough; 36 bytes are then padded
  // to 48.
  auto plain = encrypt(noisy);
  ASSERT_EQ(plain.size(), 48u);  // plain form
  EXPECT_EQ(decrypt(plain), noisy);
}

TEST_F(ValueCipherTest, CompressedPayloadIsWhatZlibCompressWrites) {
  // Reused streams must write the very bytes compress() writes, so blobs stay
  // equal for equal texts across builds and runs.
  uint8_t dataKey[kDataKeySize], working[32];
  for (int i = 0; i < kDataKeySize; ++i) dataKey[i] = static_cast<uint8_t>(i * 7 + 1);
  sha256(dataKey, kDataKeySize, working);
  for (int round = 0; round < 3; ++round) {
    // The text changes every round, so state left in a reused stream by the round before would
    // show up as different bytes.
    std::string text = "round " + std::to_string(round) + " " + std::string(300, 'a' + round);
    auto blob = encrypt(text);
    ASSERT_EQ(blob.size() % 16, 8u);
    std::vector<uint8_t> plain(blob.size() - 8);
    ASSERT_TRUE(aes256Cbc(working, blob.data() + 8, plain.data(), static_cast<int>(plain.size()), false));
    // Holds the buffer's capacity going in and the compressed length after compress() returns.
    uLongf z = compressBound(text.size());
    std::vector<uint8_t> expected(z);
    ASSERT_EQ(compress(expected.data(), &z, reinterpret_cast<const Bytef*>(text.data()), text.size()), Z_OK);
    // Only the first z bytes are compared, since zero padding follows them in the decrypted
    // payload.
    EXPECT_EQ(std::vector<uint8_t>(plain.begin(), plain.begin() + z), std::vector<uint8_t>(expected.begin(), expected.begin() + z));
    EXPECT_EQ(decrypt(blob), text);
  }
}

TEST_F(ValueCipherTest, DamagedBlobsHaveDefinedResults) {
  auto good = encrypt("review " + std::string(100, 'r'));
  ASSERT_EQ(good.size() % 16, 8u);
  auto tooLong = good;
  // The length is big-endian, so byte 0 is its highest: 107 becomes 0xFF00006B.
  tooLong[0] = 0xFF;  // announces far more text than any value holds
  auto liar = good;
  // Lowest byte of the compressed length. Compression had to save more than 16 of 107 bytes, so
  // the length was under 91 and becomes 240.
  liar[7] = 0xF0;  // compressed length beyond the blob
  auto garbage = good;
  garbage[20] ^= 0x55;  // inflates to junk or fails
  std::vector<uint8_t> tiny = {1, 2, 3};
  for (const auto& blob : {tooLong, liar, tiny}) EXPECT_EQ(decrypt(blob), "");
  decrypt(garbage);  // any text, no crash
  EXPECT_EQ(cipher_.decrypt(nullptr, 0).str(), "");
}

TEST_F(ValueCipherTest, LockedCipherWritesAndReadsTheRawForm) {
  auto sealed = encrypt("secret");
  {
    // The inner scope frees the lock before keySet and encrypt are called below.
    std::lock_guard<std::mutex> guard(cipher_.cryptoLock());
    cipher_.forgetLocked();
  }
  EXPECT_FALSE(cipher_.keySet());
  auto raw = encrypt("abc");
  EXPECT_EQ(raw, (std::vector<uint8_t>{'a', 'b', 'c', 0}));
  EXPECT_EQ(decrypt(raw), "abc");
  EXPECT_NE(decrypt(sealed), "secret");
}

TEST(CheckBlocks, OnlyTheRightKeyPasses) {
  uint8_t dataKey[kDataKeySize] = {1};
  uint8_t working[32];
  sha256(dataKey, sizeof dataKey, working);
  uint8_t shortBlock[16] = {}, longBlock[32] = {};
  std::memcpy(shortBlock, kShortCheckText, 12);
  std::memcpy(longBlock, kLongCheckText, 25);
  // Encrypted in place; the zeros after the 12 and 25 characters serve as padding.
  ASSERT_TRUE(aes256Cbc(working, shortBlock, shortBlock, 16, true));
  ASSERT_TRUE(aes256Cbc(working, longBlock, longBlock, 32, true));
  ValueCipher right, wrong;
  uint8_t otherKey[kDataKeySize] = {2};
  // Held to the end of the test, as the Locked methods require.
  std::lock_guard<std::mutex> g1(right.cryptoLock()), g2(wrong.cryptoLock());
  right.setDataKeyLocked(dataKey);
  wrong.setDataKeyLocked(otherKey);
  EXPECT_TRUE(right.checkBlockMatchesLocked(shortBlock, 16));
  EXPECT_TRUE(right.checkBlockMatchesLocked(longBlock, 32));
  EXPECT_FALSE(wrong.checkBlockMatchesLocked(shortBlock, 16));
  // Eight bytes are not a whole AES block, so even the right key must be refused.
  EXPECT_FALSE(right.checkBlockMatchesLocked(shortBlock, 8));
}

}  // namespace
