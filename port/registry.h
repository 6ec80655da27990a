// The registry stand-in: a small file-backed store of keys and string values,
// readable and editable by hand, under the roots HKCU, HKLM and HKCR.
//
// Layout on disk (below port::configDir()):
//   registry/HKCU/ registry/HKLM/ registry/HKCR/   one folder per root (the root key)
//   <root>/<Key>/<Subkey>/                         one folder per key, created mode 0700
//   <key folder>/values.reg                        the key's values (format below)
//   <key folder>/values.lock                       flock() target guarding values.reg
//   <key folder>/values.reg.tmp                    the next values.reg while a write runs
// Names starting with "values." (any case) are reserved for these files and for
// folders of keys being deleted, so no key may be called so.
//
// Key paths are written as Windows writes them: components separated by
// backslashes, "Software\\TavExt\\". Leading, trailing and repeated backslashes
// are ignored; the empty path names the root key itself. A component is refused
// when it is ".", "..", longer than 255 bytes, reserved (see above), or holds '/'
// or a control character (0x00-0x1f, 0x7f): a key path can never leave its
// root's folder, and a key name always fits on the one key line of its values
// file. Folders are walked with O_NOFOLLOW, so a planted symbolic link is not
// followed either.
//
// Key and value names compare case-insensitively for the ASCII letters (other
// bytes compare exactly). An existing key folder is found by a case-insensitive
// match (an exact match wins; among several others the byte-wise smallest); a new
// key folder gets the case the caller gave. A value written under another case
// of an existing name keeps the existing spelling.
//
// Values file (REGEDIT4 style, UTF-8):
//   REGEDIT4
//   <blank line>
//   [HKEY_CURRENT_USER\Software\TavExt]
//   "name"="value"            one line per value, in the order first written
//   @="value"                 the default value (the value with the empty name)
//   <blank line>
// Inside the quotes of names and values: \\ is a backslash, \" a double quote,
// \n a line feed and \r a carriage return; every other byte stands for itself.
// A value can hold any bytes but NUL (as a REG_SZ cannot).
// Reading accepts hand edits: a trailing carriage return per line (CRLF files),
// blanks and tabs around '=' and at the end of a line, and ""="x" for the
// default value. Every line that is not a well-formed string value (headers, key
// lines, comments starting with ';', typed values such as dword:, unknown
// escapes, a raw NUL, an unterminated quote, a name over kRegMaxNameSize or a
// value over kRegMaxValueSize bytes) is skipped; the good lines are kept. When a
// name occurs twice, the later line's value wins at the earlier line's place.
//
// Concurrency: every read holds a shared flock on values.lock, every write an
// exclusive one for its whole read-modify-write, so writers in any number of
// processes and threads never lose each other's values. A write replaces
// values.reg atomically (temporary file, fsync, rename, fsync of the folder):
// a reader, even one without the lock, sees the old file or the new one, never
// half of one. A crashed writer leaves at most a stale values.reg.tmp, which
// readers ignore and the next writer overwrites.
//
// Failures are returned as port::Status (port.h). Free functions are
// thread-safe; a RegKey belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "port/status.h"

namespace port {

enum class RegRoot { kCurrentUser, kLocalMachine, kClassesRoot };

// "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE", "HKEY_CLASSES_ROOT".
const char* regRootName(RegRoot root);

// Name/value pairs of one key; the default value has the empty name.
using RegValues = std::vector<std::pair<std::string, std::string>>;

inline constexpr size_t kRegMaxNameSize = 16383;      // bytes of a value name
inline constexpr size_t kRegMaxValueSize = 1u << 20;  // bytes of a value
inline constexpr size_t kRegMaxFileSize = 64u << 20;  // bytes of a values file
inline constexpr size_t kRegMaxKeyComponent = 255;    // bytes of one key name

// The values-file format as pure functions (no I/O).
// parseRegFile gives a defined result for any bytes: the well-formed string
// values, names unique case-insensitively, no NUL in names or values.
RegValues parseRegFile(std::string_view text);
// Writes keyName on the key line (line breaks in it become '?') and the values
// in order. Entries that could not be read back (a NUL in name or value, sizes
// over the limits) are left out; for everything parseRegFile returns,
// parseRegFile(formatRegFile(k, v)) == v.
std::string formatRegFile(std::string_view keyName, const RegValues& values);

// True when name is equal to other, ignoring the case of ASCII letters.
bool regNameEquals(std::string_view name, std::string_view other);

// An open key: a descriptor of its folder. Move-only; closes on destruction.
class RegKey {
 public:
  RegKey() = default;
  ~RegKey();
  RegKey(RegKey&& other) noexcept;
  RegKey& operator=(RegKey&& other) noexcept;
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;

  // Opens an existing key; never creates anything. A missing key is an error.
  static Status open(RegRoot root, std::string_view path, RegKey* key);
  // Opens the key, creating the root folder and every missing key on the way.
  static Status create(RegRoot root, std::string_view path, RegKey* key);

  bool isOpen() const { return dirFd_ >= 0; }
  // Full name as written on the key line, "HKEY_CURRENT_USER\\Software\\TavExt".
  const std::string& name() const { return name_; }
  void close();

  // A missing value reads as the empty text with *found false and Ok status;
  // only I/O faults are errors.
  Status readString(std::string_view name, std::string* value, bool* found = nullptr) const;
  // Refuses a name over kRegMaxNameSize, a value over kRegMaxValueSize, a NUL
  // in either, and a file that would exceed kRegMaxFileSize; the file is then
  // left unchanged.
  Status writeString(std::string_view name, std::string_view value);
  // Deleting a missing value is not an error; *existed tells.
  Status deleteValue(std::string_view name, bool* existed = nullptr);
  // All values in file order.
  Status enumValues(RegValues* values) const;
  // The names of the key's subkeys, sorted byte-wise.
  Status enumSubkeys(std::vector<std::string>* names) const;

 private:
  static Status openOrCreate(RegRoot root, std::string_view path, bool create, RegKey* key);
  Status readValues(RegValues* values) const;  // caller holds a lock
  template <typename Change>
  Status modify(Change change);

  int dirFd_ = -1;
  std::string name_;
  std::string path_;  // the key folder, for error messages
};

// Deletes a key with all its subkeys and values. The root key itself cannot be
// deleted; a missing key is an error. The key vanishes at once (its folder is
// renamed away under its parent's lock) and is then removed; a writer that
// still holds the key open fails once the deletion has reached it.
Status regDeleteKey(RegRoot root, std::string_view path);

}  // namespace port
