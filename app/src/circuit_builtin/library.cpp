/*
 * Serves the circuit editor: stored circuits pass through the registry, while checks and dry runs
 * work on the circuit the caller passes in. Saves and forks write in one registry call and read
 * back in a second, so callers get the row as stored. Choosing a project default appends to the
 * project ledger first and then updates the registry from the folded config. The cmd functions at
 * the end take the state from the application handle and forward to the functions above.
 */
#include "circuit_builtin/library.h"

#include "circuit/builtin.h"
#include "circuit/tree/inline.h"
#include "circuit_catalogue/installed_harnesses.h"
#include "circuit_engine/review.h"
#include "domain/payloads/sessions_runs.h"
#include "lib/app.h"
#include "registry/registry_settings.h"
#include "store/settings.h"
#include "registry/shared_settings.h"
#include "util/uuid.h"

namespace calvorine_lib::circuit_builtin {

using calvorine_core::store::StoreError;
namespace tree = calvorine_core::circuit::tree;
using Conn = calvorine_core::store::sqlite::Connection;

namespace {

// Loads the row just written. The write and this read are separate registry calls, so a delete
// between them ends in the error here.
CmdResult<StoredCircuit> read_back(AppState& state, const std::string& id) {
  auto row = CV_TRY(state.with_registry([&](store::Registry& reg) { return store::circuits::get(reg, id); }));
  if (!row) return std::unexpected(StoreError::other("the circuit could not be read back"));
  return std::move(*row);
}

// A stored circuit of that id, whatever its project; a registry that cannot be read counts as
// having none.
std::optional<Circuit> stored(AppState& state, const std::string& id) {
  auto row = state.with_registry([&](store::Registry& reg) { return store::circuits::get(reg, id); });
  if (!row || !*row) return std::nullopt;
  return std::move((*row)->circuit);
}

}  // namespace

// A failed read comes back as an error and an unknown id as an empty optional; fork_circuit tells
// the two apart.
CmdResult<std::optional<StoredCircuit>> get_circuit(AppState& state, const std::string& circuit_id) {
  return state.with_registry([&](store::Registry& reg) { return store::circuits::get(reg, circuit_id); });
}

CmdResult<StoredCircuit> save_circuit(AppState& state, const Circuit& circuit) {
  const std::int64_t now = commands::now_millis();
  // A failed save returns here, before the read back, so an older row under the same id is not
  // mistaken for the new one.
  CV_TRY_VOID(state.with_registry([&](store::Registry& reg) { return store::circuits::save(reg, circuit, now); }));
  return read_back(state, circuit.id);
}

CmdResult<StoredCircuit> fork_circuit(AppState& state, const std::string& circuit_id,
                                      const std::optional<std::string>& project_id,
                                      const std::optional<std::string>& name) {
  auto source = CV_TRY(get_circuit(state, circuit_id));
  if (!source) return std::unexpected(StoreError::other("that circuit no longer exists"));
  Circuit copy = std::move(source->circuit);
  // Only an absent name gets the suffix: a source named Build becomes Build (copy), while a given
  // empty string is kept as it is.
  copy.name = name ? *name : copy.name + " (copy)";
  // The fresh id must be set before saving; with the source's id the save would target the
  // source's own row.
  copy.id = calvorine_core::util::new_uuid_v4();
  // Replaces the source's project even when none is given, so the copy then belongs to no project.
  copy.project_id = project_id;
  const std::int64_t now = commands::now_millis();
  CV_TRY_VOID(state.with_registry([&](store::Registry& reg) { return store::circuits::save(reg, copy, now); }));
  return read_back(state, copy.id);
}

std::vector<Circuit> usable_trees(AppState& state, const Circuit& circuit) {
  // This test also guards the dereference of project_id below.
  if (!circuit.project_id || !circuit.is_tree()) return {};
  auto rows = state.with_registry([&](store::Registry& reg) { return store::circuits::list(reg, *circuit.project_id); });
  if (!rows) return {};
  std::vector<Circuit> out;
  for (auto& row : *rows) {
    // Matching is by id, so another tree with the same name stays in the list.
    if (row.circuit.is_tree() && row.circuit.id != circuit.id) out.push_back(std::move(row.circuit));
  }
  return out;
}

CmdResult<void> delete_circuit(AppState& state, const std::string& circuit_id) {
  return state.with_registry([&](store::Registry& reg) { return store::circuits::remove(reg, circuit_id); });
}

std::vector<Issue> validate_circuit(AppState& state, const Circuit& circuit) {
  // This lookup asks the registry alone and does not fall back to the built-in table as the dry
  // run does.
  const tree::CircuitLookup lookup = [&state](const std::string& id) { return stored(state, id); };
  return calvorine_machine::circuit::validate_with(circuit, lookup);
}

std::vector<Issue> validate_review_circuit(AppState& state, const Circuit& circuit) {
  std::vector<Issue> out = validate_circuit(state, circuit);
  // Review issues are appended without removing duplicates, so the general issues keep their place
  // at the front.
  for (Issue& i : calvorine_core::circuit_engine::review::issues(circuit)) out.push_back(std::move(i));
  return out;
}

CmdResult<Simulation> simulate_circuit(AppState& state, const Circuit& circuit, const std::vector<SimAction>& script) {
  // A graph uses no other circuit; only a tree is written out, as a real run would start it.
  if (!circuit.is_tree()) return calvorine_core::circuit_engine::simulate::simulate(circuit, script);
  // A stored circuit wins over a built-in with the same id here, the reverse of the order in
  // inline_used_circuits.
  const tree::CircuitLookup lookup = [&state](const std::string& id) -> std::optional<Circuit> {
    if (auto s = stored(state, id)) return s;
    return calvorine_core::circuit::builtin::by_id(id);
  };
  auto inlined = tree::inline_circuit(circuit, lookup);
  // Unlike inline_used_circuits, which falls back to the circuit as stored, a dry run stops with
  // the inliner's message.
  if (!inlined) return std::unexpected(StoreError::other("this circuit can't be simulated — " + inlined.error() + "."));
  return calvorine_core::circuit_engine::simulate::simulate(*inlined, script);
}

CmdResult<std::optional<std::string>> get_default_circuit(AppState& state, const std::string& project_id) {
  return state.with_registry(
      [&](store::Registry& reg) { return store::registry::get_default_circuit(reg, project_id); });
}

CmdResult<std::optional<DefaultCircuitRef>> get_default_circuit_ref(AppState& state, const std::string& project_id) {
  return commands::with_checked_ledger(
      state, project_id, [&](Conn& c) { return calvorine_core::store::events::default_circuit(c); });
}

CmdResult<void> set_default_circuit(AppState& state, const std::string& project_id,
                                    const std::optional<std::string>& circuit_id) {
  // Stays empty when the default is cleared, when the registry fails, or when no name is found for
  // the id.
  std::optional<std::string> name;
  if (circuit_id) {
    // The name is a courtesy for the other machines: an unreadable registry leaves it out.
    auto found = state.with_registry([&](store::Registry& reg) -> CmdResult<std::optional<std::string>> {
      return store::project_config::circuit_name(reg, *circuit_id);
    });
    if (found) name = std::move(*found);
  }
  const std::int64_t now = commands::now_millis();
  // The fold is taken under the same hold as the append, so it always holds the new record.
  auto config = CV_TRY(commands::with_checked_ledger(
      state, project_id, [&](Conn& c) -> calvorine_core::store::Result<calvorine_core::domain::ProjectConfig> {
        // An append that fails returns before the fold, and the outer CV_TRY then leaves before
        // the registry is touched.
        CV_TRY_VOID(calvorine_core::store::events::set_default_circuit(c, circuit_id, name, now));
        return calvorine_core::store::events::project_config(c);
      }));
  // The ledger call has ended by now. If this step fails, the caller gets an error although the
  // record is already on the stream.
  return state.with_registry(
      [&](store::Registry& reg) { return store::project_config::apply_to_registry(reg, project_id, config); });
}

CmdResult<commands::Task> set_task_circuit(AppState& state, const std::string& project_id,
                                           const std::string& task_id, const std::optional<std::string>& circuit_id) {
  // An absent id is put into the event as it is, and a given id is not looked up first.
  return commands::append_user(state, project_id, task_id,
                               calvorine_core::domain::payload::CircuitSelected{circuit_id});
}

namespace cmd {

CmdResult<std::optional<StoredCircuit>> get_circuit(App& app, std::string circuit_id) {
  // The circuit_builtin qualifier is required: inside cmd the plain name finds these wrappers
  // first, and they take an App, not an AppState.
  return circuit_builtin::get_circuit(app.state(), circuit_id);
}
CmdResult<StoredCircuit> save_circuit(App& app, Circuit circuit) {
  return circuit_builtin::save_circuit(app.state(), circuit);
}
CmdResult<StoredCircuit> fork_circuit(App& app, std::string circuit_id, std::optional<std::string> project_id,
                                      std::optional<std::string> name) {
  return circuit_builtin::fork_circuit(app.state(), circuit_id, project_id, name);
}
CmdResult<void> delete_circuit(App& app, std::string circuit_id) {
  return circuit_builtin::delete_circuit(app.state(), circuit_id);
}
CmdResult<std::vector<Issue>> validate_circuit(App& app, Circuit circuit) {
  return circuit_builtin::validate_circuit(app.state(), circuit);
}
CmdResult<std::vector<Issue>> validate_review_circuit(App& app, Circuit circuit) {
  return circuit_builtin::validate_review_circuit(app.state(), circuit);
}
CmdResult<Simulation> simulate_circuit(App& app, Circuit circuit, std::vector<SimAction> script) {
  return circuit_builtin::simulate_circuit(app.state(), circuit, script);
}
CmdResult<std::optional<std::string>> get_default_circuit(App& app, std::string project_id) {
  return circuit_builtin::get_default_circuit(app.state(), project_id);
}
CmdResult<std::optional<DefaultCircuitRef>> get_default_circuit_ref(App& app, std::string project_id) {
  return circuit_builtin::get_default_circuit_ref(app.state(), project_id);
}
CmdResult<void> set_default_circuit(App& app, std::string project_id, std::optional<std::string> circuit_id) {
  return circuit_builtin::set_default_circuit(app.state(), project_id, circuit_id);
}
CmdResult<commands::Task> set_task_circuit(App& app, std::string project_id, std::string task_id,
                                           std::optional<std::string> circuit_id) {
  return circuit_builtin::set_task_circuit(app.state(), project_id, task_id, circuit_id);
}

}  // namespace cmd

}  // namespace calvorine_lib::circuit_builtin
