// The agent tools' host inside a headless run that has no application: the same reads as the
// tool server's (a pooled ledger connection of its own and a registry connection per call), nobody to ask, no windows to tell.
// Any tool-server request thread; the stop handler runs on a thread of its own (guarded by `mutex_`).
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tool_server/ledger_pool.h"
#include "mcp/tool_host.h"

namespace calvorine_machine::mcp::headless {

class HeadlessMcp final : public ToolHost {
 public:
  // Called when a tool asks to end (or park) the session; none: nothing happens.
  using StopHandler = std::function<void(const TaskScope& scope)>;
  explicit HeadlessMcp(StopHandler on_stop = {});
  HeadlessMcp(const HeadlessMcp&) = delete;
  HeadlessMcp& operator=(const HeadlessMcp&) = delete;

  // Lets a run hand back the base its agent was asked to rebase onto (the tool takes it once).
  void mark_ai_rebasing(const std::string& task_id, std::string base);
  // Every scope a stop or park was asked for, in order.
  std::vector<TaskScope> stops_asked();

  std::expected<calvorine_core::store::sqlite::Connection, StoreError> open_ledger(const std::string& project_id) override;
  std::expected<calvorine_machine::project::Project, StoreError> project(const std::string& project_id) override;
  std::expected<std::string, StoreError> resolve_base_branch(const calvorine_core::domain::Task& task,
                                                             const std::string& repo_path,
                                                             const std::string& project_id) override;
  std::expected<calvorine_machine::project::RepoProvisioning, StoreError> repo_provisioning(
      const std::string& project_id, const std::string& repo_path) override;
  std::expected<calvorine_core::domain::Attachment, StoreError> stage_attachment(
      const std::string& project_id, const std::string& task_id, const std::filesystem::path& source,
      std::int64_t at, std::uint64_t limit) override;
  std::vector<calvorine_machine::project::EnvVar> repo_env(const std::string& project_id,
                                                               const std::string& repo_path) override;
  std::shared_ptr<calvorine_machine::replica::Replica> replica() override { return nullptr; }
  void note_index_call(const TaskScope&, std::string_view) override {}
  void task_updated(const std::string&, const std::string&) override {}
  void project_config_updated(const std::string&) override {}
  void chat_changes(const std::string&, const std::string&) override {}
  void session_should_stop(const TaskScope& scope) override;
  void session_should_park(const TaskScope& scope) override;
  void progress_reported(const std::string&) override {}
  std::optional<std::string> take_ai_rebase(const std::string& task_id) override;
  // Nobody is there to answer: cross-task writes stay unanswered, starts have nobody to ask.
  CrossTaskAnswer ask_cross_task_write(const TaskScope&, const std::string&, const std::string&,
                                       const std::string&) override {
    return CrossTaskAnswer::Unanswered;
  }
  bool cross_task_comments_need_approval() override { return false; }
  StartAnswer ask_to_start(const TaskScope&, const std::string&, const std::string&, const std::string&) override {
    return StartAnswer::NobodyToAsk;
  }
  std::map<std::string, std::string> author_names(const std::string&, const std::vector<std::string>&) override {
    return {};
  }
  std::expected<std::optional<calvorine_machine::mcp::NamedTask>, StoreError> resolve_reference(
      const std::string& project_id, const std::string& text) override;
  std::optional<calvorine_core::domain::Task> read_across_projects(
      const calvorine_core::domain::ProjectTaskRef& ref) override;
  // The application's upstream tools, unchanged: a headless agent files and waits upstream as any other.
  std::expected<std::string, StoreError> create_in_upstream(const TaskScope& scope, const std::string& upstream_project,
                                                            const std::string& title, const std::string& description,
                                                            bool wait) override;
  std::expected<std::string, StoreError> add_upstream_dependency(
      const TaskScope& scope, calvorine_core::store::sqlite::Connection& conn, const std::string& dependent,
      const calvorine_core::domain::ProjectTaskRef& upstream) override;
  std::expected<std::string, StoreError> remove_upstream_dependency(
      const TaskScope& scope, calvorine_core::store::sqlite::Connection& conn, const std::string& dependent,
      const calvorine_core::domain::ProjectTaskRef& upstream) override;

 private:
  void ask_stop(const TaskScope& scope);

  StopHandler on_stop_;
  calvorine_machine::mcp::LedgerPool ledgers_;  // locks itself
  std::mutex mutex_;  // guards stops_ and ai_rebases_
  std::vector<TaskScope> stops_;
  std::map<std::string, std::string> ai_rebases_;
};

}  // namespace calvorine_machine::mcp::headless
