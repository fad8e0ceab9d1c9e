// Resolving the parts of an agent session's first prompt from the ledgers and the registry (the
// desktop's `Replica::session_prompt`), and the machine's prompt texts as the session commands name
// them. Any thread; each ledger or registry read is its own hold of the state's locks.
#pragma once

#include <string>

#include "state/state.h"
#include "domain/task.h"
#include "harness/harness.h"
#include "session/prompts.h"
#include "registry/projects.h"

namespace calvorine_lib::session_commands {

using calvorine_machine::session::CrossProject;
using calvorine_machine::session::PromptInputs;
using calvorine_machine::session::resumed_turn;
using calvorine_machine::session::standalone_preamble;
using calvorine_machine::session::start_instructions;
using calvorine_machine::session::UpstreamProject;

// What `session_prompt` is asked for.
struct SessionPromptRequest {
  std::string project_id;
  const calvorine_machine::harness::Harness* harness = nullptr;
  calvorine_lib::store::registry::Project project;
  calvorine_core::domain::Task task;
  bool plan = false;
  bool without_handover = false;
};
// Resolves the prompt's parts (each read its own hold of the state's locks) and writes it.
calvorine_core::store::Result<std::string> session_prompt(calvorine_lib::commands::AppState& state,
                                                          const SessionPromptRequest& request);

}  // namespace calvorine_lib::session_commands
