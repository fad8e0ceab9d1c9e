// What agent-session work asks of the application: its replica and job pool, the per-task locks,
// its ledger and registry reads, the task sessions, headless runs and fleet, the cloud stop after a
// take-over, and the tool server. The application implements it; every operation may be called
// from any thread and takes its own locks.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "domain/event_payload.h"
#include "domain/task.h"
#include "domain/task_claim.h"
#include "harness/harness_id.h"
#include "harness/run_config.h"
#include "mcp/handler.h"
#include "project/project.h"
#include "project/registry_reads.h"
#include "store/error.h"
#include "store/sqlite.h"

namespace calvorine_machine::agent::session {
class SessionManager;
class HeadlessRegistry;
}  // namespace calvorine_machine::agent::session
namespace calvorine_machine::agent::fleet {
class Fleet;
}  // namespace calvorine_machine::agent::fleet
namespace calvorine_machine::mcp {
class McpState;
}  // namespace calvorine_machine::mcp
namespace calvorine_machine::replica {
class Replica;
}  // namespace calvorine_machine::replica

namespace calvorine_machine::session {

using calvorine_core::domain::Task;
using calvorine_core::store::StoreError;
template <class T>
using Result = std::expected<T, StoreError>;
// The replica's ledger callback type (replica/replica.h), so that `replica::with_ledger` lends
// this host's ledger too.
using LedgerCallback = std::function<Result<void>(calvorine_core::store::sqlite::Connection&)>;

// The project reads it shares with the tool server's records come from `project::ProjectReads`.
class SessionHost : public project::ProjectReads {
 public:
  virtual ~SessionHost() = default;

  // ---- the application ----
  // A new handle on the application's replica.
  virtual std::shared_ptr<replica::Replica> replica() = 0;
  // Runs `job` on the application's job pool; false when the pool takes no more work.
  virtual bool submit_job(std::function<void()> job) = 0;
  // The task's start lock and session lock, made on first use; the caller locks them.
  virtual std::shared_ptr<std::mutex> start_lock(std::string_view key) = 0;
  virtual std::shared_ptr<std::mutex> session_lock(std::string_view key) = 0;

  // ---- ledger and registry ----
  // Runs `work` at most once on the project's open ledger (as `Replica::ledger`); callers go
  // through `replica::with_ledger`.
  virtual Result<void> ledger(const std::string& project_id, LedgerCallback& work) = 0;
  // The project's chosen agent program, as stored (none: unset).
  virtual Result<std::optional<std::string>> agent_harness(const std::string& project_id) = 0;
  virtual Result<std::optional<std::string>> app_setting(const std::string& key) = 0;
  // The words naming the machine of the member with that user id ("Ann’s machine"), or "another
  // machine" when there is no id, the project is not bound, or its directory does not know them.
  virtual std::string owner_phrase(const std::string& project_id, const std::optional<std::string>& user_id) = 0;
  // How the harness's program runs for the project: `task` the task it works on (none for other
  // runs), `config_name` a configuration the caller names (blank: none).
  virtual Result<harness::RunConfig> run_config_choosing(const std::string& project_id, const harness::Harness& harness,
                                                         const Task* task,
                                                         const std::optional<std::string>& config_name) = 0;
  // Refuses, with the ledger's error, an id no initiative of the project has; reads on the caller's
  // open ledger connection and takes no lock.
  virtual Result<void> find_initiative(calvorine_core::store::sqlite::Connection& ledger,
                                       const std::string& initiative_id) = 0;
  // The base rule on facts already read (the task's own base, the configured one, the repository's
  // default); it runs git and reads nothing of the application, so a job may keep it. It tells no
  // fallback: the workspace step that follows resolves the base again and tells it.
  using BasePicker = std::string (*)(const std::string& task_id, const std::optional<std::string>& own_base,
                                     const std::optional<std::string>& configured, const std::string& repo);
  virtual BasePicker base_picker() = 0;
  // The base the project configures for the repository, as stored (none: unset).
  virtual Result<std::optional<std::string>> repo_base_branch(const std::string& project_id,
                                                              const std::string& repo_path) = 0;
  // The words a start's first prompt ends with: the project's key, the task's attachments, the
  // tasks it unblocks and the upstream projects it may file into.
  virtual Result<std::string> start_instructions(const std::string& project_id, const Task& task) = 0;
  // Provisions a freshly cut worktree from what the registry stores for its repository; an
  // unreadable registry provisions nothing.
  virtual void provision_best_effort(const std::string& project_id, const std::string& repo_path,
                                     const std::string& worktree_path) = 0;
  // Appends the person's event to the task and tells the application (the pages, a linked issue,
  // the outside connections of a task that ended); the task after it.
  virtual Result<Task> append_user(const std::string& project_id, const std::string& task_id,
                                   const calvorine_core::domain::EventPayload& payload) = 0;
  // After a take-over from `taken`: a cloud claim's sandbox is deleted on a job of its own.
  virtual void stop_cloud_session_after_take_over(const std::string& project_id, const Task& task,
                                                  const calvorine_core::domain::TaskClaim& taken) = 0;
  // The data directory, and its "workspaces/<task id>" (an id that is no path segment is refused).
  virtual Result<std::string> data_dir() = 0;
  virtual Result<std::filesystem::path> workspace_dir(const std::string& task_id) = 0;

  // ---- agents ----
  // Task sessions by task id; helper sessions and free agents by their own ids.
  virtual agent::session::SessionManager& task_sessions() const = 0;
  virtual agent::session::SessionManager& helper_sessions() const = 0;
  virtual agent::session::HeadlessRegistry& headless() const = 0;
  virtual agent::fleet::Fleet& agent_fleet() = 0;

  // ---- the tool server ----
  // Its state: marks, pending requests, the fleet and the services it was given.
  virtual std::shared_ptr<mcp::McpState> mcp() const = 0;
  // Its address; none while it is not running.
  virtual std::optional<std::string> mcp_url() = 0;
  // The server accepts the token from now on with the scope it grants.
  virtual void register_token(const std::string& token, const mcp::TaskScope& scope) = 0;
  // The project a live session of that kind was given its token for.
  virtual std::optional<std::string> session_project(mcp::SessionKind kind, const std::string& key) = 0;
  virtual harness::HarnessId session_harness_id(const std::string& key) = 0;
  virtual void revoke_token(const std::string& token) = 0;
  // Revokes every token issued for the task.
  virtual void revoke_task_tokens(const std::string& task_id) = 0;
  // Cancels the session's tool uses waiting for approval.
  virtual void cancel_pending(const std::string& session_id) = 0;
  // Stops the shell command a chat session's turn started, if one runs.
  virtual void stop_chat_command(const std::string& session_id) = 0;
};

}  // namespace calvorine_machine::session
