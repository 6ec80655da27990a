#include "region/settings.h"

#include "port/instance_root.h"
#include "port/registry.h"

namespace {

constexpr char kSettingsKey[] = "Software\\TavExt\\";

// A read behaves as one into a zero-filled 2100-byte buffer: the text up to
// the first NUL. A value that does not fit reads as the longest prefix that
// fits with its terminator and ends on a whole UTF-8 character, so a cut never
// leaves half a character behind.
std::string clipToReadBuffer(std::string value) {
  size_t nul = value.find('\0');
  if (nul != std::string::npos) value.resize(nul);
  if (value.size() < kSettingReadBuffer) return value;
  size_t cut = kSettingReadBuffer - 1;
  // value[cut] is the first byte left out; while it continues a character,
  // that character started inside the kept part and goes too. A UTF-8
  // character has at most three continuation bytes, so bytes that are not
  // UTF-8 lose at most three more.
  for (int step = 0; step < 3 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80; ++step) {
    --cut;
  }
  value.resize(cut);
  return value;
}

}  // namespace

std::string readSettingText(const char* name) {
  if (name == nullptr) return {};
  port::RegKey key;
  if (!port::RegKey::open(port::RegRoot::kCurrentUser, kSettingsKey, &key).ok()) return {};
  std::string value;
  if (!key.readString(name, &value).ok()) return {};
  return clipToReadBuffer(std::move(value));
}

ZuStr getSetting(const char* name) {
  std::string value = readSettingText(name);
  return ZuStr(std::string_view(value));
}

void setSetting(const char* name, const char* value) {
  if (name == nullptr) return;
  port::RegKey key;
  if (!port::RegKey::open(port::RegRoot::kCurrentUser, kSettingsKey, &key).ok() &&
      !port::RegKey::create(port::RegRoot::kCurrentUser, kSettingsKey, &key).ok()) {
    return;
  }
  key.writeString(name, value != nullptr ? value : "");
}

void setSetting(const char* name, const ZuStr& value) { setSetting(name, value.str().c_str()); }

ZuStr ZuGetWorkingDirectory() { return getSetting("InstallDir"); }

ZuStr ZuGetDataDirectory() {
  std::string dir = readSettingText("DatDir");
  if (dir.empty()) {
    dir = port::dataDir() + "/dat";
    port::makeDirs(dir, 0700);  // a failure shows when the store opens its files
  }
  return ZuStr(std::string_view(dir));
}

bool debugLevelOn() { return readSettingText("DebugLvl") == "1"; }
