// Core costs of the string layer and the table engine, each beside a plain
// baseline measured in the same run:
//   ZuStr copy+destroy            vs std::string copy+destroy
//   ZuStrTok over 1 MiB           vs a std::string_view splitting loop
//   appendResultField             vs appending the same bytes unchanged
//   ZuDbstmt insert in one txn    vs raw sqlite3 prepared statement
//   ZuDbstmt select by key        vs raw sqlite3 select decoded into a struct
// The engine's goal: inserts inside one transaction within 2x of raw.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "region/builtin_types.h"
#include "region/zu_gid.h"
#include "region/zu_str.h"
#include "region/zu_str_tok.h"
#include "region/zu_time.h"
#include "store/db_statement.h"
#include "store/db_table.h"
#include "store/result_text.h"
#include "store/test_support.h"

namespace {

// ---------------------------------------------------------------------------
// String copies

std::string textOfLength(int n) {
  // Repeats the alphabet, so a length of 28 ends in "zab".
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
  return s;
}

void BM_ZuStrCopy(benchmark::State& state) {
  ZuStr source(textOfLength(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    // The copy is made and destroyed inside the loop, so each round pays for both. DoNotOptimize
    // keeps the otherwise unused copy from being removed.
    ZuStr copy(source);
    benchmark::DoNotOptimize(copy.iiAddr);
  }
}
BENCHMARK(BM_ZuStrCopy)->Arg(16)->Arg(200);

void BM_StdStringCopy(benchmark::State& state) {
  std::string source = textOfLength(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::string copy(source);
    benchmark::DoNotOptimize(copy.data());
  }
}
// With libstdc++ the in-place buffer of std::string holds 15 characters, so both lengths, 16 and
// 200, go to the heap there.
BENCHMARK(BM_StdStringCopy)->Arg(16)->Arg(200);

// ---------------------------------------------------------------------------
// Tokenizing: words of 1-12 letters separated by runs of 1-3 blanks.

const std::string& wordText() {
  // Built once, on first use, and shared by both tokenizing benchmarks. The fixed seed, and plain
  // remainders in place of library distributions, give the same text on every run.
  static const std::string text = [] {
    std::mt19937 rng(42);
    std::string t;
    constexpr size_t kSize = 1 << 20;
    while (t.size() < kSize) {
      int letters = 1 + static_cast<int>(rng() % 12);
      for (int i = 0; i < letters; ++i) t += static_cast<char>('a' + rng() % 26);
      int blanks = 1 + static_cast<int>(rng() % 3);
      t.append(static_cast<size_t>(blanks), ' ');
    }
    // The last round can overshoot by up to 14 characters (12 letters and 3 blanks added at kSize
    // - 1). Cutting back to exactly 1 MiB may shorten the last word or its blanks.
    t.resize(kSize);
    return t;
  }();
  return text;
}

void BM_ZuStrTok(benchmark::State& state) {
  ZuStr text(wordText());
  int64_t tokens = 0;
  for (auto _ : state) {
    // A new tokenizer is needed for each pass, because the loop below runs the previous one to its
    // end; building it is part of the measured time.
    ZuStrTok tok(text, " ");
    int32_t letters = 0;
    while (tok.hasMore()) {
      ZuStr word = tok.nextToken();
      letters += word.length();
      ++tokens;
    }
    benchmark::DoNotOptimize(letters);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(wordText().size()));
  // The count runs over all passes, so dividing by the iterations gives words per pass. The same
  // counter in BM_StringViewSplit lets a reader check that both loops split alike.
  state.counters["tokens"] = static_cast<double>(tokens) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ZuStrTok)->Unit(benchmark::kMillisecond);

// Same splitting rule as nextToken: runs of blanks separate words.
void BM_StringViewSplit(benchmark::State& state) {
  std::string_view text = wordText();
  int64_t tokens = 0;
  for (auto _ : state) {
    // For "ab  c" the loop takes "ab" from 0 to 2, moves to 4, finds no further blank, takes "c"
    // up to the size 5, and then gets npos. As npos is larger than any size, it also ends the
    // loop.
    size_t i = text.find_first_not_of(' ');
    int32_t letters = 0;
    while (i < text.size()) {
      size_t end = text.find(' ', i);
      // The text may end in a word with no blank after it; that word runs to the end.
      if (end == std::string_view::npos) end = text.size();
      std::string_view word = text.substr(i, end - i);
      benchmark::DoNotOptimize(word.data());
      letters += static_cast<int32_t>(word.size());
      ++tokens;
      i = text.find_first_not_of(' ', end);
    }
    benchmark::DoNotOptimize(letters);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
  state.counters["tokens"] = static_cast<double>(tokens) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_StringViewSplit)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// Result text: ~1 MiB of fields of 20-100 characters, ~10% of them escaped.

struct FieldSet {
  std::vector<std::string> fields;
  // Counts the characters before escaping. Both result text benchmarks report their throughput on
  // this number, so their rates compare directly even though the encoder may write more.
  int64_t bytes = 0;
};

const FieldSet& resultFields() {
  static const FieldSet set = [] {
    static const char kEscaped[] = " \"',[]{}";
    std::mt19937 rng(7);
    FieldSet s;
    // Stops with the first field that reaches 1 MiB, so the total goes at most 99 characters over.
    // The fields are 20 to 100 long, from 20 plus a remainder of 0 to 80.
    while (s.bytes < (1 << 20)) {
      int n = 20 + static_cast<int>(rng() % 81);
      std::string f;
      for (int i = 0; i < n; ++i) {
        // One draw in ten takes a character from kEscaped. The remainder by 8 covers its eight
        // characters and leaves out the terminating zero.
        f += rng() % 10 == 0 ? kEscaped[rng() % 8] : static_cast<char>('a' + rng() % 26);
      }
      s.bytes += n;
      s.fields.push_back(std::move(f));
    }
    return s;
  }();
  return set;
}

void BM_ResultTextEncode(benchmark::State& state) {
  const FieldSet& set = resultFields();
  std::string out;
  for (auto _ : state) {
    // Clearing keeps the buffer in practice, so after the first pass the loop measures encoding
    // and not the growth of the string. BM_PlainCopy does the same.
    out.clear();
    for (const std::string& f : set.fields) appendResultField(out, f);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * set.bytes);
}
BENCHMARK(BM_ResultTextEncode)->Unit(benchmark::kMillisecond);

void BM_PlainCopy(benchmark::State& state) {
  const FieldSet& set = resultFields();
  std::string out;
  for (auto _ : state) {
    out.clear();
    for (const std::string& f : set.fields) out.append(f.data(), f.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * set.bytes);
}
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// Table engine against raw SQLite on the TavClip table.

const char* kTavClip =
    "create table TavClip (iiAuto integer primary key, itModified INTeger COLLATE BINARY, iidPage "
    "unsignedchar[16], isKeyword varchar[255], iiPoint integer, isReview blob);";
// The literal NULL lets SQLite assign iiAuto, which leaves five parameters: parameter 1 is
// itModified and parameter 5 is isReview.
const char* kClipInsert =
    "insert into  TavClip (iiAuto, itModified, iidPage, isKeyword, iiPoint, isReview) values "
    "(NULL, ?, ?, ?, ?, ?);";
const char* kClipSelect = "select * from TavClip where iiAuto=?;";
constexpr int kRowsPerBatch = 1000;
constexpr int kSelectRows = 1000;

// The engine's record of TavClip (52 bytes, the engine's layout).
struct ClipRecord {
  int32_t iiAuto = 0;
  ZuTime itModified;
  ZuGid iidPage;
  ZuStr isKeyword;
  int32_t iiPoint = 0;
  ZuStr isReview;
};
// Stops the build if a changed field type or order alters the record's size. The fields stand in
// the same order as the table's columns.
static_assert(sizeof(ClipRecord) == 52);
// ClipFile registers the record under this number, and the statements and row arrays refer to it
// by the number alone. A ClipFile therefore has to exist before any of them is made, as it does in
// each benchmark below.
constexpr int kClipRecordType = 22;

// What the raw baseline decodes a row into.
struct PlainClip {
  int32_t iiAuto = 0;
  uint32_t itModified = 0;  // host order
  uint8_t iidPage[16] = {};
  std::string isKeyword;
  int32_t iiPoint = 0;
  ZuStr isReview;  // as the cipher hands it back, the same call as the engine's
};

// One scratch file with TavClip declared through the engine, the stand-in
// cipher installed, and no per-statement transactions (the benchmark opens
// one around each batch).
class ClipFile {
 public:
  explicit ClipFile(int prefill) {
    // The type and the codec are set up before the first statement runs. The codec and the catalog
    // are shared by the whole process, so only one ClipFile may be alive at a time.
    zuMem()->registerType(kClipRecordType, zuTypeOf<ClipRecord>(nullptr, nullptr, nullptr));
    setSecuredTextCodec(&codec_);
    data_.open(dir_.file("Clipstorea.dat").c_str());
    data_.transactionFlag = 0;
    // Starts from an empty catalog, so nothing declared earlier in the process stays beside this
    // table. Both database slots then point at the one scratch file.
    tableCatalog().clear();
    tableCatalog().setDatabases(&data_, &data_);
    table_ = std::make_unique<ZuDbtable>(&data_, kTavClip);
    tableCatalog().add(table_.get());
    if (prefill > 0) {
      ClipRecord r = sampleRecord(0);
      ZuDbstmt insert(kClipRecordType, kClipInsert);
      // One transaction around all rows means the commit is paid once and not for each row.
      data_.exec("begin transaction;");
      // SQLite numbers the rows of a new table from 1, so the keys run from 1 to prefill; the
      // select benchmarks count on that range.
      for (int i = 0; i < prefill; ++i) {
        r.iiPoint = i;
        insert.execute(&r, nullptr);
      }
      data_.exec("commit;");
    }
  }
  ~ClipFile() {
    // The catalog was given a bare pointer to the table, so it is emptied before the table is
    // freed, and the table goes before its file is closed. The codec is a member, so the shared
    // pointer to it is cleared last, before the member itself is destroyed.
    tableCatalog().clear();
    table_.reset();
    data_.close();
    setSecuredTextCodec(nullptr);
  }

  static ClipRecord sampleRecord(int i) {
    // Only the time and iiPoint depend on i; the page id, keyword and review are the same for
    // every record.
    ClipRecord r;
    r.itModified = ZuTime::fromHost(1281892098u + static_cast<uint32_t>(i));
    r.iidPage = ZuGid::fromText(ZuStr("http://www.example.com/some/page.html"));
    r.isKeyword = "web tools";
    r.iiPoint = i;
    r.isReview = "a review of moderate length, enough to be a typical note";
    return r;
  }

  ZuDbfile& data() { return data_; }
  sqlite3* raw() { return data_.connection().handle(); }
  storetest::StandInCodec& codec() { return codec_; }

 private:
  // Members are destroyed in reverse order, so the folder, declared first, goes last, after the
  // database object that has a file in it.
  storetest::ScratchDir dir_;
  storetest::StandInCodec codec_;
  ZuDbfile data_;
  std::unique_ptr<ZuDbtable> table_;
};

void BM_EngineInsert(benchmark::State& state) {
  ClipFile file(0);
  ClipRecord r = ClipFile::sampleRecord(0);
  ZuDbstmt insert(kClipRecordType, kClipInsert);
  for (auto _ : state) {
    // Begin and commit are inside the timed loop, so each iteration is one whole transaction of
    // 1000 rows. The table keeps growing between iterations, in the raw benchmark as well.
    file.data().exec("begin transaction;");
    for (int i = 0; i < kRowsPerBatch; ++i) {
      r.iiPoint = i;
      r.itModified = ZuTime::fromHost(1281892098u + static_cast<uint32_t>(i));
      insert.execute(&r, nullptr);
    }
    file.data().exec("commit;");
  }
  state.SetItemsProcessed(state.iterations() * kRowsPerBatch);
}
BENCHMARK(BM_EngineInsert)->Unit(benchmark::kMillisecond);

void BM_RawInsert(benchmark::State& state) {
  ClipFile file(0);
  ClipRecord sample = ClipFile::sampleRecord(0);
  // The sample's texts are taken out once, before the loop, so converting them is not charged to
  // the raw side.
  const std::string keyword = sample.isKeyword.str();
  const std::string review = sample.isReview.str();
  uint8_t gid[16];
  std::memcpy(gid, sample.iidPage.bytes, 16);
  sqlite3* db = file.raw();
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, kClipInsert, -1, &stmt, nullptr) != SQLITE_OK) {
    state.SkipWithError(sqlite3_errmsg(db));
    return;
  }
  for (auto _ : state) {
    sqlite3_exec(db, "begin transaction;", nullptr, nullptr, nullptr);
    for (int i = 0; i < kRowsPerBatch; ++i) {
      // Encrypted again for each row with the codec that ClipFile installs for the engine, so the
      // baseline carries the cipher's cost too.
      std::vector<uint8_t> blob =
          file.codec().encrypt(review.data(), static_cast<int32_t>(review.size()));
      sqlite3_bind_int64(stmt, 1, 1281892098 + i);
      // SQLITE_TRANSIENT makes SQLite take its own copy. The blob needs that less than it seems,
      // since it lives until the step, but no binding is left pointing at a buffer that has gone.
      sqlite3_bind_blob(stmt, 2, gid, 16, SQLITE_TRANSIENT);
      sqlite3_bind_text(stmt, 3, keyword.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(stmt, 4, i);
      sqlite3_bind_blob(stmt, 5, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
      if (sqlite3_step(stmt) != SQLITE_DONE) state.SkipWithError(sqlite3_errmsg(db));
      // A stepped statement must be reset before it can be bound again for the next row.
      sqlite3_reset(stmt);
    }
    sqlite3_exec(db, "commit;", nullptr, nullptr, nullptr);
  }
  // Finalized before the ClipFile goes out of scope, because SQLite doesn't fully close a
  // connection that still has a live statement.
  sqlite3_finalize(stmt);
  state.SetItemsProcessed(state.iterations() * kRowsPerBatch);
}
BENCHMARK(BM_RawInsert)->Unit(benchmark::kMillisecond);

void BM_EngineSelect(benchmark::State& state) {
  ClipFile file(kSelectRows);
  ClipRecord key;
  ZuDbstmt select(kClipRecordType, kClipSelect);
  int64_t found = 0;
  for (auto _ : state) {
    for (int i = 1; i <= kSelectRows; ++i) {
      // The key is the statement's only parameter, so the record's other fields keep their
      // defaults.
      key.iiAuto = i;
      // A new array for each lookup, so building and freeing the decoded row is part of the cost,
      // as PlainClip is in the raw loop.
      ZuArray rows(kClipRecordType);
      select.execute(&key, &rows);
      found += rows.iiLen;
    }
  }
  // Each key must give exactly one row. Three iterations have to find 3000; any other total marks
  // the run as failed, so a quick but empty select can't pass for a good figure.
  if (found != state.iterations() * kSelectRows) state.SkipWithError("rows missing");
  state.SetItemsProcessed(found);
}
BENCHMARK(BM_EngineSelect)->Unit(benchmark::kMillisecond);

void BM_RawSelect(benchmark::State& state) {
  ClipFile file(kSelectRows);
  sqlite3* db = file.raw();
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, kClipSelect, -1, &stmt, nullptr) != SQLITE_OK) {
    state.SkipWithError(sqlite3_errmsg(db));
    return;
  }
  int64_t found = 0;
  for (auto _ : state) {
    for (int i = 1; i <= kSelectRows; ++i) {
      sqlite3_bind_int(stmt, 1, i);
      // The key is the primary key, so this yields at most one row; the step after it ends the
      // loop.
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        PlainClip c;
        c.iiAuto = sqlite3_column_int(stmt, 0);
        c.itModified = static_cast<uint32_t>(sqlite3_column_int64(stmt, 1));
        const void* gid = sqlite3_column_blob(stmt, 2);
        int gidLen = sqlite3_column_bytes(stmt, 2);
        // Copies at most 16 bytes. A shorter value leaves the rest of the array at zero, and a
        // NULL column leaves all of it so.
        if (gid != nullptr) std::memcpy(c.iidPage, gid, gidLen < 16 ? gidLen : 16);
        const unsigned char* keyword = sqlite3_column_text(stmt, 3);
        // SQLite returns a null pointer for a NULL column, which std::string must not be given.
        c.isKeyword = keyword ? reinterpret_cast<const char*>(keyword) : "";
        c.iiPoint = sqlite3_column_int(stmt, 4);
        const auto* blob = static_cast<const uint8_t*>(sqlite3_column_blob(stmt, 5));
        int blobLen = sqlite3_column_bytes(stmt, 5);
        // An empty or NULL blob skips the cipher and leaves the review at its default.
        if (blob != nullptr && blobLen > 0) c.isReview = file.codec().decrypt(blob, blobLen);
        benchmark::DoNotOptimize(c.iiPoint);
        ++found;
      }
      sqlite3_reset(stmt);
    }
  }
  sqlite3_finalize(stmt);
  if (found != state.iterations() * kSelectRows) state.SkipWithError("rows missing");
  state.SetItemsProcessed(found);
}
BENCHMARK(BM_RawSelect)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
