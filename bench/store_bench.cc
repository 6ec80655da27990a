// Costs of the clip store, each printed beside a baseline measured in the
// same run:
//   - value cipher: encrypt and decrypt MB/s of 100-byte and 10 KB texts
//     against OpenSSL's EVP AES-256-CBC on the same bytes in this process,
//     and against `openssl speed -evp aes-256-cbc` of this machine;
//   - wdClipSave per second against the same transaction (insert the clip,
//     read the page, write the page) run by the sqlite3 library;
//   - wdClipLoad (first page) and wdLoadNext latency on stores of 10,000 and
//     100,000 clips, unfiltered, by site and by a keyword word, in both sorts
//     (and a keyword of no clip, which reads every clip),
//     against the same SELECT stepped by the sqlite3 library;
//   - wdLogin with the password KDF against PBKDF2 alone;
//   - resident memory while paging through a whole 100,000-clip list.
//
// A plain program (the set-up of 100,000 clips is done once, not per
// iteration). Runs with its own $TAVEXT_ROOT, a temporary folder removed at
// the end. Usage: store_bench [--quick | --cipher | --lists]  (--quick:
// 10,000 clips only; --cipher: a short run of the cipher cases alone, for a
// profiler; --lists: the lists over 100,000 clips alone).
#include <openssl/evp.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "port/shared_memory.h"
#include "region/region_attach.h"
#include "region/settings.h"
#include "region/zu_browser.h"
#include "region/zu_gid.h"
#include "store/clipstore.h"
#include "store/keyword.h"
#include "store/login.h"
#include "store/value_cipher.h"

namespace {

using Clock = std::chrono::steady_clock;

bool gCipherOnly = false;  // --cipher: a short run of the cipher cases (for a profiler)

// Takes the earlier point first; swapped arguments give a negative time.
double seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// How many calls of f take about `target` seconds (at least 10).
int repsFor(double target, const std::function<void()>& f) {
  // A trial run sets the count: f is called until at least 10 calls and a tenth of the target have
  // passed, and that count times ten is the answer. With a target of 0.3 s and an f of 1 ms, the
  // trial stops after about 30 calls and returns about 300. The trial makes 10 calls or more, so
  // the result is at least 100 and a slow f runs past the target.
  auto a = Clock::now();
  int n = 0;
  while (n < 10 || seconds(a, Clock::now()) < target / 10) {
    f();
    ++n;
  }
  return std::max(10, static_cast<int>(n * 10));
}

// Median of `runs` timings of f, in seconds.
double median(int runs, const std::function<void()>& f) {
  // Each run is timed on its own, and f may carry state from one run to the next, as the paging
  // cases below do. runs must be at least 1, or the last line would index an empty vector. For 5
  // runs it picks the third smallest time, for 30 the upper of the two middle ones.
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    auto a = Clock::now();
    f();
    t.push_back(seconds(a, Clock::now()));
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

// One comparison of the final table. Both figures are in the same unit; a base of 0 means there is
// no baseline, and main then prints a ratio of 0.
struct Row {
  std::string name;
  double ours;
  double base;
  std::string unit;
  std::string baseName;
  bool higherIsBetter;
};
// Filled by add in the order the cases run, and printed once more by main as a table when all are
// done.
std::vector<Row> gRows;

void add(const std::string& name, double ours, double base, const std::string& unit,
         const std::string& baseName, bool higherIsBetter) {
  gRows.push_back({name, ours, base, unit, baseName, higherIsBetter});
  std::printf("  %-52s %12.3f %12.3f %-6s (%s)\n", name.c_str(), ours, base, unit.c_str(),
              baseName.c_str());
  // A full run takes long, so each line is pushed out at once, even when the output goes to a pipe
  // or file.
  std::fflush(stdout);
}

// The second number of statm is the resident size in memory pages, turned into KB by the page
// size: 2,560 pages of 4,096 bytes are 2560 * 4 = 10240 KB. Returns 0 when the file can't be
// opened or parsed.
long residentKb() {
  long pages = 0, resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f != nullptr) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// --- Value cipher -------------------------------------------------------------

std::string wordsText(size_t n, unsigned seed) {
  // The modulus in the loop below must match the 20 words here. The fixed seed gives the same text
  // on every run, and the repeated words make it a text that compresses well.
  static const char* kWords[] = {"the",  "clip",   "store", "keeps", "a",     "note",  "on",
                                 "every", "page",  "with",  "its",   "title", "and",   "review",
                                 "text", "written", "by",   "user",  "panel", "later"};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) s += std::string(kWords[rng() % 20]) + " ";
  // The loop stops at or beyond n, so the cut makes the length exact and may split the last word.
  s.resize(n);
  return s;
}

// The counterpart of wordsText: bytes spread over 255 values leave a compressor next to nothing to
// gain.
std::string randomText(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, ' ');
  for (char& c : s) c = static_cast<char>(1 + rng() % 255);  // no NUL: a text
  return s;
}

// `openssl speed` figure (MB/s) for one block size, or 0.
double opensslSpeed(size_t bytes, bool decrypt) {
  std::string cmd = "openssl speed -evp aes-256-cbc -seconds 1 -bytes " + std::to_string(bytes) +
                    (decrypt ? " -decrypt" : "") + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return 0;
  char line[512];
  double kps = 0;
  while (std::fgets(line, sizeof line, p) != nullptr) {
    // Both spellings of the cipher name are accepted. The name is 11 characters long, so atof
    // starts right behind it and reads the first figure of the line, stopping at the unit letter.
    // If the program can't run, no line matches and the result stays 0.
    if (std::strncmp(line, "AES-256-CBC", 11) == 0 || std::strncmp(line, "aes-256-cbc", 11) == 0) {
      kps = std::atof(line + 11);
    }
  }
  pclose(p);
  return kps / 1000.0;  // 1000s of bytes per second -> MB/s
}

// Raw EVP AES-256-CBC over the padded length of a text, a new chain from
// the IV per value, as the value cipher does.
double evpMBps(const std::string& text, bool decrypt, int reps) {
  uint8_t key[32] = {1, 2, 3};
  // Rounds up to whole 16-byte blocks and gives a text that already fills its blocks one more: 100
  // bytes become (6 + 1) * 16 = 112, and 10240 become (640 + 1) * 16 = 10256.
  size_t padded = (text.size() / 16 + 1) * 16;
  std::vector<uint8_t> buf(padded, 0);
  std::memcpy(buf.data(), text.data(), text.size());
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, storeIv(), decrypt ? 0 : 1);
  // The buffer is whole blocks already. With padding on, a decrypting update would hold back the
  // last block for a final call, which this loop doesn't make.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  double t = median(5, [&] {
    for (int i = 0; i < reps; ++i) {
      int out = 0;
      // The null cipher and key keep those set above, and -1 keeps the direction. Just the IV is
      // loaded again, so the key schedule isn't part of each round while every round still starts
      // a new chain.
      EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, storeIv(), -1);
      // Works in place, so each round takes the former round's output as input. Decryption is
      // therefore fed bytes that were never encrypted, which does for timing because the output
      // isn't looked at.
      EVP_CipherUpdate(ctx, buf.data(), &out, buf.data(), static_cast<int>(padded));
    }
  });
  EVP_CIPHER_CTX_free(ctx);
  // Counts the bytes of the text, not of the padded buffer, so the figure compares directly with
  // the one for the value cipher: 10240 bytes, 1000 rounds, 0.01 s give 1024 MB/s.
  return text.size() * static_cast<double>(reps) / t / 1e6;
}

// For each text, a repetition count is found first, then the median of five batches of that many
// calls is taken. The same count goes to evpMBps, so both sides time equally long batches.
void benchCipher() {
  std::printf("value cipher (MB/s of text)\n");
  ValueCipher& cipher = valueCipher();
  struct Text {
    const char* name;
    std::string text;
    int reps;
  };
  const Text texts[] = {
      {"100 B words", wordsText(100, 1), 0},
      {"100 B random", randomText(100, 2), 0},
      {"10 KB words", wordsText(10240, 3), 0},
      {"10 KB random", randomText(10240, 4), 0},
  };
  double speed100 = 0, speed10k = 0, speed100d = 0, speed10kd = 0;
  if (!gCipherOnly) {
    // Measured once per size and direction, ahead of the loop, since each call runs an external
    // program for about a second. With --cipher these stay 0.
    speed100 = opensslSpeed(100, false), speed10k = opensslSpeed(10240, false);
    speed100d = opensslSpeed(100, true), speed10kd = opensslSpeed(10240, true);
  }
  // A copy of each entry, because the array is const and the repetition count is filled in here.
  for (Text t : texts) {
    t.reps = gCipherOnly ? 200 : repsFor(0.3, [&] {
      cipher.encrypt(t.text.data(), static_cast<int32_t>(t.text.size()));
    });
    bool small = t.text.size() < 1000;
    std::vector<uint8_t> blob = cipher.encrypt(t.text.data(), static_cast<int32_t>(t.text.size()));
    // Decryption gets a count of its own, since its cost per call can be far from that of
    // encryption.
    int decReps = gCipherOnly ? t.reps : repsFor(0.3, [&] {
      cipher.decrypt(blob.data(), static_cast<int32_t>(blob.size()));
    });
    double enc = median(5, [&] {
      for (int i = 0; i < t.reps; ++i) {
        cipher.encrypt(t.text.data(), static_cast<int32_t>(t.text.size()));
      }
    });
    double dec = median(5, [&] {
      for (int i = 0; i < decReps; ++i) {
        cipher.decrypt(blob.data(), static_cast<int32_t>(blob.size()));
      }
    });
    double encMBps = t.text.size() * static_cast<double>(t.reps) / enc / 1e6;
    double decMBps = t.text.size() * static_cast<double>(decReps) / dec / 1e6;
    // The label is read off the length of the blob: 40 bytes leave 8 over a multiple of 16 and
    // count as compressed, 112 leave 0 and count as plain.
    std::string form = blob.size() % 16 == 8 ? "compressed" : "plain";
    add(std::string("encrypt ") + t.name + " (" + form + ")", encMBps,
        evpMBps(t.text, false, t.reps), "MB/s", "EVP in-process", true);
    add(std::string("encrypt ") + t.name, encMBps, small ? speed100 : speed10k, "MB/s",
        "openssl speed", true);
    add(std::string("decrypt ") + t.name + " (" + form + ")", decMBps,
        evpMBps(t.text, true, decReps), "MB/s", "EVP in-process", true);
    add(std::string("decrypt ") + t.name, decMBps, small ? speed100d : speed10kd, "MB/s",
        "openssl speed", true);
  }
}

// --- Saving clips -------------------------------------------------------------

void benchSave(int count) {
  std::printf("saving clips\n");
  auto a = Clock::now();
  // The URLs repeat after 100 rounds, so a run of 2000 saves 20 clips on each of 100 pages. The
  // baseline below uses the same cycle, where the first 100 rounds insert a page and the later
  // ones update its count.
  for (int i = 0; i < count; ++i) {
    std::string url = "http://save.example/" + std::to_string(i % 100);
    wdClipSave(0, "org", "site", url.c_str(), "icon", "a page title", "some keyword", i % 10,
               "a short review of the page");
  }
  double ours = count / seconds(a, Clock::now());

  // The same transaction through the sqlite3 library, on a copy of the
  // tables in another file with the same journal settings.
  std::string path = ZuGetDataDirectory().str() + "/raw-save.dat";
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db,
               "PRAGMA journal_mode=WAL;"
               "create table TavPage (iidGlobal unsignedchar[16] primary key, itModified INTeger "
               "COLLATE BINARY, iiCount integer, isOrg varchar[255], isSite varchar[255], isUrl "
               "blob, isIcon blob, isTitle blob);"
               "create table TavClip (iiAuto integer primary key, itModified INTeger COLLATE "
               "BINARY, iidPage unsignedchar[16], isKeyword varchar[255], iiPoint integer, "
               "isReview blob);"
               "create index TavClipInd10 on TavClip (iidPage);create index TavClipInd11 on "
               "TavClip (iiPoint);create index TavClipInd12 on TavClip (itModified);"
               "create index TavPageInd10 on TavPage (isSite);create index TavPageInd11 on "
               "TavPage (isOrg);",
               nullptr, nullptr, nullptr);
  sqlite3_stmt *insert, *select, *count2, *page;
  sqlite3_prepare_v2(db,
                     "insert into  TavClip (iiAuto, itModified, iidPage, isKeyword, iiPoint, "
                     "isReview) values (NULL, ?, ?, ?, ?, ?);",
                     -1, &insert, nullptr);
  sqlite3_prepare_v2(db, "select * from TavPage where iidGlobal=?;", -1, &select, nullptr);
  sqlite3_prepare_v2(db, "update TavPage set iiCount=? where iidGlobal=?;", -1, &count2, nullptr);
  sqlite3_prepare_v2(db,
                     "insert or replace into TavPage (iidGlobal, itModified, iiCount, isOrg, "
                     "isSite, isUrl, isIcon, isTitle) values (?, ?, ?, ?, ?, ?, ?, ?);",
                     -1, &page, nullptr);
  // Filler for the encrypted columns; 32 of its bytes are bound each time, so the baseline's
  // figure holds no cipher work.
  const std::string blob(48, 'x');
  a = Clock::now();
  for (int i = 0; i < count; ++i) {
    ZuGid id = ZuGid::fromText(ZuStr(("http://save.example/" + std::to_string(i % 100)).c_str()));
    // Takes the write lock before the page is read, so the count can't change between the select
    // and the update. One transaction per round is what makes this comparable to a save.
    sqlite3_exec(db, "begin immediate;", nullptr, nullptr, nullptr);
    sqlite3_bind_int64(insert, 1, i);
    // SQLITE_STATIC makes SQLite keep the pointer without copying. id lives until the end of the
    // round, and each statement is bound to the new id before it is stepped again.
    sqlite3_bind_blob(insert, 2, id.bytes, 16, SQLITE_STATIC);
    sqlite3_bind_text(insert, 3, "some keyword", -1, SQLITE_STATIC);
    sqlite3_bind_int(insert, 4, i % 10);
    sqlite3_bind_blob(insert, 5, blob.data(), 32, SQLITE_STATIC);
    sqlite3_step(insert);
    sqlite3_reset(insert);
    sqlite3_bind_blob(select, 1, id.bytes, 16, SQLITE_STATIC);
    bool found = sqlite3_step(select) == SQLITE_ROW;
    // Column 2, counted from 0, is iiCount. It has to be read before the reset, which drops the
    // current row.
    int n = found ? sqlite3_column_int(select, 2) : 0;
    sqlite3_reset(select);
    if (found) {
      sqlite3_bind_int(count2, 1, n + 1);
      sqlite3_bind_blob(count2, 2, id.bytes, 16, SQLITE_STATIC);
      sqlite3_step(count2);
      sqlite3_reset(count2);
    } else {
      sqlite3_bind_blob(page, 1, id.bytes, 16, SQLITE_STATIC);
      sqlite3_bind_int64(page, 2, i);
      sqlite3_bind_int(page, 3, 1);
      sqlite3_bind_text(page, 4, "org", -1, SQLITE_STATIC);
      sqlite3_bind_text(page, 5, "site", -1, SQLITE_STATIC);
      // Parameters 6 to 8 are the URL, the icon and the title.
      for (int c = 6; c <= 8; ++c) sqlite3_bind_blob(page, c, blob.data(), 32, SQLITE_STATIC);
      sqlite3_step(page);
      sqlite3_reset(page);
    }
    sqlite3_exec(db, "commit;", nullptr, nullptr, nullptr);
  }
  double raw = count / seconds(a, Clock::now());
  // SQLite refuses to close a connection that still has open statements, so they go first.
  for (sqlite3_stmt* s : {insert, select, count2, page}) sqlite3_finalize(s);
  sqlite3_close(db);
  add("wdClipSave", ours, raw, "1/s", "same transaction by sqlite3", true);
}

// --- Lists --------------------------------------------------------------------

const char* const kVocabulary[] = {"alpha", "bravo", "charlie", "delta", "echo",
                                   "foxtrot", "golf", "hotel", "india", "juliet",
                                   "kilo", "lima", "mike", "november", "oscar",
                                   "papa", "quebec", "romeo", "sierra", "tango"};

// Fills the current (empty) store with `clips` clips on clips/100 pages
// (sites: "big" 50%, "site1".."site19" 5% each, "rare" one page); each clip
// has three vocabulary words as keyword.
void populate(int clips) {
  ValueCipher& cipher = valueCipher();
  sqlite3* db = nullptr;
  // A connection of its own to the data file, beside the one the store holds. It creates no
  // tables, so openStoreIn must have run before, and the writes skip the store's code to make the
  // filling fast.
  sqlite3_open((ZuGetDataDirectory().str() + "/Clipstorea.dat").c_str(), &db);
  sqlite3_busy_timeout(db, 60000);
  // One transaction around all rows; without it each insert would commit by itself and the filling
  // would take far longer.
  sqlite3_exec(db, "begin immediate;", nullptr, nullptr, nullptr);
  sqlite3_stmt *page, *clip;
  sqlite3_prepare_v2(db,
                     "insert into TavPage (iidGlobal, itModified, iiCount, isOrg, isSite, isUrl, "
                     "isIcon, isTitle) values (?, ?, ?, ?, ?, ?, ?, ?);",
                     -1, &page, nullptr);
  sqlite3_prepare_v2(db,
                     "insert into TavClip (itModified, iidPage, isKeyword, iiPoint, isReview) "
                     "values (?, ?, ?, ?, ?);",
                     -1, &clip, nullptr);
  auto bindCipher = [&](sqlite3_stmt* s, int i, const std::string& text) {
    std::vector<uint8_t> b = cipher.encrypt(text.data(), static_cast<int32_t>(text.size()));
    // The encrypted bytes die when this lambda returns, before the statement is stepped, so SQLite
    // must take a copy.
    sqlite3_bind_blob(s, i, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
  };
  // 10,000 clips give 100 pages and 100,000 give 1,000. Fewer than 100 clips would leave ids
  // empty, and the draw of a page below would divide by zero. The fixed seed makes the clips the
  // same on each run.
  int pages = clips / 100;
  std::mt19937 rng(7);
  std::vector<ZuGid> ids;
  for (int p = 0; p < pages; ++p) {
    std::string url = "http://list.example/page/" + std::to_string(p);
    ids.push_back(ZuGid::fromText(ZuStr(url.c_str())));
    // Half the pages on one big site, one page on a rare site, the rest on
    // ten sites of 5% each.
    std::string site = p == 1 ? "rare" : p % 2 == 0 ? "big" : "site" + std::to_string(p % 20);
    // Seven orgs in turn, about 14% of the pages each. As 7 and 20 share no factor, the orgs mix
    // with the sites, so a filter on both still finds rows.
    std::string org = "org" + std::to_string(p % 7);
    sqlite3_bind_blob(page, 1, ids.back().bytes, 16, SQLITE_TRANSIENT);
    sqlite3_bind_int64(page, 2, 1600000000 + p);
    // The average number of clips per page; the clips below are dealt to the pages at random.
    sqlite3_bind_int(page, 3, 100);
    sqlite3_bind_text(page, 4, org.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(page, 5, site.c_str(), -1, SQLITE_TRANSIENT);
    bindCipher(page, 6, url);
    bindCipher(page, 7, "http://list.example/favicon.ico");
    bindCipher(page, 8, "The title of page " + std::to_string(p));
    sqlite3_step(page);
    sqlite3_reset(page);
  }
  for (int c = 0; c < clips; ++c) {
    // The three words are drawn independently and may repeat. A given word is in a clip with a
    // chance of 1 - (19/20)^3, about 14%, which is the share the one-word cases select.
    std::string keyword = std::string(kVocabulary[rng() % 20]) + " " + kVocabulary[rng() % 20] +
                          " " + kVocabulary[rng() % 20];
    // Times spread evenly over 100,000,000 seconds from 1600000000. The time cases of benchLists
    // rest on this: a start of 1610000000 leaves 90%, and 1650000000 to 1651000000 cuts out 1%.
    sqlite3_bind_int64(clip, 1, 1600000000 + (rng() % 100000000));
    sqlite3_bind_blob(clip, 2, ids[rng() % ids.size()].bytes, 16, SQLITE_TRANSIENT);
    sqlite3_bind_text(clip, 3, keyword.c_str(), -1, SQLITE_TRANSIENT);
    // Just 1000 different values, so a sort by points meets many ties: about 100 clips per value
    // in a list of 100,000.
    sqlite3_bind_int(clip, 4, static_cast<int>(rng() % 1000));
    bindCipher(clip, 5, "review " + std::to_string(c));
    sqlite3_step(clip);
    sqlite3_reset(clip);
  }
  sqlite3_finalize(page);
  sqlite3_finalize(clip);
  sqlite3_exec(db, "commit;", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

// One filter and sort order. A null field means no such condition; sort 0 or below orders by time,
// above 0 by points. start and end are Unix seconds written as text.
struct ListCase {
  const char* name;
  const char* keyword;
  const char* site;
  int sort;
  const char* org = nullptr;
  const char* start = nullptr;
  const char* end = nullptr;
};

// The SQL text and parameters wdClipLoad builds for a case. With
// `orderIndex`, the site condition is written "+TavPage.isSite=?", which
// keeps SQLite from the site index and so makes it walk the order index
// (an alternative plan, measured for comparison).
std::string listSql(const ListCase& c, std::vector<std::string>* params, bool orderIndex = false) {
  std::string sql =
      "select TavPage.isUrl, TavPage.isIcon, TavPage.isTitle, TavClip.iiAuto, TavClip.isKeyword";
  // Whichever column is sorted by comes last and takes the alias TavOrder, so a single order
  // clause at the end serves both sorts.
  sql += c.sort <= 0 ? ", TavClip.iiPoint, TavClip.itModified TavOrder"
                     : ", TavClip.itModified, TavClip.iiPoint TavOrder";
  sql += " from TavPage, TavClip where TavPage.iidGlobal=TavClip.iidPage";
  if (c.site != nullptr) {
    sql += orderIndex ? " and +TavPage.isSite=?" : " and TavPage.isSite=?";
    // Parameters are bound by position later, so each one must be pushed in the order its question
    // mark appears in the text.
    params->push_back(c.site);
  }
  if (c.org != nullptr) {
    sql += orderIndex ? " and +TavPage.isOrg=?" : " and TavPage.isOrg=?";
    params->push_back(c.org);
  }
  if (c.keyword != nullptr) {
    std::vector<std::string> patterns;
    // Matches the keyword as a whole or as a word within it. The whole keyword is pushed first and
    // the patterns after it, as their question marks stand in that order.
    sql += std::string(" and (TavClip.isKeyword=? or ") +
           keywordWordCondition(c.keyword, false, &patterns) + ")";
    params->push_back(c.keyword);
    params->insert(params->end(), patterns.begin(), patterns.end());
  }
  // Both limits are exclusive, and end counts only together with start. The values are bound as
  // text; SQLite compares them as numbers because the column has integer affinity.
  if (c.start != nullptr) {
    sql += " and (TavClip.itModified>?";
    params->push_back(c.start);
    if (c.end != nullptr) {
      sql += " and TavClip.itModified<?";
      params->push_back(c.end);
    }
    sql += ")";
  }
  return sql + " order by TavOrder desc;";
}

// A running SELECT that keeps its place between calls, so each call of page goes on where the last
// one stopped. It doesn't own the statement: benchLists prepares and finalizes it.
struct RawList {
  sqlite3_stmt* stmt = nullptr;
  int page(int rows) {
    int n = 0;
    while (n < rows && sqlite3_step(stmt) == SQLITE_ROW) {
      // Reads all seven selected columns, because SQLite may leave a value it isn't asked for
      // undecoded, which would make the baseline too cheap.
      for (int col = 0; col < 7; ++col) {
        (void)sqlite3_column_blob(stmt, col);
        (void)sqlite3_column_bytes(stmt, col);
      }
      ++n;
    }
    return n;
  }
};

void benchLists(int clips, int browser) {
  std::printf("lists over %d clips\n", clips);
  sqlite3* db = nullptr;
  sqlite3_open((ZuGetDataDirectory().str() + "/Clipstorea.dat").c_str(), &db);
  // The shares in the names follow from how populate deals out sites, orgs, words and times; a
  // change there makes them untrue.
  const ListCase cases[] = {
      {"unfiltered, by time", nullptr, nullptr, 0},
      {"unfiltered, by points", nullptr, nullptr, 1},
      {"site 5%, by time", nullptr, "site3", 0},
      {"site 5%, by points", nullptr, "site3", 1},
      {"site 50%, by time", nullptr, "big", 0},
      {"site 50%, by points", nullptr, "big", 1},
      {"site one page, by time", nullptr, "rare", 0},
      {"site one page, by points", nullptr, "rare", 1},
      {"keyword word, by time", "kilo", nullptr, 0},
      {"keyword word, by points", "kilo", nullptr, 1},
      {"keyword of no clip (every clip read), by time", "nomatch", nullptr, 0},
      {"keyword word with a hex first letter, by time", "alpha", nullptr, 0},
      {"org 14%, by time", nullptr, nullptr, 0, "org3"},
      {"site 50% and org, by points", nullptr, "big", 1, "org2"},
      {"start (90%), by points", nullptr, nullptr, 1, nullptr, "1610000000"},
      {"start-end (1%), by points", nullptr, nullptr, 1, nullptr, "1650000000", "1651000000"},
      {"start-end (30%), by points", nullptr, nullptr, 1, nullptr, "1650000000", "1680000000"},
      {"start-end (1%), by time", nullptr, nullptr, 0, nullptr, "1650000000", "1651000000"},
  };
  for (const ListCase& c : cases) {
    std::string label = std::to_string(clips / 1000) + "k " + c.name;
    double first = median(15, [&] {
      ZuStr out;
      wdClipLoad(browser, c.keyword, c.site, c.org, c.start, c.end, c.sort, out);
    });
    ZuStr out;
    // An untimed load, so that the timed wdLoadNext calls start from the second page of a fresh
    // list.
    wdClipLoad(browser, c.keyword, c.site, c.org, c.start, c.end, c.sort, out);
    double next = median(30, [&] {
      ZuStr more;
      wdLoadNext(browser, more);
    });
    std::vector<std::string> params;
    std::string sql = listSql(c, &params);
    RawList raw;
    // Times the same span as a first load: preparing, binding and stepping ten rows. The finalize
    // at the top drops the former run's statement and does nothing on the first, null one.
    double rawFirst = median(15, [&] {
      sqlite3_finalize(raw.stmt);
      sqlite3_prepare_v2(db, sql.c_str(), -1, &raw.stmt, nullptr);
      for (size_t i = 0; i < params.size(); ++i) {
        sqlite3_bind_text(raw.stmt, static_cast<int>(i + 1), params[i].c_str(), -1,
                          SQLITE_TRANSIENT);
      }
      raw.page(10);
    });
    // The last timed run above left the statement behind row 10, so these calls go on from row 11.
    double rawNext = median(30, [&] { raw.page(10); });
    sqlite3_finalize(raw.stmt);
    // The next block, or the next run, finalizes this pointer again, so it must not keep the freed
    // statement.
    raw.stmt = nullptr;
    // The order-index form differs from the plain one only in its site and org conditions, so
    // other cases would measure the same SQL twice.
    if (c.site != nullptr || c.org != nullptr) {
      std::vector<std::string> altParams;
      std::string alt = listSql(c, &altParams, true);
      double altFirst = median(15, [&] {
        sqlite3_finalize(raw.stmt);
        sqlite3_prepare_v2(db, alt.c_str(), -1, &raw.stmt, nullptr);
        for (size_t i = 0; i < altParams.size(); ++i) {
          sqlite3_bind_text(raw.stmt, static_cast<int>(i + 1), altParams[i].c_str(), -1,
                            SQLITE_TRANSIENT);
        }
        raw.page(10);
      });
      sqlite3_finalize(raw.stmt);
      raw.stmt = nullptr;
      add("wdClipLoad first page, " + label, first * 1e3, altFirst * 1e3, "ms",
          "order-index plan by sqlite3", false);
    }
    add("wdClipLoad first page, " + label, first * 1e3, rawFirst * 1e3, "ms",
        "same SELECT by sqlite3", false);
    add("wdLoadNext, " + label, next * 1e3, rawNext * 1e3, "ms", "same SELECT by sqlite3",
        false);
  }
  sqlite3_close(db);
  wdLoadClear(browser);
}

// Pages through a whole list; the resident size at its start and end.
void benchListMemory(int clips, int browser, const ListCase& c) {
  // Taken before the list is opened, so whatever the first load holds on to counts as growth.
  long start = residentKb();
  ZuStr out;
  wdClipLoad(browser, c.keyword, c.site, c.org, c.start, c.end, c.sort, out);
  long peak = residentKb();
  auto a = Clock::now();
  int pages = 1;
  for (;; ++pages) {
    ZuStr more;
    wdLoadNext(browser, more);
    // An empty answer marks the end of the list. pages starts at 1 for the first load, so it ends
    // as the number of pages with rows, which is also the number of wdLoadNext calls: 25 clips
    // give 10, 10 and 5 rows, then the empty answer, and pages is 3.
    if (more.empty()) break;
    // Sampling at every hundredth page keeps the reading of statm out of most of the timed loop. A
    // list of 1,000 pages is sampled nine times.
    if (pages % 100 == 0) peak = std::max(peak, residentKb());
  }
  double perPage = seconds(a, Clock::now()) / pages * 1e3;
  long end = residentKb();
  std::printf(
      "  resident while paging %dk %s: start %ld KB, peak %ld KB, end %ld KB (%d pages, %.3f ms "
      "a page)\n",
      clips / 1000, c.name, start, std::max(peak, end), end, pages, perPage);
  // Without a baseline, base is 0. The growth is the highest sample, the end included, less the
  // start.
  add("resident growth paging " + std::to_string(clips / 1000) + "k " + c.name,
      static_cast<double>(std::max(peak, end) - start), 0, "KB", "none expected", false);
}

// --- Login --------------------------------------------------------------------

void benchLogin() {
  std::printf("login\n");
  // Each run sets the password and removes it again, so the next run starts from a store without
  // one.
  double set = median(3, [] {
    wdLogin("a password", 1);
    wdLogin("a password", 2);
  });
  // The runs above left no password, and the unlock runs need one to lock and log in with.
  wdLogin("a password", 1);
  // The lock is inside the timing because every login needs a locked store to start from.
  double unlock = median(5, [] {
    wdLogin("", 1);
    wdLogin("a password", 0);
  });
  uint8_t out[32], digest[32] = {};
  // An output of 32 bytes is a single block of HMAC-SHA256, so the iterations run through once per
  // call.
  double kdf = median(5, [&] {
    PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(digest), 32, digest, 16,
                      kPasswordKdfIterations, EVP_sha256(), 32, out);
  });
  // Takes the password off again, leaving the store as benchLogin found it.
  wdLogin("a password", 2);
  add("wdLogin unlock with password (lock + login)", unlock * 1e3, kdf * 1e3, "ms",
      "PBKDF2 alone", false);
  add("wdLogin set + remove password", set * 1e3, 2 * kdf * 1e3, "ms", "2 x PBKDF2", false);
}

// Closes the store in use, then points DatDir at the new folder before wdInit opens the store
// there. benchSave and populate find the folder through ZuGetDataDirectory, so they need this call
// first. A failure ends the program, as no later case could run.
void openStoreIn(const std::string& dir) {
  wdClear();
  std::filesystem::create_directories(dir);
  setSetting("DatDir", dir.c_str());
  if (wdInit(zuMem(), zuRecordLock()) != 1) {
    std::fprintf(stderr, "cannot open the store in %s\n", dir.c_str());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Only the first argument is looked at, so the options can't be combined, and an unknown one
  // gives the full run.
  bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  bool listsOnly = argc > 1 && std::strcmp(argv[1], "--lists") == 0;
  gCipherOnly = argc > 1 && std::strcmp(argv[1], "--cipher") == 0;
  char pattern[] = "/tmp/tav-store-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string root = pattern;
  // Must come before attachRegion, so that the region is attached under the temporary root and not
  // a live instance's.
  setenv("TAVEXT_ROOT", root.c_str(), 1);
  attachRegion();
  openStoreIn(root + "/save");
  std::printf("%-54s %12s %12s\n", "case", "ours", "baseline");

  if (!listsOnly) benchCipher();
  // Leaves before the table is printed; the lines printed by add are the whole output of this
  // mode.
  if (gCipherOnly) {
    wdClear();
    (void)port::unlinkSharedObjectsOfRoot();
    std::filesystem::remove_all(root);
    return 0;
  }
  if (!listsOnly) {
    benchSave(quick ? 300 : 2000);
    benchLogin();
  }
  // One browser entry serves the lists of every size, across the change of store.
  int browser = wdBrowserInit(kAgentFirefox, nullptr);
  std::vector<int> sizes = {10000};
  if (!quick) sizes.push_back(100000);
  if (listsOnly) sizes = {100000};
  for (int clips : sizes) {
    // A folder per size, so that populate meets an empty store and its page ids don't clash with
    // those of the smaller list.
    openStoreIn(root + "/list" + std::to_string(clips));
    auto a = Clock::now();
    populate(clips);
    std::printf("  (filled %d clips in %.1f s)\n", clips, seconds(a, Clock::now()));
    benchLists(clips, browser);
    benchListMemory(clips, browser, {"unfiltered, by time", nullptr, nullptr, 0});
    benchListMemory(clips, browser, {"site 5%, by points", nullptr, "site3", 1});
    benchListMemory(clips, browser, {"site 50%, by points", nullptr, "big", 1});
    benchListMemory(clips, browser,
                    {"start (90%), by points", nullptr, nullptr, 1, nullptr, "1610000000"});
  }
  // The browser entry is given up while the store is still open.
  wdBrowserClear(browser);
  wdClear();

  std::printf("\n| case | ours | baseline | ratio (ours/baseline) |\n|---|---|---|---|\n");
  for (const Row& r : gRows) {
    // A baseline of 0, from a missing openssl program or a memory case, prints as ratio 0 instead
    // of dividing by zero.
    double ratio = r.base > 0 ? r.ours / r.base : 0;
    std::printf("| %s | %.3f %s | %.3f %s (%s) | %.2f |\n", r.name.c_str(), r.ours, r.unit.c_str(),
                r.base, r.unit.c_str(), r.baseName.c_str(), ratio);
  }
  (void)port::unlinkSharedObjectsOfRoot();
  // With an error code passed in, a failed removal doesn't throw and the finished run still
  // returns 0.
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return 0;
}
