/*
 * Answers the machine layer's calls by forwarding them to the application's state, registry,
 * ledgers, tool server and session code, translating result types where the two sides differ. Most
 * methods go through app_->state() and so need a registered state; sessions() and the job queued
 * by run_ended can come later than that and use try_state() instead. Nested graphs are driven from
 * both ends: advance_subgraph resumes the children of a task, and run_ended wakes the parent once
 * a run is over. Failures travel back as results where the signature has room for them.
 */
#include "desktop_replica/desktop.h"

#include <utility>

#include "actions/consent.h"
#include "actions/step_runs.h"
#include "desktop_replica/workspace_cleanup.h"
#include "tasks/branches.h"
#include "state/common.h"
#include "circuit_ledger/inherited_base.h"
#include "state/machine_label.h"
#include "agent_programs/rebase_model.h"
#include "agent_programs/run_config.h"
#include "project_commands/registry_provision.h"
#include "state/state.h"
#include "git/cleanup.h"
#include "handover/closing_words.h"
#include "harness/harness.h"
#include "json/value.h"
#include "lib/app.h"
#include "lib/jobs.h"
#include "runner/process_runner.h"
#include "runner/runner.h"
#include "runner/texts.h"
#include "session_commands/session_prompt.h"
#include "session_commands/session_work.h"
#include "session_commands/session_work.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "tracker/announce.h"
#include "registry/circuits.h"
#include "registry/projects.h"
#include "registry/registry_settings.h"
#include "registry/templates.h"
#include "util/log.h"
#include "wake/subgraph.h"

namespace calvorine_lib::replica {

namespace json = calvorine_core::json;
using store::Registry;

// Makes a new host object on each call; it holds nothing but the application handle, so separate
// copies behave alike.
std::shared_ptr<calvorine_machine::host::Host> Desktop::host() { return host::of(*app_); }

// Tells the pages directly, with the same event name and fields that the ledger commit listener
// uses, so a page needs one handler for both.
void Desktop::task_updated(const std::string& project_id, const std::string& task_id) {
  json::Object o;
  o.emplace_back("projectId", json::Value(project_id));
  o.emplace_back("taskId", json::Value(task_id));
  host()->emit("task://updated", json::Value::object(std::move(o)));
  // Emitted first, nudged second; the push decides by itself whether the task has a linked issue.
  auto services = commands::services();
  // The hook is an optional callable and is tested first, because calling an empty one would fail.
  if (services.nudge_tracker_push) services.nudge_tracker_push(project_id, task_id);
}

// The callback is borrowed for the duration of the call and its connection must not be kept past
// it. A failure of the callback and a failure to reach the ledger come back through the same
// result.
machine::Result<void> Desktop::ledger(const std::string& project_id, machine::LedgerCallback& work) {
  return app_->state().with_ledger(project_id, [&](machine::Connection& c) { return work(c); });
}

void Desktop::local_change(const std::string& project_id) {
  (void)app_->state();  // a replica is only made once the state is registered
  commands::notify_local_change(project_id);
}

// Shared ownership keeps the mutex alive for as long as a caller holds the pointer, whatever the
// state does with its own copy. Callers exclude each other only when they pass the same lane key.
std::shared_ptr<std::mutex> Desktop::circuit_lock(const std::string& lane_key) {
  return app_->state().circuit_lock(lane_key);
}

machine::Result<project::Project> Desktop::project(const std::string& project_id) {
  return app_->state().with_registry([&](Registry& reg) { return store::registry::get_project(reg, project_id); });
}

// Both settings are read inside one registry call, and the first that fails ends it, so the caller
// gets a complete pair or an error and never half of one.
machine::Result<machine::AgentDefaults> Desktop::agent_defaults(const std::string& project_id) {
  return app_->state().with_registry([&](Registry& reg) -> machine::Result<machine::AgentDefaults> {
    auto model = store::registry::get_agent_model(reg, project_id);
    if (!model) return std::unexpected(std::move(model).error());
    auto harness = store::registry::get_agent_harness(reg, project_id);
    if (!harness) return std::unexpected(std::move(harness).error());
    return machine::AgentDefaults{std::move(*model), std::move(*harness)};
  });
}

machine::Result<project::RepoProvisioning> Desktop::repo_provisioning(const std::string& project_id,
                                                                      const std::string& repo_path) {
  return app_->state().with_registry(
      [&](Registry& reg) { return store::registry::get_repo_provisioning(reg, project_id, repo_path); });
}

// Returns plain name and value pairs in the order checks::repo_env gave them, moved into the
// machine layer's own type.
std::vector<project::EnvVar> Desktop::repo_env(const std::string& project_id, const std::string& repo_path) {
  std::vector<project::EnvVar> out;
  for (auto& [name, value] : checks::repo_env(app_->state(), project_id, repo_path)) {
    out.push_back({std::move(name), std::move(value)});
  }
  return out;
}

// There is no room for an error in the return type: a registry read that fails gives the same
// empty list as a project that has no read-only repositories.
std::vector<std::string> Desktop::read_only_repos(const std::string& project_id) {
  auto paths =
      app_->state().with_registry([&](Registry& reg) { return store::registry::read_only_repos(reg, project_id); });
  if (!paths) return {};
  return std::move(*paths);
}

machine::Result<std::string> Desktop::resolve_base_branch(const calvorine_core::domain::Task& task,
                                                          const std::string& project_id,
                                                          const std::string& repo_path) {
  return commands::resolve_base_branch(task, repo_path, app_->state(), project_id);
}

// Keeps two kinds of absence apart. A registry failure is an error, while an id with no stored
// circuit is a success holding none, so callers have to test both layers.
machine::Result<std::optional<calvorine_core::circuit::Circuit>> Desktop::stored_circuit(
    const std::string& circuit_id) {
  auto stored = app_->state().with_registry([&](Registry& reg) { return store::circuits::get(reg, circuit_id); });
  if (!stored) return std::unexpected(std::move(stored).error());
  if (!*stored) return std::nullopt;
  // Only the circuit itself is passed on; the rest of the stored record stays behind.
  return std::optional(std::move((*stored)->circuit));
}

machine::Result<std::optional<std::string>> Desktop::default_circuit_id(const std::string& project_id) {
  return app_->state().with_registry(
      [&](Registry& reg) { return store::registry::get_default_circuit(reg, project_id); });
}

// Searches the templates listed for this project instead of fetching by id, so an id that exists
// but is not in that list comes back as none, not as an error.
machine::Result<std::optional<calvorine_core::templates::TaskTemplate>> Desktop::task_template(
    const std::string& project_id, const std::string& template_id) {
  return app_->state().with_registry(
      [&](Registry& reg) -> machine::Result<std::optional<store::templates::TaskTemplate>> {
        auto visible = store::templates::list(reg, project_id);
        if (!visible) return std::unexpected(std::move(visible).error());
        for (auto& t : *visible) {
          // Moving out of the list is fine here, since the list is local and is dropped on return.
          if (t.id == template_id) return std::optional(std::move(t));
        }
        return std::nullopt;
      });
}

std::vector<std::string> Desktop::cleanup_workspace(const std::vector<std::string>& repo_paths,
                                                    const std::filesystem::path& workspace, const std::string& branch,
                                                    bool delete_branch) {
  return calvorine_lib::replica::workspace_cleanup::cleanup_workspace(repo_paths, workspace, branch, delete_branch);
}

std::optional<std::string> Desktop::replica_label() { return commands::machine_label(); }

// ---- harness and rebase operations ----
machine::Result<std::optional<std::string>> Desktop::rebase_model(const std::string& project_id,
                                                                  calvorine_machine::harness::HarnessId harness) {
  return commands::rebase_model(app_->state(), project_id, harness);
}
machine::Result<calvorine_machine::harness::RunConfig> Desktop::run_config(
    const std::string& project_id, const calvorine_machine::harness::Harness& harness,
    const calvorine_core::domain::Task* task) {
  return commands::run_config_choosing(app_->state(), project_id, harness, task, std::nullopt);
}
// ---- end of harness and rebase operations ----

// ---- inherited base operations ----
machine::Result<std::optional<std::string>> Desktop::materialize_inherited_base(
    const project::Project& project, const std::string& project_id, const calvorine_core::domain::Task& task,
    const std::function<void(const std::string& repo, const std::string& step)>& progress) {
  return commands::materialize_inherited_base(app_->state(), project, project_id, task, progress);
}
// ---- end of inherited base operations ----

std::optional<std::string> Desktop::closing_words(const std::string& project_id, const std::string& task_id) {
  // The summary an agent writes after handing in takes it seconds at most; a turn kept going
  // longer (background work it waits on) is not waited out.
  return handover::closing_words_after_turn(app_->state(), project_id, task_id, std::chrono::seconds(15));
}

// ---- tool server operations ----
std::optional<std::string> Desktop::mcp_url() { return app_->state().mcp()->url(); }

// Ties the token to a task scope on the tool server. It is withdrawn either singly through
// revoke_token or by task through revoke_task.
void Desktop::register_token(const std::string& token, const calvorine_machine::mcp::TaskScope& scope) {
  app_->state().mcp()->register_token(token, scope);
}

// Keyed by session and not by token, unlike the registration above.
void Desktop::session_harness(const std::string& session_id, calvorine_machine::harness::HarnessId harness) {
  app_->state().mcp()->set_session_harness(session_id, harness);
}

void Desktop::revoke_task(const std::string& task_id) { app_->state().mcp()->revoke_task(task_id); }

void Desktop::revoke_token(const std::string& token) { app_->state().mcp()->revoke_token(token); }

std::optional<std::string> Desktop::take_ai_rebase(const std::string& session_id) {
  return app_->state().mcp()->take_ai_rebase(session_id);
}
// ---- end of tool server operations ----

// ---- action step operations ----
machine::Result<bool> Desktop::action_step_needs_consent(const std::string& project_id,
                                                         const std::vector<std::string>& actions) {
  return actions::step_needs_consent(app_->state(), project_id, actions);
}
// ---- end of action step operations ----

// ---- circuit runner operations ----
calvorine_machine::circuit::runner::Runner& Desktop::runner() { return calvorine_machine::circuit::runner::process_runner(); }

// Takes one of two routes to the same wake_parent call. With no lane held it runs on this thread
// and is finished on return; with a lane held it is queued, so the parent may still be asleep when
// this returns.
void Desktop::run_ended(const std::string& project_id, const std::string& task_id) {
  // The runner tells of a run's end while it holds that task's lane; waking the parent and the
  // initiative may start other tasks, whose lanes a thread holding one must never take.
  if (!calvorine_machine::circuit::runner::LaneLock::held()) {
    wake::subgraph::wake_parent(*app_, app_->state(), project_id, task_id);
    return;
  }
  // The job captures the application pointer and copies of both ids, not `this`, because the
  // replica and the caller's strings may be gone by the time it runs.
  App* app = app_;
  const bool queued = app->jobs().submit([app, project_id, task_id] {
    // Looked up again when the job runs: the state can have been unregistered since it was queued,
    // and then there is nothing left to wake.
    auto* state = app->try_state();
    if (state != nullptr) wake::subgraph::wake_parent(*app, *state, project_id, task_id);
  });
  // Only a program that is ending refuses; the next start's reconcile picks the graph up again.
  if (!queued) calvorine_core::util::log_area("subgraph", "the end of task " + task_id + "'s run came as the program ended");
}

// Goes downwards, to the children of this task; the task's own run is not touched here.
void Desktop::cancel_subgraph(const std::string& project_id, const std::string& task_id) {
  wake::subgraph::cancel_children(*app_, project_id, task_id);
}

// Reached at a step's start and when a project is reconciled: the nested graphs are caught up
// first, which finds nothing at a start and everything a restart left mid-way.
machine::Result<void> Desktop::advance_subgraph(const std::string& project_id, const std::string& task_id) {
  return wake::subgraph::resume(*app_, app_->state(), project_id, task_id);
}

// Callers must test for null before use. The pointer is borrowed from the state and is valid only
// while that state exists.
calvorine_machine::agent::session::SessionManager* Desktop::sessions() {
  // None once no state is registered: a delayed keystroke may come after it.
  auto* state = app_->try_state();
  return state == nullptr ? nullptr : &state->task_sessions();
}

// Unlike sessions(), this never returns null and expects the state to be registered.
calvorine_machine::agent::session::HeadlessRegistry* Desktop::headless() { return &app_->state().headless(); }

// Passes on only the cursor of what the session code returns; the other fields are not seen by the
// machine layer.
std::optional<std::string> Desktop::finalize_span(const std::string& project_id, const std::string& task_id,
                                                  const std::string& session_id) {
  return session_commands::finalize_span(app_->state(), project_id, task_id, session_id).cursor;
}

// The span comes first and decides the result. Everything after it serves the tracker announcement
// and cannot turn an opened span into a failure.
machine::Result<void> Desktop::open_working_span(calvorine_machine::harness::HarnessId harness,
                                                 const std::string& project_id, const std::string& task_id,
                                                 const std::string& session_id, const std::string& folder,
                                                 std::int64_t started_at) {
  auto opened = session_commands::open_working_span(app_->state(), calvorine_machine::harness::driver(harness),
                                                    project_id, task_id, session_id, folder, started_at);
  // Nothing is announced for a session whose span could not be opened.
  if (!opened) return opened;
  // A linked issue hears of the start on a thread of its own; the session never waits for its
  // tracker, and a task without an issue starts no thread.
  auto task = commands::with_checked_ledger(app_->state(), project_id, [&](calvorine_core::store::sqlite::Connection& conn) {
    return calvorine_core::store::events::get_task(conn, task_id);
  });
  // A task that could not be read is treated like one without an issue: the announcement is
  // skipped and the call still succeeds.
  if (task && task->tracker) {
    tracker::service::spawn_announce_start(project_id, task_id, calvorine_machine::harness::to_string(harness));
  }
  return opened;
}

// Gathers the arguments into one request for the session code. With resume true the prompt is
// built without the hand-over, with resume false it may include it; plan is passed on unchanged.
machine::Result<std::string> Desktop::session_prompt(const std::string& project_id,
                                                     calvorine_machine::harness::HarnessId harness,
                                                     const project::Project& project,
                                                     const calvorine_core::domain::Task& task, bool plan,
                                                     bool resume) {
  session_commands::SessionPromptRequest request;
  request.project_id = project_id;
  // The request stores the driver's address, not a copy, while the project and the task are copied
  // into it.
  request.harness = &calvorine_machine::harness::driver(harness);
  request.project = project;
  request.task = task;
  request.plan = plan;
  // A resumed conversation still holds what a hand-over would retell.
  request.without_handover = resume;
  return session_commands::session_prompt(app_->state(), request);
}

// Appends a merged event under the system actor, stamped with the caller's time, and returns the
// summary only once that append has succeeded.
machine::Result<std::string> Desktop::record_merge(const std::string& project_id,
                                                   const project::Project& /*project*/,
                                                   const calvorine_core::domain::Task& task,
                                                   const std::vector<calvorine_core::domain::MergeRecord>& merges,
                                                   std::int64_t at) {
  // Built once, ahead of the ledger call, so the text stored in the event and the text returned
  // are the same.
  auto summary = calvorine_machine::circuit::runner::texts::merge_summary(merges);
  auto done = machine::with_ledger<void>(*this, project_id, [&](machine::Connection& c) -> machine::Result<void> {
    calvorine_core::domain::payload::Merged merged{summary, merges, std::nullopt};
    auto appended =
        calvorine_core::store::events::append_event(c, task.id, calvorine_core::domain::Actor::system(), merged, at);
    // The append returns a value that callers here do not need, so only its error is carried over
    // into the void result.
    if (!appended) return std::unexpected(std::move(appended).error());
    return {};
  });
  if (!done) return std::unexpected(std::move(done).error());
  return summary;
}

// An error means the step could not be carried through; a step that did run reports how it went in
// the outcome and result fields, which are moved into the machine layer's type.
machine::Result<machine::ActionStepResult> Desktop::run_action_step(const std::string& project_id,
                                                                    const std::string& task_id,
                                                                    const std::vector<std::string>& actions) {
  auto ran = actions::run_actions_for_step(*app_, app_->state(), project_id, task_id, actions);
  if (!ran) return std::unexpected(std::move(ran).error());
  return machine::ActionStepResult{std::move(ran->outcome), std::move(ran->result)};
}

// Hands over a new replica instead of `this`, because the callee takes a shared pointer and a raw
// `this` cannot supply one. The new replica works on the same application, so it answers the same
// way.
machine::Result<void> Desktop::session_ended_without_a_run(const std::string& project_id, const std::string& task_id,
                                                           const std::optional<std::string>& ai_rebase_base) {
  return session_commands::advance_after_session(of(*app_), app_->state(), project_id, task_id, ai_rebase_base);
}
// ---- end of circuit runner operations ----

// ---- start-task operations ----
std::shared_ptr<std::mutex> Desktop::start_lock(const std::string& task_id) { return app_->state().start_lock(task_id); }
// ---- end of start-task operations ----

std::shared_ptr<machine::Replica> of(App& app) { return std::make_shared<Desktop>(app); }

}  // namespace calvorine_lib::replica
