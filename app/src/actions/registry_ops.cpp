/*
 * Carries out the registry reads and writes behind actions, their runs, repositories, circuits and
 * settings, keeping no state between calls. Each function that takes the application state goes
 * through the local `registry` helper, which lends the open connection to a lambda and passes its
 * result or error straight back. A run is written in two separate visits, record_run_start at
 * launch and record_run_end at the finish, so other threads' work may fall between them.
 */
#include "actions/registry_ops.h"

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "util/clock.h"

namespace calvorine_lib::actions {

namespace acts = store::actions;
namespace reg = store::registry;
namespace sqlite = calvorine_core::store::sqlite;

namespace {

// The lambda runs inside with_registry, so it must not call a function here that takes the state:
// that would enter with_registry a second time on the same thread. Plain helpers such as
// action_log_path are fine. The `auto` return type hands results out by value, never as a
// reference into the registry.
template <class F>
auto registry(AppState& state, F&& f) {
  return state.with_registry([&](store::Registry& r) { return f(r.connection()); });
}

// Whole seconds times 1000 plus the whole milliseconds of the fraction; 0 before the epoch.
std::int64_t wall_millis() { return calvorine_core::util::wall_ms(); }

}  // namespace

OpResult<std::vector<Action>> project_actions(AppState& state, const std::string& project_id) {
  return registry(state, [&](sqlite::Connection& db) { return acts::list(db, project_id); });
}

OpResult<std::optional<std::string>> repo_base_branch(AppState& state, const std::string& project_id,
                                                      const std::string& repo) {
  return registry(state, [&](sqlite::Connection& db) { return reg::get_repo_base_branch(db, project_id, repo); });
}

OpResult<std::optional<Action>> action(AppState& state, const std::string& action_id) {
  return registry(state, [&](sqlite::Connection& db) { return acts::get(db, action_id); });
}

// Healing and lookup share one visit, so no other user of the state's lock gets between them and
// the action is read after its repository path was re-pointed.
OpResult<std::optional<Action>> load(AppState& state, const std::string& project_id, const std::string& action_id) {
  return registry(state, [&](sqlite::Connection& db) {
    // A failed healing does not stop the lookup: the action is still returned, with whatever
    // repository path is stored.
    if (auto healed = acts::heal_repos(db, project_id); !healed) {
      std::fprintf(stderr, "could not re-point actions at the project's repos: %s\n",
                   healed.error().display().c_str());
    }
    return acts::get_in_project(db, project_id, action_id);
  });
}

// Reads a recorded run by its id and starts nothing. The overload that takes an App is the one
// that records an agent's ask.
OpResult<std::optional<ActionRun>> request_run(AppState& state, const std::string& run_id) {
  return registry(state, [&](sqlite::Connection& db) { return acts::get_run(db, run_id); });
}

OpResult<reg::RepoProvisioning> provisioning(AppState& state, const std::string& project_id, const std::string& repo) {
  return registry(state, [&](sqlite::Connection& db) { return reg::get_repo_provisioning(db, project_id, repo); });
}

// Has to come before record_run_end for the same run, which updates an existing row and inserts
// none.
OpResult<void> record_run_start(AppState& state, const std::string& project_id, const ActionRun& run) {
  return registry(state, [&](sqlite::Connection& db) { return acts::start_run(db, project_id, run); });
}

// Takes no application state and no lock, which is why record_run_end can call it from inside its
// registry visit.
std::optional<std::string> action_log_path(const std::string& run_id) {
  auto dir = reg::data_dir();
  if (!dir) return std::nullopt;
  auto path = acts::run_log_path(*dir, run_id);
  if (!path) return std::nullopt;
  return path->string();
}

OpResult<void> record_run_end(AppState& state, const FinishedRun& run) {
  return registry(state, [&](sqlite::Connection& db) -> OpResult<void> {
    // An id without a row matches nothing, which SQLite does not treat as an error, so the finish
    // of an unknown run passes silently.
    auto st = CV_TRY(db.prepare(
        "UPDATE action_runs\n"
        "SET finished_at = ?2, exit_code = ?3, timed_out = ?4, stopped = ?5, output_tail = ?6\n"
        "WHERE id = ?1"));
    CV_TRY_VOID(st.bind(1, run.run_id));
    CV_TRY_VOID(st.bind(2, run.finished_at));
    // Widened to the 64-bit type that is bound. An absent exit code stays absent and does not
    // become 0, which would read as success.
    CV_TRY_VOID(st.bind(3, run.exit_code.has_value() ? std::optional<std::int64_t>(*run.exit_code) : std::nullopt));
    CV_TRY_VOID(st.bind(4, std::int64_t{run.timed_out ? 1 : 0}));
    CV_TRY_VOID(st.bind(5, std::int64_t{run.stopped ? 1 : 0}));
    CV_TRY_VOID(st.bind(6, run.output_tail));
    // The finish is written before anything is pruned; if this step fails, the function returns
    // here and no older run or log file is touched.
    CV_TRY(st.step());
    for (const auto& id : CV_TRY(acts::prune_runs(db, run.action_id))) {
      const auto path = action_log_path(id);
      if (!path) continue;
      // With an error code passed in, remove does not throw for a file it cannot delete, so a
      // leftover log never turns a recorded finish into a failure.
      std::error_code ec;
      std::filesystem::remove(*path, ec);
    }
    return {};
  });
}

OpResult<std::vector<std::string>> read_only_repos(AppState& state, const std::string& project_id) {
  return registry(state, [&](sqlite::Connection& db) { return reg::read_only_repos(db, project_id); });
}

OpResult<std::vector<std::string>> push_guarded_repos(AppState& state, const std::string& project_id) {
  return registry(state, [&](sqlite::Connection& db) { return reg::push_guarded_repos(db, project_id); });
}

// The limit of 1 makes this a list of one run, or an empty list for an action without runs;
// callers must check before taking the first element.
OpResult<std::vector<ActionRun>> latest_run(AppState& state, const std::string& project_id,
                                            const std::string& action_id) {
  return registry(state, [&](sqlite::Connection& db) { return acts::list_runs(db, project_id, action_id, 1); });
}

OpResult<void> delete_action(AppState& state, const std::string& project_id, const std::string& action_id) {
  return registry(state, [&](sqlite::Connection& db) { return acts::remove(db, project_id, action_id); });
}

OpResult<void> store_action(AppState& state, const std::string& project_id, Action& action) {
  // Agents reach this through their action tools: what an agent writes always waits for a
  // person's consent before it runs.
  return registry(state,
                  [&](sqlite::Connection& db) { return acts::upsert_by_agent(db, project_id, action, wall_millis()); });
}

OpResult<std::vector<store::house_rules::HouseRule>> house_rules(AppState& state, const std::string& project_id) {
  return registry(state, [&](sqlite::Connection& db) { return store::house_rules::list(db, project_id); });
}

OpResult<std::vector<store::circuits::StoredCircuit>> review_circuits(AppState& state, const std::string& project_id) {
  return registry(state, [&](sqlite::Connection& db) { return store::circuits::list(db, project_id); });
}

// Looks the circuit up by id alone; a caller that needs it to belong to a certain project has to
// check that itself.
OpResult<std::optional<store::circuits::StoredCircuit>> review_circuit(AppState& state, const std::string& circuit_id) {
  return registry(state, [&](sqlite::Connection& db) { return store::circuits::get(db, circuit_id); });
}

OpResult<std::vector<Project>> all_projects(AppState& state) {
  return registry(state, [&](sqlite::Connection& db) { return reg::list_projects(db); });
}

// A missing project is an error here, whereas a missing action or circuit is an empty optional in
// a successful result.
OpResult<Project> project(AppState& state, const std::string& project_id) {
  return registry(state, [&](sqlite::Connection& db) { return reg::get_project(db, project_id); });
}

OpResult<bool> switch_on(AppState& state, const std::string& key) {
  return registry(state, [&](sqlite::Connection& db) -> OpResult<bool> {
    const auto value = CV_TRY(reg::get_app_setting(db, key));
    // The comparison is exact, so "True", "1" or "true " all count as off. A failed read is
    // returned as an error and not as false, which leaves the caller to decide what an unreadable
    // switch means.
    return value.has_value() && *value == "true";
  });
}

OpResult<bool> read_only_sandbox(AppState& state) { return switch_on(state, "read_only_sandbox"); }
OpResult<bool> store_transcripts(AppState& state) { return switch_on(state, "store_transcripts"); }

OpResult<std::optional<std::string>> editor_app(AppState& state) {
  return registry(state, [&](sqlite::Connection& db) { return reg::get_app_setting(db, "editor_app"); });
}

OpResult<std::optional<std::string>> revadore_api_key(AppState& state) {
  return registry(state, [&](sqlite::Connection& db) { return reg::get_app_setting(db, "revadore_api_key"); });
}

// No default is put in for an absent value; the caller chooses one.
OpResult<std::optional<std::uint32_t>> suggestion_min_text_len(AppState& state) {
  return registry(state, [&](sqlite::Connection& db) { return reg::get_suggestion_min_text_len(db); });
}

OpResult<reg::AiProvider> ai_provider(AppState& state) {
  return registry(state, [&](sqlite::Connection& db) { return reg::get_ai_provider(db); });
}

// Unlike the getters above it, this one may write. Making and storing the id in a single visit
// keeps two first callers from ending up with different ids.
OpResult<std::string> feedback_install_id(AppState& state) {
  return registry(state, [&](sqlite::Connection& db) { return reg::feedback_install_id(db); });
}

}  // namespace calvorine_lib::actions
