// The opening every interactive agent launch shares, a task's session and a Review Session alike:
// choosing the agent program, its model, effort and configuration and checking the program can
// run; then a tool-server token registered for the session's scope and the program spawned in a
// terminal of the given manager, the token revoked again when the spawn fails. Blocking; any worker
// thread. Registry reads are short holds through the session host; none is held across the spawn.
#pragma once

#include <functional>
#include <optional>
#include <vector>
#include <string>

#include "agent/session/session_manager.h"
#include "domain/task.h"
#include "harness/harness.h"
#include "harness/run_config.h"
#include "host/services.h"
#include "mcp/handler.h"
#include "session/host.h"

namespace calvorine_machine::session {

// What the caller asks for, each list in the order its first present entry wins.
struct AgentAsk {
  // Up to three agent program names; the first that names a known program wins, else claude.
  std::optional<std::string> harness_first;
  std::optional<std::string> harness_second;
  std::optional<std::string> harness_third;
  std::vector<std::optional<std::string>> models;
  // Kept only when the chosen program lists that effort.
  std::optional<std::string> effort;
  std::optional<std::string> config_name;
  const calvorine_core::domain::Task* task = nullptr;  // for the run configuration
};

struct AgentChoice {
  const calvorine_machine::harness::Harness* harness = nullptr;
  std::optional<std::string> model;
  std::optional<std::string> effort;
  calvorine_machine::harness::RunConfig run;
};

// The program, model and effort chosen, its run configuration built and the program checked.
Result<AgentChoice> choose_agent(SessionHost& host, const std::string& project_id, const AgentAsk& ask);

// Registers a fresh token for `scope`, calls `registered` with it (what must exist before the
// program's first tool call), fills the tool server's address and the token into `launch` and
// spawns it in `manager`, which reports to `services`. A spawn that fails revokes the token and
// returns the spawn's error.
Result<std::string> spawn_with_token(const std::shared_ptr<calvorine_machine::host::Host>& services, SessionHost& host,
                                     calvorine_machine::agent::session::SessionManager& manager,
                                     const calvorine_machine::mcp::TaskScope& scope,
                                     calvorine_machine::agent::session::SessionLaunch launch,
                                     const std::function<void(const std::string& token)>& registered);

}  // namespace calvorine_machine::session
