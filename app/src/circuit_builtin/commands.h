// The commands over built-in circuit analyses: a circuit's run insights, one summary per circuit
// of a project, and the automatic layout of an edited graph. Any thread; the store reads take the
// application state's registry and ledger locks one at a time, the computing runs outside them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "circuit/circuit.h"
#include "circuit/insights.h"
#include "state/common.h"
#include "domain/event.h"

namespace calvorine_lib {
class App;
}

namespace calvorine_lib::circuit_builtin {

using calvorine_core::circuit::Circuit;
using calvorine_core::circuit::insights::CircuitInsights;
using calvorine_core::circuit::insights::SpendByStepRun;
using commands::AppState;
using commands::CmdResult;

// The circuit with the circuits it uses inlined, from the built-ins and the registry; the circuit
// as stored when inlining fails.
Circuit inline_used_circuits(AppState& state, const Circuit& circuit);

// "that circuit no longer exists" when no row has the id. The spend per node is what the runner's
// metering recorded for the runs this machine started (another machine's spend is not here).
CmdResult<CircuitInsights> circuit_insights(AppState& state, std::string_view project_id,
                                            std::string_view circuit_id);
// One summary per circuit of the project, in listing order, without per-node figures or spend.
CmdResult<std::vector<CircuitInsights>> circuit_headlines(AppState& state, std::string_view project_id);
// Every graph step placed anew; a tree circuit comes back unchanged.
Circuit layout_circuit(Circuit circuit);

// The command table's forms, on the application handle's registered state.
CmdResult<CircuitInsights> circuit_insights_command(App& app, std::string circuit_id, std::string project_id);
CmdResult<std::vector<CircuitInsights>> circuit_headlines_command(App& app, std::string project_id);
CmdResult<Circuit> layout_circuit_command(App& app, Circuit circuit);

}  // namespace calvorine_lib::circuit_builtin
