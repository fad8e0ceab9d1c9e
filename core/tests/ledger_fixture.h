// The ledger tests' fixtures: a fresh data directory for each test, optionally with one project's ledger open.
// Test-thread only; the directory is removed after each test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "store/events.h"
#include "store/paths.h"
#include "store/sqlite.h"

namespace calvorine_core::store {

// A data directory of its own under the temporary directory, removed with everything in it.
class TempDataDir : public ::testing::Test {
 protected:
  static constexpr const char* kProject = "p";

  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "calvorine-ledger-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  paths::DataDir data() const { return paths::DataDir(root_); }
  // The project's ledger in this directory, created when missing.
  sqlite::Connection open(const std::string& project = kProject) {
    auto conn = events::open_in(data(), project);
    if (!conn) ADD_FAILURE() << conn.error().display();
    return std::move(conn).value();
  }
  // The first column of the first row a query yields, such as a COUNT(*); -1 when there is none.
  static std::int64_t count(sqlite::Connection& c, const std::string& sql) {
    auto stmt = c.prepare(sql);
    EXPECT_TRUE(stmt.has_value()) << sql << ": " << stmt.error().display();
    EXPECT_TRUE(stmt->step().value_or(false)) << sql;
    return stmt->column_i64(0).value_or(-1);
  }

  std::filesystem::path root_;
};

// The data directory named by CALVORINE_DATA_DIR, as the program finds it, with kProject's ledger
// open as conn().
class LedgerTest : public TempDataDir {
 protected:
  void SetUp() override {
    TempDataDir::SetUp();
    if (HasFatalFailure()) return;
    if (const char* before = std::getenv("CALVORINE_DATA_DIR")) data_dir_before_ = before;
    ::setenv("CALVORINE_DATA_DIR", root_.c_str(), 1);
    auto dir = paths::DataDir::from_env();
    ASSERT_TRUE(dir);
    auto conn = events::open_in(*dir, kProject);
    ASSERT_TRUE(conn) << conn.error().display();
    conn_.emplace(std::move(*conn));
  }
  void TearDown() override {
    conn_.reset();
    // Left set, it sent a later test's writes into this folder after its removal.
    if (data_dir_before_) {
      ::setenv("CALVORINE_DATA_DIR", data_dir_before_->c_str(), 1);
    } else {
      ::unsetenv("CALVORINE_DATA_DIR");
    }
    TempDataDir::TearDown();
  }
  sqlite::Connection& conn() { return *conn_; }
  using TempDataDir::count;
  std::int64_t count(const std::string& sql) { return count(conn(), sql); }

  std::optional<sqlite::Connection> conn_;
  std::optional<std::string> data_dir_before_;
};

}  // namespace calvorine_core::store
