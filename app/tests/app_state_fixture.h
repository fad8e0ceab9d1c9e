// The application state over a fresh data directory, with a helper that registers projects; for
// tests of the state's ledger and registry operations. Test-only.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "state/state.h"
#include "registry/projects.h"
#include "registry/registry.h"

namespace calvorine_test {

class AppStateFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/calvorine-appops-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ::setenv("CALVORINE_DATA_DIR", (dir_ / "data").c_str(), 1);
    state_ = std::make_unique<calvorine_lib::commands::AppState>();
  }
  void TearDown() override {
    state_.reset();
    ::unsetenv("CALVORINE_DATA_DIR");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // Registers a project and answers its id ("" after a failed assertion).
  std::string add_project(const std::string& name, const std::string& key, const std::vector<std::string>& repos) {
    auto p = state_->with_registry([&](calvorine_lib::store::Registry& r) {
      return calvorine_lib::store::registry::create_project(r, name, key, repos, 1);
    });
    EXPECT_TRUE(p) << p.error().display();
    return p ? p->id : std::string();
  }

  std::filesystem::path dir_;
  std::unique_ptr<calvorine_lib::commands::AppState> state_;
};

}  // namespace calvorine_test
