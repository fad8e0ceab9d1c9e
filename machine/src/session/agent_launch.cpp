#include "session/agent_launch.h"

#include <utility>

#include "domain/event.h"
#include "harness/lookups.h"
#include "harness/preflight.h"

namespace calvorine_machine::session {

namespace harness = calvorine_machine::harness;

Result<AgentChoice> choose_agent(SessionHost& host, const std::string& project_id, const AgentAsk& ask) {
  AgentChoice choice;
  choice.harness = &harness::resolve_harness(ask.harness_first, ask.harness_second, ask.harness_third);
  for (const auto& m : ask.models) {
    if (!m) continue;
    choice.model = m;
    break;
  }
  choice.effort = harness::effort_for(ask.effort, choice.harness->id());
  auto run = host.run_config_choosing(project_id, *choice.harness, ask.task, ask.config_name);
  if (!run) return std::unexpected(std::move(run).error());
  auto installed = harness::preflight(*choice.harness, *run);
  if (!installed) return std::unexpected(std::move(installed).error());
  choice.run = std::move(*run);
  return choice;
}

Result<std::string> spawn_with_token(const std::shared_ptr<calvorine_machine::host::Host>& services, SessionHost& host,
                                     calvorine_machine::agent::session::SessionManager& manager,
                                     const calvorine_machine::mcp::TaskScope& scope,
                                     calvorine_machine::agent::session::SessionLaunch launch,
                                     const std::function<void(const std::string& token)>& registered) {
  std::string token = calvorine_core::domain::Event::new_id();
  host.register_token(token, scope);
  if (registered) registered(token);
  launch.mcp_url = host.mcp_url();
  launch.mcp_token = token;
  auto spawned = manager.spawn(services, std::move(launch));
  if (!spawned) {
    // Nothing may hold a key to a session that never started.
    host.revoke_token(token);
    return std::unexpected(std::move(spawned).error());
  }
  return token;
}

}  // namespace calvorine_machine::session
