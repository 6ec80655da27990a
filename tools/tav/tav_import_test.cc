// tav import and tav export end to end: the real tav on its own instance
// root, real files, real peers (a headless Firefox ESR that exports its
// bookmarks with its own code, buku importing our HTML), real signals.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "port/instance_root.h"
#include "port/test_root.h"
#include "tools/tav/exit_codes.h"
#include "tools/tav/tav_test_process.h"
#include "tools/tav/text_width.h"

namespace {

using nlohmann::json;
using tavtest::readFile;
using tavtest::tav;
using tavtest::TavRun;

// The build passes the source tree's path in as a macro, so the helper script and the kept test
// data are found from whatever directory the test runs in.
const std::string kSourceDir = TAV_SOURCE_DIR;

// Binary mode keeps the bytes as given, which the cases with invalid UTF-8 rely on. The stream
// closes on return, so the text has left its buffer before tav opens the file.
void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// The path is worked out anew on every call and not kept, because a test that opens a second
// ScopedTestRoot expects the next query to reach that root's store.
std::string dataFile() { return port::dataDir() + "/dat/Clipstorea.dat"; }

// A number from the store's data file (another connection, as another
// process would read it).
long long storeNumber(const std::string& sql) {
  sqlite3* db = nullptr;
  // -1 stays the answer when the file does not open, the SQL does not compile or there is no row.
  // That keeps "no store yet" apart from a count of 0. A sum over no rows is NULL, which reads as
  // 0.
  long long n = -1;
  // Opened read-only, the query cannot create an empty data file where tav has made none.
  if (sqlite3_open_v2(dataFile().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    // Waits up to ten seconds for a lock held by a running tav, so that a query made during an
    // import does not fail at once as busy.
    sqlite3_busy_timeout(db, 10000);
    sqlite3_stmt* q = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &q, nullptr) == SQLITE_OK &&
        sqlite3_step(q) == SQLITE_ROW) {
      n = sqlite3_column_int64(q, 0);
    }
    // The statement has to go before the connection, since sqlite3_close refuses to close while
    // one is open. Finalizing null does nothing, so a failed prepare may come through here too.
    sqlite3_finalize(q);
  }
  // SQLite usually hands out a handle even when opening fails, so the close stands outside the
  // success branch.
  sqlite3_close(db);
  return n;
}

// Every clip of the store, from tav's own JSON export.
std::vector<json> exportedClips() {
  TavRun run = tav({"export", "--format", "json"});
  // EXPECT and not ASSERT: the ASSERT macros return without a value, which a function returning a
  // vector does not allow.
  EXPECT_EQ(run.code(), tav::kExitOk) << run.err;
  std::vector<json> clips;
  // The last argument turns exceptions off. Output that is not JSON comes back as a discarded
  // value, which is reported with its text and gives an empty list.
  json document = json::parse(run.out, nullptr, false);
  EXPECT_FALSE(document.is_discarded()) << run.out;
  if (document.is_discarded()) return clips;
  for (const json& c : document["clips"]) clips.push_back(c);
  return clips;
}

// The clips keyed by address.
std::map<std::string, json> byUrl(const std::vector<json>& clips) {
  // Two clips with one address collapse into the later one, so a test that compares the map's size
  // also proves the addresses distinct. Reading an absent address with [] adds an entry, so
  // compare the size first.
  std::map<std::string, json> out;
  for (const json& c : clips) out[c["url"].get<std::string>()] = c;
  return out;
}

// Gives each test an instance root of its own and a directory for its files below it. A test may
// open a further ScopedTestRoot to get an empty store; dir_ stays on the first root, so files
// written earlier can still be reached from there.
class TavImportTest : public ::testing::Test {
 protected:
  // Both settings pass on to the tav processes started later: the environment is inherited, and an
  // ignored signal stays ignored across exec. With SIGPIPE ignored, writing to a pipe whose reader
  // has died returns an error and does not end the test program.
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::signal(SIGPIPE, SIG_IGN);
    dir_ = root_.path() + "/files";
    std::filesystem::create_directories(dir_);
  }
  std::string file(const std::string& name) { return dir_ + "/" + name; }

  // Declared before dir_, so it exists when SetUp asks for its path, and it lives until the test's
  // last check.
  port::ScopedTestRoot root_;
  std::string dir_;
};

// Seven real links: four that can be stored, two with a refused scheme (javascript, data) and one
// without HREF. The link inside the comment must not be counted at all. Lower-case tags, single
// quotes, an unquoted attribute and one </DL> too many are there to try the reader's tolerance.
const char kBookmarksHtml[] = R"html(<!DOCTYPE NETSCAPE-Bookmark-file-1>
<!-- a comment with <DT><A HREF="http://in.comment/">no</A> inside -->
<META HTTP-EQUIV="Content-Type" CONTENT="text/html; charset=UTF-8">
<TITLE>Bookmarks</TITLE>
<H1>Bookmarks</H1>
<DL><p>
    <DT><H3 ADD_DATE="1">Work &amp; Play</H3>
    <DL><p>
        <DT><A HREF="https://www.debian.org/" ADD_DATE="1700000000" TAGS="linux, debian">Debian &amp; <b>friends</b></A>
        <DD>The universal
operating system
        <DT><H3>Deep</H3>
        <DL><p>
            <dt><a href='ftp://ftp.example.org/pub' add_date=1600000000000>FTP &#x263A; &#9731;</a>
        </DL><p>
        <DT><A HREF="file:///etc/hosts">Hosts</A>
    </DL><p>
    <DT><A HREF="javascript:alert(1)">bookmarklet</A>
    <DT><A HREF="data:text/html,hi">data</A>
    <DT><A NAME="anchor">no address</A>
    <DT><A HREF="HTTP://UPPER.example/">日本語のタイトル</A>
</DL><p>
</DL>
)html";

TEST_F(TavImportTest, NetscapeHtmlGivesEveryFieldAndCountsWhatItRefuses) {
  writeFile(file("b.html"), kBookmarksHtml);
  TavRun run = tav({"import", file("b.html")});
  ASSERT_EQ(run.code(), tav::kExitOk) << run.err;
  // 4 + 0 + 3 accounts for the seven links outside the comment, so none is dropped silently.
  EXPECT_EQ(run.out,
            "4 added, 0 duplicates, 3 refused (1 no address, 2 not http/https/ftp/file)\n");
  EXPECT_EQ(run.err, "") << "no progress bar without a terminal";
  auto clips = byUrl(exportedClips());
  ASSERT_EQ(clips.size(), 4u);
  const json& debian = clips["https://www.debian.org/"];
  EXPECT_EQ(debian["title"], "Debian & friends");
  // The comma and the blank after it in TAGS="linux, debian" become a single blank, the separator
  // between words of a keyword.
  EXPECT_EQ(debian["keyword"], "linux debian");
  // The description runs over two lines and ends at the next <DT>. The inner line break stays, the
  // trailing one with its indentation goes.
  EXPECT_EQ(debian["review"], "The universal\noperating system");
  EXPECT_EQ(debian["org"], "Work & Play");
  // The HTML has no field for the site, so it comes from the host in the address.
  EXPECT_EQ(debian["site"], "www.debian.org");
  EXPECT_EQ(debian["modified"], 1700000000);
  const json& ftp = clips["ftp://ftp.example.org/pub"];
  // One character reference is hexadecimal and one decimal: 9731 is 0x2603.
  EXPECT_EQ(ftp["title"], "FTP \u263A \u2603");
  // The names of nested folders are joined with a slash, from the outermost to the innermost.
  EXPECT_EQ(ftp["org"], "Work & Play/Deep");
  EXPECT_EQ(ftp["modified"], 1600000000) << "milliseconds read as seconds";
  EXPECT_EQ(clips["file:///etc/hosts"]["org"], "Work & Play") << "the org after a closed folder";
  // This link follows the </DL> of the outer folder, so it has no org. The address keeps its
  // capitals, which is why the lookup key has them too.
  EXPECT_EQ(clips["HTTP://UPPER.example/"]["org"], "");
  EXPECT_EQ(clips["HTTP://UPPER.example/"]["title"], "日本語のタイトル");

  // The same file again: nothing new.
  TavRun again = tav({"--json", "import", file("b.html")});
  ASSERT_EQ(again.code(), tav::kExitOk) << again.err;
  json summary = again.outJson();
  EXPECT_EQ(summary["added"], 0);
  // The four clips stored by the first run are recognised now. The refused ones were not stored,
  // so they are refused again and not counted as duplicates.
  EXPECT_EQ(summary["duplicates"], 4);
  EXPECT_EQ(summary["refused"], 3);
  EXPECT_EQ(storeNumber("select count(*) from TavClip"), 4);
}

// Broken files of every kind: what is whole is taken, the rest counted,
// and the store holds whole clips only.
TEST_F(TavImportTest, BrokenFilesAreCountedNotStored) {
  // One whole entry that goes into most of the damaged texts. It must be stored whatever stands
  // around it, hence the 1 in those cases.
  const std::string good = "<DT><A HREF=\"http://good.example/\">Good</A>\n";
  // The texts differ in where the damage sits. A link that ends with the file counts as cut off,
  // but an address that runs on for 2 MiB without a closing quote counts as malformed. In the
  // UTF-8 case the byte C3 announces a second byte of a pair, and 28 cannot be one.
  struct Case {
    const char* name;
    std::string text;
    const char* format;  // "" = found from the content
    int code;
    const char* summary;  // a piece of the summary or the message
    long long clips;
  } cases[] = {
      {"cut inside a tag", "<DL><p>\n" + good + "<DT><A HREF=\"http://cut.exa", "", 0,
       "1 added, 0 duplicates, 1 refused (1 cut off)", 1},
      {"cut inside a title", "<DL><p>\n" + good + "<DT><A HREF=\"http://cut.example/\">Ti", "", 0,
       "1 added, 0 duplicates, 1 refused (1 cut off)", 1},
      {"stray closing lists and no DOCTYPE", "</DL></DL><DL>" + good + "</DL></DL><DT><A HREF=x>X</A>", "",
       0, "1 added, 0 duplicates, 1 refused (1 not http/https/ftp/file)", 1},
      {"invalid UTF-8 in a title",
       "<DL>" + good + "<DT><A HREF=\"http://bad.example/\">bad \xC3\x28 byte</A>\n", "", 0,
       "1 added, 0 duplicates, 1 refused (1 invalid UTF-8)", 1},
      {"a tag never closed", "<DL>" + good + "<DT><A HREF=\"" + std::string(2 << 20, 'x'), "", 0,
       "1 added, 0 duplicates, 1 refused (1 malformed)", 1},
      {"not a bookmark file", "just some text\n", "", tav::kExitUsage, "cannot tell the format", 0},
      {"empty file", "", "", tav::kExitUsage, "cannot tell the format", 0},
      {"JSON of another program", "{\"a\": 1}\n", "json", tav::kExitUsage,
       "no TavExt clip export", 0},
      {"truncated JSON export",
       "{\"format\":\"tavext-clips\",\"version\":1,\"clips\":[\n"
       "{\"url\":\"http://j.example/\",\"keyword\":\"k\"},\n{\"url\":\"http://j2.exa",
       "", 0, "1 added, 0 duplicates, 2 refused (1 cut off, 1 malformed)", 1},
      {"Chromium file that is not JSON", "{\"roots\": [", "", tav::kExitUsage,
       "no Chromium Bookmarks file", 0},
      {"unknown format name", good, "opera", tav::kExitUsage, "--format takes", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The count of each case must start from nothing. file() still names the fixture's directory,
    // so the same path is overwritten in each round.
    port::ScopedTestRoot root;  // a store of its own
    std::string path = file("broken");
    writeFile(path, c.text);
    std::vector<std::string> args = {"import", path};
    // With an empty format the option is left out, which makes tav work out the format from the
    // content.
    if (*c.format != '\0') args.insert(args.end(), {"--format", c.format});
    TavRun run = tav(args);
    EXPECT_EQ(run.code(), c.code) << run.out << run.err;
    // Summaries and error messages may come on different streams, so the piece is looked for in
    // both together.
    EXPECT_NE((run.out + run.err).find(c.summary), std::string::npos) << run.out << run.err;
    long long clips = storeNumber("select count(*) from TavClip");
    // A run refused early may leave no store behind; the -1 that gives counts as no clips.
    EXPECT_EQ(clips < 0 ? 0 : clips, c.clips);
    if (clips > 0) {
      // Each page row carries the number of its clips. The sum must match the rows in TavClip, or
      // a clip was stored without its page being counted.
      EXPECT_EQ(storeNumber("select sum(iiCount) from TavPage"), clips);
    }
  }
  EXPECT_EQ(tav({"import", file("no-such-file")}).code(), tav::kExitUsage);
}

// Chromium keeps its bookmarks as JSON in the profile ("Bookmarks").
TEST_F(TavImportTest, ChromiumBookmarksGiveFoldersAndTimes) {
  // In nlohmann's brace syntax a list of pairs that start with a string becomes an object, so the
  // lists of children are spelled json::array. Under "roots" there is also a plain string,
  // sync_transaction_version, which the reader has to pass over because it is no folder.
  json bookmarks = {
      {"checksum", "0"},
      {"roots",
       {{"bookmark_bar",
         {{"type", "folder"},
          {"name", "Bookmarks bar"},
          {"children",
           json::array({{{"type", "url"},
                         {"name", "Chromium"},
                         {"url", "https://www.chromium.org/"},
                         {"date_added", "13340000000000000"}},
                        {{"type", "folder"},
                         {"name", "Docs"},
                         {"children", json::array({{{"type", "url"},
                                                    {"name", "MDN"},
                                                    {"url", "https://developer.mozilla.org/"}},
                                                   {{"type", "url"},
                                                    {"name", "js"},
                                                    {"url", "javascript:void(0)"}}})}}})}}},
        {"other", {{"type", "folder"}, {"name", "Other bookmarks"}, {"children", json::array()}}},
        {"sync_transaction_version", "1"}}},
      {"version", 1}};
  writeFile(file("Bookmarks"), bookmarks.dump(3));
  TavRun run = tav({"import", file("Bookmarks")});
  ASSERT_EQ(run.code(), tav::kExitOk) << run.err;
  // Two web addresses are taken from the bar and its subfolder, the javascript one is refused, and
  // the empty "Other bookmarks" folder adds nothing.
  EXPECT_EQ(run.out, "2 added, 0 duplicates, 1 refused (1 not http/https/ftp/file)\n");
  auto clips = byUrl(exportedClips());
  EXPECT_EQ(clips["https://www.chromium.org/"]["org"], "Bookmarks bar");
  // Chromium counts microseconds from 1601, Unix seconds from 1970. 13340000000000000 / 1000000 is
  // 13340000000, and less the 11644473600 seconds between the two epochs it gives 1695526400.
  EXPECT_EQ(clips["https://www.chromium.org/"]["modified"], 13340000000LL - 11644473600LL);
  // The name of the root folder is the first part of the org, and the subfolder follows it.
  EXPECT_EQ(clips["https://developer.mozilla.org/"]["org"], "Bookmarks bar/Docs");
  EXPECT_EQ(clips["https://developer.mozilla.org/"]["title"], "MDN");
}

// Our JSON export into a fresh store (a new data key): every field equal,
// and the second export is the first byte for byte.
TEST_F(TavImportTest, JsonExportRoundTripsIntoAFreshStore) {
  // The values are chosen to strain the JSON escaping and the defaults: quotes, a backslash, a
  // tab, line breaks, Japanese text, negative points and a review of 5000 bytes. The first two
  // clips share an address, so one page holds two clips.
  struct Clip {
    std::vector<std::string> args;
  } clips[] = {
      {{"save", "https://a.example/x?y=1&z=2", "-k", "50%/day \"quoted\" \\ *?", "-t",
        "Title, with <html> & \"quotes\"", "-p", "-7", "-r", "line one\nline two\ttab", "--org",
        "work/web", "--site", "custom-site", "--icon", "https://a.example/favicon.ico"}},
      {{"save", "https://a.example/x?y=1&z=2", "-k", "second", "-p", "3"}},
      {{"save", "file:///home/u/日本.html", "-k", "日本語 キーワード", "-t", "日本語のタイトル", "-r",
        "レビュー"}},
      {{"save", "https://b.example/", "-k", "k", "-r", std::string(5000, 'r')}},
  };
  for (const Clip& c : clips) ASSERT_EQ(tav(c.args).code(), tav::kExitOk);
  // A clip hidden from lists (time 0) keeps its time too.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(dataFile().c_str(), &db), SQLITE_OK);
  // Clip 2 gets time 0 and clip 1 is removed. Clip 1 shared its page with clip 2, so that page is
  // found through clip 2 and its count goes down by one, to stay equal to its clips.
  sqlite3_exec(db, "update TavClip set itModified=0 where iiAuto=2; delete from TavClip where iiAuto=1;"
               "update TavPage set iiCount=iiCount-1 where iidGlobal=(select iidPage from TavClip where iiAuto=2);",
               nullptr, nullptr, nullptr);
  sqlite3_close(db);
  // This clip gets number 5: the freed number 1 is not used again. The export therefore holds the
  // numbers 2 to 5, with a gap at the start that the import has to keep.
  ASSERT_EQ(tav({"save", "https://a.example/x?y=1&z=2", "-k", "third"}).code(), tav::kExitOk);

  TavRun first = tav({"export", "--format", "json", file("clips.json")});
  ASSERT_EQ(first.code(), tav::kExitOk) << first.err;
  struct stat info;
  ASSERT_EQ(::stat(file("clips.json").c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions: the owner may read and write,
  // others have no access.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  std::string exported = readFile(file("clips.json"));

  // From here on tav works on this empty store, while file() still finds the export in the first
  // root.
  port::ScopedTestRoot fresh;
  TavRun in = tav({"import", file("clips.json")});
  ASSERT_EQ(in.code(), tav::kExitOk) << in.err;
  EXPECT_EQ(in.out, "4 added, 0 duplicates, 0 refused\n");
  TavRun second = tav({"export", "--format", "json"});
  ASSERT_EQ(second.code(), tav::kExitOk) << second.err;
  // Comparing whole texts covers what no single check names: the order of the clips, their numbers
  // and times, and the escaping.
  EXPECT_EQ(second.out, exported);
  // Clip numbers were kept (1 was deleted before the export).
  std::set<int> numbers;
  json document = json::parse(second.out);
  for (const json& c : document["clips"]) numbers.insert(c["clip"].get<int>());
  // Had the import numbered the clips afresh, this would be 1 to 4.
  EXPECT_EQ(numbers, (std::set<int>{2, 3, 4, 5}));
  EXPECT_EQ(storeNumber("select sum(iiCount) from TavPage"), 4);
}

TEST_F(TavImportTest, ExportsAre0600FilesOrStandardOutput) {
  ASSERT_EQ(tav({"save", "https://a.example/", "-k", "one two", "-t", "A & B", "-r", "Nice",
                 "--org", "x/y"}).code(),
            tav::kExitOk);
  // An older file with wider permissions (0644), to be written over further down.
  writeFile(file("old.html"), "old");
  ::chmod(file("old.html").c_str(), 0644);
  for (const char* format : {"html", "json", "md"}) {
    SCOPED_TRACE(format);
    std::string path = file(std::string("out.") + format);
    TavRun toFile = tav({"export", "--format", format, path});
    ASSERT_EQ(toFile.code(), tav::kExitOk) << toFile.err;
    struct stat info;
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    TavRun toStdout = tav({"export", "--format", format});
    // The file and standard output come from two separate runs, so this also requires that
    // exporting an unchanged store twice gives the same bytes.
    EXPECT_EQ(toStdout.out, readFile(path));
  }
  // An existing file is replaced by a 0600 one.
  ASSERT_EQ(tav({"export", file("old.html")}).code(), tav::kExitOk);
  struct stat info;
  ASSERT_EQ(::stat(file("old.html").c_str(), &info), 0);
  // The 0644 of the old file must not carry over to the new content.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  std::string html = readFile(file("old.html"));
  // The org "x/y" is split at the slash into a folder x with a folder y in it. This export was
  // made without --format and comes out as HTML.
  EXPECT_NE(html.find("<DT><H3>x</H3>"), std::string::npos) << html;
  EXPECT_NE(html.find("<DT><H3>y</H3>"), std::string::npos) << html;
  // The keyword "one two" turns into comma-separated tags, the reverse of what the import does,
  // and the ampersand in the title is escaped.
  EXPECT_NE(html.find("TAGS=\"one,two\">A &amp; B</A>"), std::string::npos) << html;
  EXPECT_NE(html.find("<DD>Nice"), std::string::npos) << html;
  std::string md = readFile(file("out.md"));
  // In Markdown the org stays whole in one heading, unlike the nested folders of the HTML.
  EXPECT_NE(md.find("## x/y"), std::string::npos) << md;
  // The ampersand stays plain here, and the points are 0 because the clip was saved without -p.
  EXPECT_NE(md.find("- [A & B](<https://a.example/>) · keyword: one two · points 0"),
            std::string::npos)
      << md;
  EXPECT_NE(md.find("  > Nice"), std::string::npos) << md;
  EXPECT_EQ(tav({"export", "--format", "pdf"}).code(), tav::kExitUsage);
}

TEST_F(TavImportTest, ALockedStoreAsksForThePasswordFirst) {
  writeFile(file("b.html"), kBookmarksHtml);
  ASSERT_EQ(tav({"passwd", "--password-stdin"}, "secret\n").code(), tav::kExitOk);
  TavRun noPassword = tav({"import", file("b.html")});
  // The right file without a password must stop with the code for a locked store, not with a usage
  // error.
  EXPECT_EQ(noPassword.code(), tav::kExitLocked);
  EXPECT_NE(noPassword.err.find("store is locked"), std::string::npos) << noPassword.err;
  TavRun wrong = tav({"--password-stdin", "import", file("b.html")}, "wrong\n");
  EXPECT_EQ(wrong.code(), tav::kExitLocked);
  EXPECT_EQ(tav({"--password-stdin", "export"}, "wrong\n").code(), tav::kExitLocked);
  // 0 and not -1: setting the password has already created the store, and none of the three failed
  // runs added a clip to it.
  EXPECT_EQ(storeNumber("select count(*) from TavClip"), 0);
  TavRun right = tav({"--password-stdin", "import", file("b.html")}, "secret\n");
  EXPECT_EQ(right.code(), tav::kExitOk) << right.err;
  EXPECT_EQ(storeNumber("select count(*) from TavClip"), 4);
  // Imported texts are encrypted like saved ones.
  std::string bytes = readFile(dataFile()) + readFile(dataFile() + "-wal");
  // The search takes in the -wal file as well, because rows just written may still be there and
  // not yet in the main file.
  EXPECT_EQ(bytes.find("www.debian.org/"), std::string::npos);
  EXPECT_EQ(bytes.find("operating system"), std::string::npos);
}

// A bookmark file of n entries, each with `padding` bytes of icon data
// (which the reader skips, as it skips Firefox's ICON data addresses).
std::string bookmarkFile(int n, size_t padding = 0, int first = 0) {
  std::string icon = padding > 0 ? " ICON=\"data:image/png;base64," + std::string(padding, 'A') + "\""
                                 : std::string();
  // The numbering makes a shorter file the beginning of a longer one, apart from the closing
  // </DL>. The test of interrupted imports builds on that.
  std::string text = "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<DL><p>\n";
  for (int i = first; i < first + n; ++i) {
    // The running number keeps the addresses distinct while hosts and tags repeat: entry 100 gets
    // site3 (100 mod 97), page100 and the tag t9 (100 mod 13).
    text += "<DT><A HREF=\"https://site" + std::to_string(i % 97) + ".example/page" +
            std::to_string(i) + "\" ADD_DATE=\"1700000000\" TAGS=\"t" + std::to_string(i % 13) +
            "\"" + icon + ">Page " + std::to_string(i) + "</A>\n<DD>About page " +
            std::to_string(i) + "\n";
  }
  return text + "</DL>\n";
}

// A 100 MB file streams through: the import's peak memory stays far
// below the file's size.
TEST_F(TavImportTest, AHundredMegabyteFileStreamsInBoundedMemory) {
  // The padding alone is enough for the size: 10000 times 10500 bytes is 105000000, just over the
  // 104857600 bytes of 100 MiB.
  const int kEntries = 10000;
  std::string text = bookmarkFile(kEntries, 10500);
  ASSERT_GT(text.size(), 100u << 20);
  writeFile(file("big.html"), text);
  // The memory goes back before the fork. The child starts as a copy of this process and its usage
  // figures carry over exec, so a text still held here could count towards the peak measured
  // below.
  text.clear();
  text.shrink_to_fit();
  pid_t pid = fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    dup2(null, 1);
    execl(tavtest::kTav.c_str(), tavtest::kTav.c_str(), "import", file("big.html").c_str(),
          static_cast<char*>(nullptr));
    // Reached when exec fails. _exit leaves without running the test program's own cleanup a
    // second time, and 127 makes the check of the status fail.
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  // wait4 and not waitpid, since it reports the usage of this one child; getrusage would mix in
  // the other children that earlier tests have waited for.
  ASSERT_EQ(wait4(pid, &status, 0, &usage), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(storeNumber("select count(*) from TavClip"), kEntries);
  // ru_maxrss is in KiB; the program itself with SQLite and the region
  // takes some 10 MiB.
  EXPECT_LT(usage.ru_maxrss, 48 * 1024) << "peak resident KiB";
}

// An import stopped mid-way (Ctrl-C, or killed outright) leaves the clips
// of the transactions that committed, whole, and a second run adds the
// rest. The file comes through a FIFO, so the stop falls exactly where the
// test wants it: after two transactions, while tav waits for more input.
TEST_F(TavImportTest, AnInterruptedImportKeepsWholeClipsAndCanBeRunAgain) {
  // tav can catch SIGINT and finish in order, but not SIGKILL. The second round therefore shows
  // that what was committed holds without any cleanup.
  for (int sig : {SIGINT, SIGKILL}) {
    SCOPED_TRACE(sig == SIGINT ? "SIGINT" : "SIGKILL");
    port::ScopedTestRoot root;
    // The fixture's directory serves both rounds, and mkfifo fails on a name that exists.
    std::string fifo = file(sig == SIGINT ? "fifo-int" : "fifo-kill");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    int out[2], err[2];
    // Close-on-exec drops the original descriptors in tav, while the copies made by dup2 on 1 and
    // 2 stay open.
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
    pid_t pid = fork();
    if (pid == 0) {
      dup2(out[1], 1);
      dup2(err[1], 2);
      execl(tavtest::kTav.c_str(), tavtest::kTav.c_str(), "import", fifo.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    // The parent has to give up its write ends, or the read loops below would wait for an end of
    // file that cannot come.
    close(out[1]);
    close(err[1]);
    // Opening a FIFO for writing blocks until a reader has it open, so this line also waits for
    // tav to start reading.
    int writer = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    std::string all = bookmarkFile(5000);
    std::string head = bookmarkFile(2500);
    // Cuts off the closing </DL>, so that tav has 2500 whole entries and no sign that the list is
    // over.
    head.resize(head.rfind("</DL>"));
    ASSERT_EQ(write(writer, head.data(), head.size()), static_cast<ssize_t>(head.size()));
    // Of the 2500 entries sent, 2000 are committed and the other 500 wait for their transaction to
    // fill. The query gives -1 until the store exists, which just means another round of waiting.
    ASSERT_TRUE(tavtest::waitUntil([] { return storeNumber("select count(*) from TavClip") == 2000; }));
    kill(pid, sig);
    int status = 0;
    waitpid(pid, &status, 0);
    // Closed only after tav has gone. An earlier close would give tav an end of file, and it could
    // finish normally with all 2500 entries.
    close(writer);
    std::string text, errText;
    char buffer[4096];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    while ((n = read(err[0], buffer, sizeof buffer)) > 0) errText.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    close(err[0]);
    if (sig == SIGINT) {
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), tav::kExitInterrupted);
      // The summary counts what was committed; the 500 entries read after that are left out.
      EXPECT_EQ(text, "2000 added, 0 duplicates, 0 refused\n");
      EXPECT_NE(errText.find("import interrupted: 2000 clips were added"), std::string::npos)
          << errText;
    } else {
      EXPECT_TRUE(WIFSIGNALED(status));
    }
    EXPECT_EQ(storeNumber("select count(*) from TavClip"), 2000);
    // The page counts must match as well, so the transaction that was cut short left neither clips
    // nor counts behind.
    EXPECT_EQ(storeNumber("select sum(iiCount) from TavPage"), 2000);
    // The same file again, whole: the rest comes in, nothing twice.
    writeFile(file("all.html"), all);
    TavRun again = tav({"import", file("all.html")});
    // The 2000 clips kept from the first run plus 3000 new ones make up the 5000 entries of the
    // whole file.
    EXPECT_EQ(again.out, "3000 added, 2000 duplicates, 0 refused\n") << again.err;
    EXPECT_EQ(storeNumber("select count(*) from TavClip"), 5000);
    EXPECT_EQ(storeNumber("select sum(iiCount) from TavPage"), 5000);
  }
}

// On a terminal, standard error shows a progress bar, drawn in place and
// cleared before the summary line.
TEST_F(TavImportTest, ATerminalShowsAProgressBar) {
  writeFile(file("many.html"), bookmarkFile(3000));
  // A pseudo-terminal stands in for the user's screen. O_NOCTTY keeps it from becoming the
  // controlling terminal of the test program.
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  // The other end cannot be opened before it is unlocked, so this comes before the fork.
  ASSERT_EQ(unlockpt(master), 0);
  // ptsname returns a static buffer, so the name is copied at once.
  std::string slaveName = ptsname(master);
  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  pid_t pid = fork();
  if (pid == 0) {
    int slave = ::open(slaveName.c_str(), O_RDWR | O_NOCTTY);
    // Only standard error becomes the terminal. Standard output stays a pipe, which lets the
    // summary be checked apart from the bar.
    dup2(slave, 2);
    dup2(out[1], 1);
    execl(tavtest::kTav.c_str(), tavtest::kTav.c_str(), "import", file("many.html").c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string summary, bar;
  char buffer[4096];
  ssize_t n;
  while ((n = read(out[0], buffer, sizeof buffer)) > 0) summary.append(buffer, static_cast<size_t>(n));
  int status = 0;
  waitpid(pid, &status, 0);
  struct pollfd pfd = {master, POLLIN, 0};
  // Once the child has closed its end, reading the master fails on Linux and does not report an
  // end of file. The loop stops at that, or after 100 ms without data.
  while (poll(&pfd, 1, 100) > 0 && (n = read(master, buffer, sizeof buffer)) > 0) {
    bar.append(buffer, static_cast<size_t>(n));
  }
  close(master);
  close(out[0]);
  EXPECT_TRUE(tavtest::exitedWithZero(status));
  EXPECT_EQ(summary, "3000 added, 0 duplicates, 0 refused\n");
  // rfind with position 0 can match only at the start, so this asks whether the output begins with
  // the bar.
  EXPECT_EQ(bar.rfind("\rimporting [", 0), 0u) << bar;
  EXPECT_NE(bar.find(" entries"), std::string::npos) << bar;
  ASSERT_GE(bar.size(), 4u);
  // Four bytes: a carriage return, then the three-byte sequence that erases to the end of the
  // line.
  EXPECT_EQ(bar.substr(bar.size() - 4), "\r\x1b[K") << "the bar is cleared at the end";
}

// Real peers: Firefox ESR's own export, and buku importing ours.
TEST_F(TavImportTest, FirefoxEsrExportImportsWithEveryBookmark) {
  // Input for the helper script, not for tav: "folder" is the path of folder names and "added" a
  // time in seconds. The last entry is one that tav has to refuse.
  json bookmarks = json::array({
      {{"url", "https://www.debian.org/"}, {"title", "Debian & friends"},
       {"folder", {"Dev", "Linux"}}, {"tags", {"linux", "debian"}}, {"added", 1700000000}},
      {{"url", "https://例え.jp/パス?q=1"}, {"title", "日本語のタイトル"}, {"folder", {"Dev"}},
       {"tags", json::array()}, {"added", 1600000000}},
      {{"url", "ftp://ftp.example.org/pub/"}, {"title", "<quoted> \"ftp\""},
       {"folder", json::array()}, {"tags", {"files"}}, {"added", 1500000000}},
      {{"url", "javascript:void(0)"}, {"title", "bookmarklet"}, {"folder", json::array()},
       {"tags", json::array()}, {"added", 1500000000}},
  });
  writeFile(file("bookmarks.json"), bookmarks.dump());
  // The helper prints "profile PATH" once Firefox holds the bookmarks and
  // has exported them, then waits for a line before it quits Firefox.
  int in[2], out[2];
  // Close-on-exec matters here: a helper holding the write end of its own input would not see that
  // input end.
  ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  pid_t helper = fork();
  if (helper == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    std::string script = kSourceDir + "/tools/tav/firefox_bookmarks_export.py";
    // With --hold the helper keeps Firefox running after the export, so that places.sqlite can be
    // imported while its owner has it open.
    execlp("python3", "python3", script.c_str(), file("bookmarks.json").c_str(),
           file("firefox.html").c_str(), "--hold", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  // If the helper dies early, the loop above ends with an empty or partial line and the test stops
  // here with that text.
  ASSERT_EQ(line.rfind("profile ", 0), 0u) << "Firefox did not export: " << line;
  // "profile " is eight characters long; the rest of the line is the path.
  std::string places = line.substr(8) + "/places.sqlite";

  // places.sqlite of the running Firefox, read from a copy.
  TavRun fromPlaces = tav({"--json", "import", places});
  EXPECT_EQ(fromPlaces.code(), tav::kExitOk) << fromPlaces.err;
  // The line the helper waits for. It is sent after the import has finished, so Firefox was still
  // running during it.
  ASSERT_EQ(write(in[1], "\n", 1), 1);
  close(in[1]);
  int status = 0;
  waitpid(helper, &status, 0);
  close(out[0]);
  ASSERT_TRUE(tavtest::exitedWithZero(status));

  std::string html = readFile(file("firefox.html"));
  ASSERT_NE(html.find("NETSCAPE-Bookmark-file-1"), std::string::npos);
  // Every bookmark Firefox wrote (its own default ones too), by address.
  size_t inFile = 0, scriptLinks = 0;
  for (size_t at = html.find("<A HREF=\""); at != std::string::npos;
       at = html.find("<A HREF=\"", at + 1)) {
    ++inFile;
    // <A HREF=" is nine characters long, so the address begins at at + 9; "javascript:" is eleven.
    if (html.compare(at + 9, 11, "javascript:") == 0) ++scriptLinks;
  }
  // At least, not exactly: the file may also hold bookmarks that Firefox brings along itself. The
  // expected numbers are therefore counted from the file.
  ASSERT_GE(inFile, bookmarks.size());
  EXPECT_EQ(scriptLinks, 1u);
  json placesSummary = fromPlaces.outJson();
  EXPECT_EQ(placesSummary["added"], inFile - scriptLinks) << fromPlaces.out;
  EXPECT_EQ(placesSummary["refused"], 1);
  // Has to be read now, before the fresh root below takes the place of this store.
  auto fromFirefoxStore = byUrl(exportedClips());

  port::ScopedTestRoot fresh;
  TavRun run = tav({"import", file("firefox.html")});
  ASSERT_EQ(run.code(), tav::kExitOk) << run.err;
  EXPECT_EQ(run.out, std::to_string(inFile - scriptLinks) +
                         " added, 0 duplicates, 1 refused (1 not http/https/ftp/file)\n");
  auto clips = byUrl(exportedClips());
  // Equal sizes also show that no two imported clips share an address.
  EXPECT_EQ(clips.size(), inFile - scriptLinks);
  const json& debian = clips["https://www.debian.org/"];
  EXPECT_EQ(debian["title"], "Debian & friends");
  EXPECT_EQ(debian["org"], "Bookmarks Toolbar/Dev/Linux");
  EXPECT_EQ(debian["modified"], 1700000000);
  // Firefox writes tags sorted; our keyword keeps Firefox's order.
  EXPECT_EQ(debian["keyword"], "debian linux");
  EXPECT_EQ(clips["ftp://ftp.example.org/pub/"]["title"], "<quoted> \"ftp\"");
  EXPECT_EQ(clips["ftp://ftp.example.org/pub/"]["keyword"], "files");
  // Firefox writes the host in punycode.
  bool japanese = false;
  // This clip is looked for by its title, since its address does not come back in the form it was
  // given.
  for (const auto& [url, clip] : clips) japanese = japanese || clip["title"] == "日本語のタイトル";
  EXPECT_TRUE(japanese);
  // places.sqlite and the HTML export give the same clips.
  ASSERT_EQ(fromFirefoxStore.size(), clips.size());
  for (const auto& [url, clip] : clips) {
    SCOPED_TRACE(url);
    ASSERT_TRUE(fromFirefoxStore.count(url));
    EXPECT_EQ(fromFirefoxStore[url]["title"], clip["title"]);
    EXPECT_EQ(fromFirefoxStore[url]["org"], clip["org"]);
    EXPECT_EQ(fromFirefoxStore[url]["modified"], clip["modified"]);
    EXPECT_EQ(fromFirefoxStore[url]["keyword"], clip["keyword"]);
  }
}

// A file that a real Firefox ESR 153 exported ("Export Bookmarks to
// HTML"), kept with the tests: see testdata/README.md for how it was made.
TEST_F(TavImportTest, AKeptFirefoxEsrExportImportsWithEveryBookmark) {
  std::string path = kSourceDir + "/tools/tav/testdata/firefox-esr-153-bookmarks.html";
  std::string html = readFile(path);
  ASSERT_FALSE(html.empty());
  size_t links = 0, scriptLinks = 0;
  for (size_t at = html.find("<A HREF=\""); at != std::string::npos;
       at = html.find("<A HREF=\"", at + 1)) {
    ++links;
    if (html.compare(at + 9, 11, "javascript:") == 0) ++scriptLinks;
  }
  // Pins the kept file itself: if it is replaced by another export, this number has to change with
  // it.
  ASSERT_EQ(links, 10u);
  // From here on links counts just the addresses that can be imported.
  links -= scriptLinks;
  TavRun run = tav({"--json", "import", path});
  ASSERT_EQ(run.code(), tav::kExitOk) << run.err;
  EXPECT_EQ(run.outJson()["added"], links);
  // The javascript links are the sole refusals expected, so a refusal for another reason shows up
  // here.
  EXPECT_EQ(run.outJson()["refused"], scriptLinks);
  auto clips = byUrl(exportedClips());
  EXPECT_EQ(clips["https://www.debian.org/"]["org"], "Bookmarks Toolbar/Dev/Linux");
  EXPECT_EQ(clips["ftp://ftp.example.org/pub/"]["title"], "<quoted> \"ftp\" 'single'");
  // The host in punycode and the percent-encoded path are stored as the file has them and not
  // turned back into Japanese.
  EXPECT_EQ(clips["https://xn--r8jz45g.jp/%E3%83%91%E3%82%B9?q=1&r=2"]["title"],
            "日本語のタイトル");
  EXPECT_EQ(storeNumber("select count(*) from TavClip"), static_cast<long long>(links));
}

TEST_F(TavImportTest, OurHtmlImportsIntoBukuWithAddressesTitlesAndTags) {
  // The fields of a row are address, keyword, title, review and org, in the order in which the
  // save below uses them.
  const std::vector<std::vector<std::string>> saves = {
      {"https://www.debian.org/", "debian linux", "Debian & friends", "Good start", "dev/os"},
      {"https://example.org/a?b=1&c=2", "one", "Quotes \"here\" <and> there", "", ""},
      {"http://日本.example/", "日本語 tags", "日本語のタイトル", "", "dev"},
  };
  for (const auto& s : saves) {
    ASSERT_EQ(tav({"save", s[0], "-k", s[1], "-t", s[2], "-r", s[3], "--org", s[4]}).code(),
              tav::kExitOk);
  }
  ASSERT_EQ(tav({"export", "--format", "html", file("ours.html")}).code(), tav::kExitOk);
  std::string home = root_.path() + "/buku-home";
  std::filesystem::create_directories(home);
  // Runs buku through env, with its home and data directories below the test root, so that a buku
  // database of the person running the tests is neither read nor changed. The first element of the
  // list is the program, the rest its arguments.
  auto buku = [&](const std::vector<std::string>& args, const std::string& input) {
    std::vector<std::string> all = {"/usr/bin/env", "HOME=" + home,
                                    "XDG_DATA_HOME=" + home + "/data", "buku", "--nostdin"};
    all.insert(all.end(), args.begin(), args.end());
    return tavtest::runTav(std::vector<std::string>(all.begin() + 1, all.end()), input, all[0]);
  };
  // buku asks whether to add date tags, to append tags and to make folder
  // names tags: no, no, no.
  TavRun in = buku({"-i", file("ours.html")}, "n\nn\nn\nn\n");
  ASSERT_EQ(in.code(), 0) << in.out << in.err;
  TavRun printed = buku({"-p", "-j"}, "");
  ASSERT_EQ(printed.code(), 0) << printed.err;
  json rows = json::parse(printed.out, nullptr, false);
  ASSERT_TRUE(rows.is_array()) << printed.out;
  std::map<std::string, json> byAddress;
  for (const json& r : rows) byAddress[r["uri"].get<std::string>()] = r;
  // Checked before the lookups, so that entries buku merged or left out are noticed.
  ASSERT_EQ(byAddress.size(), saves.size()) << printed.out;
  for (const auto& s : saves) {
    SCOPED_TRACE(s[0]);
    ASSERT_TRUE(byAddress.count(s[0]));
    const json& r = byAddress[s[0]];
    EXPECT_EQ(r["title"], s[2]);
    // buku keeps tags as a comma-separated set.
    std::set<std::string> tags, expected;
    std::string t = r["tags"].get<std::string>();
    size_t start = 0;
    while (start < t.size()) {
      size_t comma = t.find(',', start);
      if (comma == std::string::npos) comma = t.size();
      // Skips empty pieces, so commas at either end do no harm: ",debian,linux," gives debian and
      // linux.
      if (comma > start) tags.insert(t.substr(start, comma - start));
      start = comma + 1;
    }
    size_t from = 0;
    while (from < s[1].size()) {
      size_t blank = s[1].find(' ', from);
      if (blank == std::string::npos) blank = s[1].size();
      // The keyword is split at its blanks. Each word should have become one tag on its way
      // through the HTML.
      expected.insert(s[1].substr(from, blank - from));
      from = blank + 1;
    }
    // Compared as sets, because buku may put the tags in another order than the keyword.
    EXPECT_EQ(tags, expected) << t;
    if (!s[3].empty()) { EXPECT_EQ(r["description"], s[3]); }
  }
}

TEST_F(TavImportTest, TablesAlignWideCharactersAndVersionIsPrinted) {
  ASSERT_EQ(tav({"save", "https://a.example/", "-k", "k", "-t", "日本語のタイトル"}).code(), 0);
  ASSERT_EQ(tav({"save", "https://b.example/", "-k", "k", "-t", "plain title"}).code(), 0);
  // Full-width letters take two columns each, and the e is followed by a combining accent (CC 81)
  // that takes none. Padding by bytes or by characters would shift this row.
  ASSERT_EQ(tav({"save", "https://c.example/", "-k", "k", "-t", "Ｆｕｌｌ ｗｉｄｔｈ and e\xCC\x81"}).code(), 0);
  TavRun list = tav({"list"});
  ASSERT_EQ(list.code(), 0) << list.err;
  // The url column starts at the same terminal column on every line.
  std::vector<size_t> starts;
  size_t start = 0;
  while (start < list.out.size()) {
    size_t end = list.out.find('\n', start);
    std::string line = list.out.substr(start, end - start);
    start = end + 1;
    size_t url = line.find("https://");
    size_t title = line.find("url");
    // The heading has no address, so there the word "url" marks the start of the column.
    size_t at = url != std::string::npos ? url : title;
    ASSERT_NE(at, std::string::npos) << line;
    // Measured in terminal columns: the eight characters of the Japanese title are 24 bytes but
    // fill 16 columns.
    starts.push_back(displayWidth(line.substr(0, at)));
  }
  // The heading and the three clips.
  ASSERT_EQ(starts.size(), 4u) << list.out;
  for (size_t s : starts) EXPECT_EQ(s, starts[0]) << list.out;
  // Three wide characters of two columns each.
  EXPECT_EQ(displayWidth("日本語"), 6u);
  EXPECT_EQ(displayWidth("e\xCC\x81"), 1u);

  TavRun version = tav({"--version"});
  EXPECT_EQ(version.code(), 0);
  EXPECT_EQ(version.out, std::string("tav ") + TAV_VERSION + "\n");
}

}  // namespace
