// What the tool server's state asks of the application it serves: the registry's answers, kept
// with the state from its making so the tools answer before start-up (ToolRecords), and the
// running application that start-up attaches (ToolApp). Implementations lock their own state;
// any tool-server request thread.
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
#include "project/registry_reads.h"
#include "store/error.h"
#include "store/sqlite.h"

namespace calvorine_core::store::embed {
class Embedder;
}

namespace calvorine_machine::replica {
class Replica;
}

namespace calvorine_machine::mcp {

class McpState;
class ToolHost;
using calvorine_core::store::StoreError;

class ToolRecords : public calvorine_machine::project::ProjectReads {
 public:
  virtual ~ToolRecords() = default;

  // The project's record and a task's base come from `project::ProjectReads`, shared with the
  // session host.
  virtual std::expected<calvorine_machine::project::RepoProvisioning, StoreError> repo_provisioning(const std::string& project_id,
                                                                                 const std::string& repo_path) = 0;
  // Empty when it cannot be read.
  virtual std::vector<calvorine_machine::project::EnvVar> repo_env(const std::string& project_id, const std::string& repo_path) = 0;
  // False on any failure.
  virtual bool cross_task_comments_need_approval() = 0;
  // Display names of cloud user ids; empty when they cannot be read.
  virtual std::map<std::string, std::string> author_names(const std::string& project_id,
                                                          const std::vector<std::string>& user_ids) = 0;
  virtual std::expected<std::optional<NamedTask>, StoreError> resolve_reference(const std::string& project_id,
                                                                                const std::string& text) = 0;
  // The upstream tools, which write into other projects through the registry; `host` hears of
  // what changed.
  virtual std::expected<std::string, StoreError> create_in_upstream(ToolHost& host, const TaskScope& scope,
                                                                    const std::string& upstream_project,
                                                                    const std::string& title,
                                                                    const std::string& description, bool wait) = 0;
  virtual std::expected<std::string, StoreError> add_upstream_dependency(
      ToolHost& host, const TaskScope& scope, calvorine_core::store::sqlite::Connection& conn,
      const std::string& dependent, const calvorine_core::domain::ProjectTaskRef& upstream) = 0;
  virtual std::expected<std::string, StoreError> remove_upstream_dependency(
      ToolHost& host, const TaskScope& scope, calvorine_core::store::sqlite::Connection& conn,
      const std::string& dependent, const calvorine_core::domain::ProjectTaskRef& upstream) = 0;
  // Copies the file into the task's attachments; one larger than `limit` bytes is refused unread.
  virtual std::expected<calvorine_core::domain::Attachment, StoreError> stage_attachment(
      const std::string& project_id, const std::string& task_id, const std::filesystem::path& source,
      std::int64_t at, std::uint64_t limit) = 0;
  // The task's issue-tracker push is due again.
  virtual void nudge_tracker_push(const std::string& project_id, const std::string& task_id) = 0;
  // Deletes the stored row (and its token) of a project-wide connection; failures are logged.
  virtual void forget_global_connection(const std::string& scope_id) = 0;
};

class ToolApp {
 public:
  virtual ~ToolApp() = default;

  // Sends a named event to every window; failures are dropped.
  virtual void emit(std::string_view event, const calvorine_core::json::Value& payload) = 0;
  virtual std::shared_ptr<replica::Replica> replica() = 0;
  // The project's read-only repositories in position order, under the application's registry lock.
  virtual std::expected<std::vector<std::string>, StoreError> read_only_repos(const std::string& project_id) = 0;
  // The repositories whose pushes wait for the user.
  virtual std::expected<std::vector<std::string>, StoreError> push_guarded_repos(const std::string& project_id) = 0;
  // Finishes the task's session on a worker of the application, never on the calling thread;
  // false when no worker took the job.
  virtual bool finish_session_later(const std::string& project_id, const std::string& task_id) = 0;
  // The chat's run_command tool.
  virtual std::expected<std::string, StoreError> run_command(McpState& state, const TaskScope& scope,
                                                             const calvorine_core::json::Value& arguments) = 0;
  // The application's loaded search model, if any.
  virtual std::shared_ptr<calvorine_core::store::embed::Embedder> search_embedder() { return nullptr; }
  // The tracker search `search_tasks` appends, worded for the agent.
  virtual std::string remote_search_text(const std::string& /*project_id*/, const std::string& /*query*/,
                                         std::uint32_t /*limit*/) {
    return "Remote issues: the search failed (the app is not ready). The tasks above are unaffected; this only means the tracker could not be asked \u2014 do not report that there is no remote duplicate.";
  }
  // The agent tools only the application can answer (a task's diff needs its repositories' settings
  // and worktrees): whether it answers `name` for a `kind` session, and the answer.
  virtual bool answers(SessionKind /*kind*/, std::string_view /*name*/) { return false; }
  virtual std::expected<std::string, StoreError> answer(McpState& state, const TaskScope& scope, std::string_view name,
                                                        const calvorine_core::json::Value& arguments) {
    (void)state, (void)scope, (void)arguments;
    return std::unexpected(StoreError::other("unknown tool: " + std::string(name)));
  }
};

}  // namespace calvorine_machine::mcp
