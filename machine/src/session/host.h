// What agent-session work asks of the application beyond the replica: its ledger and registry
// reads, the task sessions, headless runs and fleet, and the tool server's tables. The application
// implements it; every operation may be called from any thread and takes its own locks.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "domain/task.h"
#include "harness/harness_id.h"
#include "harness/run_config.h"
#include "mcp/handler.h"
#include "project/project.h"
#include "store/error.h"
#include "store/sqlite.h"

namespace calvorine_machine::agent::session {
class SessionManager;
class HeadlessRegistry;
}  // namespace calvorine_machine::agent::session
namespace calvorine_machine::agent::fleet {
class Fleet;
}  // namespace calvorine_machine::agent::fleet

namespace calvorine_machine::session {

using calvorine_core::domain::Task;
using calvorine_core::store::StoreError;
template <class T>
using Result = std::expected<T, StoreError>;
// The replica's ledger callback type (replica/replica.h), so that `replica::with_ledger` lends
// this host's ledger too.
using LedgerCallback = std::function<Result<void>(calvorine_core::store::sqlite::Connection&)>;

class SessionHost {
 public:
  virtual ~SessionHost() = default;

  // ---- ledger and registry ----
  // Runs `work` at most once on the project's open ledger (as `Replica::ledger`); callers go
  // through `replica::with_ledger`.
  virtual Result<void> ledger(const std::string& project_id, LedgerCallback& work) = 0;
  virtual Result<project::Project> registry_project(const std::string& project_id) = 0;
  // The project's chosen agent program, as stored (none: unset).
  virtual Result<std::optional<std::string>> agent_harness(const std::string& project_id) = 0;
  virtual Result<std::optional<std::string>> app_setting(const std::string& key) = 0;
  // The name of the project's cloud member with that user id; none when the project is not bound
  // to the cloud, its directory does not know them, or the registry cannot be read.
  virtual std::optional<std::string> member_name(const std::string& project_id, const std::string& user_id) = 0;
  // The base the task's checkout of the repository starts from (runs git after its registry read).
  virtual Result<std::string> base_branch(const Task& task, const std::string& repo_path,
                                          const std::string& project_id) = 0;
  // How the harness's program runs for the project: `task` the task it works on (none for other
  // runs), `config_name` a configuration the caller names (blank: none).
  virtual Result<harness::RunConfig> run_config_choosing(const std::string& project_id, const harness::Harness& harness,
                                                         const Task* task,
                                                         const std::optional<std::string>& config_name) = 0;
  // Refuses, with the ledger's error, an id no initiative of the project has; reads on the caller's
  // open ledger connection and takes no lock.
  virtual Result<void> find_initiative(calvorine_core::store::sqlite::Connection& ledger,
                                       const std::string& initiative_id) = 0;
  // The data directory, and its "workspaces/<task id>" (an id that is no path segment is refused).
  virtual Result<std::string> data_dir() = 0;
  virtual Result<std::filesystem::path> workspace_dir(const std::string& task_id) = 0;

  // ---- agents ----
  virtual agent::session::SessionManager& task_session_manager() = 0;
  virtual agent::session::HeadlessRegistry& headless_runs() = 0;
  virtual agent::fleet::Fleet& agent_fleet() = 0;

  // ---- the tool server ----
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
