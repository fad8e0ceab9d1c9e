/*
 * Computes circuit figures from recorded runs and lays out edited graphs. Both insight paths load
 * circuits from the registry, then fold runs from the ledger, and only then call the insights
 * computation on the copies they hold. The single-circuit path also gathers spend from the event
 * streams that project_runs hands back, while the headlines share one unfiltered run list among
 * the listed circuits.
 */
#include "circuit_builtin/commands.h"

#include <unordered_set>

#include "circuit/builtin.h"
#include "circuit/layout.h"
#include "circuit/tree/inline.h"
#include "circuit_builtin/circuit_runs.h"
#include "lib/app.h"
#include "registry/circuits.h"
#include "runner/spend.h"

namespace calvorine_lib::circuit_builtin {

namespace insights = calvorine_core::circuit::insights;

Circuit inline_used_circuits(AppState& state, const Circuit& circuit) {
  // Built-ins win over a registry row with the same id. A failed read and a missing row look the
  // same to the inliner: both answer none.
  const calvorine_core::circuit::tree::CircuitLookup lookup =
      [&state](const std::string& id) -> std::optional<Circuit> {
    if (auto b = calvorine_core::circuit::builtin::by_id(id)) return b;
    auto row = state.with_registry([&](store::Registry& reg) { return store::circuits::get(reg, id); });
    if (!row || !*row) return std::nullopt;
    return std::move((*row)->circuit);
  };
  auto inlined = calvorine_core::circuit::tree::inline_circuit(circuit, lookup);
  if (!inlined) return circuit;
  return std::move(*inlined);
}

CmdResult<CircuitInsights> circuit_insights(AppState& state, std::string_view project_id,
                                            std::string_view circuit_id) {
  auto row = CV_TRY(
      state.with_registry([&](store::Registry& reg) { return store::circuits::get(reg, std::string(circuit_id)); }));
  // CV_TRY has already returned on a failed read, so an empty row here means the id is unknown.
  if (!row) return std::unexpected(calvorine_core::store::StoreError::other("that circuit no longer exists"));
  const Circuit stored = std::move(row->circuit);
  const Circuit inlined = inline_used_circuits(state, stored);
  const std::string me = commands::this_replica_id(state, project_id);
  Streams streams;
  auto runs = CV_TRY(commands::with_checked_ledger(state, project_id, [&](calvorine_core::store::sqlite::Connection& conn) {
    // Filtering by circuit here also limits streams to the tasks that hold one of its runs, which
    // the spend loop looks up by task id.
    return project_runs(conn, stored.id, &streams);
  }));
  SpendByStepRun spend;
  const std::string project(project_id);
  for (const insights::InsightRun& r : runs) {
    // Another machine's runs spent on that machine: their records are not here.
    if (!r.run.started_by.empty() && r.run.started_by != me) continue;
    auto it = streams.find(r.task_id);
    if (it == streams.end()) continue;
    // Assignment, not addition: if two runs yield the same key, the later figure replaces the
    // earlier one.
    for (auto& [id, usd] : calvorine_machine::circuit::spend::recorded(project, it->second, r.run)) spend[id] = usd;
  }
  return insights::insights(stored, inlined, runs, spend);
}

CmdResult<std::vector<CircuitInsights>> circuit_headlines(AppState& state, std::string_view project_id) {
  auto listed = CV_TRY(
      state.with_registry([&](store::Registry& reg) { return store::circuits::list(reg, std::string(project_id)); }));
  auto runs = CV_TRY(commands::with_checked_ledger(
      state, project_id, [&](calvorine_core::store::sqlite::Connection& conn) { return project_runs(conn, std::nullopt); }));
  std::vector<CircuitInsights> out;
  out.reserve(listed.size());
  for (const store::circuits::StoredCircuit& s : listed) {
    // The same run list, with runs of other circuits in it, goes in for each circuit.
    CircuitInsights one = insights::insights(s.circuit, inline_used_circuits(state, s.circuit), runs, {});
    one.nodes.clear();
    out.push_back(std::move(one));
  }
  return out;
}

Circuit layout_circuit(Circuit circuit) {
  std::unordered_set<std::string> all;
  for (const auto& s : circuit.steps) all.insert(s.id);
  // The call takes the ids of the steps to position; naming each step is what makes this a full
  // layout.
  calvorine_core::circuit::layout::place(circuit, all);
  return circuit;
}

CmdResult<CircuitInsights> circuit_insights_command(App& app, std::string circuit_id, std::string project_id) {
  return circuit_insights(app.state(), project_id, circuit_id);
}

CmdResult<std::vector<CircuitInsights>> circuit_headlines_command(App& app, std::string project_id) {
  return circuit_headlines(app.state(), project_id);
}

CmdResult<Circuit> layout_circuit_command(App&, Circuit circuit) { return layout_circuit(std::move(circuit)); }

}  // namespace calvorine_lib::circuit_builtin
