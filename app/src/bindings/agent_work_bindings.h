// The bindings the interface's agent views need: the task terminal (output so far, typing,
// resizing), the Agents page's snapshot, the installed agent programs, the circuits to choose
// from, and answering a step that waits for a person. They run on the dispatching thread.
#pragma once

#include "agent_programs/harness_info.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "agents/agents.h"
#include "domain/task.h"
#include "git/merge.h"
#include "json/value.h"
#include "lib/app.h"
#include "registry/circuits.h"
#include "store/error.h"

namespace calvorine_lib::agent_work_bindings {

template <class T>
using Answer = calvorine_core::store::Result<T>;

// The bytes the task's session wrote so far, invalid UTF-8 replaced; "" without a session.
Answer<std::string> session_output(App& app, std::string task_id);
Answer<void> session_input(App& app, std::string task_id, std::string data);
Answer<void> session_resize(App& app, std::string task_id, std::uint16_t rows, std::uint16_t cols);
Answer<agents::AgentsSnapshot> agents_snapshot(App& app);
Answer<bool> agents_stop_ask(App& app, std::string task_id);
// One background work item or one sub-agent of an Agents-page row; the session goes on.
Answer<void> agents_stop_background(App& app, std::string kind, std::string subject, std::string work_id);
Answer<void> agents_stop_sub_agent(App& app, std::string kind, std::string subject, std::string agent_id);
// Each agent program this system drives: its id, its name and whether it is installed here.
Answer<std::vector<commands::HarnessInfo>> list_harnesses(App& app);
Answer<std::vector<store::circuits::StoredCircuit>> list_circuits(App& app, std::string project_id);
// A waiting step's answer; an approval of a proposal it shows records the proposal with the
// person's item-by-item review applied, and a review that leaves it invalid keeps the step waiting.
Answer<calvorine_core::domain::Task> resolve_circuit_step(App& app, std::string project_id, std::string task_id,
                                                          std::string step_run_id, bool approved,
                                                          std::optional<calvorine_machine::git::MergeStrategy> strategy,
                                                          std::optional<calvorine_core::json::Value> review);

// What the Agents page reads, from the application state.
agents::Sources agents_sources(commands::AppState& state);
// The reconciler thread over the state's sources, read anew each pass; start-up's and the exit's.
void spawn_reconciler(App& app);
void stop_reconciler();

}  // namespace calvorine_lib::agent_work_bindings
