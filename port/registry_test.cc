/*
 * Checks the registry through its public calls and, beside them, through the files it leaves on
 * disk. Each test runs in a fresh temporary folder that TAVEXT_ROOT names, so configDir() has to
 * be asked after SetUp has set the variable. Tests write through RegKey and inspect the result as
 * raw text, or plant hand-made files and links and see what RegKey makes of them. The variable
 * belongs to the whole process, so these tests cannot share a process with others running at the
 * same time.
 */
#include "port/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "port/instance_root.h"

namespace port {
namespace {

namespace fs = std::filesystem;

constexpr RegRoot kCU = RegRoot::kCurrentUser;

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so the template must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/tav-registry-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    setenv("TAVEXT_ROOT", root_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("TAVEXT_ROOT");
    // With the error_code overload, a folder that cannot be removed does not throw out of the
    // teardown.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // Worked out on each call and not stored, because the root changes with every test.
  std::string hkcu() const { return configDir() + "/registry/HKCU"; }
  static std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Truncates and rewrites the file in place, without the lock or the rename a real write uses.
  // That is fit for hand edits and leftovers while no writer runs.
  static void spit(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }
  // Folds the outcomes into one string so that a single comparison tells them apart: a stored
  // empty value gives "", an absent one "<missing>". It opens and never creates, so reading cannot
  // bring a key into being.
  std::string read(std::string_view keyPath, std::string_view name) {
    RegKey key;
    std::string value;
    if (!RegKey::open(kCU, keyPath, &key).ok()) return "<no key>";
    bool found = false;
    if (!key.readString(name, &value, &found).ok()) return "<error>";
    return found ? value : "<missing>";
  }
  // A failed ASSERT here only leaves this helper; the calling test is marked failed but runs on.
  void write(std::string_view keyPath, std::string_view name, std::string_view value) {
    RegKey key;
    ASSERT_TRUE(RegKey::create(kCU, keyPath, &key).ok());
    Status s = key.writeString(name, value);
    ASSERT_TRUE(s.ok()) << s.message();
  }

  std::string root_;
};

TEST_F(RegistryTest, OpenNeverCreates) {
  RegKey key;
  EXPECT_FALSE(RegKey::open(kCU, "Software\\TavExt\\", &key).ok());
  EXPECT_FALSE(key.isOpen());
  // A failed open must not even leave the root key's folder behind.
  EXPECT_FALSE(fs::exists(hkcu()));
  ASSERT_TRUE(RegKey::create(kCU, "Software\\TavExt\\", &key).ok());
  EXPECT_EQ(key.name(), "HKEY_CURRENT_USER\\Software\\TavExt");
  EXPECT_TRUE(fs::is_directory(hkcu() + "/Software/TavExt"));
  struct stat st;
  ASSERT_EQ(stat((hkcu() + "/Software/TavExt").c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A missing value of an existing key reads as the empty text.
  EXPECT_EQ(read("Software\\TavExt", "Nothing"), "<missing>");
}

TEST_F(RegistryTest, KeyPathsNormaliseAndMatchCaseInsensitively) {
  write("Software\\TavExt\\", "Name", "v");
  struct Case {
    const char* path;
    const char* expectName;
  } cases[] = {
      {"Software\\TavExt", "HKEY_CURRENT_USER\\Software\\TavExt"},
      {"SOFTWARE\\tavext\\", "HKEY_CURRENT_USER\\Software\\TavExt"},
      {"\\\\software\\\\\\TAVEXT\\\\", "HKEY_CURRENT_USER\\Software\\TavExt"},
      {"", "HKEY_CURRENT_USER"},
      {"\\", "HKEY_CURRENT_USER"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    RegKey key;
    Status s = RegKey::open(kCU, c.path, &key);
    ASSERT_TRUE(s.ok()) << s.message();
    // The name is built from the folders found on disk, so all spellings report the case used at
    // creation.
    EXPECT_EQ(key.name(), c.expectName);
  }
  // Creating in another case reuses the folder instead of making a second one.
  RegKey key;
  // The first two components match existing folders; only "Sub" is new and takes the caller's
  // case.
  ASSERT_TRUE(RegKey::create(kCU, "software\\TAVEXT\\Sub", &key).ok());
  EXPECT_EQ(key.name(), "HKEY_CURRENT_USER\\Software\\TavExt\\Sub");
  size_t folders = 0;
  // Adds 1 for a folder and 0 for anything else, so plain files beside the key folders do not
  // count.
  for (const auto& e : fs::directory_iterator(hkcu())) folders += e.is_directory();
  EXPECT_EQ(folders, 1u);
}

TEST_F(RegistryTest, ValueNamesAreCaseInsensitive) {
  write("K", "InstallDir", "/opt/a");
  EXPECT_EQ(read("K", "installdir"), "/opt/a");
  EXPECT_EQ(read("K", "INSTALLDIR"), "/opt/a");
  write("K", "INSTALLDIR", "/opt/b");  // overwrites, keeps the first spelling
  RegKey key;
  ASSERT_TRUE(RegKey::open(kCU, "K", &key).ok());
  RegValues values;
  ASSERT_TRUE(key.enumValues(&values).ok());
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0], (std::pair<std::string, std::string>("InstallDir", "/opt/b")));
  // Non-ASCII bytes compare exactly.
  write("K", "\xc3\xa4", "lower");
  // The two names are a lower and an upper case letter in UTF-8. Their last bytes, a4 and 84,
  // differ by 0x20 just as ASCII cases do, so folding by that bit alone would wrongly match them.
  EXPECT_EQ(read("K", "\xc3\x84"), "<missing>");
}

TEST_F(RegistryTest, ValuesRoundTripThroughTheFile) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "text"},
      {"", "the default value"},
      {"quote\"name", "say \"hi\""},
      {"back\\slash", "C:\\dir\\\\share\\"},
      {"lines", "one\ntwo\r\nthree\n"},
      {"utf8 \xe2\x82\xac", "gr\xc3\xbc\xc3\x9f \xf0\x9f\x98\x80"},
      {"tabs\tand =", "=\"=\t;[x]"},
      {"empty", ""},
      {"escapes", "\\n is not a line feed, \\\" nor a quote"},
      {"invalid utf8", "\xff\xfe\x80"},
  };
  // All writes come before the first read. Since each write reads and rewrites the whole file, the
  // first value passes through the parser and formatter again with every later one.
  for (const auto& [name, value] : cases) write("Software\\TavExt", name, value);
  for (const auto& [name, value] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(read("Software\\TavExt", name), value);
  }
  // The file is one line per value plus header, key line and blank lines.
  std::string text = slurp(hkcu() + "/Software/TavExt/values.reg");
  // rfind with position 0 can match only at the start, which makes this a prefix test. It also
  // pins the default value being written as @ and not as "".
  EXPECT_EQ(
      text.rfind("REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\TavExt]\n\"plain\"=\"text\"\n@=", 0),
      0u)
      << text;
  // Three line feeds for header, blank line and key line, ten for the values, one for the closing
  // blank line: 14. The breaks inside "lines" are escaped and add none.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3 + std::size(cases) + 1);
  EXPECT_NE(text.find("\"lines\"=\"one\\ntwo\\r\\nthree\\n\"\n"), std::string::npos);
}

TEST_F(RegistryTest, DeleteValue) {
  write("K", "a", "1");
  write("K", "b", "2");
  RegKey key;
  ASSERT_TRUE(RegKey::open(kCU, "K", &key).ok());
  bool existed = false;
  ASSERT_TRUE(key.deleteValue("A", &existed).ok());
  EXPECT_TRUE(existed);
  // existed is still true from the call before, so this also shows that deleteValue sets it to
  // false itself.
  ASSERT_TRUE(key.deleteValue("a", &existed).ok());
  EXPECT_FALSE(existed);
  EXPECT_EQ(read("K", "a"), "<missing>");
  EXPECT_EQ(read("K", "b"), "2");
}

TEST_F(RegistryTest, KeyPathsThatWouldEscapeAreRefused) {
  fs::create_directories(root_ + "/outside");
  fs::create_directories(hkcu());
  // The link leads to a real folder, so a walk that followed it would succeed.
  fs::create_symlink(root_ + "/outside", hkcu() + "/Link");
  const char* bad[] = {
      "..",         "Software\\..\\..\\x", ".",    "a/b",       "..\\HKLM", "Link", "Link\\Sub",
      "values.reg", "K\\VALUES.lock",      "a\nb", "tab\there", "del\x7f",
  };
  for (const char* path : bad) {
    SCOPED_TRACE(path);
    RegKey key;
    // create is the strictest of the three checks, as open and delete would also fail on a key
    // that is merely absent.
    EXPECT_FALSE(RegKey::create(kCU, path, &key).ok());
    EXPECT_FALSE(RegKey::open(kCU, path, &key).ok());
    EXPECT_FALSE(regDeleteKey(kCU, path).ok());
  }
  RegKey key;
  // The explicit length keeps the NUL in the path; as a C string it would end at "nul", an
  // acceptable name.
  EXPECT_FALSE(RegKey::create(kCU, std::string("nul\0x", 5), &key).ok());
  EXPECT_FALSE(RegKey::create(kCU, std::string(256, 'k'), &key).ok());
  EXPECT_TRUE(RegKey::create(kCU, std::string(255, 'k'), &key).ok());
  // Nothing was made outside the registry folder or through the link.
  EXPECT_TRUE(fs::is_empty(root_ + "/outside"));
  // Where "Software\\..\\..\\x" would land if the dots were walked: up from Software to HKCU, then
  // to registry.
  EXPECT_FALSE(fs::exists(configDir() + "/registry/x"));
  EXPECT_FALSE(fs::exists(configDir() + "/x"));
  // Names that look like paths elsewhere are fine keys here.
  EXPECT_TRUE(RegKey::create(kCU, ".txt\\...\\a..b", &key).ok());
}

TEST_F(RegistryTest, DeleteKeyIsRecursive) {
  write("Software\\TavExt", "a", "1");
  write("Software\\TavExt\\Sub\\Deeper", "b", "2");
  write("Software\\Other", "c", "3");
  RegKey held;
  ASSERT_TRUE(RegKey::open(kCU, "Software\\TavExt", &held).ok());
  Status s = regDeleteKey(kCU, "SOFTWARE\\tavext\\");
  ASSERT_TRUE(s.ok()) << s.message();
  RegKey key;
  EXPECT_FALSE(RegKey::open(kCU, "Software\\TavExt", &key).ok());
  EXPECT_FALSE(RegKey::open(kCU, "Software\\TavExt\\Sub\\Deeper", &key).ok());
  EXPECT_EQ(read("Software\\Other", "c"), "3");
  // Nothing is left behind, not even the detached folder.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(hkcu() + "/Software")) {
    left.push_back(e.path().filename());
  }
  // Directory order is unspecified, so sort before comparing.
  std::sort(left.begin(), left.end());
  // values.lock is the lock of Software itself, taken while the deleted key's folder was renamed
  // away.
  EXPECT_EQ(left, (std::vector<std::string>{"Other", "values.lock"}));
  // A handle opened before the deletion cannot write into the void.
  EXPECT_FALSE(held.writeString("a", "2").ok());
  EXPECT_FALSE(regDeleteKey(kCU, "Software\\TavExt").ok());
  EXPECT_FALSE(regDeleteKey(kCU, "").ok());
  EXPECT_TRUE(fs::exists(hkcu() + "/Software/Other/values.reg"));
}

TEST_F(RegistryTest, NonsenseFileKeepsOnlyTheGoodLines) {
  write("K", "seed", "x");
  // The NUL is added as a one-character string because inside a literal it would end the text
  // there.
  std::string junk =
      "garbage\x01\x02\n"
      "\"good1\"=\"one\"\n"
      "\"unterminated\"=\"abc\n"
      "\"bad escape\"=\"a\\tb\"\n"
      "\"typed\"=dword:00000001\n"
      "\"trailing\"=\"x\" junk\n"
      "\"nul\"=\"a" +
      std::string(1, '\0') +
      "b\"\n"
      "; \"comment\"=\"no\"\n"
      "[HKEY_CURRENT_USER\\Whatever]\n"
      "\"good2\" = \"two\"  \r\n"
      "  @=\"default\"\n"
      "\"\"=\"default again\"\n"
      "\"dup\"=\"first\"\n"
      "\"DUP\"=\"second\"\n"
      "\"no newline at end\"=\"ok\"";
  spit(hkcu() + "/K/values.reg", junk);
  RegKey key;
  ASSERT_TRUE(RegKey::open(kCU, "K", &key).ok());
  RegValues values;
  ASSERT_TRUE(key.enumValues(&values).ok());
  // The default value is set by the @ line and replaced by the "" line, yet stays in third place.
  // In the same way "dup" keeps its first spelling and place but takes the value of "DUP".
  RegValues expected = {{"good1", "one"},
                        {"good2", "two"},
                        {"", "default again"},
                        {"dup", "second"},
                        {"no newline at end", "ok"}};
  EXPECT_EQ(values, expected);
  // The next write keeps the good lines and drops the rest.
  ASSERT_TRUE(key.writeString("new", "3").ok());
  expected.emplace_back("new", "3");
  EXPECT_EQ(parseRegFile(slurp(hkcu() + "/K/values.reg")), expected);
  // Random bytes never break the parser.
  std::string noise;
  // A fixed seed gives the same bytes on every run, so a failure can be repeated.
  unsigned state = 12345;
  for (int i = 0; i < 100000; ++i) {
    state = state * 1103515245 + 12345;
    // The low bits of such a generator repeat quickly, hence the shift. Indexes 0 to 8 cover the
    // nine listed bytes, the last being the NUL.
    noise.push_back(static_cast<char>("\"\\=@\n\r a\0"[(state >> 16) % 9]));
  }
  RegValues parsed = parseRegFile(noise);
  EXPECT_EQ(parseRegFile(formatRegFile("K", parsed)), parsed);
}

TEST_F(RegistryTest, OverLongValues) {
  RegKey key;
  ASSERT_TRUE(RegKey::create(kCU, "K", &key).ok());
  ASSERT_TRUE(key.writeString("keep", "1").ok());
  std::string largest(kRegMaxValueSize, 'v');
  largest[7] = '"';  // escaping makes the line longer, not the value
  EXPECT_TRUE(key.writeString("largest", largest).ok());
  EXPECT_EQ(read("K", "largest"), largest);
  EXPECT_FALSE(key.writeString("over", std::string(kRegMaxValueSize + 1, 'v')).ok());
  EXPECT_FALSE(key.writeString(std::string(kRegMaxNameSize + 1, 'n'), "x").ok());
  EXPECT_FALSE(key.writeString("nul", std::string("a\0b", 3)).ok());
  EXPECT_EQ(read("K", "over"), "<missing>");
  // A hand-made over-long line is skipped, the others are read.
  std::string text = slurp(hkcu() + "/K/values.reg");
  // The value is one byte over the limit. The line after it shows that the parser finds its place
  // again.
  text += "\"handmade\"=\"" + std::string(kRegMaxValueSize + 1, 'h') + "\"\n\"after\"=\"2\"\n";
  spit(hkcu() + "/K/values.reg", text);
  EXPECT_EQ(read("K", "handmade"), "<missing>");
  EXPECT_EQ(read("K", "keep"), "1");
  EXPECT_EQ(read("K", "after"), "2");
  // A file over the size limit is not read, and not overwritten with less.
  std::string huge(kRegMaxFileSize + 1, '\n');
  spit(hkcu() + "/K/values.reg", huge);
  std::string value;
  EXPECT_FALSE(key.readString("keep", &value).ok());
  EXPECT_FALSE(key.writeString("keep", "2").ok());
  EXPECT_EQ(fs::file_size(hkcu() + "/K/values.reg"), huge.size());
}

TEST_F(RegistryTest, StaleTemporaryFileIsIgnored) {
  write("K", "a", "1");
  // What a writer killed between its temporary file and the rename leaves.
  spit(hkcu() + "/K/values.reg.tmp", "REGEDIT4\n\n\"a\"=\"half");
  EXPECT_EQ(read("K", "a"), "1");
  write("K", "b", "2");
  EXPECT_EQ(read("K", "a"), "1");
  EXPECT_EQ(read("K", "b"), "2");
  // The second write reused the temporary name and then renamed it to values.reg, so the leftover
  // is gone.
  EXPECT_FALSE(fs::exists(hkcu() + "/K/values.reg.tmp"));
}

TEST_F(RegistryTest, RootsAreSeparate) {
  RegKey cu, lm, cr;
  ASSERT_TRUE(RegKey::create(RegRoot::kCurrentUser, "Software\\TavExt", &cu).ok());
  ASSERT_TRUE(RegKey::create(RegRoot::kLocalMachine, "Software\\TavExt", &lm).ok());
  ASSERT_TRUE(RegKey::create(RegRoot::kClassesRoot, "CLSID", &cr).ok());
  EXPECT_EQ(lm.name(), "HKEY_LOCAL_MACHINE\\Software\\TavExt");
  EXPECT_EQ(cr.name(), "HKEY_CLASSES_ROOT\\CLSID");
  ASSERT_TRUE(cu.writeString("where", "cu").ok());
  ASSERT_TRUE(lm.writeString("where", "lm").ok());
  std::string value;
  // Read after the write to the other root, which used the same path and value name and would show
  // here if the two shared a folder.
  ASSERT_TRUE(cu.readString("where", &value).ok());
  EXPECT_EQ(value, "cu");
  ASSERT_TRUE(lm.readString("where", &value).ok());
  EXPECT_EQ(value, "lm");
  EXPECT_TRUE(fs::is_directory(configDir() + "/registry/HKCR/CLSID"));
}

TEST_F(RegistryTest, SubkeysAreListedSortedWithoutReservedNames) {
  RegKey parent;
  ASSERT_TRUE(RegKey::create(RegRoot::kLocalMachine, "SOFTWARE\\Helpers", &parent).ok());
  for (const char* name : {"{B}", "{A}", "c"}) {
    RegKey child;
    ASSERT_TRUE(RegKey::create(RegRoot::kLocalMachine, std::string("SOFTWARE\\Helpers\\") + name, &child).ok());
  }
  ASSERT_TRUE(parent.writeString("value", "not a key").ok());
  std::vector<std::string> names;
  ASSERT_TRUE(parent.enumSubkeys(&names).ok());
  // Byte order puts "c" (0x63) before "{" (0x7b), and the keys were created in another order. The
  // parent's own values files must not appear.
  EXPECT_EQ(names, (std::vector<std::string>{"c", "{A}", "{B}"}));
  ASSERT_TRUE(regDeleteKey(RegRoot::kLocalMachine, "SOFTWARE\\Helpers\\c").ok());
  // names still holds three entries, so this also requires enumSubkeys to replace the list and not
  // append to it.
  ASSERT_TRUE(parent.enumSubkeys(&names).ok());
  EXPECT_EQ(names, (std::vector<std::string>{"{A}", "{B}"}));
}

}  // namespace
}  // namespace port
