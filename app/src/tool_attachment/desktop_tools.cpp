/*
 * Joins the tool server to the desktop application: it answers the tools that need the application
 * and lends the server its replica, embedder and registry lookups. One object is installed on the
 * server's state and plays two parts. As a route it takes over a Steward session's calls whole; as
 * a tool app it says which names it answers and dispatches them one by one. Until the
 * application's state exists, lookups that need it give an error, null or the base class's answer.
 * Attaching also hands the Wake code its Steward functions.
 */
#include "tool_attachment/desktop_tools.h"

#include "state/state.h"
#include "desktop_host/host.h"
#include "lib/app.h"
#include "lib/jobs.h"
#include "lib/replica.h"
#include "session_commands/session_work.h"
#include "registry/projects.h"
#include "registry/registry.h"
#include "tool_handlers/circuit_tools.h"
#include "tool_handlers/initiative_tools.h"
#include "tool_handlers/steward_check_tools.h"
#include "tool_handlers/steward_tools.h"
#include "tool_handlers/command_tool.h"
#include "tool_handlers/action_tools.h"
#include "tool_handlers/remote_issue_tools.h"
#include "tool_handlers/repo_tools.h"
#include "tool_handlers/reviewer_tools.h"
#include "tool_handlers/template_tools.h"
#include "tool_handlers/trigger_tools.h"
#include "tool_server/call_route.h"
#include "wake/wake.h"
#include "tool_handlers/task_diff_tool.h"
#include "util/log.h"

namespace calvorine_lib::mcp {

namespace {

namespace machine = calvorine_machine::mcp;

// The agent tools answered here, with the application; the catalogue's gate has already admitted
// the session kind.
constexpr std::string_view kProjectTools[] = {"get_diff", "list_repos", "set_repo_checks", "list_task_templates",
                                              "upsert_task_template", "list_actions", "upsert_action", "delete_action", "list_triggers",
                                              "upsert_trigger", "delete_trigger", "get_circuit", "fire_trigger",
                                              "run_action", "action_run_status", "update_circuit",
                                              "get_remote_issue", "list_remote_issues"};

// `answers` and `answer` have to agree: a name added to kProjectTools also needs its branch in
// `answer`, or the call falls through to the base class.
class DesktopTools final : public machine::ToolApp, public machine::CallRoute {
 public:
  // The application is held by plain pointer and not owned, so it must outlive this object.
  explicit DesktopTools(App& app) : app_(&app) {}
  App* app() const { return app_; }

  void emit(std::string_view event, const calvorine_core::json::Value& payload) override {
    calvorine_lib::host::Desktop(*app_).emit(event, payload);
  }

  std::shared_ptr<calvorine_machine::replica::Replica> replica() override { return calvorine_lib::replica::of(*app_); }

  std::expected<std::vector<std::string>, StoreError> read_only_repos(const std::string& project_id) override {
    // An error rather than an empty list, which would read as a project with no read-only
    // repositories.
    if (app_->try_state() == nullptr) return std::unexpected(StoreError::other("the app is not ready"));
    return app_->state().with_registry(
        [&](store::Registry& reg) { return store::registry::read_only_repos(reg, project_id); });
  }

  std::expected<std::vector<std::string>, StoreError> push_guarded_repos(const std::string& project_id) override {
    // As above, a state that is not ready must not pass for a project with no guarded
    // repositories.
    if (app_->try_state() == nullptr) return std::unexpected(StoreError::other("the app is not ready"));
    return app_->state().with_registry(
        [&](store::Registry& reg) { return store::registry::push_guarded_repos(reg, project_id); });
  }

  // The result says only whether the job was accepted, not whether the session finished.
  bool finish_session_later(const std::string& project_id, const std::string& task_id) override {
    App* app = app_;
    // The ids are copied because the caller's strings may be gone by the time the job runs. The
    // application pointer is captured instead of `this`, so the job does not depend on this object
    // still existing.
    return app->jobs().submit([app, project = project_id, task = task_id] {
      // The caller has long returned, so a failure can only be logged.
      if (auto done = session_commands::finish_session(app->state(), project, task); !done) {
        calvorine_core::util::warn("could not finish the session of task " + task + ": " + done.error().display());
      }
    });
  }

  std::shared_ptr<calvorine_core::store::embed::Embedder> search_embedder() override {
    // Null means that no embedder is available yet, and callers have to allow for it.
    if (app_->try_state() == nullptr) return nullptr;
    return app_->state().embedder();
  }

  std::string remote_search_text(const std::string& project_id, const std::string& query, std::uint32_t limit) override {
    // Without state there is no tracker to search, so the base class supplies the text.
    if (app_->try_state() == nullptr) return ToolApp::remote_search_text(project_id, query, limit);
    return calvorine_lib::mcp::tools::remote_search_text(
        calvorine_lib::tracker::service::search_remote(app_->state(), project_id, query, limit));
  }

  // Claims a name whatever the session kind. Steward names are claimed for other sessions too,
  // which is how such a call gets as far as the explicit refusal in `answer`.
  bool answers(machine::SessionKind kind, std::string_view name) override {
    (void)kind;
    if (steward::handles(name)) return true;
    if (initiatives::handles(name)) return true;
    if (steward_checks::handles(name)) return true;
    for (std::string_view own : kProjectTools) {
      if (own == name) return true;
    }
    // reviewers' filing
    if (name == "add_review_comment") return true;
    return false;
  }
  // Order matters. The initiative and check dispatchers return nothing for names they do not own,
  // so each gets its look before the Steward names are refused; a name they share with the
  // Steward's list is still answered for an ordinary session.
  std::expected<std::string, StoreError> answer(machine::McpState& state, const machine::TaskScope& scope,
                                                std::string_view name, const calvorine_core::json::Value& arguments) override {
    namespace tools = calvorine_lib::mcp::tools;
    // The initiative tools' dispatcher is asked first; it passes on every name not its own.
    if (auto answered = initiatives::call(app_, state, scope, name, arguments)) return std::move(*answered);
    // The check, criteria and verdict tools, once the Steward's dispatcher has passed its gates.
    if (auto answered = steward_checks::call(app_, state, scope, name, arguments)) return std::move(*answered);
    // A Steward's calls are routed ahead of this; any other session that reaches its names stewards nothing.
    if (steward::handles(name)) return std::unexpected(StoreError::other("this session stewards no initiative"));
    if (name == "add_review_comment") return tools::add_review_comment(state, scope, arguments);
    // From here on the names are distinct and their order is free. Each tool is handed only what
    // it needs: some get the whole scope, others just its project or task id.
    if (name == "get_diff") return tools::get_diff(*app_, state, scope, arguments);
    if (name == "list_repos") return tools::list_repos(scope);
    if (name == "set_repo_checks") return tools::set_repo_checks(state, scope.project_id, arguments);
    if (name == "list_task_templates") return tools::list_task_templates(scope.project_id);
    if (name == "upsert_task_template") return tools::upsert_task_template(*app_, scope, arguments);
    if (name == "list_actions") return tools::list_actions(*app_, scope);
    if (name == "upsert_action") return tools::upsert_action(*app_, state, scope, arguments);
    if (name == "delete_action") return tools::delete_action(*app_, state, scope.project_id, arguments);
    if (name == "run_action") return tools::run_action(*app_, scope, arguments);
    if (name == "action_run_status") return tools::action_run_status(*app_, arguments);
    if (name == "fire_trigger") return tools::fire_trigger(state, scope, arguments);
    if (name == "get_circuit") return tools::get_circuit(state, scope.task_id);
    if (name == "get_remote_issue") return tools::get_remote_issue(app_, scope.project_id, arguments);
    if (name == "list_remote_issues") return tools::list_remote_issues(app_, scope.project_id, arguments);
    if (name == "update_circuit") return tools::update_circuit(state, scope.task_id, arguments);
    if (name == "list_triggers") return tools::list_triggers(scope.project_id);
    if (name == "upsert_trigger") return tools::upsert_trigger(*app_, state, scope, arguments);
    if (name == "delete_trigger") return tools::delete_trigger(*app_, scope.project_id, arguments);
    // Whatever matched nothing above is left to the base class.
    return ToolApp::answer(state, scope, name, arguments);
  }
  // A Steward session's every call goes to the Steward's dispatcher, which passes the shared tools on.
  std::optional<Reply> route(machine::McpState& state, const machine::TaskScope& scope,
                             const calvorine_core::json::Value& params, const SharedCall& shared) override {
    // An empty result means the call was not taken here and goes the ordinary way, through
    // `answers` and `answer`.
    if (scope.kind != machine::SessionKind::Steward) return std::nullopt;
    // `shared` is passed along so the dispatcher can hand on the tools that are not its own.
    return steward::call(app_, state, scope, params, shared);
  }
  // Comes in through its own override, so its name is not among those listed in kProjectTools.
  std::expected<std::string, StoreError> run_command(machine::McpState& state, const machine::TaskScope& scope,
                                                     const calvorine_core::json::Value& arguments) override {
    return calvorine_lib::mcp::tools::run_command(*app_, state, scope, arguments);
  }

 private:
  App* app_;
};

}  // namespace

// Both registrations happen here: the tool app on this server's state, and the Steward functions
// with the Wake code, which takes them as callbacks.
void attach(machine::McpState& state, App& app) {
  state.set_app(std::make_shared<DesktopTools>(app));
  // A Wake reads its briefing, models and note through the Steward's tools.
  wake::StewardTools tools;
  // These callbacks capture nothing, so they stay valid whatever happens to `state` or `app`.
  tools.describe = [](calvorine_core::store::sqlite::Connection& conn, const std::string& key,
                      const calvorine_core::domain::Initiative& initiative, std::optional<std::uint64_t> spent) {
    return steward::describe(conn, key, initiative, spent);
  };
  tools.models_section = [](const std::optional<std::string>& agent) { return steward::models_section(agent); };
  tools.take_note = [](const std::string& initiative_id) { return steward::take_note(initiative_id); };
  (void)wake::set_steward_tools(std::move(tools));
}

// Null when no tool app is attached or when it is of another type; dynamic_cast gives null for
// both, so callers must check. `attached` keeps the object alive while it is read, but the
// returned pointer is not tied to it.
App* app_handle(machine::McpState& state) {
  const auto attached = state.app();
  auto* desktop = dynamic_cast<DesktopTools*>(attached.get());
  return desktop == nullptr ? nullptr : desktop->app();
}

}  // namespace calvorine_lib::mcp
