// The circuit library and the editor's checks: reading, saving, forking and deleting stored
// circuits, validating and dry-running the circuit the editor holds, and the project's default
// circuit with a task's own choice. Any thread; each registry or ledger step takes the
// application state's one lock for that step only, validation and the dry run run outside it.
//
// The room `app/src/circuit_builtin` as a whole owns circuit insights, layout and run commands:
// the circuit library (read, save, fork, delete, the tree circuits a design may use), the editor's
// validation and dry run, the default circuit with a task's own choice, and a person's control of
// a run (run again, cancel, retry a node, answer an action step that waits for consent).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "circuit/circuit.h"
#include "circuit_engine/simulate.h"
#include "circuit_engine/validate.h"
#include "state/common.h"
#include "domain/project_config.h"
#include "registry/circuits.h"

namespace calvorine_lib {
class App;
}

namespace calvorine_lib::circuit_builtin {

using calvorine_core::circuit::Circuit;
using calvorine_core::circuit_engine::Issue;
using calvorine_core::circuit_engine::simulate::SimAction;
using calvorine_core::circuit_engine::simulate::Simulation;
using calvorine_core::domain::DefaultCircuitRef;
using commands::AppState;
using commands::CmdResult;
using store::circuits::StoredCircuit;

// ---- the library ----
// None when no row has the id.
CmdResult<std::optional<StoredCircuit>> get_circuit(AppState& state, const std::string& circuit_id);
// Stores under the circuit's own id (a built-in's id is refused) and answers the row read back.
// Saving does not validate.
CmdResult<StoredCircuit> save_circuit(AppState& state, const Circuit& circuit);
// A copy under a fresh id, named `name` as given or "<source> (copy)", kept under `project_id`.
CmdResult<StoredCircuit> fork_circuit(AppState& state, const std::string& circuit_id,
                                      const std::optional<std::string>& project_id,
                                      const std::optional<std::string>& name);
CmdResult<void> delete_circuit(AppState& state, const std::string& circuit_id);

// The tree circuits a design conversation may run inside `circuit` with `use_circuit`: the
// project's circuits as listed (the built-in ones among them), trees only, never itself; empty for a
// graph circuit, a circuit of no project, or a registry that cannot be read.
std::vector<Circuit> usable_trees(AppState& state, const Circuit& circuit);

// ---- the editor's checks ----
// Never fails: the circuits it uses are looked up in the registry, an unreadable one as missing.
std::vector<Issue> validate_circuit(AppState& state, const Circuit& circuit);
// The issues of `validate_circuit`, then what keeps the circuit from serving as a review.
std::vector<Issue> validate_review_circuit(AppState& state, const Circuit& circuit);
// The circuits it uses written in place (stored, else built-in), then the script played through
// the engines; nothing is stored.
CmdResult<Simulation> simulate_circuit(AppState& state, const Circuit& circuit, const std::vector<SimAction>& script);

// ---- the default circuit and a task's choice ----
// This machine's registry copy of the project's default circuit id.
CmdResult<std::optional<std::string>> get_default_circuit(AppState& state, const std::string& project_id);
// The project stream's record of it.
CmdResult<std::optional<DefaultCircuitRef>> get_default_circuit_ref(AppState& state, const std::string& project_id);
// Records the default on the project stream (none clears it), then copies the folded shared
// settings into the registry, so the stream's record wins.
CmdResult<void> set_default_circuit(AppState& state, const std::string& project_id,
                                    const std::optional<std::string>& circuit_id);
CmdResult<commands::Task> set_task_circuit(AppState& state, const std::string& project_id,
                                           const std::string& task_id, const std::optional<std::string>& circuit_id);

// The command table's forms, on the application handle's registered state.
namespace cmd {
CmdResult<std::optional<StoredCircuit>> get_circuit(App& app, std::string circuit_id);
CmdResult<StoredCircuit> save_circuit(App& app, Circuit circuit);
CmdResult<StoredCircuit> fork_circuit(App& app, std::string circuit_id, std::optional<std::string> project_id,
                                      std::optional<std::string> name);
CmdResult<void> delete_circuit(App& app, std::string circuit_id);
CmdResult<std::vector<Issue>> validate_circuit(App& app, Circuit circuit);
CmdResult<std::vector<Issue>> validate_review_circuit(App& app, Circuit circuit);
CmdResult<Simulation> simulate_circuit(App& app, Circuit circuit, std::vector<SimAction> script);
CmdResult<std::optional<std::string>> get_default_circuit(App& app, std::string project_id);
CmdResult<std::optional<DefaultCircuitRef>> get_default_circuit_ref(App& app, std::string project_id);
CmdResult<void> set_default_circuit(App& app, std::string project_id, std::optional<std::string> circuit_id);
CmdResult<commands::Task> set_task_circuit(App& app, std::string project_id, std::string task_id,
                                           std::optional<std::string> circuit_id);
}  // namespace cmd

}  // namespace calvorine_lib::circuit_builtin
