// What the machine layer (circuit runner, trigger firing, agent sessions, agent tools) reaches its
// host through: the replica interface and its typed ledger helper. Held as a shared handle; every
// operation may be called from any thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "checks/provision.h"
#include "circuit/circuit.h"
#include "domain/commit_records.h"
#include "domain/task.h"
#include "harness/harness_id.h"
#include "harness/run_config.h"
#include "host/services.h"
#include "json/value.h"
#include "mcp/handler.h"
#include "project/project.h"
#include "replica/steward_ledger.h"
#include "store/error.h"
#include "store/sqlite.h"
#include "templates/task_template.h"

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
// Given by reference so that the interface stays free of templates; a host calls it at most once.
using LedgerCallback = std::function<Result<void>(Connection&)>;

// A project's default agent settings; each absent when the project has none.
struct AgentDefaults {
  std::optional<std::string> model;
  std::optional<std::string> harness;
  bool operator==(const AgentDefaults&) const = default;
};

// What a run's action step ended with: "passed" or "failed" and the per-action results.
struct ActionStepResult {
  std::string port;
  calvorine_core::json::Value output;
};

// The operations in the interface's order; two keep default bodies (`provision_worktree`,
// `start_instructions`). The last two serve this program's runner and come after the table.
class Replica {
 public:
  virtual ~Replica() = default;

  virtual std::shared_ptr<host::Host> host() = 0;
  // Tells every window the task changed, then schedules its push to a linked tracker issue.
  virtual void task_updated(const std::string& project_id, const std::string& task_id) = 0;
  // Runs `work` at most once on the project's open ledger connection and answers its result; an
  // error opening the ledger is answered without running it.
  virtual Result<void> ledger(const std::string& project_id, LedgerCallback& work) = 0;
  // The machine layer appended events to the project's ledger.
  virtual void local_change(const std::string& project_id) = 0;
  // The interactive and headless agent registries; none while the host has not made them.
  virtual agent::session::SessionManager* sessions() = 0;
  virtual agent::session::HeadlessRegistry* headless() = 0;
  // The lane's mutex ("<task id>" or "<task id>#review"), made on first use; lock it after this returns.
  virtual std::shared_ptr<std::mutex> circuit_lock(const std::string& lane_key) = 0;
  virtual Result<project::Project> project(const std::string& project_id) = 0;
  virtual Result<AgentDefaults> agent_defaults(const std::string& project_id) = 0;
  // How the harness's program runs for the project on this machine, under the configuration the
  // task or the project chooses (none is named here).
  virtual Result<harness::RunConfig> run_config(const std::string& project_id, const harness::Harness& harness,
                                                const calvorine_core::domain::Task* task) = 0;
  // The model an agent rebase resumes a session of that harness on; none leaves the session's own.
  virtual Result<std::optional<std::string>> rebase_model(const std::string& project_id,
                                                          harness::HarnessId harness) = 0;
  virtual Result<project::RepoProvisioning> repo_provisioning(const std::string& project_id,
                                                              const std::string& repo_path) = 0;
  // The repository's environment variables in stored order; none when they cannot be read.
  virtual std::vector<project::EnvVar> repo_env(const std::string& project_id, const std::string& repo_path) = 0;
  // Never fails: an unreadable registry is no read-only repository.
  virtual std::vector<std::string> read_only_repos(const std::string& project_id) = 0;
  // Prepares a freshly cut worktree; none, without touching it, when the provisioning is empty.
  virtual std::optional<checks::ProvisionReport> provision_worktree(const std::string& project_id,
                                                                    const std::string& repo_path,
                                                                    const std::string& worktree_path,
                                                                    const project::RepoProvisioning& provisioning,
                                                                    const std::vector<project::EnvVar>& env);
  // The base branch the task's checkout of the repository starts from.
  virtual Result<std::string> resolve_base_branch(const calvorine_core::domain::Task& task,
                                                  const std::string& project_id, const std::string& repo_path) = 0;
  // For a task that follows its parent's branch: makes that branch exist (up the chain of parents)
  // and names it; none when the task has a base of its own or inherits nothing. `progress` is told
  // (repository worktree name, step) before each worktree is made.
  virtual Result<std::optional<std::string>> materialize_inherited_base(
      const project::Project& project, const std::string& project_id, const calvorine_core::domain::Task& task,
      const std::function<void(const std::string& repo, const std::string& step)>& progress) = 0;
  // A stored circuit by id; none when there is no such circuit.
  virtual Result<std::optional<calvorine_core::circuit::Circuit>> stored_circuit(const std::string& circuit_id) = 0;
  virtual Result<std::optional<std::string>> default_circuit_id(const std::string& project_id) = 0;
  // The start prompt of a task's session.
  virtual Result<std::string> session_prompt(const std::string& project_id, harness::HarnessId harness,
                                             const project::Project& project,
                                             const calvorine_core::domain::Task& task, bool plan, bool resume) = 0;
  // Extra words for an agent's start; none by default.
  virtual Result<std::string> start_instructions() { return std::string(); }
  // The last readable words an assistant said in the task's most recent session that said any.
  virtual std::optional<std::string> closing_words(const std::string& project_id, const std::string& task_id) = 0;
  // Opens the task's working span for a new session and appends its session_started.
  virtual Result<void> open_working_span(harness::HarnessId harness, const std::string& project_id,
                                         const std::string& task_id, const std::string& session_id,
                                         const std::string& folder, std::int64_t started_at) = 0;
  // Closes the session's working span; the transcript cursor, when there is one.
  virtual std::optional<std::string> finalize_span(const std::string& project_id, const std::string& task_id,
                                                   const std::string& session_id) = 0;
  // The agent tool server's address; none while the server is not running.
  virtual std::optional<std::string> mcp_url() = 0;
  virtual void register_token(const std::string& token, const mcp::TaskScope& scope) = 0;
  // Records which agent program runs the session.
  virtual void session_harness(const std::string& session_id, harness::HarnessId harness) = 0;
  // Revokes every token issued for the task and forgets its session's marks.
  virtual void revoke_task(const std::string& task_id) = 0;
  virtual void revoke_token(const std::string& token) = 0;
  // The session's AI-rebase mark, taken and cleared; none when none was set.
  virtual std::optional<std::string> take_ai_rebase(const std::string& session_id) = 0;
  // Records that the task's branch landed; the summary text.
  virtual Result<std::string> record_merge(const std::string& project_id, const project::Project& project,
                                           const calvorine_core::domain::Task& task,
                                           const std::vector<calvorine_core::domain::MergeRecord>& merges,
                                           std::int64_t at) = 0;
  // Removes the task's checkout from every repository (the branch too when asked) and then the
  // workspace folder; the warnings met on the way.
  virtual std::vector<std::string> cleanup_workspace(const std::vector<std::string>& repo_paths,
                                                     const std::filesystem::path& workspace,
                                                     const std::string& branch, bool delete_branch) = 0;
  // True when not every action the step names (none: all the project declares) may run unattended.
  virtual Result<bool> action_step_needs_consent(const std::string& project_id,
                                                 const std::vector<std::string>& actions) = 0;
  // Runs the step's project actions to their end (blocking).
  virtual Result<ActionStepResult> run_action_step(const std::string& project_id, const std::string& task_id,
                                                   const std::vector<std::string>& actions) = 0;
  virtual Result<std::optional<calvorine_core::templates::TaskTemplate>> task_template(
      const std::string& project_id, const std::string& template_id) = 0;
  // Starts ready sub-tasks of the task's running run_subtasks step, finishing it when through.
  virtual Result<void> advance_subgraph(const std::string& project_id, const std::string& task_id) = 0;
  // Stops the sub-tasks a run_subtasks step of the task started; nothing when there are none.
  virtual void cancel_subgraph(const std::string& project_id, const std::string& task_id) = 0;
  // This machine's display label, when it has one.
  virtual std::optional<std::string> replica_label() = 0;
  // The task's main run ended (the desktop wakes the parent of a sub-task run).
  virtual void run_ended(const std::string& project_id, const std::string& task_id) = 0;
  // Moves a task on after a session that ran outside any circuit run ended.
  virtual Result<void> session_ended_without_a_run(const std::string& project_id, const std::string& task_id,
                                                    const std::optional<std::string>& ai_rebase_base) = 0;

  // ---- the Steward driver ----
  // What the Steward's driver and check-in pass read and record; none where nothing drives here.
  virtual StewardLedger* steward() { return nullptr; }
  // ---- end of the Steward driver ----

  // ---- beyond the table: what this program's runner needs of its host ----
  // The runner that drives this host's runs (its executor, clock, timer and tables).
  virtual circuit::runner::Runner& runner() = 0;
  // The task's start lock: held from the checks before a run begins until it has begun, so two
  // starts of one task never both begin. The default is one process-wide map, never erased.
  virtual std::shared_ptr<std::mutex> start_lock(const std::string& task_id);
};

inline std::optional<checks::ProvisionReport> Replica::provision_worktree(
    const std::string& /*project_id*/, const std::string& repo_path, const std::string& worktree_path,
    const project::RepoProvisioning& provisioning, const std::vector<project::EnvVar>& env) {
  if (provisioning.is_empty()) return std::nullopt;
  checks::EnvPairs pairs;
  pairs.reserve(env.size());
  for (const auto& var : env) pairs.emplace_back(var.name, var.value);
  return checks::provision_worktree(repo_path, worktree_path, provisioning, pairs);
}

inline std::shared_ptr<std::mutex> Replica::start_lock(const std::string& task_id) {
  static std::mutex table_mutex;  // guards table
  static std::map<std::string, std::shared_ptr<std::mutex>> table;
  std::lock_guard lock(table_mutex);
  auto& m = table[task_id];
  if (!m) m = std::make_shared<std::mutex>();
  return m;
}

// Lends the project's ledger to `work` and answers its value. A host that answers success without
// running it gives "the ledger closure never ran"; one that runs it twice is a programming error.
// Any lender with `ledger(project_id, LedgerCallback&)`: the replica, the session host.
template <class T, class Lender, class F>
Result<T> with_ledger(Lender& replica, const std::string& project_id, F&& work) {
  std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
  bool ran = false;
  LedgerCallback adapter = [&](Connection& conn) -> Result<void> {
    if (ran) {
      std::fputs("a Replica runs a ledger closure once\n", stderr);
      std::abort();
    }
    ran = true;
    auto out = work(conn);
    if (!out) return std::unexpected(std::move(out).error());
    if constexpr (!std::is_void_v<T>) value.emplace(std::move(out).value());
    return {};
  };
  auto done = replica.ledger(project_id, adapter);
  if (!done) return std::unexpected(std::move(done).error());
  if (!ran) return std::unexpected(StoreError::other("the ledger closure never ran"));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*value);
  }
}

}  // namespace calvorine_machine::replica
