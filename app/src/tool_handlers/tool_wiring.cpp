#include "tool_handlers/tool_wiring.h"

#include "case_tools/findings.h"
#include "case_tools/fix_report.h"
#include "case_tools/reviewer_tools.h"
#include "case_tools/screenshots.h"
#include "case_tools/submit_case.h"
#include "cleanup/cleanup.h"
#include "state/state.h"
#include "index_tools/index_tools.h"
#include "initiative_commands/abandon.h"
#include "initiative_commands/branch_commands.h"
#include "initiative_commands/proposal_ops.h"
#include "initiative_shaping/pending.h"
#include "lib/app.h"
#include "lib/replica.h"
#include "tool_server/supervision.h"
#include "runner/asking.h"
#include "runner/circuit_runner.h"
#include "runner/handoff.h"
#include "runner/propose.h"
#include "runner/steps.h"
#include "store/events.h"
#include "task_tools/dispatch.h"
#include "task_tools/task_tools.h"

namespace calvorine_lib::mcp {

namespace machine_tools = calvorine_machine::mcp::tools;
namespace case_ = calvorine_machine::mcp::case_;
namespace fix_report = calvorine_machine::mcp::fix_report;
using calvorine_core::store::StoreError;

void install_agent_tools() {
  machine_tools::set_route("submit_case", [](calvorine_machine::mcp::ToolHost& host, const calvorine_machine::mcp::TaskScope& scope,
                                             const calvorine_core::json::Value& arguments) {
    return case_::submit_case(host, scope, arguments);
  });
  machine_tools::set_route("answer_finding",
                           [](calvorine_machine::mcp::ToolHost& host, const calvorine_machine::mcp::TaskScope& scope,
                              const calvorine_core::json::Value& arguments) {
                             return fix_report::answer_finding(host, scope, arguments);
                           });
  // A ReviewEval session reads the findings of the one task it evaluates.
  machine_tools::set_route("get_findings",
                           [](calvorine_machine::mcp::ToolHost& host, const calvorine_machine::mcp::TaskScope& scope,
                              const calvorine_core::json::Value& arguments) {
                             return calvorine_machine::mcp::review_eval::get_findings(host, scope, arguments);
                           });
  // The code-index tools: the dispatch has counted the call; scope and answer it here.
  for (const char* name : {"find_symbol", "references", "impact", "repo_map"}) {
    machine_tools::set_route(name, [tool = std::string(name)](calvorine_machine::mcp::ToolHost& host,
                                                              const calvorine_machine::mcp::TaskScope& scope,
                                                              const calvorine_core::json::Value& arguments) {
      return calvorine_machine::mcp::index_tools::call(host, scope, tool, arguments);
    });
  }
  // A shaping agent's draft goes to the run waiting for it, keyed by the token's task.
  machine_tools::set_route("submit_shape", [](calvorine_machine::mcp::ToolHost&, const calvorine_machine::mcp::TaskScope& scope,
                                              const calvorine_core::json::Value& arguments) -> machine_tools::ToolResult {
    auto answer = calvorine_lib::initiative_shaping::submit(scope.task_id, arguments);
    if (!answer) return std::unexpected(StoreError::other(std::move(answer).error()));
    return std::move(*answer);
  });
  machine_tools::Neighbours n = machine_tools::neighbours();
  // get_task shows each finding in full; without the events the task is answered as it is.
  n.fill_task_findings = [](calvorine_core::json::Value& task, calvorine_core::store::sqlite::Connection& conn,
                            const calvorine_core::domain::Task& task_value) {
    auto events = calvorine_core::store::events::list_events(conn, task_value.id);
    if (events) calvorine_machine::mcp::findings::fill_task_findings(task, *events);
  };
  // Screenshots a comment or a progress report names are copied onto the task from the workspace.
  n.attach_screenshots = [](calvorine_machine::mcp::ToolHost& host, const calvorine_machine::mcp::TaskScope& scope,
                            calvorine_core::store::sqlite::Connection& conn, const std::string& target,
                            const std::string& body,
                            const calvorine_core::json::Value& screenshots) -> std::expected<std::string, StoreError> {
    auto requests = case_::parse_screenshots(screenshots);
    if (!requests) return std::unexpected(std::move(requests).error());
    if (requests->empty()) return body;
    auto repos = case_::workspace_repos(host, scope);
    const std::vector<case_::WorkspaceRepo> none;
    auto attached = case_::attach_screenshots(host, scope, conn, repos ? *repos : none, target, *requests);
    if (!attached) return std::unexpected(std::move(attached).error());
    return machine_tools::with_image_refs(body, *attached);
  };
  // A task with work to review needs a Case covering its branch tips before it moves to review.
  n.case_gate = [](calvorine_machine::mcp::ToolHost& host, const calvorine_machine::mcp::TaskScope& scope,
                   const calvorine_core::domain::Task& task) { return case_::gate(host, scope, task); };
  // Nobody is asked to start a task that a driving initiative or its parent's sub-task step starts.
  n.scheduled_by_a_supervisor = [](calvorine_machine::mcp::ToolHost&, calvorine_core::store::sqlite::Connection& conn,
                                   const calvorine_machine::mcp::TaskScope&, const calvorine_core::domain::Task& task) {
    return supervision::scheduled_by_a_supervisor(conn, task);
  };
  // The repositories' cleanup commands run in the task's worktrees before review; a comment reports them.
  n.cleanup = [](calvorine_machine::mcp::ToolHost& host, const calvorine_machine::mcp::TaskScope& scope)
      -> std::expected<std::optional<std::string>, StoreError> {
    auto project = host.project(scope.project_id);
    if (!project) return std::unexpected(std::move(project).error());
    auto outcomes = calvorine_lib::checks::run_cleanup(
        *project, scope.task_id, [&](const std::string& repo) { return host.repo_provisioning(scope.project_id, repo); },
        [&](const std::string& repo) {
          return calvorine_lib::store::registry::repo_env_pairs(host.repo_env(scope.project_id, repo));
        });
    if (!outcomes) return std::unexpected(std::move(outcomes).error());
    if (outcomes->empty()) return std::optional<std::string>();
    return std::optional<std::string>(calvorine_lib::checks::summarize_cleanup(*outcomes));
  };
  // A task an agent files from a member's session joins the member's initiative for its Steward to triage.
  n.file_spin_off = [](calvorine_core::store::sqlite::Connection& conn, const calvorine_core::domain::Actor& actor,
                       const std::string& from_task, const std::string& new_task,
                       std::int64_t now) -> std::expected<std::optional<std::string>, StoreError> {
    auto filed = calvorine_lib::initiative::file_spin_off(conn, actor, new_task, from_task, now);
    if (!filed) return std::unexpected(std::move(filed).error());
    if (!*filed) return std::optional<std::string>();
    return std::optional<std::string>((*filed)->name);
  };
  // A task moves into or out of an initiative with its sub-tasks that were in the old one.
  n.set_task_initiative = [](calvorine_core::store::sqlite::Connection& conn, const calvorine_core::domain::Actor& actor,
                             const std::string& task, const std::optional<std::string>& initiative, std::int64_t now) {
    return calvorine_lib::initiative::set_task_initiative(conn, actor, task, initiative, now);
  };
  // run_check: the declared checks in the session's own worktrees, each result recorded as the agent's.
  n.run_checks = [](calvorine_machine::mcp::ToolHost& host, const calvorine_machine::mcp::TaskScope& scope,
                    const std::vector<std::string>& names)
      -> std::expected<std::optional<machine_tools::Neighbours::ChecksRun>, StoreError> {
    namespace steps = calvorine_machine::circuit::steps;
    auto replica = host.replica();
    if (!replica) return std::unexpected(StoreError::other("the app is not ready to run checks"));
    auto declared = steps::declared_checks(*replica, scope.project_id);
    if (!declared) return std::unexpected(std::move(declared).error());
    if (declared->empty()) return std::nullopt;
    auto outcomes = steps::run_declared_checks(*replica, scope.project_id, scope.task_id, names,
                                               machine_tools::agent_actor(scope));
    if (!outcomes) return std::unexpected(std::move(outcomes).error());
    machine_tools::Neighbours::ChecksRun run{steps::summarize(*outcomes), {}};
    for (auto& o : *outcomes) {
      if (!o.succeeded()) run.failed.push_back({o.name, o.repo, std::move(o.output_tail)});
    }
    return run;
  };
  machine_tools::set_neighbours(std::move(n));
}

void install_runner_tools(calvorine_lib::App& app) {
  using calvorine_core::json::Value;
  using calvorine_machine::mcp::TaskScope;
  using calvorine_machine::mcp::ToolHost;
  namespace circuit = calvorine_machine::circuit;
  machine_tools::set_route("submit_task", [&app](ToolHost&, const TaskScope& scope, const Value& arguments) {
    return circuit::create_task::submit(*replica::of(app), scope, arguments);
  });
  machine_tools::set_route("submit_answer", [&app](ToolHost&, const TaskScope& scope, const Value& arguments) {
    return circuit::ask::submit(*replica::of(app), scope, arguments);
  });
  machine_tools::set_route("submit_proposal", [&app](ToolHost&, const TaskScope& scope, const Value& arguments) {
    return circuit::propose::submit(*replica::of(app), scope, arguments);
  });
  install_verdict_route(app);
  auto services = app.state().mcp()->services();
  services.park_session = [&app](const std::string& project_id, const std::string& task_id) {
    return circuit::session::park_session(replica::of(app), project_id, task_id);
  };
  services.cancel_run = [&app](const std::string& project_id, const std::string& task_id, const std::string& reason) {
    return circuit::runner::cancel(*replica::of(app), project_id, task_id, reason);
  };
  app.state().mcp()->set_services(std::move(services));
  // A task an agent puts into an initiative moves onto the initiative's branch, its sub-tasks with
  // it; the agent's own task may move although its session runs (the session is the caller).
  machine_tools::Neighbours n = machine_tools::neighbours();
  n.root_joined = [&app](ToolHost&, calvorine_core::store::sqlite::Connection&, const TaskScope& scope,
                         const std::string& task) -> std::expected<machine_tools::Neighbours::Rooted, StoreError> {
    auto rooted = calvorine_lib::initiative::root_joined(
        app.state(), scope.project_id, task,
        [&](const calvorine_core::domain::Task& t) { return t.id == scope.task_id; });
    if (!rooted) return std::unexpected(std::move(rooted).error());
    return machine_tools::Neighbours::Rooted{std::move(rooted->moved), std::move(rooted->cleared),
                                             std::move(rooted->problems)};
  };
  machine_tools::set_neighbours(std::move(n));
}

}  // namespace calvorine_lib::mcp
