#include "region/settings.h"

#include "port/instance_root.h"
#include "port/registry.h"
#include "port/regular_file.h"
#include "region/diagnostics.h"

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

port::Status readSetting(const char* name, std::string* value) {
  value->clear();
  if (name == nullptr) return port::Status::Ok();
  port::RegKey key;
  // A key that does not exist yet holds no values; that is no failure.
  if (!port::RegKey::open(port::RegRoot::kCurrentUser, kSettingsKey, &key).ok()) {
    return port::Status::Ok();
  }
  port::Status status = key.readString(name, value);
  if (!status.ok()) return status;
  *value = clipToReadBuffer(std::move(*value));
  return port::Status::Ok();
}

port::Status writeSetting(const char* name, std::string_view value) {
  if (name == nullptr) return port::Status::Error("a setting needs a name");
  port::RegKey key;
  port::Status status = port::RegKey::open(port::RegRoot::kCurrentUser, kSettingsKey, &key);
  if (!status.ok()) status = port::RegKey::create(port::RegRoot::kCurrentUser, kSettingsKey, &key);
  if (!status.ok()) return status;
  return key.writeString(name, value);
}

std::string readSettingText(const char* name) {
  std::string value;
  port::Status status = readSetting(name, &value);
  // Reads stay silent for their callers; the reason goes to the log (when
  // the sink is open; openConsole itself reads "DebugLog" before it is).
  if (!status.ok()) {
    logMessage("\ngetSetting, %s read as empty: %s", name, status.message().c_str());
  }
  return value;
}

ZuStr getSetting(const char* name) {
  std::string value = readSettingText(name);
  return ZuStr(std::string_view(value));
}

void setSetting(const char* name, const char* value) {
  if (name == nullptr) return;
  writeSetting(name, value != nullptr ? value : "");
}

void setSetting(const char* name, const ZuStr& value) { setSetting(name, value.str().c_str()); }

ZuStr ZuGetWorkingDirectory() { return getSetting("InstallDir"); }

ZuStr ZuGetDataDirectory() {
  std::string dir;
  checkedDataDirectory(&dir);  // a failure shows when the store opens its files
  return ZuStr(std::string_view(dir));
}

port::Status checkedDataDirectory(std::string* dir) {
  *dir = readSettingText("DatDir");
  if (dir->empty()) {
    *dir = port::dataDir() + "/dat";
    port::Status made = port::makeDirs(*dir, 0700);
    if (made.ok()) return made;
    return port::Status::Error(
        "the setting DatDir is empty and the default data folder cannot be made: " +
        made.message());
  }
  return checkSettingValue("DatDir", *dir);
}

port::Status checkSettingValue(const char* name, const std::string& value) {
  bool folder = false;
  for (const char* folderName : kFolderSettings) {
    folder = folder || port::regNameEquals(name, folderName);
  }
  if (!folder || value.empty()) return port::Status::Ok();
  port::Status status = port::checkFolder(value);
  if (status.ok()) return status;
  return port::Status::Error(std::string("the setting ") + name +
                             " names no usable folder: " + status.message());
}

bool scriptMayWriteSetting(std::string_view name) {
  for (const char* protectedName : kProtectedSettings) {
    if (port::regNameEquals(name, protectedName)) return false;
  }
  return true;
}

bool debugLevelOn() { return readSettingText("DebugLvl") == "1"; }
