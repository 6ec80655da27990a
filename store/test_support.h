// Helpers shared by the store's tests: a scratch folder per test and a
// stand-in for the value cipher.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "store/secured_text.h"

namespace storetest {

// A fresh folder below $TMPDIR, removed at the end, also used as TAVEXT_ROOT.
class ScratchDir {
 public:
  ScratchDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tavext-test-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    path_ = mkdtemp(buf.data());
    setenv("TAVEXT_ROOT", path_.c_str(), 1);
  }
  ~ScratchDir() {
    std::string cmd = "rm -rf '" + path_ + "'";
    (void)!std::system(cmd.c_str());
  }
  const std::string& path() const { return path_; }
  std::string file(const char* name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A reversible stand-in cipher: every byte XOR 0x5A behind a "SEC" prefix, so
// stored blobs never contain the plaintext and can be recognised in tests.
class StandInCodec : public SecuredTextCodec {
 public:
  bool unlocked = true;
  bool keySet() override { return unlocked; }
  std::vector<uint8_t> encrypt(const char* text, int32_t length) override {
    std::vector<uint8_t> out = {'S', 'E', 'C'};
    for (int32_t i = 0; i < length; ++i) out.push_back(static_cast<uint8_t>(text[i] ^ 0x5A));
    return out;
  }
  ZuStr decrypt(const uint8_t* bytes, int32_t length) override {
    std::string text;
    for (int32_t i = 3; i < length; ++i) text += static_cast<char>(bytes[i] ^ 0x5A);
    return ZuStr(text);
  }
};

}  // namespace storetest
