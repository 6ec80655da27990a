// Tests of the SQLite wrapper on real database files, one temporary folder
// per test.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "store/sqlite_database.h"
#include "store/sqlite_exception.h"
#include "store/sqlite_query.h"
#include "store/sqlite_statement.h"

namespace {

// Runs the SQLite wrapper classes against real database files and fixes their result codes, exact
// error texts, handle ownership and state after failures. File-based tests share a fixture that
// makes a temporary folder before the body and removes it afterwards; the exception tests do
// without one. Expected errors pass through two helpers that catch the exception and compare code
// and full text. Many tests walk a table of cases whose lambdas capture the test's objects by
// reference, so those objects are declared before the table. Leaks are found by asking SQLite how
// many statement handles a connection still has.
constexpr int kWrapperError = CppSQLite3Exception::kCppSqliteError;

// Runs f and returns the CppSQLite3Exception it raised, or nothing.
std::optional<CppSQLite3Exception> Raised(const std::function<void()>& f) {
  // Just this one exception type becomes a result; anything else passes through and fails the
  // test. The exception is returned by copy, so its text must belong to the copy once the caught
  // object is gone.
  try {
    f();
  } catch (const CppSQLite3Exception& e) {
    return e;
  }
  return std::nullopt;
}

// Expects f to raise code with exactly message.
void ExpectRaises(const std::function<void()>& f, int code, const std::string& message) {
  std::optional<CppSQLite3Exception> e = Raised(f);
  // A fatal assertion leaves this helper, not the calling test. It has to come before the
  // dereferences below, which would be undefined on an empty optional.
  ASSERT_TRUE(e.has_value()) << "nothing raised; expected " << message;
  EXPECT_EQ(e->errorCode(), code);
  // Converted to std::string so that the characters are compared and not the pointers. The text
  // includes the name and code prefix, as in "SQLITE_BUSY[5]: database is locked".
  EXPECT_EQ(std::string(e->errorMessage()), message);
}

class SqliteWrapperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six trailing X characters in place, so the path is kept in a writable
    // string and not passed as a temporary's c_str().
    std::string pattern = (std::filesystem::temp_directory_path() / "tav_sqlite_XXXXXX").string();
    // If this fails, googletest skips the test body but still calls TearDown, which then finds
    // dir_ empty.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // The environment belongs to the whole process, so the last argument (overwrite) is needed:
    // without it the second test would keep the folder name of the first.
    setenv("TAVEXT_ROOT", dir_.c_str(), 1);
  }
  void TearDown() override {
    // The error_code overload keeps a failed removal from throwing, so leftovers do not fail a
    // test. The body's local databases are already destroyed when this runs.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  // Returns a new string by value. Path("a.db").c_str() is therefore valid just until the end of
  // the full expression; to use the pointer longer, keep the string in a variable first.
  std::string Path(const char* name) const { return dir_ + "/" + name; }

  // Number of prepared statements still alive on db.
  static int LiveStatements(const SqlDatabase& db) {
    // Walks SQLite's own list for the connection: a null start gives the first statement and a
    // null result ends the walk. Handles held by statements and by owning cursors both count,
    // while a borrowed cursor adds none. The connection must be open.
    int n = 0;
    for (sqlite3_stmt* s = sqlite3_next_stmt(db.handle(), nullptr); s;
         s = sqlite3_next_stmt(db.handle(), s)) {
      ++n;
    }
    return n;
  }

  std::string dir_;
};

TEST(CppSQLite3ExceptionTest, NamesCodesAndFormatsMessage) {
  struct Case {
    int code;
    // Differs from code just for extended results, which keep their low byte: SQLITE_BUSY_SNAPSHOT
    // is 517 = 2 * 256 + 5 and is stored as 5. That reduction must not touch 999, 1000 or -1,
    // which the table expects back unchanged.
    int storedCode;
    const char* name;
  };
  const Case cases[] = {
      {0, 0, "SQLITE_OK"},
      {1, 1, "SQLITE_ERROR"},
      {2, 2, "SQLITE_INTERNAL"},
      {3, 3, "SQLITE_PERM"},
      {4, 4, "SQLITE_ABORT"},
      {5, 5, "SQLITE_BUSY"},
      {6, 6, "SQLITE_LOCKED"},
      {7, 7, "SQLITE_NOMEM"},
      {8, 8, "SQLITE_READONLY"},
      {9, 9, "SQLITE_INTERRUPT"},
      {10, 10, "SQLITE_IOERR"},
      {11, 11, "SQLITE_CORRUPT"},
      {12, 12, "SQLITE_NOTFOUND"},
      {13, 13, "SQLITE_FULL"},
      {14, 14, "SQLITE_CANTOPEN"},
      {15, 15, "SQLITE_PROTOCOL"},
      {16, 16, "SQLITE_EMPTY"},
      {17, 17, "SQLITE_SCHEMA"},
      {18, 18, "SQLITE_TOOBIG"},
      {19, 19, "SQLITE_CONSTRAINT"},
      {20, 20, "SQLITE_MISMATCH"},
      {21, 21, "SQLITE_MISUSE"},
      {22, 22, "SQLITE_NOLFS"},
      {23, 23, "SQLITE_AUTH"},
      {24, 24, "SQLITE_FORMAT"},
      {25, 25, "SQLITE_RANGE"},
      {100, 100, "SQLITE_ROW"},
      {101, 101, "SQLITE_DONE"},
      {1000, 1000, "CPPSQLITE_ERROR"},
      {999, 999, "UNKNOWN_ERROR"},
      {26, 26, "UNKNOWN_ERROR"},
      {-1, -1, "UNKNOWN_ERROR"},
      // Extended codes are stored and named as their primary code.
      {SQLITE_CONSTRAINT_UNIQUE, 19, "SQLITE_CONSTRAINT"},
      {SQLITE_IOERR_READ, 10, "SQLITE_IOERR"},
      {SQLITE_BUSY_SNAPSHOT, 5, "SQLITE_BUSY"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    CppSQLite3Exception e(c.code, "some detail");
    EXPECT_EQ(e.errorCode(), c.storedCode);
    // Receives the unreduced code, so the static lookup has to map extended codes to their primary
    // name by itself, without relying on the constructor.
    EXPECT_STREQ(CppSQLite3Exception::errorCodeAsString(c.code), c.name);
    // For SQLITE_IOERR_READ (266) this builds "SQLITE_IOERR[10]: some detail": the number in
    // brackets is the stored code, not the one passed in.
    const std::string expected =
        std::string(c.name) + "[" + std::to_string(c.storedCode) + "]: some detail";
    EXPECT_EQ(std::string(e.errorMessage()), expected);
    EXPECT_EQ(std::string(e.what()), expected);
  }
  // A null detail counts as empty text; the prefix with its colon and space remains.
  EXPECT_STREQ(CppSQLite3Exception(1000, nullptr).what(), "CPPSQLITE_ERROR[1000]: ");
}

TEST(CppSQLite3ExceptionTest, CopiesOwnTheirMessage) {
  // Held in an optional so that the original can be destroyed in mid-test while its copies live
  // on.
  std::optional<CppSQLite3Exception> original(std::in_place, 19, "first");
  CppSQLite3Exception copy(*original);
  CppSQLite3Exception assigned(5, "second");
  assigned = *original;
  assigned = assigned;  // self-assignment keeps the text
  // Compares addresses, not characters: a copy sharing the original's buffer would fail here,
  // before the buffer is freed below.
  EXPECT_NE(copy.errorMessage(), original->errorMessage());
  original.reset();  // frees the original's text; the copies keep theirs
  EXPECT_STREQ(copy.what(), "SQLITE_CONSTRAINT[19]: first");
  EXPECT_STREQ(assigned.what(), "SQLITE_CONSTRAINT[19]: first");
  EXPECT_EQ(assigned.errorCode(), 19);

  try {
    // Throwing builds one more exception object from the copy. Catching it as std::exception
    // checks that what() reaches the full text through the base class.
    throw copy;
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "SQLITE_CONSTRAINT[19]: first");
  }
}

TEST_F(SqliteWrapperTest, MalformedSqlRaisesSqliteCodeAndMessage) {
  SqlDatabase db;
  db.open(Path("a.db").c_str());
  struct Case {
    const char* what;
    std::function<void()> call;
    const char* message;
  };
  // The detail depends on the route: exec passes on SQLite's message, while the calls that prepare
  // a single statement leave the part after the colon empty. Both report code 1.
  const Case cases[] = {
      {"exec syntax", [&] { db.exec("selec 1"); }, "SQLITE_ERROR[1]: near \"selec\": syntax error"},
      {"exec no table", [&] { db.exec("insert into nope values(1)"); },
       "SQLITE_ERROR[1]: no such table: nope"},
      // A failed prepare carries SQLite's code with an empty detail text.
      {"compile", [&] { db.compile("selec 1"); }, "SQLITE_ERROR[1]: "},
      {"execQuery", [&] { db.execQuery("select * from nope"); }, "SQLITE_ERROR[1]: "},
      {"execScalar", [&] { db.execScalar("selec 1"); }, "SQLITE_ERROR[1]: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectRaises(c.call, SQLITE_ERROR, c.message);
  }
  // The connection is still fine afterwards.
  EXPECT_EQ(db.execScalar("select 7"), 7);
}

TEST_F(SqliteWrapperTest, OpenFailureLeavesDatabaseClosed) {
  SqlDatabase db;
  // SQLite creates a missing file but not missing folders, so this path cannot be opened.
  ExpectRaises([&] { db.open(Path("missing/sub/x.db").c_str()); }, SQLITE_CANTOPEN,
               "SQLITE_CANTOPEN[14]: unable to open database file");
  EXPECT_FALSE(db.isOpen());
  ExpectRaises([&] { db.exec("select 1"); }, kWrapperError,
               "CPPSQLITE_ERROR[1000]: Database not open");

  // Opening another file replaces the connection.
  db.open(Path("first.db").c_str());
  db.exec("create table onlyfirst(a)");
  db.open(Path("second.db").c_str());
  // The table exists in first.db alone, so finding none shows that queries now go to the second
  // file.
  EXPECT_FALSE(db.tableExists("onlyfirst"));
  EXPECT_TRUE(std::filesystem::exists(Path("second.db")));
}

TEST_F(SqliteWrapperTest, BindAndReadRoundTrip) {
  SqlDatabase db;
  db.open(Path("a.db").c_str());
  db.exec("create table t(k integer primary key, tx text, i32 integer, i64 integer, b blob)");

  struct Case {
    const char* text;  // nullptr: every column NULL
    int32_t i32;
    int64_t i64;
    // A std::string carries its own length, so blobs with zero bytes inside, such as the four-byte
    // case below, are not cut at the first zero.
    std::string blob;
  };
  const Case cases[] = {
      {"plain", 1, 2, "abc"},
      {"Gr\xC3\xBC\xC3\x9F"
       "e \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x99\x82",
       std::numeric_limits<int32_t>::min(), std::numeric_limits<int64_t>::min(),
       std::string("\0\x01\0\xFF", 4)},
      {"", std::numeric_limits<int32_t>::max(), std::numeric_limits<int64_t>::max(), ""},
      {nullptr, 0, 0, ""},
  };

  SqlStatement insert = db.compile("insert into t(k, tx, i32, i64, b) values(?, ?, ?, ?, ?)");
  int32_t key = 0;
  for (const Case& c : cases) {
    // Keys run 1, 2, 3, 4 in table order. The reading loop depends on this: it pairs row and case
    // through "order by k".
    insert.bind(1, ++key);
    if (c.text) {
      insert.bind(2, c.text);
      insert.bind(3, c.i32);
      insert.bind(4, c.i64);
      // data() of an empty string is not null, so this stores a blob of length 0, which reads back
      // with type SQLITE_BLOB. A null pointer, as in the other branch, stores NULL instead.
      insert.bind(5, c.blob.data(), static_cast<int>(c.blob.size()));
    } else {
      insert.bind(2, static_cast<const char*>(nullptr));
      insert.bindNull(3);
      insert.bindNull(4);
      insert.bind(5, nullptr, 0);
    }
    // execDML also leaves the statement reset, which lets the next pass bind again; SQLite refuses
    // to bind while a statement is in mid-run.
    EXPECT_EQ(insert.execDML(), 1);
  }

  SqlQuery q = db.execQuery("select tx, i32, i64, b from t order by k");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(nulls)");
    ASSERT_FALSE(q.eof());
    // Starts at a value no blob can have, so the check for 0 in the NULL case proves that getBlob
    // wrote the length.
    int length = -1;
    if (c.text) {
      EXPECT_EQ(q.fieldType(0), SQLITE_TEXT);
      EXPECT_EQ(q.fieldType(1), SQLITE_INTEGER);
      EXPECT_EQ(q.fieldType(3), SQLITE_BLOB);
      EXPECT_FALSE(q.fieldIsNull(0));
      EXPECT_STREQ(q.getText(0, "default"), c.text);  // "" is not NULL
      // The default 99 matches no case, so a stored value wrongly taken for NULL would show up.
      // The cases include both ends of the 32-bit and 64-bit ranges, where a narrower read would
      // change the number.
      EXPECT_EQ(q.getInt(1, 99), c.i32);
      EXPECT_EQ(q.getInt64(2, 99), c.i64);
      const unsigned char* bytes = q.getBlob("b", &length);
      // Fatal, because the next line reads this many bytes from the returned pointer.
      ASSERT_EQ(length, static_cast<int>(c.blob.size()));
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), length), c.blob);
    } else {
      for (int i = 0; i < 4; ++i) EXPECT_TRUE(q.fieldIsNull(i));
      EXPECT_EQ(q.fieldType(3), SQLITE_NULL);
      EXPECT_STREQ(q.getText(0, "default"), "default");
      EXPECT_STREQ(q.getText(0), "");
      EXPECT_EQ(q.getInt(1, 7), 7);
      EXPECT_EQ(q.getInt(1), 0);
      EXPECT_EQ(q.getInt64(2, -5), -5);
      EXPECT_EQ(q.getBlob(3, &length), nullptr);
      EXPECT_EQ(length, 0);
    }
    q.nextRow();
  }
  EXPECT_TRUE(q.eof());
}

TEST_F(SqliteWrapperTest, FieldIndexAndNameErrors) {
  SqlDatabase db;
  db.open(Path("a.db").c_str());
  SqlQuery q = db.execQuery("select 1 as a, 'x' as b");
  EXPECT_EQ(q.numFields(), 2);
  EXPECT_EQ(q.fieldIndex("b"), 1);
  EXPECT_STREQ(q.fieldName(0), "a");

  const char* const kIndex = "CPPSQLITE_ERROR[1000]: Invalid field index requested";
  const char* const kName = "CPPSQLITE_ERROR[1000]: Invalid field name requested";
  int length = 0;
  struct Case {
    const char* what;
    std::function<void()> call;
    const char* message;
  };
  // The row has two columns, so 0 and 1 are valid, and -1 and 2 are the nearest values on either
  // side. A lookup by name fails in fieldIndex, before an index is ever checked.
  const Case cases[] = {
      {"getInt(-1)", [&] { q.getInt(-1); }, kIndex},
      {"getInt(2)", [&] { q.getInt(2); }, kIndex},
      {"getInt64(2)", [&] { q.getInt64(2); }, kIndex},
      {"getText(-1)", [&] { q.getText(-1); }, kIndex},
      {"getBlob(2)", [&] { q.getBlob(2, &length); }, kIndex},
      {"fieldName(2)", [&] { q.fieldName(2); }, kIndex},
      {"fieldType(-1)", [&] { q.fieldType(-1); }, kIndex},
      {"fieldIsNull(2)", [&] { q.fieldIsNull(2); }, kIndex},
      {"fieldIndex(c)", [&] { q.fieldIndex("c"); }, kName},
      {"fieldIndex(A)", [&] { q.fieldIndex("A"); }, kName},  // exact match only
      {"fieldIndex(null)", [&] { q.fieldIndex(nullptr); }, kName},
      {"getBlob(c)", [&] { q.getBlob("c", &length); }, kName},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectRaises(c.call, kWrapperError, c.message);
  }
}

TEST_F(SqliteWrapperTest, ScalarQueries) {
  SqlDatabase db;
  db.open(Path("a.db").c_str());
  EXPECT_EQ(db.execScalar("select 42"), 42);
  // A row holding NULL counts as 0, unlike a result with no row, which raises in the loop below.
  EXPECT_EQ(db.execScalar("select null"), 0);
  db.exec("create table t(a)");
  // An aggregate over an empty table still gives one row, so this is a valid scalar.
  EXPECT_EQ(db.execScalar("select count(*) from t"), 0);
  for (const char* sql : {"select 1 where 0", "select a from t", "pragma user_version = 3"}) {
    SCOPED_TRACE(sql);
    ExpectRaises([&] { db.execScalar(sql); }, kWrapperError,
                 "CPPSQLITE_ERROR[1000]: Invalid scalar query");
  }
}

TEST_F(SqliteWrapperTest, ClosedDatabaseRaises) {
  SqlDatabase neverOpened;
  SqlDatabase closed;
  closed.open(Path("a.db").c_str());
  closed.close();
  closed.close();  // closing twice is harmless
  SqlDatabase movedFrom;
  movedFrom.open(Path("b.db").c_str());
  SqlDatabase movedTo(std::move(movedFrom));
  EXPECT_EQ(movedTo.execScalar("select 5"), 5);

  // Three routes to the same state: never opened, closed, and moved from. Reading movedFrom after
  // the move is intended, since the move must leave it closed.
  for (SqlDatabase* db : {&neverOpened, &closed, &movedFrom}) {
    EXPECT_FALSE(db->isOpen());
    const std::function<void()> calls[] = {
        [&] { db->exec("select 1"); },      [&] { db->compile("select 1"); },
        [&] { db->execQuery("select 1"); }, [&] { db->execScalar("select 1"); },
        [&] { db->tableExists("t"); },      [&] { db->lastRowId(); },
    };
    for (const auto& call : calls) {
      ExpectRaises(call, kWrapperError, "CPPSQLITE_ERROR[1000]: Database not open");
    }
  }
}

TEST_F(SqliteWrapperTest, MissingStatementHandleRaises) {
  SqlDatabase db;
  db.open(Path("a.db").c_str());
  const std::string kNoVm = "CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer";

  // Text without a statement has nothing to prepare.
  ExpectRaises([&] { db.compile(""); }, kWrapperError, kNoVm);
  ExpectRaises([&] { db.compile("  -- only a comment"); }, kWrapperError, kNoVm);

  SqlStatement empty;
  SqlStatement finalized = db.compile("select 1");
  finalized.finalize();
  finalized.finalize();  // idempotent
  SqlStatement source = db.compile("select 1");
  SqlStatement target = std::move(source);
  // The temporary cursor lives until the end of this expression and then resets the statement, so
  // target is left rewound.
  EXPECT_EQ(target.execQuery().getInt(0), 1);
  // A default-made, a finalized and a moved-from statement must be indistinguishable to the
  // caller.
  for (SqlStatement* s : {&empty, &finalized, &source}) {
    // The argument types choose the overload: int32_t{1} and int64_t{1} reach different integer
    // binds, and the third argument in bind(1, "x", 1) selects the blob one.
    const std::function<void()> calls[] = {
        [&] { s->bind(1, "x"); },        [&] { s->bind(1, int32_t{1}); },
        [&] { s->bind(1, int64_t{1}); }, [&] { s->bind(1, "x", 1); },
        [&] { s->bindNull(1); },         [&] { s->execDML(); },
        [&] { s->execQuery(); },         [&] { s->reset(); },
    };
    for (const auto& call : calls) ExpectRaises(call, kWrapperError, kNoVm);
  }

  SqlQuery none;
  SqlQuery done = db.execQuery("select 1");
  done.finalize();
  for (SqlQuery* q : {&none, &done}) {
    // finalize() is left out because, on a cursor without a statement, it returns quietly instead
    // of raising.
    const std::function<void()> calls[] = {
        [&] { q->eof(); },     [&] { q->nextRow(); },       [&] { q->numFields(); },
        [&] { q->getInt(0); }, [&] { q->fieldIndex("a"); },
    };
    for (const auto& call : calls) ExpectRaises(call, kWrapperError, kNoVm);
  }
}

TEST_F(SqliteWrapperTest, BindingErrors) {
  SqlDatabase db;
  db.open(Path("a.db").c_str());
  db.exec("create table t(k integer primary key, v text)");
  SqlStatement s = db.compile("insert into t values(?, ?)");
  // The variable's type, not its value, selects the 64-bit overload. Both integer overloads share
  // one message.
  int64_t big = 1;
  struct Case {
    const char* what;
    std::function<void()> call;
    int code;
    const char* message;
  };
  // The statement has parameters 1 and 2, so 0 and 3 lie just outside and SQLite itself answers
  // SQLITE_RANGE. The negative length goes to valid index 2, leaving the length as the sole fault;
  // the wrapper raises that one with its own code 1000.
  const Case cases[] = {
      {"text", [&] { s.bind(3, "x"); }, SQLITE_RANGE,
       "SQLITE_RANGE[25]: Error binding string param"},
      {"int32", [&] { s.bind(0, int32_t{1}); }, SQLITE_RANGE,
       "SQLITE_RANGE[25]: Error binding int param"},
      {"int64", [&] { s.bind(3, big); }, SQLITE_RANGE, "SQLITE_RANGE[25]: Error binding int param"},
      {"blob", [&] { s.bind(3, "ab", 2); }, SQLITE_RANGE,
       "SQLITE_RANGE[25]: Error binding blob param"},
      {"null", [&] { s.bindNull(3); }, SQLITE_RANGE, "SQLITE_RANGE[25]: Error binding NULL param"},
      {"negative length", [&] { s.bind(2, "ab", -1); }, kWrapperError,
       "CPPSQLITE_ERROR[1000]: Error binding blob param"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectRaises(c.call, c.code, c.message);
  }
}

TEST_F(SqliteWrapperTest, StatementReuseAfterReset) {
  SqlDatabase db;
  db.open(Path("a.db").c_str());
  db.exec("create table t(k integer primary key, v text)");

  SqlStatement insert = db.compile("insert into t(k, v) values(?, ?)");
  for (int32_t k = 1; k <= 3; ++k) {
    insert.bind(1, k);
    // The temporary string is gone before execDML runs. This works because bind has SQLite copy
    // the text (SQLITE_TRANSIENT).
    insert.bind(2, ("v" + std::to_string(k)).c_str());
    EXPECT_EQ(insert.execDML(), 1);
    // An integer primary key is SQLite's row id, so the last row id equals the key just bound.
    EXPECT_EQ(db.lastRowId(), k);
  }

  SqlStatement select = db.compile("select v from t where k >= ? order by k");
  select.bind(1, int32_t{2});
  SqlQuery q = select.execQuery();
  EXPECT_STREQ(q.getText(0), "v2");
  // While the cursor runs the statement cannot be rebound...
  ExpectRaises([&] { select.bind(1, int32_t{3}); }, SQLITE_MISUSE,
               "SQLITE_MISUSE[21]: Error binding int param");
  // ...after a reset it can, and the next run starts from the first row.
  select.reset();
  select.bind(1, int32_t{3});
  // The new cursor is made before the old one in q is released. execQuery has raised the run
  // counter by then, so the old cursor counts as ended and its release does not reset the
  // statement under the new one.
  q = select.execQuery();
  EXPECT_STREQ(q.getText(0), "v3");
  q.nextRow();
  EXPECT_TRUE(q.eof());

  // A new cursor on a half-read statement starts over (the bound value kept)
  // and ends the earlier cursor, which can no longer read the shared rows.
  select.reset();
  select.bind(1, int32_t{1});
  SqlQuery first = select.execQuery();
  first.nextRow();
  EXPECT_STREQ(first.getText(0), "v2");
  // The run counter traced: the first query starts it at 0, and each later reset or execQuery adds
  // one. That makes first belong to run 4 and again to run 5, so first no longer matches the
  // counter.
  SqlQuery again = select.execQuery();
  EXPECT_STREQ(again.getText(0), "v1");
  const std::string kNoVm = "CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer";
  ExpectRaises([&] { first.eof(); }, kWrapperError, kNoVm);
  EXPECT_EQ(first.handle(), nullptr);
  first = SqlQuery();  // releasing the ended cursor leaves the live one alone
  // Shows that releasing the ended cursor did not rewind the statement: after a rewind this step
  // would give "v1" again.
  again.nextRow();
  EXPECT_STREQ(again.getText(0), "v2");
  select.reset();
  ExpectRaises([&] { again.getText(0); }, kWrapperError, kNoVm);
}

TEST_F(SqliteWrapperTest, BorrowedCursorMayOutliveItsStatement) {
  SqlDatabase db;
  db.open(Path("a.db").c_str());
  // The optional lets the statement be destroyed while its cursor is still in scope. The cursor
  // holds a share of the run counter, so it can still compare its run number (0) with the counter
  // (1 after destruction) and never looks at the freed handle.
  std::optional<SqlStatement> statement(db.compile("select 1 union all select 2"));
  SqlQuery cursor = statement->execQuery();
  EXPECT_EQ(cursor.getInt(0), 1);
  statement.reset();  // finalizes the handle under the cursor
  EXPECT_EQ(LiveStatements(db), 0);
  ExpectRaises([&] { cursor.nextRow(); }, kWrapperError,
               "CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer");
  cursor.finalize();  // touches nothing freed
}

TEST_F(SqliteWrapperTest, CursorOwnsStatementOnlyWhenMadeFromText) {
  SqlDatabase db;
  db.open(Path("a.db").c_str());
  db.exec("create table t(a); insert into t values(1), (2)");

  {
    SqlQuery owned = db.execQuery("select a from t order by a");
    EXPECT_EQ(LiveStatements(db), 1);
  }
  EXPECT_EQ(LiveStatements(db), 0);  // destroying the cursor finalized it
  SqlQuery owned = db.execQuery("select a from t order by a");
  owned.finalize();
  EXPECT_EQ(owned.handle(), nullptr);
  EXPECT_EQ(LiveStatements(db), 0);

  SqlStatement s = db.compile("select a from t order by a");
  {
    SqlQuery borrowed = s.execQuery();
    EXPECT_EQ(borrowed.getInt(0), 1);
    // Busy means stepped but neither finished nor reset: the cursor stands on the first of two
    // rows and keeps a read open.
    EXPECT_TRUE(sqlite3_stmt_busy(s.handle()));
  }
  // The statement survives its cursor, rewound (no read left open).
  EXPECT_EQ(LiveStatements(db), 1);
  EXPECT_FALSE(sqlite3_stmt_busy(s.handle()));
  SqlQuery borrowed = s.execQuery();
  borrowed.nextRow();
  EXPECT_EQ(borrowed.getInt(0), 2);
  // On a borrowed cursor finalize() is just a reset, hence the count of 1 below and the fresh run
  // after it.
  borrowed.finalize();
  EXPECT_EQ(LiveStatements(db), 1);
  EXPECT_EQ(s.execQuery().getInt(0), 1);

  // Moving a cursor moves the ownership.
  SqlQuery moved = db.execQuery("select a from t order by a");
  SqlQuery target(std::move(moved));
  // The source gives up its handle, so one destructor finalizes the statement, not two.
  EXPECT_EQ(moved.handle(), nullptr);
  target.nextRow();
  EXPECT_EQ(target.getInt(0), 2);
}

TEST_F(SqliteWrapperTest, CursorStaysPastTheLastRow) {
  SqlDatabase db;
  db.open(Path("a.db").c_str());
  db.exec("create table t(a); insert into t values(1), (2)");
  SqlQuery q = db.execQuery("select a from t");
  int rows = 0;
  for (; !q.eof(); q.nextRow()) ++rows;
  EXPECT_EQ(rows, 2);
  q.nextRow();  // must not start the query over
  q.nextRow();
  EXPECT_TRUE(q.eof());
  EXPECT_TRUE(q.fieldIsNull(0));  // no row: every field reads as NULL
  // Past the end the default is returned; -1 tells it apart from the 0 that an unguarded column
  // read might give.
  EXPECT_EQ(q.getInt(0, -1), -1);
}

TEST_F(SqliteWrapperTest, FailedStepRaisesAndReleasesStatement) {
  SqlDatabase db;
  db.open(Path("a.db").c_str());
  // The second value is the smallest 64-bit integer. Its absolute value would be one more than the
  // largest, 9223372036854775807, so abs() fails on row 2, while row 1 gives 5. The error thus
  // comes in mid-result and not on the first step.
  db.exec(
      "create table t(k integer primary key, v integer);"
      "insert into t values(1, -5), (2, -9223372036854775808)");
  const char* const kSql = "select abs(v) from t order by k";
  const std::string kOverflow = "SQLITE_ERROR[1]: integer overflow";

  SqlQuery owned = db.execQuery(kSql);
  EXPECT_EQ(owned.getInt(0), 5);
  ExpectRaises([&] { owned.nextRow(); }, SQLITE_ERROR, kOverflow);
  EXPECT_EQ(owned.handle(), nullptr);
  EXPECT_EQ(LiveStatements(db), 0);

  // A failure on the first step, inside execQuery, leaks nothing either.
  ExpectRaises([&] { db.execQuery("select abs(-9223372036854775808)"); }, SQLITE_ERROR, kOverflow);
  EXPECT_EQ(LiveStatements(db), 0);

  // A borrowed statement is reset by the failure and can run again.
  SqlStatement s = db.compile(kSql);
  SqlQuery borrowed = s.execQuery();
  // The failed step also ends this cursor, but since the handle is borrowed it is reset and not
  // finalized, so the count below stays 1.
  ExpectRaises([&] { borrowed.nextRow(); }, SQLITE_ERROR, kOverflow);
  EXPECT_EQ(LiveStatements(db), 1);
  EXPECT_EQ(s.execQuery().getInt(0), 5);
  // execDML skips over row 1 and meets the overflow on row 2, so its own stepping loop is the one
  // that raises here.
  ExpectRaises([&] { s.execDML(); }, SQLITE_ERROR, kOverflow);
  EXPECT_EQ(s.execQuery().getInt(0), 5);
}

TEST_F(SqliteWrapperTest, ChangeCounts) {
  SqlDatabase db;
  db.open(Path("a.db").c_str());
  EXPECT_EQ(db.exec("create table t(a)"), 0);
  EXPECT_EQ(db.exec("insert into t values(1), (2), (3)"), 3);
  EXPECT_EQ(db.exec("create table u(b)"), 0);  // not the previous insert's 3
  // The counts of the statements in one text add up: 1 + 1, with nothing for begin and commit.
  EXPECT_EQ(db.exec("begin; insert into u values(1); insert into u values(2); commit;"), 2);
  EXPECT_EQ(db.exec(""), 0);
  // Of the values 1, 2 and 3, two are above 1. The rows become 1, 3 and 4, so the delete below
  // still finds three.
  EXPECT_EQ(db.compile("update t set a = a + 1 where a > 1").execDML(), 2);
  EXPECT_EQ(db.compile("select a from t").execDML(), 0);
  EXPECT_EQ(db.compile("delete from t").execDML(), 3);
}

TEST_F(SqliteWrapperTest, TableExistsBindsTheName) {
  SqlDatabase db;
  db.open(Path("a.db").c_str());
  db.exec("create table t(a); create table \"it's\"(a); create view vw as select 1");
  // The names with quotes check that the text is bound as a value: pasted into the SQL, "it's"
  // would break the literal, and the one with "or" would make the condition true for every table.
  const struct {
    const char* name;
    bool exists;
  } cases[] = {
      {"t", true},
      {"it's", true},
      {"nope", false},
      {"vw", false},  // a view is not a table
      {"x' or '1'='1", false},
      {"", false},
      {nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "(null)");
    EXPECT_EQ(db.tableExists(c.name), c.exists);
  }
  // Each lookup prepares a statement of its own; none may stay behind, whether the table was found
  // or not.
  EXPECT_EQ(LiveStatements(db), 0);
}

TEST_F(SqliteWrapperTest, BusyTimeoutIsAppliedOnOpen) {
  SqlDatabase db;
  EXPECT_EQ(db.busyTimeout(), 60000);
  db.open(Path("a.db").c_str());
  EXPECT_EQ(db.execScalar("pragma busy_timeout"), 60000);
  db.setBusyTimeout(1234);
  EXPECT_EQ(db.execScalar("pragma busy_timeout"), 1234);

  SqlDatabase preset;
  // Set before there is a connection, the value has to be remembered and applied by open.
  preset.setBusyTimeout(77);
  preset.open(Path("a.db").c_str());
  EXPECT_EQ(preset.execScalar("pragma busy_timeout"), 77);
}

TEST_F(SqliteWrapperTest, WriterWaitsForOrFailsOnAnotherConnectionsLock) {
  const std::string path = Path("a.db");
  SqlDatabase holder;
  holder.open(path.c_str());
  holder.exec("create table t(a)");
  SqlDatabase writer;
  writer.open(path.c_str());

  // Without a timeout a locked file fails at once.
  holder.exec("begin immediate");
  writer.setBusyTimeout(0);
  ExpectRaises([&] { writer.exec("insert into t values(1)"); }, SQLITE_BUSY,
               "SQLITE_BUSY[5]: database is locked");
  // Preparing needs no write lock, so compile succeeds while the other connection holds it; the
  // failure comes when the insert is stepped. The same statement is run again below, after the
  // lock is released.
  SqlStatement insert = writer.compile("insert into t values(2)");
  ExpectRaises([&] { insert.execDML(); }, SQLITE_BUSY, "SQLITE_BUSY[5]: database is locked");
  holder.exec("commit");

  // With the default timeout the writer waits until the lock is released.
  writer.setBusyTimeout(SqlDatabase::kDefaultBusyTimeoutMs);
  holder.exec("begin immediate; insert into t values(3)");
  // The thread uses holder by reference, so the main thread leaves holder alone until join(). The
  // 50 ms pause is far below the 60000 ms timeout.
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    holder.exec("commit");
  });
  EXPECT_EQ(insert.execDML(), 1);
  releaser.join();
  // The two rows are 3 from the holder and 2 from the waiting insert; the value 1 was refused and
  // never stored.
  EXPECT_EQ(holder.execScalar("select count(*) from t"), 2);
}

TEST_F(SqliteWrapperTest, TwoConnectionsSeeCommittedRows) {
  const std::string path = Path("shared.db");
  SqlDatabase a;
  SqlDatabase b;
  a.open(path.c_str());
  b.open(path.c_str());
  a.exec("create table t(a)");
  EXPECT_TRUE(b.tableExists("t"));
  a.exec("insert into t values(1)");
  EXPECT_EQ(b.execScalar("select count(*) from t"), 1);

  b.exec("begin; insert into t values(2)");
  EXPECT_EQ(a.execScalar("select count(*) from t"), 1);  // not committed yet
  b.exec("commit");
  EXPECT_EQ(a.execScalar("select count(*) from t"), 2);
}

TEST_F(SqliteWrapperTest, ConstraintViolationRaisesConstraint) {
  SqlDatabase db;
  db.open(Path("a.db").c_str());
  db.exec(
      "create table u(k integer primary key, name text unique not null);"
      "insert into u(name) values('a')");
  SqlStatement insert = db.compile("insert into u(name) values(?)");
  struct Case {
    const char* what;
    std::function<void()> call;
    const char* message;
  };
  // Cases run in order and share one statement. The second can rebind it for the third because
  // execDML resets the statement before raising.
  const Case cases[] = {
      {"exec", [&] { db.exec("insert into u(name) values('a')"); },
       "SQLITE_CONSTRAINT[19]: UNIQUE constraint failed: u.name"},
      {"execDML",
       [&] {
         insert.bind(1, "a");
         insert.execDML();
       },
       "SQLITE_CONSTRAINT[19]: UNIQUE constraint failed: u.name"},
      {"not null",
       [&] {
         insert.bindNull(1);
         insert.execDML();
       },
       "SQLITE_CONSTRAINT[19]: NOT NULL constraint failed: u.name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectRaises(c.call, SQLITE_CONSTRAINT, c.message);
  }
  // Also with extended codes switched on, callers see the primary code.
  sqlite3_extended_result_codes(db.handle(), 1);
  ExpectRaises(
      [&] {
        insert.bind(1, "a");
        insert.execDML();
      },
      SQLITE_CONSTRAINT, "SQLITE_CONSTRAINT[19]: UNIQUE constraint failed: u.name");

  EXPECT_EQ(db.execScalar("select count(*) from u"), 1);  // nothing half-written
  insert.bind(1, "b");  // the statement is usable after the failures
  EXPECT_EQ(insert.execDML(), 1);
  EXPECT_EQ(db.execScalar("select count(*) from u"), 2);
}

TEST_F(SqliteWrapperTest, ThreadsShareOneConnection) {
  SqlDatabase db;
  db.open(Path("a.db").c_str());
  // Durability is not under test here; skipping the syncs keeps it quick.
  db.exec("pragma synchronous = off; create table t(thread integer, n integer)");
  constexpr int kThreads = 4;
  constexpr int kRows = 100;
  std::vector<std::future<int>> changed;
  for (int32_t t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while threads run. db is shared by
    // reference and outlives them: the futures are declared after it, and a future from std::async
    // waits for its thread when destroyed.
    changed.push_back(std::async(std::launch::async, [&db, t] {
      // One statement per thread, since a statement may not be used by two threads at once; just
      // the connection is shared.
      SqlStatement insert = db.compile("insert into t values(?, ?)");
      int sum = 0;
      for (int32_t n = 0; n < kRows; ++n) {
        insert.bind(1, t);
        insert.bind(2, n);
        // execDML holds the connection lock from reading the running total to its last step.
        // Without it, rows inserted by other threads in between would be added to this count.
        sum += insert.execDML();  // each run counts its own row only
      }
      return sum;
    }));
  }
  // get() also rethrows an exception raised in the thread, so a failed insert shows up here.
  for (auto& f : changed) EXPECT_EQ(f.get(), kRows);
  EXPECT_EQ(db.execScalar("select count(*) from t"), kThreads * kRows);
}

TEST_F(SqliteWrapperTest, StatementsMayOutliveTheirConnection) {
  SqlDatabase db;
  db.open(Path("a.db").c_str());
  SqlStatement statement = db.compile("select 1");
  SqlQuery cursor = db.execQuery("select 2");
  // Three objects but two handles: this cursor borrows the statement's, while the one above owns
  // its own.
  SqlQuery borrowed = statement.execQuery();
  db.close();  // the connection lingers until the last statement is gone
  EXPECT_FALSE(db.isOpen());
  // The closed connection is still needed here, as the reset locks it. After this and the next
  // call one handle is left, and finalizing that one lets the connection go.
  borrowed.finalize();
  cursor.finalize();
  statement.finalize();  // frees the connection; nothing touches it after
}

}  // namespace
