// The tool host the tool benchmarks run on: ledgers opened from a data directory (or none), one
// project record, and every question to the person answered at once. Set-up and one benchmark thread.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "mcp/tool_host.h"
#include "store/events.h"
#include "store/paths.h"

namespace calvorine_bench {

// Answers a tool's questions from two optional values given at construction and one public field,
// without waiting for anyone. Ledgers are the exception: they are really opened, under the data
// directory. Notifications are dropped, and most lookups give an empty success. The class is left
// open for derivation, so a benchmark can replace single answers, as the `submit_case` one does
// for attachments.
class QuietToolHost : public calvorine_machine::mcp::ToolHost {
 public:
  using StoreError = calvorine_core::store::StoreError;
  using TaskScope = calvorine_machine::mcp::TaskScope;

  // Without a data directory no ledger opens; without a record the project is named by the id asked
  // for, with the key "VOQ".
  explicit QuietToolHost(std::optional<std::filesystem::path> data = std::nullopt,
                         std::optional<calvorine_machine::project::Project> record = std::nullopt)
      : data_(std::move(data)), record_(std::move(record)) {}

  // Read each time a cross-task write is asked about, so a derived class or a benchmark can change
  // the answer after construction.
  calvorine_machine::mcp::CrossTaskAnswer cross_task_answer = calvorine_machine::mcp::CrossTaskAnswer::Unanswered;

  // Each call opens a connection of its own and hands it to the caller; nothing is cached here. A
  // tool that opens the ledger therefore pays for the opening every time.
  std::expected<calvorine_core::store::sqlite::Connection, StoreError> open_ledger(const std::string& id) override {
    if (!data_) return std::unexpected(StoreError::other("no ledger here"));
    return calvorine_core::store::events::open_in(calvorine_core::store::paths::DataDir(*data_), id);
  }
  // A stored record is returned as a copy whatever id is asked for, so callers should use that
  // record's own id. Without one, a project is made up on the spot and every id appears to exist.
  std::expected<calvorine_machine::project::Project, StoreError> project(const std::string& id) override {
    if (record_) return *record_;
    calvorine_machine::project::Project p;
    p.id = id;
    p.key = "VOQ";
    return p;
  }
  // Gives "main" for any task and repository, so scratch repositories need a branch of that name
  // wherever a tool goes on to use the answer.
  std::expected<std::string, StoreError> resolve_base_branch(const calvorine_core::domain::Task&, const std::string&,
                                                             const std::string&) override {
    return std::string("main");
  }
  // A default-constructed value, returned as a success: the repository has no provisioning set up.
  std::expected<calvorine_machine::project::RepoProvisioning, StoreError> repo_provisioning(
      const std::string&, const std::string&) override {
    return calvorine_machine::project::RepoProvisioning{};
  }
  std::vector<calvorine_machine::project::EnvVar> repo_env(const std::string&, const std::string&) override { return {}; }
  // Fails rather than pretending to store the file, so a benchmark whose tool stages attachments
  // has to override this.
  std::expected<calvorine_core::domain::Attachment, StoreError> stage_attachment(const std::string&, const std::string&,
                                                                                const std::filesystem::path&,
                                                                                std::int64_t, std::uint64_t) override {
    return std::unexpected(StoreError::other("this host keeps no attachments"));
  }
  // There is no replica, so callers get a null pointer.
  std::shared_ptr<calvorine_machine::replica::Replica> replica() override { return nullptr; }
  void note_index_call(const TaskScope&, std::string_view) override {}
  void task_updated(const std::string&, const std::string&) override {}
  void project_config_updated(const std::string&) override {}
  void chat_changes(const std::string&, const std::string&) override {}
  void session_should_stop(const TaskScope&) override {}
  void session_should_park(const TaskScope&) override {}
  void progress_reported(const std::string&) override {}
  std::optional<std::string> take_ai_rebase(const std::string&) override { return std::nullopt; }
  // Returns the preset field at once, so no time spent waiting for a person enters a measurement.
  calvorine_machine::mcp::CrossTaskAnswer ask_cross_task_write(const TaskScope&, const std::string&,
                                                               const std::string&, const std::string&) override {
    return cross_task_answer;
  }
  bool cross_task_comments_need_approval() override { return false; }
  calvorine_machine::mcp::StartAnswer ask_to_start(const TaskScope&, const std::string&, const std::string&,
                                                   const std::string&) override {
    return calvorine_machine::mcp::StartAnswer::NobodyToAsk;
  }
  std::map<std::string, std::string> author_names(const std::string&, const std::vector<std::string>&) override {
    return {};
  }
  // The type is spelled out to return a success holding an empty optional: the reference was
  // looked up and names no task, which differs from a failed lookup.
  std::expected<std::optional<calvorine_machine::mcp::NamedTask>, StoreError> resolve_reference(
      const std::string&, const std::string&) override {
    return std::optional<calvorine_machine::mcp::NamedTask>();
  }
  std::optional<calvorine_core::domain::Task> read_across_projects(const calvorine_core::domain::ProjectTaskRef&) override {
    return std::nullopt;
  }
  // Reports success with an empty string, and nothing is created. The two dependency methods below
  // do the same and leave the connection they are given untouched.
  std::expected<std::string, StoreError> create_in_upstream(const TaskScope&, const std::string&, const std::string&,
                                                            const std::string&, bool) override {
    return std::string();
  }
  std::expected<std::string, StoreError> add_upstream_dependency(const TaskScope&, calvorine_core::store::sqlite::Connection&,
                                                                 const std::string&,
                                                                 const calvorine_core::domain::ProjectTaskRef&) override {
    return std::string();
  }
  std::expected<std::string, StoreError> remove_upstream_dependency(
      const TaskScope&, calvorine_core::store::sqlite::Connection&, const std::string&,
      const calvorine_core::domain::ProjectTaskRef&) override {
    return std::string();
  }

 private:
  // Empty means that `open_ledger` fails for every id.
  std::optional<std::filesystem::path> data_;
  // When set, it takes precedence over the id passed to `project`.
  std::optional<calvorine_machine::project::Project> record_;
};

}  // namespace calvorine_bench
