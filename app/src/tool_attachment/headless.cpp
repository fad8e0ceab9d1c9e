/*
 * Answers the agent tools' calls for a run without the application, by opening stores directly or
 * forwarding to the application's own commands. Registry-backed calls each open a connection, use
 * it and drop it on return, so threads share none; ledgers come from one pool instead. State kept
 * between calls is the stops asked for and the rebase bases, both under `mutex_`. A stop and a
 * park take the same path: the scope is recorded, then handed to the run's handler on a separate
 * thread.
 */
#include "tool_attachment/headless.h"

#include <thread>

#include "circuit_ledger/inherited_base.h"
#include "attachments/attachments.h"
#include "tasks/branches.h"
#include "cross_project/references.h"
#include "cross_project/upstream_tools.h"
#include "registry/projects.h"
#include "registry/registry.h"
#include "registry/registry_settings.h"
#include "store/upstream.h"
#include "util/log.h"

namespace calvorine_machine::mcp::headless {

namespace registry = calvorine_lib::store::registry;

HeadlessMcp::HeadlessMcp(StopHandler on_stop) : on_stop_(std::move(on_stop)) {}

// Marking the same task again before the tool has taken the base replaces the earlier one, so the
// latest base wins.
void HeadlessMcp::mark_ai_rebasing(const std::string& task_id, std::string base) {
  std::lock_guard lock(mutex_);
  ai_rebases_[task_id] = std::move(base);
}

// Returns a copy made under the lock, so the caller can walk it while tool threads go on adding
// stops. Repeated asks for one scope appear once per ask.
std::vector<TaskScope> HeadlessMcp::stops_asked() {
  std::lock_guard lock(mutex_);
  return stops_;
}

// Runs without `mutex_`, because the pool does its own locking; a slow open therefore doesn't hold
// up a stop or a rebase hand-over.
std::expected<calvorine_core::store::sqlite::Connection, StoreError> HeadlessMcp::open_ledger(
    const std::string& project_id) {
  return ledgers_.open(project_id);
}

std::expected<registry::Project, StoreError> HeadlessMcp::project(const std::string& project_id) {
  auto reg = registry::open();
  if (!reg) return std::unexpected(reg.error());
  return registry::get_project(*reg, project_id);
}

// The registry connection is a local that lives until the call returns, so the lookup can borrow
// it. If it cannot be opened, the caller gets that error and no fallback branch.
std::expected<std::string, StoreError> HeadlessMcp::resolve_base_branch(const calvorine_core::domain::Task& task,
                                                                        const std::string& repo_path,
                                                                        const std::string& project_id) {
  auto reg = registry::open();
  if (!reg) return std::unexpected(reg.error());
  return calvorine_lib::commands::resolve_base_branch_in(*reg, task, repo_path, project_id);
}

std::expected<registry::RepoProvisioning, StoreError> HeadlessMcp::repo_provisioning(const std::string& project_id,
                                                                                     const std::string& repo_path) {
  auto reg = registry::open();
  if (!reg) return std::unexpected(reg.error());
  return registry::get_repo_provisioning(*reg, project_id, repo_path);
}

std::expected<calvorine_core::domain::Attachment, StoreError> HeadlessMcp::stage_attachment(
    const std::string& project_id, const std::string& task_id, const std::filesystem::path& source, std::int64_t at,
    std::uint64_t limit) {
  return calvorine_lib::commands::stage_file(project_id, task_id, source, at, limit);
}

// There is no error channel here: a registry that won't open and a failed read both give an empty
// list, the same answer as a repo with no variables.
std::vector<registry::EnvVar> HeadlessMcp::repo_env(const std::string& project_id, const std::string& repo_path) {
  auto reg = registry::open();
  if (!reg) return {};
  auto env = registry::get_repo_env(*reg, project_id, repo_path);
  return env ? std::move(*env) : std::vector<registry::EnvVar>{};
}

void HeadlessMcp::ask_stop(const TaskScope& scope) {
  {
    // The inner block releases the lock before the handler's thread starts, so a handler that
    // calls `stops_asked` doesn't wait on this one. The scope is recorded first, so it is listed
    // even without a handler or when no thread can be started.
    std::lock_guard lock(mutex_);
    stops_.push_back(scope);
  }
  if (!on_stop_) return;
  // The tool that asked answers its agent first; ending the run must not wait on that answer.
  try {
    // Handler and scope are captured by copy because the detached thread may outlive this call and
    // even the host. The handler must not let an exception escape: one leaving a thread's function
    // terminates the process.
    std::thread([handler = on_stop_, scope] { handler(scope); }).detach();
  } catch (const std::system_error& e) {
    calvorine_core::util::warn("could not end the headless run of task " + scope.task_id + ": " + e.what());
  }
}

void HeadlessMcp::session_should_stop(const TaskScope& scope) { ask_stop(scope); }

// A headless run has no stand-by to park in: parking ends it like a stop.
void HeadlessMcp::session_should_park(const TaskScope& scope) { ask_stop(scope); }

// Taking removes the entry, so a second call for the same task gets nothing until
// `mark_ai_rebasing` is called again. Lookup and erase share one lock, so two threads cannot both
// receive the same base.
std::optional<std::string> HeadlessMcp::take_ai_rebase(const std::string& task_id) {
  std::lock_guard lock(mutex_);
  auto it = ai_rebases_.find(task_id);
  if (it == ai_rebases_.end()) return std::nullopt;
  // Moved out before the erase, which destroys the string the iterator points to.
  std::string base = std::move(it->second);
  ai_rebases_.erase(it);
  return base;
}

// Success has two forms: a named task, or an empty optional when the text resolves to none. An
// error means the lookup itself failed.
std::expected<std::optional<calvorine_machine::mcp::NamedTask>, StoreError> HeadlessMcp::resolve_reference(
    const std::string& project_id, const std::string& text) {
  auto reg = registry::open();
  if (!reg) return std::unexpected(reg.error());
  return calvorine_lib::upstream::resolve_reference(*reg, project_id, text);
}

std::optional<calvorine_core::domain::Task> HeadlessMcp::read_across_projects(
    const calvorine_core::domain::ProjectTaskRef& ref) {
  return calvorine_core::store::upstream::read_task(ref);
}

// The application's own upstream tools: the task's agent signs what they write, as in the application.
std::expected<std::string, StoreError> HeadlessMcp::create_in_upstream(const TaskScope& scope,
                                                                       const std::string& upstream_project,
                                                                       const std::string& title,
                                                                       const std::string& description, bool wait) {
  const auto actor = calvorine_core::domain::Actor::agent(scope.task_id);
  // `wait` only picks which upstream tool runs; both get the same actor, scope and texts.
  if (wait) {
    return calvorine_lib::mcp::tools::create_upstream_request(*this, scope, actor, upstream_project, title, description);
  }
  return calvorine_lib::mcp::tools::file_in_upstream(*this, scope, actor, upstream_project, title, description);
}

// The ledger connection stays the caller's and is passed through. The host passes itself along as
// well, so the shared tool works against this headless host and not the application's.
std::expected<std::string, StoreError> HeadlessMcp::add_upstream_dependency(
    const TaskScope& scope, calvorine_core::store::sqlite::Connection& conn, const std::string& dependent,
    const calvorine_core::domain::ProjectTaskRef& upstream) {
  return calvorine_lib::mcp::tools::add_upstream_dependency(*this, scope, conn, dependent, upstream);
}

std::expected<std::string, StoreError> HeadlessMcp::remove_upstream_dependency(
    const TaskScope& scope, calvorine_core::store::sqlite::Connection& conn, const std::string& dependent,
    const calvorine_core::domain::ProjectTaskRef& upstream) {
  return calvorine_lib::mcp::tools::remove_upstream_dependency(*this, scope, conn, dependent, upstream);
}

}  // namespace calvorine_machine::mcp::headless
