// A registry in a fresh temporary data directory for each test, opened the way the program opens it.
// Test-only; one thread.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "registry/registry.h"

namespace calvorine_test {

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/calvorine-registry-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ::setenv("CALVORINE_DATA_DIR", (dir_ / "data").c_str(), 1);
    auto opened = calvorine_lib::store::registry::open();
    ASSERT_TRUE(opened) << opened.error().display();
    reg_.emplace(std::move(*opened));
  }
  void TearDown() override {
    reg_.reset();
    ::unsetenv("CALVORINE_DATA_DIR");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  calvorine_lib::store::sqlite::Connection& db() { return reg_->connection(); }
  std::filesystem::path data_dir() const { return dir_ / "data"; }

  // Runs one statement that must succeed.
  void exec(const std::string& sql) {
    auto r = db().exec(sql);
    ASSERT_TRUE(r) << r.error().display() << " in " << sql;
  }
  // The first column of the first row as text ("NULL" for NULL, "<none>" without a row).
  std::string scalar(const std::string& sql) {
    auto stmt = db().prepare(sql);
    if (!stmt) return "<error: " + stmt.error().display() + ">";
    auto row = stmt->step();
    if (!row || !*row) return "<none>";
    if (*stmt->column_is_null(0)) return "NULL";
    auto text = stmt->column_text(0);
    if (text) return *text;
    return std::to_string(*stmt->column_i64(0));
  }

  std::filesystem::path dir_;
  std::optional<calvorine_lib::store::Registry> reg_;
};

}  // namespace calvorine_test
