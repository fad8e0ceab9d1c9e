/*
 * Exercises the SQLite wrapper against real database files: how a connection is opened and set up,
 * how statements bind, step and read, how they are reused, and how write transactions end. A test
 * opens one or more connections to the same path, prepares statements on them and checks results
 * both through the wrapper and, where its own answers would not be enough, through the raw SQLite
 * handle or the file system. Statements must be reset before they are bound again, and a
 * transaction holds the write lock from its begin until it is committed or destroyed. Error texts
 * are compared word for word, so a change in their wording shows up here.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "json/error.h"
#include "store/sqlite.h"

namespace calvorine_core::store::sqlite {
namespace {

// Each test gets a fresh directory under /tmp, removed afterwards with everything in it.
class SqliteFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/calvorine-sqlite-XXXXXX";
    // The template is changed in place to the real name, which is why it is an array and not a
    // pointer to a literal.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Calls without a name give the same file, so two open_ok() calls in one test yield two
  // connections to one database.
  std::string path(const std::string& name = "test.db") const { return (dir_ / name).string(); }

  // Records the error's text before value() is reached, since an ASSERT cannot be used in a
  // function that returns a connection.
  Connection open_ok(const OpenOptions& options = {}) {
    auto conn = Connection::open(path(), options);
    if (!conn) ADD_FAILURE() << conn.error().display();
    return std::move(conn).value();
  }

  std::filesystem::path dir_;
};

// These add nothing to the fixture; they only give each group of tests its own suite name, by
// which it can be filtered.
class SqliteOpen : public SqliteFiles {};
class SqliteColumns : public SqliteFiles {};
class SqliteCache : public SqliteFiles {};
class SqliteTransaction : public SqliteFiles {};

// The value, or a test failure with the error's text and a default value.
template <class T>
T ok(Result<T> r) {
  // The fallback T() means T must be default constructible. The test goes on after the recorded
  // failure.
  if (!r) {
    ADD_FAILURE() << r.error().display();
    return T();
  }
  return std::move(r).value();
}

// Reads the first column of the first row. Failures come back as text, so the comparison in the
// caller prints the reason beside the expected value. The statement is released on return and
// leaves no read open on the connection.
std::string text_of(Connection& conn, const std::string& sql) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return "prepare failed: " + stmt.error().message();
  auto row = stmt->step();
  if (!row || !*row) return "no row";
  auto text = stmt->column_text(0);
  return text ? *text : "read failed: " + text.error().message();
}

// Expects a row whose first column is stored as an integer. A refused read gives -1, which no
// count(*) can equal.
std::int64_t int_of(Connection& conn, const std::string& sql) {
  auto stmt = conn.prepare(sql);
  EXPECT_TRUE(stmt.has_value());
  EXPECT_EQ(stmt->step(), true);
  auto v = stmt->column_i64(0);
  EXPECT_TRUE(v.has_value()) << v.error().message();
  return v.value_or(-1);
}

// sqlite3_next_stmt starts from the first statement when given null and walks every one the
// connection still has prepared. Idle statements kept for reuse are counted as well, which is how
// the cache tests tell reuse from a new prepare.
int statements_of(Connection& conn) {
  int n = 0;
  for (sqlite3_stmt* s = sqlite3_next_stmt(conn.raw(), nullptr); s != nullptr; s = sqlite3_next_stmt(conn.raw(), s)) ++n;
  return n;
}

TEST_F(SqliteOpen, CreatesWalFileWithTheRequestedSettings) {
  {
    Connection conn = open_ok();
    EXPECT_TRUE(std::filesystem::exists(path()));
    EXPECT_EQ(text_of(conn, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(int_of(conn, "PRAGMA synchronous"), 2);  // FULL
    EXPECT_EQ(conn.busy_timeout(), 5000);
    EXPECT_EQ(int_of(conn, "PRAGMA foreign_keys"), 1);
    ASSERT_TRUE(conn.exec("CREATE TABLE t (v INTEGER)").has_value());
    // Checked while the connection is open, because SQLite normally removes the log when the last
    // connection closes.
    EXPECT_TRUE(std::filesystem::exists(path() + "-wal"));
  }
  OpenOptions options;
  options.busy_timeout_ms = 50;
  options.synchronous = Synchronous::Normal;
  options.foreign_keys = false;
  // The journal mode is kept in the file, but synchronous, the busy timeout and foreign keys
  // belong to a connection, so this second open has to apply its own values.
  Connection conn = open_ok(options);
  EXPECT_EQ(int_of(conn, "PRAGMA synchronous"), 1);  // NORMAL
  EXPECT_EQ(conn.busy_timeout(), 50);
  EXPECT_EQ(int_of(conn, "PRAGMA foreign_keys"), 0);
}

// The mode bits of a file, or -1 when it is missing.
int mode_of(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return -1;
  // Drops the file type and keeps the permission bits with setuid, setgid and sticky, so comparing
  // with 0600 is exact.
  return static_cast<int>(st.st_mode & 07777);
}

TEST_F(SqliteOpen, DatabaseFilesAreThisUsersOnlyWhateverTheUmask) {
  // With a umask of 0 nothing is taken away from the mode a file is created with, so the 0600 seen
  // below must come from the open itself. The umask belongs to the whole process and is put back
  // at the end.
  const mode_t old = ::umask(0);
  {
    Connection conn = open_ok();
    // The write makes sure the log and the shared-memory file exist before their modes are read.
    ASSERT_TRUE(conn.exec("CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (1)").has_value());
    EXPECT_EQ(mode_of(path()), 0600);
    EXPECT_EQ(mode_of(path() + "-wal"), 0600);
    EXPECT_EQ(mode_of(path() + "-shm"), 0600);
    // A second connection while the first holds the log open.
    OpenOptions journal;
    // Without WAL, SQLite uses a rollback journal that exists only during a write transaction. Its
    // mode is therefore read between BEGIN and COMMIT.
    journal.wal = false;
    auto other = Connection::open(path("other.db"), journal);
    ASSERT_TRUE(other) << other.error().display();
    ASSERT_TRUE(other->exec("BEGIN; CREATE TABLE u (v INTEGER);").has_value());
    EXPECT_EQ(mode_of(path("other.db")), 0600);
    EXPECT_EQ(mode_of(path("other.db") + "-journal"), 0600);
    ASSERT_TRUE(other->exec("COMMIT").has_value());
  }
  // Files an earlier version left readable to others are closed on the next open; the log is
  // held open by a first connection so that it is still there.
  {
    Connection first = open_ok();
    ASSERT_TRUE(first.exec("INSERT INTO t VALUES (2)").has_value());
    // Loosened while the first connection is open, so all three files are still there when the
    // second open has to tighten them.
    for (const char* suffix : {"", "-wal", "-shm"}) ASSERT_EQ(::chmod((path() + suffix).c_str(), 0644), 0) << suffix;
    Connection second = open_ok();
    for (const char* suffix : {"", "-wal", "-shm"}) EXPECT_EQ(mode_of(path() + suffix), 0600) << suffix;
  }
  // A read-only open changes nothing, and an in-memory database touches no file.
  ASSERT_EQ(::chmod(path().c_str(), 0640), 0);
  OpenOptions read_only;
  read_only.read_only = true;
  read_only.wal = false;
  { auto conn = Connection::open(path(), read_only); ASSERT_TRUE(conn) << conn.error().display(); }
  // An ordinary open would have made this 0600, as shown above; the read-only one leaves 0640
  // alone.
  EXPECT_EQ(mode_of(path()), 0640);
  OpenOptions memory;
  // WAL has to be switched off here, since an in-memory database cannot use it and the open would
  // fail. The check below looks for a stray file of that name in the working directory.
  memory.wal = false;
  EXPECT_TRUE(Connection::open(":memory:", memory).has_value());
  EXPECT_FALSE(std::filesystem::exists(":memory:"));
  ::umask(old);
}

TEST_F(SqliteOpen, FailuresCarrySqliteText) {
  OpenOptions no_create;
  // With create off, a missing file is an error, and the failed attempt must not leave an empty
  // file behind.
  no_create.create = false;
  auto missing = Connection::open(path("missing.db"), no_create);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "unable to open database file");
  EXPECT_EQ(missing.error().display(), "database error: unable to open database file");
  EXPECT_FALSE(std::filesystem::exists(path("missing.db")));

  // An in-memory database cannot be put in WAL: the open says so instead of running without it.
  auto memory = Connection::open(":memory:", OpenOptions{});
  ASSERT_FALSE(memory.has_value());
  EXPECT_EQ(memory.error().message(), "could not switch the database to WAL: journal mode stays memory");

  Connection conn = open_ok();
  ASSERT_TRUE(conn.exec("CREATE TABLE t (v INTEGER)").has_value());
  auto bad = conn.prepare("SELEC v FROM t");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "near \"SELEC\": syntax error");
  // The batch runs one statement after another with no transaction around it. The first insert is
  // therefore committed before the second fails, which is why the reader below counts 1 row and
  // not 0.
  auto bad_batch = conn.exec("INSERT INTO t VALUES (1); INSERT INTO nowhere VALUES (2)");
  ASSERT_FALSE(bad_batch.has_value());
  EXPECT_EQ(bad_batch.error().message(), "no such table: nowhere");
  // prepare takes a single statement and refuses a second one in the text instead of silently
  // ignoring it.
  EXPECT_FALSE(conn.prepare("SELECT 1; SELECT 2").has_value());

  OpenOptions read_only;
  // A read-only connection opens and reads normally; the refusal comes from SQLite when a write is
  // attempted.
  read_only.read_only = true;
  auto reader = Connection::open(path(), read_only);
  ASSERT_TRUE(reader.has_value()) << reader.error().display();
  EXPECT_EQ(int_of(*reader, "SELECT count(*) FROM t"), 1);
  auto write = reader->exec("INSERT INTO t VALUES (3)");
  ASSERT_FALSE(write.has_value());
  EXPECT_EQ(write.error().message(), "attempt to write a readonly database");
}

TEST_F(SqliteOpen, ForeignKeysAreEnforced) {
  Connection conn = open_ok();
  ASSERT_TRUE(conn.exec("CREATE TABLE parent (id INTEGER PRIMARY KEY);"
                        "CREATE TABLE child (parent_id INTEGER NOT NULL REFERENCES parent(id));"
                        "INSERT INTO parent VALUES (1)")
                  .has_value());
  auto ins = conn.prepare("INSERT INTO child VALUES (?1)");
  ASSERT_TRUE(ins.has_value());
  ASSERT_TRUE(ins->bind(1, 1).has_value());
  // step() gives true for a row and false when the statement has finished, so a successful insert
  // yields false.
  EXPECT_EQ(ins->step(), false);
  EXPECT_EQ(conn.changes(), 1);
  // SQLite refuses to bind a statement that has been stepped since its last reset, so this must
  // come before the next value.
  ins->reset();
  ASSERT_TRUE(ins->bind(1, 2).has_value());
  auto orphan = ins->step();
  ASSERT_FALSE(orphan.has_value());
  EXPECT_EQ(orphan.error().display(), "database error: FOREIGN KEY constraint failed");
  // code() carries the extended result code. Its low byte alone would be SQLITE_CONSTRAINT, which
  // does not tell a foreign key from a unique violation. The failed insert adds no row, so the
  // count stays at 1.
  EXPECT_EQ(orphan.error().code(), SQLITE_CONSTRAINT_FOREIGNKEY);
  EXPECT_EQ(int_of(conn, "SELECT count(*) FROM child"), 1);
}

TEST_F(SqliteColumns, BindsRoundTripAndNullIsNotEmpty) {
  Connection conn = open_ok();
  // The columns have no declared type, so SQLite converts nothing on the way in and the stored
  // type is the one the bind chose.
  ASSERT_TRUE(conn.exec("CREATE TABLE t (i, r, t, b, n, e_text, e_blob, some, none)").has_value());
  auto ins = conn.prepare("INSERT INTO t VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
  ASSERT_TRUE(ins.has_value());
  const std::vector<std::uint8_t> bytes = {0x00, 0xFF, 0x7F};
  // The explicit length keeps the zero byte and what follows it; built from the literal alone the
  // string would end at "a".
  const std::string with_nul("a\0b", 3);
  // This is -(2^53 + 1), which a double cannot hold exactly, so a round trip through floating
  // point would show.
  ASSERT_TRUE(ins->bind(1, std::int64_t{-9007199254740993}).has_value());
  ASSERT_TRUE(ins->bind(2, 0.25).has_value());
  ASSERT_TRUE(ins->bind(3, with_nul).has_value());
  ASSERT_TRUE(ins->bind(4, Blob(bytes)).has_value());
  ASSERT_TRUE(ins->bind(5, nullptr).has_value());
  // A default string_view has a null data pointer, and SQLite binds a null pointer as NULL. The
  // wrapper has to turn it into an empty text, and the empty blob on the next line likewise, which
  // the reads below confirm.
  ASSERT_TRUE(ins->bind(6, std::string_view()).has_value());
  ASSERT_TRUE(ins->bind(7, Blob()).has_value());
  ASSERT_TRUE(ins->bind(8, std::optional<std::string>("x")).has_value());
  ASSERT_TRUE(ins->bind(9, std::optional<std::int64_t>()).has_value());
  ASSERT_EQ(ins->step(), false);
  EXPECT_EQ(conn.last_insert_rowid(), 1);

  auto sel = conn.prepare("SELECT i, r, t, b, n, e_text, e_blob, some, none FROM t");
  ASSERT_TRUE(sel.has_value());
  ASSERT_EQ(sel->step(), true);
  EXPECT_EQ(sel->column_i64(0), -9007199254740993);
  EXPECT_EQ(sel->column_f64(1), 0.25);
  EXPECT_EQ(sel->column_text(2), with_nul);
  EXPECT_EQ(sel->column_blob(3), bytes);
  EXPECT_EQ(sel->column_is_null(4), true);
  // ok() takes the value out of the Result first, so a failed read cannot pass for an absent
  // value.
  EXPECT_EQ(ok(sel->column_optional_text(4)), std::nullopt);
  EXPECT_EQ(sel->column_text(5), "");
  EXPECT_EQ(sel->column_is_null(6), false);
  EXPECT_EQ(sel->column_blob(6), std::vector<std::uint8_t>());
  EXPECT_EQ(ok(sel->column_optional_text(7)), "x");
  EXPECT_EQ(sel->column_is_null(8), true);
  EXPECT_EQ(sel->step(), false);
}

TEST_F(SqliteColumns, BindAllNumbersValuesInOrderAndStopsAtTheFirstFailure) {
  Connection conn = open_ok();
  ASSERT_TRUE(conn.exec("CREATE TABLE t (a, b, c, d)").has_value());
  auto ins = conn.prepare("INSERT INTO t VALUES (?1, ?2, ?3, ?4)");
  ASSERT_TRUE(ins.has_value());
  ASSERT_TRUE(ins->bind_all(std::string("one"), std::int64_t{2}, true, std::optional<std::string>()).has_value());
  ASSERT_EQ(ins->step(), false);
  // quote() turns the NULL into the text NULL. Joined directly, a NULL operand would make the
  // whole || expression NULL. The bool is stored as the integer 1.
  EXPECT_EQ(text_of(conn, "SELECT a || '|' || b || '|' || c || '|' || quote(d) FROM t"), "one|2|1|NULL");

  // A value past the last parameter fails; those before it stay bound.
  auto sel = conn.prepare("SELECT ?1, ?2");
  ASSERT_TRUE(sel.has_value());
  // The statement has two parameters, so "z" fails at index 3 after "x" and "y" were bound, and
  // the statement can still be stepped with those two.
  auto extra = sel->bind_all("x", "y", "z");
  ASSERT_FALSE(extra.has_value());
  EXPECT_EQ(extra.error().message(), "column index out of range");
  ASSERT_EQ(sel->step(), true);
  EXPECT_EQ(sel->column_text(0), "x");
  EXPECT_EQ(sel->column_text(1), "y");
  // With no values there is nothing to bind, so this succeeds even though the statement has been
  // stepped and not reset.
  EXPECT_TRUE(sel->bind_all().has_value());
}

// An unowned text is read when the row is stepped, not when it is bound: the bytes at step time are
// what is stored, and an empty one is still a text rather than NULL.
TEST_F(SqliteColumns, UnownedTextsAreReadAtStepAndStayTexts) {
  Connection conn = open_ok();
  ASSERT_TRUE(conn.exec("CREATE TABLE t (a, b)").has_value());
  auto ins = conn.prepare("INSERT INTO t VALUES (?1, ?2)");
  ASSERT_TRUE(ins.has_value());
  std::string buffer = "first";
  ASSERT_TRUE(ins->bind_all(Unowned{buffer}, Unowned{std::string_view()}).has_value());
  // Changing a byte between bind and step shows which moment counts: a copy taken at bind would
  // store "first". The length stays the same, and the buffer must live until the step.
  buffer[0] = 'F';
  ASSERT_EQ(ins->step(), false);
  ins->reset();
  const std::string second("x\0y", 3);
  // The three bytes include a zero in the middle, so the comparison below also shows that the
  // length given is used and not the first zero byte.
  ASSERT_TRUE(ins->bind(1, Unowned{second}).has_value());
  ASSERT_EQ(ins->step(), false);
  auto sel = conn.prepare("SELECT a, typeof(b), b FROM t ORDER BY rowid");
  ASSERT_TRUE(sel.has_value());
  ASSERT_EQ(sel->step(), true);
  EXPECT_EQ(sel->column_text(0), "First");
  EXPECT_EQ(sel->column_text(1), "text");
  EXPECT_EQ(sel->column_text(2), "");
  ASSERT_EQ(sel->step(), true);
  EXPECT_EQ(sel->column_text(0), second);
  EXPECT_EQ(sel->step(), false);
}

TEST_F(SqliteColumns, TypedReadsRefuseAnotherStoredType) {
  Connection conn = open_ok();
  ASSERT_TRUE(conn.exec("CREATE TABLE t (i, r, t, b, n); INSERT INTO t VALUES (7, 1.5, '7', x'07', NULL)").has_value());
  auto sel = conn.prepare("SELECT i, r, t, b, n FROM t");
  ASSERT_TRUE(sel.has_value());
  // Before the first step there is no row to read, and the wrapper answers with its own error in
  // place of a value.
  EXPECT_EQ(sel->column_i64(0).error().message(), "no current row: step() has not returned a row");
  ASSERT_EQ(sel->step(), true);

  // Both arrays follow the order of the selected columns, so index col gives the stored type and
  // the name expected in the message.
  const char* stored[] = {"integer", "real", "text", "blob", "null"};
  const char* names[] = {"i", "r", "t", "b", "n"};
  // Reads every column in six ways. A plain read accepts only its own type; the two optional reads
  // accept NULL as well. Column 2 holds the text '7', which SQLite's own getter would convert to
  // the integer 7, but column_i64 must refuse it.
  for (int col = 0; col < 5; ++col) {
    // The part shared by all the messages; for col 2 it is "column 2 (`t`) holds text".
    const std::string tail = std::string("column ") + std::to_string(col) + " (`" + names[col] + "`) holds " + stored[col];
    auto i = sel->column_i64(col);
    auto r = sel->column_f64(col);
    auto t = sel->column_text(col);
    auto b = sel->column_blob(col);
    auto o = sel->column_optional_text(col);
    auto oi = sel->column_optional_i64(col);
    EXPECT_EQ(i.has_value(), col == 0) << tail;
    EXPECT_EQ(r.has_value(), col == 1) << tail;
    EXPECT_EQ(t.has_value(), col == 2) << tail;
    EXPECT_EQ(b.has_value(), col == 3) << tail;
    EXPECT_EQ(o.has_value(), col == 2 || col == 4) << tail;
    EXPECT_EQ(oi.has_value(), col == 0 || col == 4) << tail;
    if (oi) {
      EXPECT_EQ(*oi, col == 0 ? std::optional<std::int64_t>(7) : std::nullopt) << tail;
    }
    if (!i) {
      EXPECT_EQ(i.error().message(), "invalid column type: " + tail + ", expected integer");
    }
    if (!r) {
      EXPECT_EQ(r.error().message(), "invalid column type: " + tail + ", expected real");
    }
    if (!t) {
      EXPECT_EQ(t.error().display(), "database error: invalid column type: " + tail + ", expected text");
    }
    if (!b) {
      EXPECT_EQ(b.error().message(), "invalid column type: " + tail + ", expected blob");
    }
  }
  // Columns are numbered from 0, so 5 is the first index past the end.
  auto out = sel->column_text(5);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().message(), "column index 5 out of range: the statement has 5 columns");
}

TEST_F(SqliteCache, ReturnsTheSameStatementResetAndUnbound) {
  Connection conn = open_ok();
  ASSERT_TRUE(conn.exec("CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (1), (2), (3)").has_value());
  const std::string sql = "SELECT ?1, v FROM t ORDER BY v";
  {
    // The statement goes back to the connection when this lease ends with the block, in the middle
    // of its rows and with a value bound. Both must be gone before it is lent again.
    auto first = conn.prepare(sql);
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(first->bind(1, "bound").has_value());
    ASSERT_EQ(first->step(), true);
    ASSERT_EQ(first->step(), true);  // left in the middle of its rows
    EXPECT_EQ(first->column_i64(1), 2);
    EXPECT_EQ(statements_of(conn), 1);
  }
  auto again = conn.prepare(sql);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(statements_of(conn), 1);  // reused, not prepared anew
  ASSERT_EQ(again->step(), true);
  // NULL shows that "bound" was cleared, and the value 1 below, where the first lease stood at 2,
  // shows that the rows start over.
  EXPECT_EQ(again->column_is_null(0), true);
  EXPECT_EQ(again->column_i64(1), 1);

  // The same text while a lease is out gets its own statement.
  auto second = conn.prepare(sql);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(statements_of(conn), 2);
  ASSERT_EQ(second->step(), true);
  EXPECT_EQ(second->column_i64(1), 1);

  // Reset first, so that the failure below is about the index and not about binding a statement in
  // use. The text has a single parameter, which puts 3 out of range.
  again->reset();
  auto range = again->bind(3, 1);
  ASSERT_FALSE(range.has_value());
  EXPECT_EQ(range.error().message(), "column index out of range");
}

TEST_F(SqliteTransaction, DropWithoutCommitRollsBack) {
  Connection conn = open_ok();
  ASSERT_TRUE(conn.exec("CREATE TABLE t (v INTEGER PRIMARY KEY)").has_value());
  // Returns the first error to the caller. The statement is given up on every way out, so none is
  // still running when the transaction ends.
  auto insert = [&](std::int64_t v) -> Result<void> {
    auto stmt = CV_TRY(conn.prepare("INSERT INTO t VALUES (?1)"));
    CV_TRY_VOID(stmt.bind(1, v));
    CV_TRY_VOID(stmt.step());
    return {};
  };

  {
    // Destroyed at the end of the block without a commit, which must undo the insert.
    auto tx = ImmediateTransaction::begin(conn);
    ASSERT_TRUE(tx.has_value()) << tx.error().display();
    ASSERT_TRUE(insert(1).has_value());
  }
  EXPECT_EQ(int_of(conn, "SELECT count(*) FROM t"), 0);

  {
    auto tx = ImmediateTransaction::begin(conn);
    ASSERT_TRUE(tx.has_value());
    ASSERT_TRUE(insert(2).has_value());
    // The failed insert undoes only itself and leaves the transaction open with the first 2 in it.
    // The end of the block then removes that row too, hence the count of 0.
    auto dup = insert(2);
    ASSERT_FALSE(dup.has_value());
    EXPECT_EQ(dup.error().message(), "UNIQUE constraint failed: t.v");
  }
  EXPECT_EQ(int_of(conn, "SELECT count(*) FROM t"), 0);

  try {
    auto tx = ImmediateTransaction::begin(conn);
    ASSERT_TRUE(tx.has_value());
    ASSERT_TRUE(insert(3).has_value());
    // Unwinding destroys tx before the handler runs, so an exception rolls back just as leaving
    // the block does.
    throw std::runtime_error("unwind");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(int_of(conn, "SELECT count(*) FROM t"), 0);
  // SQLite is in autocommit mode, with a value other than zero, whenever no transaction is open.
  EXPECT_NE(sqlite3_get_autocommit(conn.raw()), 0);  // no transaction left open

  auto tx = ImmediateTransaction::begin(conn);
  ASSERT_TRUE(tx.has_value()) << tx.error().display();
  ASSERT_TRUE(insert(4).has_value());
  ASSERT_TRUE(tx->commit().has_value());
  // A second commit is refused by the wrapper and does not disturb the row already committed.
  EXPECT_EQ(tx->commit().error().message(), "the transaction is already finished");
  EXPECT_EQ(int_of(conn, "SELECT count(*) FROM t"), 1);
}

TEST_F(SqliteTransaction, CommitIsVisibleToASecondConnection) {
  Connection writer = open_ok();
  ASSERT_TRUE(writer.exec("CREATE TABLE t (v TEXT)").has_value());
  Connection reader = open_ok();
  auto tx = ImmediateTransaction::begin(writer);
  ASSERT_TRUE(tx.has_value());
  ASSERT_TRUE(writer.exec("INSERT INTO t VALUES ('a')").has_value());
  EXPECT_EQ(int_of(reader, "SELECT count(*) FROM t"), 0);  // WAL: the reader is not blocked
  // The reader's count finished when its statement was released, so its next query takes a new
  // snapshot and sees the committed row.
  ASSERT_TRUE(tx->commit().has_value());
  EXPECT_EQ(text_of(reader, "SELECT v FROM t"), "a");
}

TEST_F(SqliteTransaction, SecondWriterFailsAsLockedAfterBusyTimeout) {
  Connection first = open_ok();
  ASSERT_TRUE(first.exec("CREATE TABLE t (v INTEGER)").has_value());
  OpenOptions impatient;
  // Far below the default of 5000, so the refusal comes soon.
  impatient.busy_timeout_ms = 50;
  Connection second = open_ok(impatient);

  auto held = ImmediateTransaction::begin(first);
  ASSERT_TRUE(held.has_value());
  // The first transaction has written nothing yet; it holds the write lock from its begin, and
  // that alone blocks the second.
  auto blocked = ImmediateTransaction::begin(second);
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().message(), "database is locked");
  // The code may be an extended one, so the low byte is taken to get the primary result.
  EXPECT_EQ(blocked.error().code() & 0xff, SQLITE_BUSY);
  // A refused begin must leave the connection outside a transaction, so that the same connection
  // can begin again after the commit below.
  EXPECT_NE(sqlite3_get_autocommit(second.raw()), 0);

  ASSERT_TRUE(held->commit().has_value());
  auto after = ImmediateTransaction::begin(second);
  EXPECT_TRUE(after.has_value()) << after.error().display();
}

// Writers of one file in one process queue: however long the queue, a writer is refused only when
// one holder keeps the file for the whole busy time. Each holder here stands for a commit on a slow
// disk, and the queue as a whole takes longer than the busy time.
TEST_F(SqliteTransaction, ThreadsQueueForTheFileAndOnlyAStuckHolderTurnsOneAway) {
  {
    // Closed at the end of the block, so the table is in place and no connection of the test's own
    // is open while the writers run.
    Connection setup = open_ok();
    ASSERT_TRUE(setup.exec("CREATE TABLE t (v INTEGER)").has_value());
  }
  OpenOptions options;
  options.busy_timeout_ms = 2000;
  // 24 holders of 120 ms each take at least 2880 ms in turn, more than the 2000 ms busy time. A
  // writer whose whole wait counted against that time would be refused near the end of the queue,
  // though no single holder comes near the limit.
  constexpr int kWriters = 24;
  std::atomic<int> refused{0};
  std::vector<std::thread> writers;
  for (int i = 0; i < kWriters; ++i) {
    // Each thread opens its own connection and only counts refusals; the main thread judges them
    // after the join. tx is declared after conn, so it is destroyed first and a transaction that
    // was not committed ends while its connection is still open.
    writers.emplace_back([&, i] {
      auto conn = Connection::open(path(), options);
      if (!conn) {
        ++refused;
        return;
      }
      auto tx = ImmediateTransaction::begin(*conn);
      if (!tx) {
        ++refused;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(120));
      // If the insert fails, || skips the commit, and the transaction is rolled back when the
      // lambda returns.
      if (!conn->exec("INSERT INTO t VALUES (" + std::to_string(i) + ")") || !tx->commit()) ++refused;
    });
  }
  for (auto& t : writers) t.join();
  EXPECT_EQ(refused.load(), 0);
  Connection reader = open_ok();
  // Counting the rows as well shows that every transaction reported as committed left its insert
  // in the file.
  EXPECT_EQ(int_of(reader, "SELECT count(*) FROM t"), kWriters);

  // A holder that does not let go: a writer on another thread is told "database is locked" after
  // its own busy time, and gets the file once the holder is done.
  Connection holder = open_ok();
  auto held = ImmediateTransaction::begin(holder);
  ASSERT_TRUE(held.has_value());
  OpenOptions impatient;
  impatient.busy_timeout_ms = 50;
  // Keeps a copy of the error past the end of the thread and its connection. join() finishes
  // before the main thread reads it, so no lock is needed.
  std::optional<Error> blocked;
  std::thread([&] {
    Connection other = open_ok(impatient);
    auto tx = ImmediateTransaction::begin(other);
    if (!tx) blocked = tx.error();
  }).join();
  ASSERT_TRUE(blocked.has_value());
  EXPECT_EQ(blocked->message(), "database is locked");
  EXPECT_EQ(blocked->code() & 0xff, SQLITE_BUSY);
  ASSERT_TRUE(held->commit().has_value());
  // The same short busy time is enough now, which shows that the earlier refusal left nothing
  // behind that blocks later writers.
  std::thread([&] {
    Connection other = open_ok(impatient);
    auto tx = ImmediateTransaction::begin(other);
    EXPECT_TRUE(tx.has_value()) << tx.error().display();
  }).join();
}

}  // namespace
}  // namespace calvorine_core::store::sqlite
