/*
 * Gives the tool server its access to the registry, secrets, upstream projects and attachments
 * behind one interface. The methods that read the registry open a connection for the one call, and
 * the upstream edits work on the connection the caller passes in. Failures surface in different
 * ways: methods returning an expected hand the error up, the plain lookups fall back to an empty
 * or false answer, and forgetting a connection writes to the log.
 */
#include "state/tool_records.h"

#include "attachments/attachments.h"
#include "tasks/branches.h"
#include "state/common.h"
#include "cross_project/references.h"
#include "cross_project/upstream_tools.h"
#include "secrets/secret_store.h"
#include "registry/members.h"
#include "registry/projects.h"
#include "registry/registry.h"
#include "registry/registry_settings.h"
#include "registry/registry_upstream.h"
#include "util/log.h"

namespace calvorine_lib::commands {

namespace {

namespace mcp = calvorine_machine::mcp;
using calvorine_core::domain::ProjectTaskRef;

// Has no fields, so calls share nothing through the object and each registry connection ends with
// the method that opened it.
class RegistryToolRecords final : public mcp::ToolRecords {
 public:
  std::expected<store::registry::Project, StoreError> project(const std::string& project_id) override {
    auto reg = store::registry::open();
    if (!reg) return std::unexpected(reg.error());
    return store::registry::get_project(*reg, project_id);
  }

  // The registry is opened here because the resolving function takes the connection as its first
  // argument; an error from opening is returned before the task is looked at.
  std::expected<std::string, StoreError> resolve_base_branch(const Task& task, const std::string& repo_path,
                                                             const std::string& project_id) override {
    auto reg = store::registry::open();
    if (!reg) return std::unexpected(reg.error());
    return resolve_base_branch_in(*reg, task, repo_path, project_id);
  }

  std::expected<store::registry::RepoProvisioning, StoreError> repo_provisioning(
      const std::string& project_id, const std::string& repo_path) override {
    auto reg = store::registry::open();
    if (!reg) return std::unexpected(reg.error());
    return store::registry::get_repo_provisioning(*reg, project_id, repo_path);
  }

  // A caller can't tell a failed read from a repository without variables: both give an empty
  // list.
  std::vector<store::registry::EnvVar> repo_env(const std::string& project_id, const std::string& repo_path) override {
    auto reg = store::registry::open();
    if (!reg) return {};
    auto env = store::registry::get_repo_env(*reg, project_id, repo_path);
    return env ? std::move(*env) : std::vector<store::registry::EnvVar>{};
  }

  bool cross_task_comments_need_approval() override {
    auto reg = store::registry::open();
    if (!reg) return false;
    auto value = store::registry::get_app_setting(*reg, "approve_cross_task_comments");
    // Tests three things in order: the read worked, the setting exists, and its text is exactly
    // "true". "TRUE" or "1" counts as false.
    return value && *value && **value == "true";
  }

  // Gives names only for members marked as known, so callers must expect ids without an entry.
  // Asked for u1 and u2 with only u1 known, it returns one pair. A project without a cloud binding
  // gives an empty map.
  std::map<std::string, std::string> author_names(const std::string& project_id,
                                                  const std::vector<std::string>& user_ids) override {
    auto reg = store::registry::open();
    if (!reg) return {};
    auto binding = store::registry::get_cloud_binding(*reg, project_id);
    if (!binding || !*binding) return {};
    auto members = store::members::resolve_many(*reg, (*binding)->first, user_ids);
    if (!members) return {};
    std::map<std::string, std::string> names;
    for (const auto& m : *members) {
      // emplace keeps the first name when a user id comes up twice.
      if (m.known) names.emplace(m.user_id, m.name);
    }
    return names;
  }

  std::expected<std::optional<mcp::NamedTask>, StoreError> resolve_reference(const std::string& project_id,
                                                                             const std::string& text) override {
    auto reg = store::registry::open();
    if (!reg) return std::unexpected(reg.error());
    return upstream::resolve_reference(*reg, project_id, text);
  }

  std::expected<std::string, StoreError> create_in_upstream(mcp::ToolHost& host, const mcp::TaskScope& scope,
                                                            const std::string& upstream_project,
                                                            const std::string& title, const std::string& description,
                                                            bool wait) override {
    // The request is recorded as made by the agent of the calling task, whichever of the two paths
    // below is taken.
    const auto actor = calvorine_core::domain::Actor::agent(scope.task_id);
    namespace upstream_tools = calvorine_lib::mcp::tools;
    // The wait flag picks between two upstream functions that take the same arguments.
    if (wait) return upstream_tools::create_upstream_request(host, scope, actor, upstream_project, title, description);
    return upstream_tools::file_in_upstream(host, scope, actor, upstream_project, title, description);
  }

  std::expected<std::string, StoreError> add_upstream_dependency(mcp::ToolHost& host, const mcp::TaskScope& scope,
                                                                 sqlite::Connection& conn, const std::string& dependent,
                                                                 const ProjectTaskRef& upstream) override {
    // Passes the caller's own connection through instead of opening one, so the change happens on
    // the connection the caller is already using.
    return calvorine_lib::mcp::tools::add_upstream_dependency(host, scope, conn, dependent, upstream);
  }

  std::expected<std::string, StoreError> remove_upstream_dependency(mcp::ToolHost& host, const mcp::TaskScope& scope,
                                                                    sqlite::Connection& conn,
                                                                    const std::string& dependent,
                                                                    const ProjectTaskRef& upstream) override {
    return calvorine_lib::mcp::tools::remove_upstream_dependency(host, scope, conn, dependent, upstream);
  }

  std::expected<calvorine_core::domain::Attachment, StoreError> stage_attachment(
      const std::string& project_id, const std::string& task_id, const std::filesystem::path& source, std::int64_t at,
      std::uint64_t limit) override {
    return stage_file(project_id, task_id, source, at, limit);
  }

  void nudge_tracker_push(const std::string& project_id, const std::string& task_id) override {
    auto s = services();
    // The hook is optional; when none is installed the nudge does nothing and the caller isn't
    // told.
    if (s.nudge_tracker_push) s.nudge_tracker_push(project_id, task_id);
  }

  // Deletes the stored row of a project-wide connection (its row is found by its scope id).
  void forget_global_connection(const std::string& scope_id) override {
    // The method returns void, so the log is the only place a failure shows. The lambda is void
    // too, which allows the "return report(...)" form below.
    auto report = [](const std::string& text) {
      calvorine_core::util::log_line("[mcp] could not forget global connection: " + text);
    };
    auto reg = store::registry::open();
    if (!reg) return report(reg.error().display());
    // The secret store is opened before any row is read, because each removal needs it as well as
    // the registry; without it nothing is removed.
    auto secrets = secrets::default_store();
    if (!secrets) return report(secrets.error().display());
    auto st = reg->connection().prepare("SELECT token FROM external_connections WHERE scope_id = ?1");
    if (!st) return report(StoreError(st.error()).display());
    if (auto bound = st->bind(1, scope_id); !bound) return report(StoreError(bound.error()).display());
    // The rows are gathered first and removed after the query has reached its end, so no removal
    // runs while the statement is still stepping.
    std::vector<std::string> ids;
    while (true) {
      // A step has three outcomes: an error, false when the rows are used up, and true with a row
      // to read.
      auto row = st->step();
      if (!row) return report(StoreError(row.error()).display());
      if (!*row) break;
      auto id = st->column_text(0);
      if (!id) return report(StoreError(id.error()).display());
      ids.push_back(*id);
    }
    for (const std::string& id : ids) {
      // A failed removal is logged and the loop goes on, so one bad row doesn't keep the others.
      if (auto gone = store::registry::remove_external_connection(*reg, **secrets, id); !gone) {
        report(gone.error().display());
      }
    }
  }
};

}  // namespace

// Makes a new object on each call; callers share one only by copying the returned pointer.
std::shared_ptr<mcp::ToolRecords> registry_tool_records() { return std::make_shared<RegistryToolRecords>(); }

}  // namespace calvorine_lib::commands
