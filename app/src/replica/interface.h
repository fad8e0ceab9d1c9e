// What the machine layer (circuit runner, triggers, agent sessions, checks) reaches its host
// through: the replica interface and its ledger helper. Held as a shared handle; every operation
// may be called from any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "checks/provision.h"
#include "domain/commit_records.h"
#include "json/value.h"
#include "domain/task.h"
#include "harness/harness_id.h"
#include "harness/run_config.h"
#include "host/host.h"
#include "mcp/handler.h"
#include "store/circuits.h"
#include "store/error.h"
#include "store/projects.h"
#include "store/sqlite.h"
#include "store/templates.h"

namespace calvorine_machine::agent::session {
class SessionManager;
class HeadlessRegistry;
}  // namespace calvorine_machine::agent::session
namespace calvorine_machine::circuit::runner {
class Runner;
}  // namespace calvorine_machine::circuit::runner

namespace calvorine_machine::replica {

using calvorine_core::store::StoreError;
template <class T>
using Result = std::expected<T, StoreError>;
using Connection = calvorine_core::store::sqlite::Connection;

// A project's default agent settings; each absent when the project has none.
struct AgentDefaults {
  std::optional<std::string> model;
  std::optional<std::string> harness;
  bool operator==(const AgentDefaults&) const = default;
};

// What a run's action step ended with: "passed" or "failed" and the counts.
struct ActionStepResult {
  std::string port;
  calvorine_core::json::Value output;
};

// The operations in the interface's order. Operations whose subsystems (session managers, the
// tool server, harness configuration, git workspaces, actions, sub-task runs) are not part of the
// program yet join here with them.
class Replica {
 public:
  virtual ~Replica() = default;

  virtual std::shared_ptr<calvorine_lib::host::Desktop> host() = 0;
  // Tells every window the task changed, then schedules its push to a linked tracker issue.
  virtual void task_updated(const std::string& project_id, const std::string& task_id) = 0;
  // Runs `work` on the project's open ledger connection, alone under the application's lock.
  virtual Result<void> ledger(const std::string& project_id, const std::function<Result<void>(Connection&)>& work) = 0;
  virtual void local_change(const std::string& project_id) = 0;
  // The lane's mutex ("<task id>" or "<task id>#review"), made on first use; lock it after this returns.
  virtual std::shared_ptr<std::mutex> circuit_lock(const std::string& lane_key) = 0;
  virtual Result<calvorine_lib::store::registry::Project> project(const std::string& project_id) = 0;
  virtual Result<AgentDefaults> agent_defaults(const std::string& project_id) = 0;
  // ---- harness and rebase operations ----
  // The model an agent rebase resumes a session of that harness on; none leaves the session's own.
  virtual Result<std::optional<std::string>> rebase_model(const std::string& project_id,
                                                          calvorine_machine::harness::HarnessId harness) = 0;
  // How the harness's program runs for the project on this machine, under the configuration the
  // task or the project chooses (none is named here).
  virtual Result<calvorine_machine::harness::RunConfig> run_config(const std::string& project_id,
                                                                   const calvorine_machine::harness::Harness& harness,
                                                                   const calvorine_core::domain::Task* task) = 0;
  // ---- end of harness and rebase operations ----
  virtual Result<calvorine_lib::store::registry::RepoProvisioning> repo_provisioning(const std::string& project_id,
                                                                                  const std::string& repo_path) = 0;
  // The repository's environment variables in stored order; none when they cannot be read.
  virtual std::vector<calvorine_lib::store::registry::EnvVar> repo_env(const std::string& project_id,
                                                                       const std::string& repo_path) = 0;
  // Never fails: an unreadable registry is no read-only repository.
  virtual std::vector<std::string> read_only_repos(const std::string& project_id) = 0;
  // Prepares a freshly cut worktree; none, without touching it, when the provisioning is empty.
  virtual std::optional<calvorine_lib::checks::ProvisionReport> provision_worktree(
      const std::string& project_id, const std::string& repo_path, const std::string& worktree_path,
      const calvorine_lib::store::registry::RepoProvisioning& provisioning,
      const std::vector<calvorine_lib::store::registry::EnvVar>& env) = 0;
  // The base branch the task's checkout of the repository starts from.
  virtual Result<std::string> resolve_base_branch(const calvorine_core::domain::Task& task,
                                                  const std::string& project_id, const std::string& repo_path) = 0;
  // ---- inherited base operations ----
  // For a task that follows its parent's branch: makes that branch exist (up the chain of parents)
  // and names it; none when the task has a base of its own or inherits nothing. `progress` is told
  // (repository worktree name, step) before each worktree is made.
  virtual Result<std::optional<std::string>> materialize_inherited_base(
      const calvorine_lib::store::registry::Project& project, const std::string& project_id,
      const calvorine_core::domain::Task& task,
      const std::function<void(const std::string& repo, const std::string& step)>& progress) = 0;
  // ---- end of inherited base operations ----
  virtual Result<std::optional<calvorine_lib::store::circuits::StoredCircuit>> stored_circuit(
      const std::string& circuit_id) = 0;
  virtual Result<std::optional<std::string>> default_circuit_id(const std::string& project_id) = 0;
  // Extra words for an agent's start; the machine layer's arguments are not needed to answer.
  virtual std::string start_instructions() = 0;
  // The last readable words an assistant said in the task's most recent session that said any.
  virtual std::optional<std::string> closing_words(const std::string& project_id, const std::string& task_id) = 0;
  // ---- tool server operations ----
  // The agent tool server's address; none while the server is not running.
  virtual std::optional<std::string> mcp_url() = 0;
  virtual void register_token(const std::string& token, const calvorine_machine::mcp::TaskScope& scope) = 0;
  // Records which agent program runs the session.
  virtual void session_harness(const std::string& session_id, calvorine_machine::harness::HarnessId harness) = 0;
  // Revokes every token issued for the task and forgets its session's marks.
  virtual void revoke_task(const std::string& task_id) = 0;
  virtual void revoke_token(const std::string& token) = 0;
  // The session's AI-rebase mark, taken and cleared; none when none was set.
  virtual std::optional<std::string> take_ai_rebase(const std::string& session_id) = 0;
  // ---- end of tool server operations ----
  // Removes the task's checkout from every repository (the branch too when asked) and then the
  // workspace folder; the warnings met on the way.
  virtual std::vector<std::string> cleanup_workspace(const std::vector<std::string>& repo_paths,
                                                     const std::filesystem::path& workspace,
                                                     const std::string& branch, bool delete_branch) = 0;
  // ---- action step operations ----
  // True when not every action the step names (none: all the project declares) may run unattended.
  virtual Result<bool> action_step_needs_consent(const std::string& project_id,
                                                 const std::vector<std::string>& actions) = 0;
  // ---- end of action step operations ----
  virtual Result<std::optional<calvorine_lib::store::templates::TaskTemplate>> task_template(
      const std::string& project_id, const std::string& template_id) = 0;
  // This machine's display label, when it has one; needs no application state.
  virtual std::optional<std::string> replica_label() = 0;
  // ---- circuit runner operations ----
  // The process's one runner (its executor, clock, timer and tables).
  virtual calvorine_machine::circuit::runner::Runner& runner() = 0;
  // Host::emit and Host::notify, reachable without the desktop host so that runner code can be
  // driven by any host.
  virtual void emit(std::string_view event, const calvorine_core::json::Value& payload) = 0;
  virtual void notify(const std::string& title, const std::string& body) = 0;
  // The task's main run ended (the desktop wakes the parent of a sub-task run).
  virtual void run_ended(const std::string& project_id, const std::string& task_id) = 0;
  // Stops the sub-tasks a run_subtasks step of the task started; nothing when there are none.
  virtual void cancel_subgraph(const std::string& project_id, const std::string& task_id) = 0;
  // Starts ready sub-tasks of the task's running run_subtasks step, finishing it when through.
  virtual Result<void> advance_subgraph(const std::string& project_id, const std::string& task_id) = 0;
  // The interactive and headless agent registries; none while the host has not made them.
  virtual calvorine_machine::agent::session::SessionManager* sessions() = 0;
  virtual calvorine_machine::agent::session::HeadlessRegistry* headless() = 0;
  // Closes the session's working span; the transcript cursor, when there is one.
  virtual std::optional<std::string> finalize_span(const std::string& project_id, const std::string& task_id,
                                                   const std::string& session_id) = 0;
  // Opens the task's working span for a new session and appends its session_started.
  virtual Result<void> open_working_span(calvorine_machine::harness::HarnessId harness, const std::string& project_id,
                                         const std::string& task_id, const std::string& session_id,
                                         const std::string& folder, std::int64_t started_at) = 0;
  // The start prompt of a task's session.
  virtual Result<std::string> session_prompt(const std::string& project_id,
                                             calvorine_machine::harness::HarnessId harness,
                                             const calvorine_lib::store::registry::Project& project,
                                             const calvorine_core::domain::Task& task, bool plan, bool resume) = 0;
  // Records that the task's branch landed; the summary text.
  virtual Result<std::string> record_merge(const std::string& project_id,
                                           const calvorine_lib::store::registry::Project& project,
                                           const calvorine_core::domain::Task& task,
                                           const std::vector<calvorine_core::domain::MergeRecord>& merges,
                                           std::int64_t at) = 0;
  // Runs the step's project actions to their end (blocking).
  virtual Result<ActionStepResult> run_action_step(const std::string& project_id, const std::string& task_id,
                                                   const std::vector<std::string>& actions) = 0;
  // Moves a task on after a session that ran outside any circuit run ended.
  virtual Result<void> session_ended_without_a_run(const std::string& project_id, const std::string& task_id,
                                                   const std::optional<std::string>& ai_rebase_base) = 0;
  // ---- end of circuit runner operations ----
  // ---- start-task operations ----
  // The task's start lock: held from the checks before a run begins until `begin` returns, so two
  // starts of one task never both begin. The default is one process-wide map, never erased.
  virtual std::shared_ptr<std::mutex> start_lock(const std::string& task_id);
  // ---- end of start-task operations ----
};

inline std::shared_ptr<std::mutex> Replica::start_lock(const std::string& task_id) {
  static std::mutex table_mutex;  // guards table
  static std::map<std::string, std::shared_ptr<std::mutex>> table;
  std::lock_guard lock(table_mutex);
  auto& m = table[task_id];
  if (!m) m = std::make_shared<std::mutex>();
  return m;
}

// Lends ledger work with a typed result through `Replica::ledger`.
template <class T>
Result<T> with_ledger(Replica& replica, const std::string& project_id, const std::function<Result<T>(Connection&)>& work) {
  std::optional<Result<T>> out;
  auto ran = replica.ledger(project_id, [&](Connection& c) -> Result<void> {
    out.emplace(work(c));
    return {};
  });
  if (!ran) return std::unexpected(std::move(ran).error());
  if (!out) return std::unexpected(StoreError::other("the ledger closure never ran"));
  return std::move(*out);
}

}  // namespace calvorine_machine::replica
