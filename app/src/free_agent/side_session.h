// What free agents and helper sessions share: spawning the agent program in their own session
// manager with a tool-server token of its own, and ending it (token revoked, program killed,
// transcript archived when the person keeps transcripts, usage recorded). Blocking; any worker
// thread, never with a ledger or the registry held.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "agent/session/session_manager.h"
#include "commands/state.h"
#include "harness/harness.h"
#include "lib/app.h"

namespace calvorine_lib::free_agent::side {

struct Launch {
  std::string project_id;
  std::string scope_key;  // the task id, or a role key for an agent without a task
  calvorine_machine::mcp::SessionKind kind;
  std::string key;  // the session manager's key: the agent's own id
  const calvorine_machine::harness::Harness* harness = nullptr;
  calvorine_machine::harness::RunConfig run;
  std::optional<std::string> model;
  std::optional<std::string> effort;
  std::string cwd;
  std::vector<std::string> add_dirs;
  std::vector<std::string> read_only_dirs;
  std::string prompt;
};

// What ending a running one needs.
struct Running {
  std::string key;
  std::string token;
  std::string session_id;
  calvorine_machine::harness::HarnessId harness = calvorine_machine::harness::HarnessId::Claude;
};

// The token is revoked again when the spawn fails: nothing may hold a key to a program that never ran.
calvorine_core::store::Result<Running> spawn(App& app, commands::AppState& state,
                                             calvorine_machine::agent::session::SessionManager& manager,
                                             const Launch& launch);
// `area` names the kind in warnings ("free-agent", "helper-session").
void finish(commands::AppState& state, calvorine_machine::agent::session::SessionManager& manager,
            const std::string& project_id, const std::string& area, const Running& running);

}  // namespace calvorine_lib::free_agent::side
