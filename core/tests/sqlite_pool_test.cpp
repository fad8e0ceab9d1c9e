#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store/sqlite.h"
#include "store/sqlite_pool.h"

namespace calvorine_core::store::sqlite {
namespace {

class SqlitePool : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/calvorine-pool-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    auto made = Connection::open(path(), {});
    ASSERT_TRUE(made) << made.error().display();
    ASSERT_TRUE(made->exec("CREATE TABLE rows (v INTEGER)"));
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  std::string path(const std::string& name = "ledger.db") const { return (dir_ / name).string(); }

  // Counts the opens, so a test sees whether a connection came from the pool or was made.
  Result<Connection> checkout(ConnectionPool& pool) {
    return pool.checkout(path(), [&] {
      ++opens_;
      return Connection::open(path(), {});
    });
  }

  // A temporary table lives only on the connection that made it: it tells connections apart.
  static void mark(Connection& c) { ASSERT_TRUE(c.exec("CREATE TEMP TABLE marked (x)")); }
  static bool is_marked(Connection& c) {
    auto stmt = c.prepare("SELECT count(*) FROM temp.sqlite_master WHERE name = 'marked'");
    EXPECT_TRUE(stmt);
    EXPECT_TRUE(stmt && stmt->step().value_or(false));
    return stmt && stmt->column_i64(0).value_or(0) == 1;
  }
  static std::int64_t row_count(Connection& c) {
    auto stmt = c.prepare("SELECT count(*) FROM rows");
    EXPECT_TRUE(stmt);
    EXPECT_TRUE(stmt && stmt->step().value_or(false));
    return stmt ? stmt->column_i64(0).value_or(-1) : -1;
  }

  std::filesystem::path dir_;
  int opens_ = 0;
};

TEST_F(SqlitePool, AReturnedConnectionIsLentAgainAndHeldOnesAreNeverShared) {
  ConnectionPool pool;
  {
    auto a = checkout(pool);
    ASSERT_TRUE(a);
    mark(*a);
    // While `a` is held, a second caller gets a connection of its own.
    auto b = checkout(pool);
    ASSERT_TRUE(b);
    EXPECT_FALSE(is_marked(*b));
    EXPECT_EQ(opens_, 2);
  }
  EXPECT_EQ(pool.idle_count(), 2u);
  auto again = checkout(pool);
  ASSERT_TRUE(again);
  EXPECT_EQ(opens_, 2);
  EXPECT_EQ(pool.idle_count(), 1u);
  // The most recently returned goes out first: `b` was destroyed before `a`.
  EXPECT_TRUE(is_marked(*again));
}

TEST_F(SqlitePool, AReplacedOrRemovedFileIsOpenedAfresh) {
  struct Case {
    const char* name;
    bool replace;  // else removed
  };
  for (const Case& c : {Case{"replaced", true}, Case{"removed", false}}) {
    SCOPED_TRACE(c.name);
    ConnectionPool pool;
    opens_ = 0;
    {
      auto first = checkout(pool);
      ASSERT_TRUE(first);
      mark(*first);
      ASSERT_TRUE(first->exec("INSERT INTO rows VALUES (1)"));
    }
    ASSERT_EQ(pool.idle_count(), 1u);
    std::filesystem::remove(path() + "-wal");
    std::filesystem::remove(path() + "-shm");
    if (c.replace) {
      {
        auto other = Connection::open(path("other.db"), {});
        ASSERT_TRUE(other);
        ASSERT_TRUE(other->exec("CREATE TABLE rows (v INTEGER); INSERT INTO rows VALUES (7); INSERT INTO rows VALUES (8)"));
      }
      std::filesystem::rename(path("other.db"), path());
    } else {
      std::filesystem::remove(path());
    }
    auto next = pool.checkout(path(), [&] {
      ++opens_;
      return Connection::open(path(), {});
    });
    ASSERT_TRUE(next);
    EXPECT_EQ(opens_, 2);
    EXPECT_FALSE(is_marked(*next));
    EXPECT_EQ(pool.idle_count(), 0u) << "the stale connection stays open";
    if (c.replace) {
      EXPECT_EQ(row_count(*next), 2);
    } else {
      ASSERT_TRUE(next->exec("CREATE TABLE rows (v INTEGER)"));  // the next case starts from a table
    }
  }
}

TEST_F(SqlitePool, AConnectionLeftInsideATransactionIsClosedAndItsWritesUndone) {
  ConnectionPool pool;
  {
    auto held = checkout(pool);
    ASSERT_TRUE(held);
    mark(*held);
    ASSERT_TRUE(held->exec("BEGIN IMMEDIATE; INSERT INTO rows VALUES (1)"));
    ASSERT_TRUE(held->in_transaction());
    // The call fails here and lets go without commit or rollback.
  }
  EXPECT_EQ(pool.idle_count(), 0u);
  auto next = checkout(pool);
  ASSERT_TRUE(next);
  EXPECT_FALSE(is_marked(*next));
  EXPECT_FALSE(next->in_transaction());
  EXPECT_EQ(row_count(*next), 0);
  // No write lock was carried away: another writer gets one at once.
  auto other = Connection::open(path(), OpenOptions{.busy_timeout_ms = 0});
  ASSERT_TRUE(other);
  auto tx = ImmediateTransaction::begin(*other);
  EXPECT_TRUE(tx) << tx.error().display();
}

TEST_F(SqlitePool, IdleConnectionsAreBoundedAndAClosedPathTakesNothingBack) {
  ConnectionPool pool(2);
  {
    std::vector<Connection> held;
    for (int i = 0; i < 3; ++i) held.push_back(checkout(pool).value());
  }
  EXPECT_EQ(pool.idle_count(), 2u);

  auto lent = checkout(pool);
  ASSERT_TRUE(lent);
  pool.close_path(path());
  EXPECT_EQ(pool.idle_count(), 0u);
  lent = Connection::open(path(), {});  // assigning over a lent connection lets go of it
  EXPECT_EQ(pool.idle_count(), 0u);
  // Connections opened after the close are pooled as before.
  { auto fresh = checkout(pool); }
  EXPECT_EQ(pool.idle_count(), 1u);
}

TEST_F(SqlitePool, AssigningOverALentConnectionGivesItBack) {
  ConnectionPool pool;
  auto lent = checkout(pool);
  ASSERT_TRUE(lent);
  mark(*lent);
  *lent = Connection::open(path(), {}).value();
  EXPECT_EQ(pool.idle_count(), 1u);
  EXPECT_FALSE(is_marked(*lent));
  auto again = checkout(pool);
  ASSERT_TRUE(again);
  EXPECT_TRUE(is_marked(*again));
}

TEST_F(SqlitePool, AConnectionOutlivesItsPool) {
  std::optional<Connection> kept;
  {
    ConnectionPool pool;
    kept.emplace(checkout(pool).value());
    { auto idle = checkout(pool); }
    ASSERT_EQ(pool.idle_count(), 1u);
  }
  ASSERT_TRUE(kept->exec("INSERT INTO rows VALUES (3)"));
  EXPECT_EQ(row_count(*kept), 1);
  kept.reset();  // closes on its own; the sanitizers catch a touch of the gone pool
}

}  // namespace
}  // namespace calvorine_core::store::sqlite
