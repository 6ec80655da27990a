// Declaring tables, table statements and free queries on real SQLite files.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>

#include "region/builtin_types.h"
#include "region/zu_gid.h"
#include "region/zu_time.h"
#include "store/db_query.h"
#include "store/db_statement.h"
#include "store/db_table.h"
#include "store/result_text.h"
#include "store/sqlite_exception.h"
#include "store/test_support.h"

namespace {

// The spelling of the type words in these texts matters: the engine matches them by exact case, so
// INTeger marks a time and integer a plain number, although SQLite treats both alike.
const char* kAppConfig =
    "create table AppConfig (iiAuto integer primary key, iiParent int, isName text, isVal blob);";
const char* kWebString =
    "create table WebString (iidGlobal unsignedchar[16] primary key, itModified INTeger COLLATE "
    "BINARY, iiCount integer, isPath text, isVal text);";
const char* kTavPage =
    "create table TavPage (iidGlobal unsignedchar[16] primary key, itModified INTeger COLLATE "
    "BINARY, iiCount integer, isOrg varchar[255], isSite varchar[255], isUrl blob, isIcon blob, "
    "isTitle blob);";
const char* kTavClip =
    "create table TavClip (iiAuto integer primary key, itModified INTeger COLLATE BINARY, iidPage "
    "unsignedchar[16], isKeyword varchar[255], iiPoint integer, isReview blob);";
const char* kWebObject =
    "create table WebObject (iidGlobal unsignedchar[16] primary key, itModified INTeger COLLATE "
    "BINARY, iiMark integer, iiType integer, ibData blob);";

// iiAuto is given as NULL so that SQLite assigns the row id. The first question mark therefore
// belongs to itModified, not to the first column of the list.
const char* kClipInsert =
    "insert into  TavClip (iiAuto, itModified, iidPage, isKeyword, iiPoint, isReview) values "
    "(NULL, ?, ?, ?, ?, ?);";

// A record laid out as the engine lays out TavClip, under a test-only id.
struct ClipRecord {
  int32_t iiAuto = 0;
  ZuTime itModified;
  ZuGid iidPage;
  ZuStr isKeyword;
  int32_t iiPoint = 0;
  ZuStr isReview;
};
// 4 + 4 + 16 + 12 + 4 + 12 bytes, without padding. The engine finds fields by computed offset, so
// a gap here would make it read and write the wrong bytes.
static_assert(sizeof(ClipRecord) == 52);
// Lies just below 23-27, the ids of the store's own records, so the two sets cannot collide.
constexpr int kClipRecordType = 22;

class TableEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zuMem()->registerType(kClipRecordType, zuTypeOf<ClipRecord>(nullptr, nullptr, nullptr));
    setSecuredTextCodec(&codec_);
    config_.transactionFlag = 1;
    config_.open(dir_.file("wbConfig.dat").c_str());
    data_.open(dir_.file("Clipstorea.dat").c_str());
    tableCatalog().clear();
    tableCatalog().setDatabases(&config_, &data_);
    declare();
  }
  // The catalogue's table entries and the codec hook point into this fixture, so they are cleared
  // before its members are destroyed; otherwise they would dangle into the next test.
  void TearDown() override {
    tables_.clear();
    tableCatalog().clear();
    setSecuredTextCodec(nullptr);
  }
  // Puts AppConfig in the configuration file and the other four tables in the data file. It can be
  // called again, as it first discards the previous declarations. The clear() leaves the databases
  // given to setDatabases in place, which is why SetUp can set them beforehand.
  void declare() {
    tables_.clear();
    tableCatalog().clear();
    tables_.push_back(std::make_unique<ZuDbtable>(&config_, kAppConfig));
    for (const char* text : {kWebString, kTavPage, kTavClip, kWebObject}) {
      tables_.push_back(std::make_unique<ZuDbtable>(&data_, text));
    }
    // The catalogue gets plain pointers while tables_ keeps ownership; holding each table by
    // unique_ptr keeps its address fixed while the vector grows.
    for (auto& t : tables_) tableCatalog().add(t.get());
  }
  // Returns the new row's id, or 0 when a locked codec kept the insert from running. Every clip
  // gets the same page id, so tests tell clips apart by the other fields.
  int64_t saveClip(const char* keyword, int32_t point, const char* review, uint32_t time) {
    ClipRecord r;
    r.itModified = ZuTime::fromHost(time);
    r.iidPage = ZuGid::fromText(ZuStr("http://a/"));
    r.isKeyword = keyword;
    r.iiPoint = point;
    r.isReview = review;
    ZuDbstmt insert(kClipRecordType, kClipInsert);
    insert.execute(&r, nullptr);
    return insert.lastInsertRowId();
  }

  // Members are destroyed in reverse order, so the tables go before the database files they use,
  // and the folder is removed last.
  storetest::ScratchDir dir_;
  storetest::StandInCodec codec_;
  ZuDbfile config_, data_;
  std::vector<std::unique_ptr<ZuDbtable>> tables_;
};

// Matching is exact: "Integer" and "BLOB" miss the known spellings and fall back to 11, the kind
// of text, as does the unlisted "real".
TEST(ColumnKinds, FromTypeWords) {
  struct Case {
    const char* word;
    int kind;
  } cases[] = {{"INTeger", 7}, {"integer", 4}, {"int", 4},  {"varchar[255]", 11}, {"varchar", 11},
               {"text", 11},   {"blob", 1},    {"real", 11}, {"Integer", 11},     {"BLOB", 11},
               {"unsignedchar[16]", 10}};
  for (const auto& c : cases) EXPECT_EQ(columnKindOf(c.word), c.kind) << c.word;
}

// Numbers and times take 4 bytes, ids 16, and texts and blobs 12. TavPage is thus 16 + 4 + 4 + 5 *
// 12 = 84 with isTitle at 24 + 4 * 12 = 72, and WebObject is 28 + 12 = 40, as the engine gives its
// blob 12 bytes where the registered record uses 8.
TEST_F(TableEngineTest, RecordLayoutsFollowTheCreateTexts) {
  struct Case {
    const char* table;
    int size;
    const char* column;
    int offset;
  } cases[] = {{"AppConfig", 32, "isVal", 20},   {"WebString", 48, "isVal", 36},
               {"TavPage", 84, "isTitle", 72},   {"TavClip", 52, "isReview", 40},
               {"TavClip", 52, "iidPage", 8},    {"WebObject", 40, "ibData", 28}};
  for (const auto& c : cases) {
    ZuDbtable* t = tableCatalog().find(c.table);
    ASSERT_NE(t, nullptr) << c.table;
    EXPECT_EQ(t->recordSize(), c.size) << c.table;
    EXPECT_EQ(t->columnOffset(c.column), c.offset) << c.table << "." << c.column;
  }
  EXPECT_EQ(tableCatalog().find("TavClip")->columnIndex("nope"), -1);
  EXPECT_EQ(tableCatalog().databaseFor("AppConfig"), &config_);
  // An undeclared table maps to the data file, which is where a free query on it will run.
  EXPECT_EQ(tableCatalog().databaseFor("NoSuchTable"), &data_);
}

// Each question mark is named after the column it fills, in the order of the statement text and
// not of the record: the update lists iiAuto last although it is the first field. A select with a
// star yields one result per declared column.
TEST_F(TableEngineTest, StatementParameters) {
  struct Case {
    const char* sql;
    std::vector<std::string> params;
    size_t results;
  } cases[] = {
      {kClipInsert, {"itModified", "iidPage", "isKeyword", "iiPoint", "isReview"}, 0},
      {"update TavClip set itModified=?, iiPoint=?, isReview=? where iiAuto=?;",
       {"itModified", "iiPoint", "isReview", "iiAuto"}, 0},
      {"select * from TavPage where iidGlobal=?;", {"iidGlobal"}, 8},
      {"delete from TavClip where iiAuto=?;", {"iiAuto"}, 0},
      {"insert or replace into TavPage (iidGlobal, itModified, iiCount, isOrg, isSite, isUrl, "
       "isIcon, isTitle) values (?, ?, ?, ?, ?, ?, ?, ?);",
       {"iidGlobal", "itModified", "iiCount", "isOrg", "isSite", "isUrl", "isIcon", "isTitle"}, 0},
      {"select * from AppConfig where iiParent=? and isName=?;", {"iiParent", "isName"}, 4},
  };
  for (const auto& c : cases) {
    // The clip type serves for statements on other tables too, because parse() alone runs without
    // any record.
    ZuDbstmt stmt(kClipRecordType, c.sql);
    stmt.parse();
    std::vector<std::string> got;
    for (const auto& p : stmt.parameters()) got.push_back(p.name);
    EXPECT_EQ(got, c.params) << c.sql;
    EXPECT_EQ(stmt.results().size(), c.results) << c.sql;
  }
}

TEST_F(TableEngineTest, RecordsRoundTripThroughTheFile) {
  int64_t id = saveClip("web tools", 5, "a review", 42);
  EXPECT_EQ(id, 1);
  saveClip("other", 1, "", 43);

  // The file holds the integer 42, NULL for the empty secured text, and no
  // plaintext of the secured column.
  sqlite3* raw;
  // A separate plain connection shows what is really stored, without the engine's conversions.
  ASSERT_EQ(sqlite3_open(dir_.file("Clipstorea.dat").c_str(), &raw), SQLITE_OK);
  sqlite3_stmt* q;
  sqlite3_prepare_v2(raw, "select itModified, typeof(isReview), isReview from TavClip order by iiAuto", -1, &q, nullptr);
  ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(q, 0), 42);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(q, 1)), "blob");
  ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(q, 1)), "null");
  sqlite3_finalize(q);
  sqlite3_close(raw);
  EXPECT_EQ(storetest::readFile(dir_.file("Clipstorea.dat")).find("a review"), std::string::npos);

  ClipRecord key;
  key.iiAuto = 1;
  ZuArray rows(kClipRecordType);
  ZuDbstmt select(kClipRecordType, "select * from TavClip where iiAuto=?;");
  // The parameter is taken from the field of the same name in key; its other fields are not
  // consulted.
  select.execute(&key, &rows);
  ASSERT_EQ(rows.iiLen, 1);
  auto* r = static_cast<ClipRecord*>(rows.elemAt(0));
  EXPECT_EQ(r->iiAuto, 1);
  // In the record a time is held high byte first, while the file has the plain integer 42, so the
  // engine converts in both directions.
  EXPECT_EQ(std::memcmp(&r->itModified, "\x00\x00\x00\x2A", 4), 0);
  EXPECT_EQ(r->iidPage, ZuGid::fromText(ZuStr("http://a/")));
  EXPECT_EQ(r->isKeyword.str(), "web tools");
  EXPECT_EQ(r->iiPoint, 5);
  EXPECT_EQ(r->isReview.str(), "a review");

  key.iiAuto = 2;
  select.execute(&key, &rows);  // a second run reuses the compiled statement
  // execute appends to rows without clearing them, so the second result is element 1.
  ASSERT_EQ(rows.iiLen, 2);
  // The NULL column comes back as a string with address 0.
  EXPECT_EQ(static_cast<ClipRecord*>(rows.elemAt(1))->isReview.iiAddr, 0);
}

TEST_F(TableEngineTest, DeclaringOverAnExistingFileKeepsItsRows) {
  saveClip("kept", 1, "r", 1);
  data_.open(dir_.file("Clipstorea.dat").c_str());  // reopen
  // Declares the same texts over tables that already exist; a count of 1 shows that nothing was
  // dropped or emptied.
  declare();
  EXPECT_EQ(data_.connection().execScalar("select count(*) from TavClip"), 1);
}

TEST_F(TableEngineTest, LockedStoreRunsNothing) {
  saveClip("before", 1, "r", 1);
  std::string before = storetest::readFile(dir_.file("Clipstorea.dat"));
  // From here keySet() answers false, and the engine must then skip statements and free queries
  // quietly, returning empty results instead of raising.
  codec_.unlocked = false;
  EXPECT_EQ(saveClip("after", 2, "r", 2), 0);  // nothing ran
  ClipRecord key;
  // Row 1 exists, so an empty result below comes from the lock and not from a missing key.
  key.iiAuto = 1;
  ZuArray rows(kClipRecordType);
  ZuDbstmt(kClipRecordType, "select * from TavClip where iiAuto=?;").execute(&key, &rows);
  EXPECT_EQ(rows.iiLen, 0);
  ZuDbquery query("select TavClip.iiAuto from TavClip where TavClip.iiPoint>?;");
  EXPECT_EQ(query.execute("0"), "");
  EXPECT_FALSE(query.hasRow());
  ZuDbquery write("delete from TavClip where TavClip.iiAuto=?;");
  EXPECT_EQ(write.execute("1"), "");
  // Comparing the whole file also catches a write that would leave the row count unchanged.
  EXPECT_EQ(storetest::readFile(dir_.file("Clipstorea.dat")), before);
  codec_.unlocked = true;
  EXPECT_EQ(data_.connection().execScalar("select count(*) from TavClip"), 1);
}

TEST_F(TableEngineTest, FreeQueriesBindWordsAndReturnResultText) {
  saveClip("a,b", 7, "x y", 100);
  saveClip("c", 3, "", 200);
  ZuDbquery query(
      "select TavClip.iiAuto, TavClip.itModified, TavClip.isKeyword, TavClip.iiPoint, "
      "TavClip.isReview, TavClip.iidPage TavOrder from TavClip where TavClip.iiPoint>? and "
      "TavClip.itModified<? order by TavOrder desc;");
  // The kinds come from the columns compared with each question mark: iiPoint is integer (4),
  // itModified is INTeger (7).
  EXPECT_EQ(query.parameterKinds(), (std::vector<int>{4, 7}));
  // The words bind in order as iiPoint > 1 and itModified < 150. The first clip (7, 100) passes;
  // the second (3, 200) fails on its time. The header names the source column of iidPage, not its
  // alias TavOrder.
  std::string header = query.execute("1 150");
  EXPECT_EQ(header,
            "TavClip.iiAuto TavClip.itModified TavClip.isKeyword TavClip.iiPoint TavClip.isReview "
            "TavClip.iidPage");
  ASSERT_TRUE(query.hasRow());
  // Blanks separate fields, so a blank inside a value is written as %20 and a comma as %2C; the
  // time appears as a decimal number and the page id as hex.
  EXPECT_EQ(query.nextRowText(),
            "1 100 a%2Cb 7 x%20y " + ZuGid::fromText(ZuStr("http://a/")).toHex().str());
  EXPECT_FALSE(query.hasRow());
  EXPECT_EQ(query.nextRowText(), "");

  // An empty leading field keeps its place: rows always have as many fields
  // as the header.
  ZuDbquery leading(
      "select TavClip.isReview, TavClip.isKeyword, TavClip.iiAuto from TavClip where "
      "TavClip.iiAuto=?;");
  // Clip 2 has an empty review, so the row is an empty field, then "c", then "2", and its text
  // begins with the separator.
  leading.execute("2");
  EXPECT_EQ(leading.nextRowText(), " c 2");

  // Re-running the same query with other words, including an escaped blank.
  EXPECT_EQ(query.execute("0 300").empty(), false);
  int rows = 0;
  while (query.hasRow()) {
    query.nextRowText();
    ++rows;
  }
  // With the words 0 and 300 both clips match: points 7 and 3 exceed 0, and times 100 and 200 are
  // below 300.
  EXPECT_EQ(rows, 2);
}

TEST_F(TableEngineTest, BareColumnNamesResolveAgainstTheFromTable) {
  sqlite3* raw = data_.connection().handle();
  // These rows bypass the engine. That works because isPath and isVal are declared text and not
  // blob, so their values are stored without the codec.
  ASSERT_EQ(sqlite3_exec(raw,
                         "insert into WebString values (x'00', 0, 0, 'a b', 'one');"
                         "insert into WebString values (x'01', 0, 0, 'a b', 'two,2');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  ZuDbquery query("select isVal from WebString where isPath = ?");
  EXPECT_EQ(query.parameterKinds(), std::vector<int>{kColumnText});
  // The word is decoded to "a b" before binding and matches both rows; the header repeats the
  // column name without a table prefix, as the query wrote it.
  EXPECT_EQ(query.execute("a%20b"), "isVal");
  std::string rows;
  while (query.hasRow()) appendResultText(rows, query.nextRowText());
  EXPECT_EQ(rows, "one two%2C2");  // each row is one result field already
  // A table the store does not declare: its columns bind and read as text.
  data_.exec("create table Extra (col integer, x integer); insert into Extra values (7, 7);");
  // SQLite itself knows x as an integer column and converts the bound text "7" to a number for the
  // comparison, so the row is still found.
  ZuDbquery unknown("select Extra.col from Extra where Extra.x=?");
  EXPECT_EQ(unknown.parameterKinds(), std::vector<int>{kColumnText});
  EXPECT_EQ(unknown.execute("7"), "Extra.col");
  EXPECT_EQ(unknown.nextRowText(), "7");
}

TEST_F(TableEngineTest, ErrorsRaiseWithSqliteCodesAndLeaveNoTransaction) {
  try {
    // The misspelled keyword raises in the constructor, before any execute call.
    ZuDbquery bad("select TavClip.iiAuto frm TavClip where");
    FAIL() << "no exception";
  } catch (const CppSQLite3Exception& e) {
    EXPECT_EQ(e.errorCode(), SQLITE_ERROR);
  }
  // A failing write inside the configuration file's transaction is rolled back.
  struct ConfigRecord {
    // Unlike the clip insert, this one binds iiAuto itself, so running it twice with the value 1
    // violates the primary key.
    int32_t iiAuto = 1, iiParent = 0;
    ZuStr isName, isVal;
  } row;
  constexpr int kConfigRecordType = 21;
  zuMem()->registerType(kConfigRecordType, zuTypeOf<ConfigRecord>(nullptr, nullptr, nullptr));
  const char* insert =
      "insert into AppConfig (iiAuto, iiParent, isName, isVal) values (?, ?, ?, ?);";
  ZuDbstmt(kConfigRecordType, insert).execute(&row, nullptr);
  try {
    ZuDbstmt(kConfigRecordType, insert).execute(&row, nullptr);
    FAIL() << "no exception";
  } catch (const CppSQLite3Exception& e) {
    EXPECT_EQ(e.errorCode(), SQLITE_CONSTRAINT);
  }
  ZuDbfile other;
  other.open(dir_.file("wbConfig.dat").c_str());
  // Without a wait, a write lock left behind by the failed insert would make the next statement
  // fail at once instead of stalling.
  other.connection().setBusyTimeout(0);
  EXPECT_NO_THROW(other.exec("insert into AppConfig values (5, 0, 'w', NULL);"));
  // The rows are 1 from the first insert and 5 from the second connection; the failed insert added
  // none.
  EXPECT_EQ(other.connection().execScalar("select count(*) from AppConfig"), 2);
}

TEST(ResultText, FieldEscaping) {
  struct Case {
    std::vector<std::string> fields;
    const char* want;
  } cases[] = {
      {{"a b"}, "a%20b"},        {{"x,y"}, "x%2Cy"},         {{"50%"}, "50%25"},
      {{"%20"}, "%2520"},        {{"%"}, "%25"},
      {{"[1]"}, "%5B1%5D"},      {{"\"'{}"}, "%22%27%7B%7D"}, {{"", "a"}, "a"},
      {{"a", "", "b"}, "a  b"},  {{"\xC3\xA9"}, "\xC3\xA9"},
  };
  for (const auto& c : cases) {
    std::string out;
    // A separator is written once out has content, so a leading empty field leaves no trace (""
    // and "a" give "a"), while an inner one leaves two blanks. Percent signs are escaped as well,
    // which keeps a stored "%20" distinct from an escaped blank.
    for (const auto& f : c.fields) appendResultField(out, f);
    EXPECT_EQ(out, c.want);
  }
}

// Each single blank ends a word, so two in a row enclose an empty word and the 7 has index 2.
// Incomplete, invalid or lower-case escapes stay as written, an escaped NUL is dropped, and
// decoding runs once: "%25%32" becomes "%2" and is not decoded again. An index out of range gives
// an empty word.
TEST(ResultText, ParameterWords) {
  struct Case {
    const char* text;
    int index;
    const char* want;
  } cases[] = {{"5  7", 0, "5"},      {"5  7", 1, ""},     {"5  7", 2, "7"},    {"5  7", 3, ""},
               {"a%20b", 0, "a b"},   {"%", 0, "%"},       {"%2", 0, "%2"},     {"%zz", 0, "%zz"},
               {"%2c", 0, "%2c"},     {"a%00b", 0, "ab"},  {"%25%32", 0, "%2"}, {"", 0, ""},
               {"x", -1, ""}};
  for (const auto& c : cases) {
    EXPECT_EQ(ParameterText(c.text).word(c.index), c.want) << c.text << " #" << c.index;
  }
  // Escaping must be reversible and leave no blank, or a value would split into several words when
  // parameters are joined.
  for (const char* value : {"a b", "50%", "%20", "x,y z", ""}) {
    EXPECT_EQ(decodeParameterWord(escapeParameterWord(value)), value);
    EXPECT_EQ(escapeParameterWord(value).find(' '), std::string::npos);
  }
}

}  // namespace
