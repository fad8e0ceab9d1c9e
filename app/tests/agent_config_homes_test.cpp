/*
 * Saves agent configurations into the registry of a test application state, refreshes the homes
 * that discovery knows, and compares the resulting list, order included.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <vector>

#include "app_state_fixture.h"
#include "agent_programs/agent_config_homes.h"
#include "discovery/discovery.h"
#include "registry/agent_configs.h"

namespace {

namespace fs = std::filesystem;
namespace discovery = calvorine_machine::discovery;
using calvorine_lib::store::agent_configs::AgentConfig;

class AgentConfigHomes : public calvorine_test::AppStateFixture {
 protected:
  // The homes and the environment variable belong to the whole process, so both are reset here or
  // they would leak into later tests.
  void TearDown() override {
    discovery::set_claude_config_homes({});
    ::unsetenv("CLAUDE_CONFIG_DIR");
    AppStateFixture::TearDown();
  }
  // Upserts one configuration; nullopt leaves it without a home. A failed ASSERT returns from this
  // helper only, and the test body goes on.
  void save(const std::string& name, const std::string& harness, std::optional<std::string> home) {
    AgentConfig c;
    c.name = name;
    c.harness = harness;
    c.home = std::move(home);
    auto r = state_->with_registry(
        [&](calvorine_lib::store::Registry& reg) { return calvorine_lib::store::agent_configs::upsert(reg, c, 1); });
    ASSERT_TRUE(r) << r.error().display();
  }
};

TEST_F(AgentConfigHomes, OnlyClaudeConfigurationsWithAHomeAreKnownToDiscovery) {
  ::setenv("CLAUDE_CONFIG_DIR", (dir_ / "default").c_str(), 1);
  save("Work", "claude", (dir_ / "work").string());
  save("Codex work", "codex", (dir_ / "codex").string());
  save("Bare", "claude", std::nullopt);
  calvorine_lib::commands::refresh_agent_config_homes(*state_);
  // The folder from CLAUDE_CONFIG_DIR comes first, then Work's. Codex work is left out for its
  // harness and Bare for having no home.
  EXPECT_EQ(discovery::claude_config_homes(), (std::vector<fs::path>{dir_ / "default", dir_ / "work"}));
}

}  // namespace
