// What the agent tools reach their host through: ledgers, projects and repository settings,
// notices to the interface, questions to the user, ending or parking a session, other projects.
// Every operation may be called from any tool-server request thread; implementations lock their own state.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/notes.h"
#include "domain/task.h"
#include "domain/task_refs.h"
#include "json/value.h"
#include "mcp/handler.h"
#include "mcp/named_task.h"
#include "project/project.h"
#include "store/error.h"
#include "store/sqlite.h"

namespace calvorine_machine::replica {
class Replica;
}
namespace calvorine_core::store::embed {
class Embedder;
}

namespace calvorine_machine::mcp {

using calvorine_core::store::StoreError;

// The answer to a request to start another task.
enum class StartAnswer : std::uint8_t { Accepted, Rejected, TimedOut, NobodyToAsk };
// The answer to a request to write to another task.
enum class CrossTaskAnswer : std::uint8_t { Allowed, Denied, Unanswered };

class ToolHost {
 public:
  virtual ~ToolHost() = default;

  // A new connection to the project's ledger, owned by the caller.
  virtual std::expected<calvorine_core::store::sqlite::Connection, StoreError> open_ledger(
      const std::string& project_id) = 0;
  // The file the project's ledger connections are opened on, when `open_ledger` lends them from a
  // pool: a repeated read of a task nothing changed may then be answered without one. None otherwise.
  virtual std::optional<std::string> pooled_ledger_file(const std::string& /*project_id*/) { return std::nullopt; }
  virtual std::expected<calvorine_machine::project::Project, StoreError> project(const std::string& project_id) = 0;
  virtual std::expected<std::string, StoreError> resolve_base_branch(const calvorine_core::domain::Task& task,
                                                                     const std::string& repo_path,
                                                                     const std::string& project_id) = 0;
  virtual std::expected<calvorine_machine::project::RepoProvisioning, StoreError> repo_provisioning(
      const std::string& project_id, const std::string& repo_path) = 0;
  // Empty when it cannot be read.
  virtual std::vector<calvorine_machine::project::EnvVar> repo_env(const std::string& project_id,
                                                                       const std::string& repo_path) = 0;
  // Copies the file into the task's attachments as the task's own files are kept; one larger than
  // `limit` bytes is refused before any of it is read.
  virtual std::expected<calvorine_core::domain::Attachment, StoreError> stage_attachment(
      const std::string& project_id, const std::string& task_id, const std::filesystem::path& source,
      std::int64_t at, std::uint64_t limit) = 0;
  // None without an application.
  virtual std::shared_ptr<calvorine_machine::replica::Replica> replica() = 0;
  virtual void note_index_call(const TaskScope& scope, std::string_view tool) = 0;
  virtual void task_updated(const std::string& project_id, const std::string& task_id) = 0;
  virtual void project_config_updated(const std::string& project_id) = 0;
  virtual void chat_changes(const std::string& project_id, const std::string& chat_session_id) = 0;
  virtual void session_should_stop(const TaskScope& scope) = 0;
  // Returns at once; the park happens on a thread of its own.
  virtual void session_should_park(const TaskScope& scope) = 0;
  virtual void progress_reported(const std::string& task_id) = 0;
  virtual std::optional<std::string> take_ai_rebase(const std::string& task_id) = 0;
  // Blocks the calling request thread until the user answers or the wait runs out.
  virtual CrossTaskAnswer ask_cross_task_write(const TaskScope& scope, const std::string& tool,
                                               const std::string& intent, const std::string& target_task_id) = 0;
  // False on any failure.
  virtual bool cross_task_comments_need_approval() = 0;
  // Blocks the calling request thread until the user answers or the wait runs out.
  virtual StartAnswer ask_to_start(const TaskScope& scope, const std::string& target_task_id,
                                   const std::string& target_task_title, const std::string& reason) = 0;
  // Display names of cloud user ids; empty when they cannot be read.
  virtual std::map<std::string, std::string> author_names(const std::string& project_id,
                                                          const std::vector<std::string>& user_ids) = 0;
  virtual std::expected<std::optional<NamedTask>, StoreError> resolve_reference(
      const std::string& project_id, const std::string& text) = 0;
  virtual std::optional<calvorine_core::domain::Task> read_across_projects(
      const calvorine_core::domain::ProjectTaskRef& ref) = 0;
  // The application's upstream tools; their replies are returned unchanged. The task's agent signs
  // what they write.
  virtual std::expected<std::string, StoreError> create_in_upstream(const TaskScope& scope,
                                                                    const std::string& upstream_project,
                                                                    const std::string& title,
                                                                    const std::string& description, bool wait) = 0;
  // `conn` is the scope project's ledger, opened by the calling tool; `dependent` a task of that
  // project and `upstream` the task of another project the tool resolved.
  virtual std::expected<std::string, StoreError> add_upstream_dependency(
      const TaskScope& scope, calvorine_core::store::sqlite::Connection& conn, const std::string& dependent,
      const calvorine_core::domain::ProjectTaskRef& upstream) = 0;
  virtual std::expected<std::string, StoreError> remove_upstream_dependency(
      const TaskScope& scope, calvorine_core::store::sqlite::Connection& conn, const std::string& dependent,
      const calvorine_core::domain::ProjectTaskRef& upstream) = 0;
  // The loaded search model, shared and read-only; none while there is none, and search then
  // runs its text legs alone.
  virtual std::shared_ptr<calvorine_core::store::embed::Embedder> search_embedder() { return nullptr; }
  // What a search of the project's tracker found, in the words `search_tasks` appends; without the
  // application the search failed for want of it.
  virtual std::string remote_search_text(const std::string& /*project_id*/, const std::string& /*query*/,
                                         std::uint32_t /*limit*/) {
    return "Remote issues: the search failed (the app is not ready). The tasks above are unaffected; this only means the tracker could not be asked \u2014 do not report that there is no remote duplicate.";
  }
};

}  // namespace calvorine_machine::mcp
