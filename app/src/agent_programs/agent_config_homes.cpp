/*
 * Reads the agent configs from the registry and hands the "claude" homes among them to discovery.
 * If the listing fails, it logs the error and returns before the hand-over, whereas an empty list
 * is still passed on.
 */
#include "agent_programs/agent_config_homes.h"

#include <filesystem>
#include <vector>

#include "discovery/discovery.h"
#include "registry/agent_configs.h"
#include "util/log.h"

namespace calvorine_lib::commands {

void refresh_agent_config_homes(AppState& state) {
  auto listed = state.with_registry([](store::Registry& reg) { return store::agent_configs::list(reg); });
  if (!listed) {
    calvorine_core::util::log_line("[agent-config] could not list config homes: " + listed.error().display());
    return;
  }
  std::vector<std::filesystem::path> homes;
  for (auto& home : store::agent_configs::homes(*listed, "claude")) homes.emplace_back(std::move(home));
  calvorine_machine::discovery::set_claude_config_homes(std::move(homes));
}

}  // namespace calvorine_lib::commands
