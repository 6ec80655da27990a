/*
 * Copies a Firefox places database into a temporary folder, queries the copy with SQLite and hands
 * each bookmark to the import sink. Folders and tags are loaded into maps first, because every
 * bookmark needs its folder path and the tags of its address. The bookmarks are then walked in id
 * order, entries below the tags folder are skipped, and the walk ends early when the sink wants no
 * more.
 */
#include "tools/tav/firefox_places_reader.h"

#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <system_error>

namespace {

// A private copy of the file (and its log), removed with this object.
class PrivateCopy {
 public:
  bool make(const std::string& path, std::string* error) {
    char pattern[] = "/tmp/tav-places-XXXXXX";
    if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && *tmp != '\0') {
      folder_ = std::string(tmp) + "/tav-places-XXXXXX";
    } else {
      folder_ = pattern;
    }
    // mkdtemp() makes the folder for the current user alone and writes its real name over the X
    // characters.
    if (::mkdtemp(folder_.data()) == nullptr) {
      *error = "cannot make a folder for the copy of " + path;
      // Without a folder of its own the object must not let the destructor delete anything. The
      // later failures keep folder_, so a partial copy is removed.
      folder_.clear();
      return false;
    }
    copy_ = folder_ + "/places.sqlite";
    std::error_code ec;
    std::filesystem::copy_file(path, copy_, ec);
    if (ec) {
      *error = "cannot copy " + path + ": " + ec.message();
      return false;
    }
    // The log holds what Firefox wrote since its last checkpoint.
    if (std::filesystem::exists(path + "-wal", ec)) {
      // SQLite looks for the log under the database's name plus "-wal", so the copy has to follow
      // the same naming.
      std::filesystem::copy_file(path + "-wal", copy_ + "-wal", ec);
      if (ec) {
        *error = "cannot copy " + path + "-wal: " + ec.message();
        return false;
      }
    }
    return true;
  }
  ~PrivateCopy() {
    // The error code form does not throw for file system errors, which a destructor must not let
    // out.
    std::error_code ec;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
  }
  const std::string& path() const { return copy_; }

 private:
  std::string folder_;
  std::string copy_;
};

struct SqliteCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StatementFinalizer {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// NULL becomes an empty string. The text is fetched before its byte count, so the count is that of
// the UTF-8 form, and zero bytes inside the value are kept.
std::string columnText(sqlite3_stmt* s, int column) {
  const unsigned char* text = sqlite3_column_text(s, column);
  return text == nullptr ? std::string()
                         : std::string(reinterpret_cast<const char*>(text),
                                       static_cast<size_t>(sqlite3_column_bytes(s, column)));
}

struct Folder {
  int64_t parent = 0;
  std::string name;
  std::string guid;
};

// Firefox's own HTML export puts the menu's bookmarks at the top, outside
// any folder; the other roots become folders of these names.
const char* rootName(const std::string& guid) {
  // Three answers: an empty name adds no folder to the path, a text replaces the stored title, and
  // a null pointer means an ordinary folder that keeps its title.
  if (guid == "menu________") return "";
  if (guid == "toolbar_____") return "Bookmarks Toolbar";
  if (guid == "unfiled_____") return "Other Bookmarks";
  if (guid == "mobile______") return "Mobile Bookmarks";
  return nullptr;
}

}  // namespace

bool readFirefoxPlaces(const std::string& path, ImportSink& sink, std::string* error) {
  // The order of these locals matters: they are destroyed in reverse, so the statements are
  // finalized first, then the database is closed, then its folder is removed.
  PrivateCopy copy;
  if (!copy.make(path, error)) return false;
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(copy.path().c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  // Owned before rc is looked at, because SQLite can return a handle even when opening fails; it
  // must be closed and also holds the error message.
  std::unique_ptr<sqlite3, SqliteCloser> db(raw);
  // The first error stays in rc and turns the later calls into no-ops, so one check after the
  // three statements is enough.
  auto prepare = [&](const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (rc == SQLITE_OK) rc = sqlite3_prepare_v2(db.get(), sql, -1, &s, nullptr);
    return Statement(s);
  };
  Statement folders = prepare("select id, parent, title, guid from moz_bookmarks where type=2");
  // A tag is a folder directly below the tags folder, and each entry in it points through fk to a
  // tagged place. Ordering by title gives a place's words a fixed order.
  Statement tags = prepare(
      "select t.fk, f.title from moz_bookmarks t join moz_bookmarks f on f.id=t.parent "
      "where t.type=1 and f.parent=(select id from moz_bookmarks where guid='tags________') "
      "order by f.title");
  Statement bookmarks = prepare(
      "select b.parent, b.title, b.dateAdded, p.url, b.fk from moz_bookmarks b "
      "join moz_places p on p.id=b.fk where b.type=1 order by b.id");
  if (rc != SQLITE_OK) {
    *error = path + " is no Firefox places file: " +
             (db ? sqlite3_errmsg(db.get()) : "cannot open");
    return false;
  }
  std::map<int64_t, Folder> folderOf;
  int64_t tagsRoot = -1;
  while (sqlite3_step(folders.get()) == SQLITE_ROW) {
    Folder f{sqlite3_column_int64(folders.get(), 1), columnText(folders.get(), 2),
             columnText(folders.get(), 3)};
    if (f.guid == "tags________") tagsRoot = sqlite3_column_int64(folders.get(), 0);
    folderOf[sqlite3_column_int64(folders.get(), 0)] = std::move(f);
  }
  std::map<int64_t, std::string> keywordOf;  // place id -> tags
  while (sqlite3_step(tags.get()) == SQLITE_ROW) {
    std::string& words = keywordOf[sqlite3_column_int64(tags.get(), 0)];
    if (!words.empty()) words += ' ';
    words += columnText(tags.get(), 1);
  }
  // The path of a folder, and whether it lies below the tags folder.
  auto pathOf = [&](int64_t id, bool* inTags) {
    std::string path;
    *inTags = false;
    // Climbs from the folder to the root, putting each name in front: "Web" in the toolbar becomes
    // "Bookmarks Toolbar/Web", in the menu just "Web". The bound ends the climb if damaged data
    // makes the parents a circle.
    for (int depth = 0; depth < 200; ++depth) {
      auto it = folderOf.find(id);
      if (it == folderOf.end() || it->second.parent == 0) break;  // the root has no parent
      if (id == tagsRoot) *inTags = true;
      const char* root = rootName(it->second.guid);
      std::string name = root != nullptr ? root : it->second.name;
      if (!name.empty()) path = path.empty() ? name : name + "/" + path;
      id = it->second.parent;
    }
    return path;
  };
  while (sqlite3_step(bookmarks.get()) == SQLITE_ROW) {
    if (sink.stopped()) break;
    bool inTags = false;
    std::string org = pathOf(sqlite3_column_int64(bookmarks.get(), 0), &inTags);
    if (inTags) continue;  // a tag's entry, not a bookmark of its own
    ImportedClip clip;
    clip.org = std::move(org);
    clip.title = columnText(bookmarks.get(), 1);
    int64_t micros = sqlite3_column_int64(bookmarks.get(), 2);
    // Microseconds to whole seconds: 1700000000123456 gives 1700000000. NULL reads as 0 and
    // becomes -1, as a missing time does in the JSON reader.
    clip.clipTime = micros > 0 ? micros / 1000000 : -1;
    clip.url = columnText(bookmarks.get(), 3);
    // Tags belong to the place, so two bookmarks of one address get the same keyword.
    auto tagsOfPlace = keywordOf.find(sqlite3_column_int64(bookmarks.get(), 4));
    if (tagsOfPlace != keywordOf.end()) clip.keyword = tagsOfPlace->second;
    if (!sink.take(std::move(clip))) break;
  }
  return true;
}
