// import_bench: what `tav import` and `tav export` cost, beside their
// floors in the same run.
//
//   import_bench [CLIPS] [FOLDER]
//
// Makes a Netscape bookmark file of CLIPS bookmarks (default 10,000; with
// tags, descriptions and folders) and times, each as a separate process:
//   - `tav import` of that file into a fresh store;
//   - `tav export` of those clips as JSON and as HTML;
//   - `tav import` of the JSON export into another fresh store;
//   - the raw SQLite floor: the same page and clip rows written with plain
//     statements (no cipher, no checks) into the store's own tables and
//     indices, WAL, one transaction;
//   - `buku -i` of the same file into a fresh buku database.
// Works below FOLDER (default /tmp, a real disk: commits wait for it), in a
// private folder removed at the end. Run by hand in a Release build; not
// part of the tests.
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "port/shared_library.h"

namespace {

struct Bookmark {
  std::string url, title, tags, description, folder;
  long long added;
};

std::vector<Bookmark> makeBookmarks(int n) {
  std::vector<Bookmark> out;
  for (int i = 0; i < n; ++i) {
    out.push_back({"https://site" + std::to_string(i % 500) + ".example/articles/" +
                       std::to_string(i) + "?ref=bench",
                   "Article number " + std::to_string(i) + " about things",
                   "tag" + std::to_string(i % 17) + ",topic" + std::to_string(i % 5),
                   "A description of article " + std::to_string(i) + ", long enough to be real.",
                   "Folder" + std::to_string(i % 20), 1600000000LL + i});
  }
  return out;
}

std::string htmlOf(const std::vector<Bookmark>& bookmarks) {
  std::string text =
      "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<META HTTP-EQUIV=\"Content-Type\" "
      "CONTENT=\"text/html; charset=UTF-8\">\n<TITLE>Bookmarks</TITLE>\n<H1>Bookmarks</H1>\n<DL><p>\n";
  std::string folder;
  for (const Bookmark& b : bookmarks) {
    text += "    <DT><H3>" + b.folder + "</H3>\n    <DL><p>\n        <DT><A HREF=\"" + b.url +
            "\" ADD_DATE=\"" + std::to_string(b.added) + "\" TAGS=\"" + b.tags + "\">" + b.title +
            "</A>\n        <DD>" + b.description + "\n    </DL><p>\n";
  }
  return text + "</DL><p>\n";
}

double seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs a program with `env` added, standard input from `input` (a file or
// /dev/null) and standard output into `output`; its time in seconds, or -1.
double timeRun(const std::vector<std::string>& args, const std::vector<std::string>& env,
               const std::string& input, const std::string& output) {
  std::fflush(stdout);  // the child must not print this process's buffer again
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    if (!freopen(input.c_str(), "r", stdin) || !freopen(output.c_str(), "w", stdout)) _exit(126);
    if (!freopen("/dev/null", "w", stderr)) _exit(126);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  double took = seconds(start);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? took : -1;
}

// The same rows as an import writes, with plain statements: one page row
// and one clip row per bookmark, texts in the clear.
double sqliteFloor(const std::string& file, const std::vector<Bookmark>& bookmarks) {
  auto start = std::chrono::steady_clock::now();
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  sqlite3_exec(db,
               "pragma journal_mode=wal;"
               "create table TavPage (iidGlobal unsignedchar[16] primary key, itModified INTeger "
               "COLLATE BINARY, iiCount integer, isOrg varchar[255], isSite varchar[255], isUrl "
               "blob, isIcon blob, isTitle blob);"
               "create table TavClip (iiAuto integer primary key, itModified INTeger COLLATE "
               "BINARY, iidPage unsignedchar[16], isKeyword varchar[255], iiPoint integer, "
               "isReview blob);"
               "create index TavPageInd10 on TavPage (isSite);create index TavPageInd11 on "
               "TavPage (isOrg);create index TavClipInd10 on TavClip (iidPage);create index "
               "TavClipInd11 on TavClip (iiPoint);create index TavClipInd12 on TavClip "
               "(itModified);",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* page = nullptr;
  sqlite3_stmt* clip = nullptr;
  sqlite3_prepare_v2(db,
                     "insert or replace into TavPage (iidGlobal, itModified, iiCount, isOrg, "
                     "isSite, isUrl, isIcon, isTitle) values (?, ?, 1, ?, ?, ?, NULL, ?)",
                     -1, &page, nullptr);
  sqlite3_prepare_v2(db,
                     "insert into TavClip (iiAuto, itModified, iidPage, isKeyword, iiPoint, "
                     "isReview) values (NULL, ?, ?, ?, 0, ?)",
                     -1, &clip, nullptr);
  sqlite3_exec(db, "begin", nullptr, nullptr, nullptr);
  for (size_t i = 0; i < bookmarks.size(); ++i) {
    const Bookmark& b = bookmarks[i];
    unsigned char id[16] = {};
    std::snprintf(reinterpret_cast<char*>(id), sizeof id, "%015zu", i);
    sqlite3_bind_blob(page, 1, id, 16, SQLITE_STATIC);
    sqlite3_bind_int64(page, 2, b.added);
    sqlite3_bind_text(page, 3, b.folder.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(page, 4, "site.example", -1, SQLITE_STATIC);
    sqlite3_bind_text(page, 5, b.url.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(page, 6, b.title.c_str(), -1, SQLITE_STATIC);
    sqlite3_step(page);
    sqlite3_reset(page);
    sqlite3_bind_int64(clip, 1, b.added);
    sqlite3_bind_blob(clip, 2, id, 16, SQLITE_STATIC);
    sqlite3_bind_text(clip, 3, b.tags.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(clip, 4, b.description.c_str(), -1, SQLITE_STATIC);
    sqlite3_step(clip);
    sqlite3_reset(clip);
  }
  sqlite3_exec(db, "commit", nullptr, nullptr, nullptr);
  sqlite3_finalize(page);
  sqlite3_finalize(clip);
  sqlite3_close(db);
  return seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
  int n = argc > 1 ? std::atoi(argv[1]) : 10000;
  std::string base = argc > 2 ? argv[2] : "/tmp";
  std::string dir = base + "/import-bench-XXXXXX";
  if (mkdtemp(dir.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  std::string tav = port::executableDir() + "/tav";
  std::vector<Bookmark> bookmarks = makeBookmarks(n);
  std::string html = dir + "/bookmarks.html";
  std::ofstream(html) << htmlOf(bookmarks);
  std::string rootA = "TAVEXT_ROOT=" + dir + "/a", rootB = "TAVEXT_ROOT=" + dir + "/b";

  std::printf("%d bookmarks, %.1f MB of HTML, below %s\n", n,
              std::filesystem::file_size(html) / 1e6, base.c_str());
  double floor = sqliteFloor(dir + "/floor.sqlite", bookmarks);
  double fromHtml = timeRun({tav, "import", html}, {rootA}, "/dev/null", "/dev/null");
  double toJson = timeRun({tav, "export", "--format", "json"}, {rootA}, "/dev/null",
                          dir + "/clips.json");
  double toHtml = timeRun({tav, "export", "--format", "html"}, {rootA}, "/dev/null",
                          dir + "/clips.html");
  double fromJson = timeRun({tav, "import", dir + "/clips.json"}, {rootB}, "/dev/null", "/dev/null");
  // buku asks (auto-tag? append tags? folder names as tags?): no to each.
  std::ofstream(dir + "/answers") << "n\nn\nn\nn\n";
  std::filesystem::create_directories(dir + "/buku");
  double buku = timeRun({"buku", "--nostdin", "-i", html},
                        {"HOME=" + dir + "/buku", "XDG_DATA_HOME=" + dir + "/buku/data"},
                        dir + "/answers", "/dev/null");

  auto row = [&](const char* what, double s) {
    if (s < 0) {
      std::printf("%-44s %10s\n", what, "failed");
    } else {
      std::printf("%-44s %9.3f s %8.1fx floor\n", what, s, s / floor);
    }
  };
  std::printf("%-44s %9.3f s %8.1fx floor\n", "raw SQLite floor (same rows, one transaction)",
              floor, 1.0);
  row("tav import, Netscape HTML", fromHtml);
  row("tav import, tav JSON export", fromJson);
  row("buku -i, the same HTML", buku);
  row("tav export --format json", toJson);
  row("tav export --format html", toHtml);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
