// McpState as the agent tools' host: reads on connections of their own (never the application
// state's shared ones), notices to the windows, questions to the user as pending approvals, and
// the park thread.
#include <thread>

#include "agent/fleet/fleet.h"
#include "store/upstream.h"
#include "tool_server/approval.h"
#include "tool_server/notices.h"
#include "tool_server/tool_state.h"
#include "util/clock.h"
#include "util/log.h"

namespace calvorine_machine::mcp {

namespace json = calvorine_core::json;
using calvorine_core::domain::ToolCallDecision;

namespace {

// Already a whole result without a value, to stand as one arm of the conditional in the park
// thread. The bare error that unready returns converts to an expected of whatever value type the
// caller has.
std::expected<void, StoreError> not_ready(std::string_view what) {
  return std::unexpected(StoreError::other(std::string(what) + " is not ready"));
}

std::unexpected<StoreError> unready(std::string_view what) {
  return std::unexpected(StoreError::other(std::string(what) + " is not ready"));
}

}  // namespace

std::expected<calvorine_core::store::sqlite::Connection, StoreError> McpState::open_ledger(
    const std::string& project_id) {
  return ledgers_.open(project_id);
}

std::optional<std::string> McpState::pooled_ledger_file(const std::string& project_id) {
  auto path = ledgers_.file(project_id);
  // Having no file is a plain nullopt; no reason is passed on.
  if (!path) return std::nullopt;
  return std::move(*path);
}

void McpState::close_ledgers(const std::string& project_id) { ledgers_.close(project_id); }

std::expected<calvorine_machine::project::Project, StoreError> McpState::project(
    const std::string& project_id) {
  // Without the registry no project is known.
  if (!records_) return std::unexpected(StoreError::project_not_found(project_id));
  return records_->project(project_id);
}

std::expected<std::string, StoreError> McpState::resolve_base_branch(const calvorine_core::domain::Task& task,
                                                                     const std::string& repo_path,
                                                                     const std::string& project_id) {
  // A missing registry is an error of its own here, unlike in project(), which reports the project
  // as not found.
  if (!records_) return unready("the registry");
  return records_->resolve_base_branch(task, repo_path, project_id);
}

std::expected<calvorine_machine::project::RepoProvisioning, StoreError> McpState::repo_provisioning(
    const std::string& project_id, const std::string& repo_path) {
  if (!records_) return unready("the registry");
  return records_->repo_provisioning(project_id, repo_path);
}

std::vector<calvorine_machine::project::EnvVar> McpState::repo_env(const std::string& project_id,
                                                                   const std::string& repo_path) {
  // An empty list, not an error: the caller cannot tell a missing registry from a repository
  // without variables.
  if (!records_) return {};
  return records_->repo_env(project_id, repo_path);
}

std::expected<calvorine_core::domain::Attachment, StoreError> McpState::stage_attachment(
    const std::string& project_id, const std::string& task_id, const std::filesystem::path& source, std::int64_t at,
    std::uint64_t limit) {
  if (!records_) return unready("the registry");
  return records_->stage_attachment(project_id, task_id, source, at, limit);
}

std::shared_ptr<calvorine_machine::replica::Replica> McpState::replica() {
  // One copy of the pointer is tested and then used. app() holds its lock only while copying, so a
  // second call could return another application or none, and the copy keeps this one alive until
  // the return.
  auto a = app();
  if (!a) return nullptr;
  return a->replica();
}

std::shared_ptr<calvorine_core::store::embed::Embedder> McpState::search_embedder() {
  auto a = app();
  if (!a) return nullptr;
  return a->search_embedder();
}

std::string McpState::remote_search_text(const std::string& project_id, const std::string& query, std::uint32_t limit) {
  auto a = app();
  // With no application attached, the base class's own answer is given.
  if (!a) return ToolHost::remote_search_text(project_id, query, limit);
  return a->remote_search_text(project_id, query, limit);
}

void McpState::note_index_call(const TaskScope& scope, std::string_view tool) {
  // The clock value is raised to at least 0 before it becomes unsigned; a reading of -1 would
  // otherwise turn into 18446744073709551615.
  fleet_.count_index_call(scope, tool, static_cast<std::uint64_t>(std::max<std::int64_t>(0, calvorine_core::util::now_ms())));
}

void McpState::task_updated(const std::string& project_id, const std::string& task_id) {
  notify_task_id_updated(*this, project_id, task_id);
}

void McpState::project_config_updated(const std::string& project_id) {
  notify_project_config_updated(*this, project_id);
}

void McpState::chat_changes(const std::string& project_id, const std::string& chat_session_id) {
  notify_chat_changes(*this, project_id, chat_session_id);
}

void McpState::session_should_stop(const TaskScope& scope) {
  emit("session://should-stop", json::Value::object({{"projectId", json::Value(scope.project_id)},
                                                     {"taskId", json::Value(scope.task_id)}}));
  // The run must end with no page open: the program finishes the session itself, on a worker,
  // never on the request thread that is still answering the agent.
  auto a = app();
  if (!a) return;
  // The event has already gone out by now. A false return means that no worker took the job, and
  // nothing here tries again.
  if (!a->finish_session_later(scope.project_id, scope.task_id)) {
    calvorine_core::util::warn("could not finish the session of task " + scope.task_id + ": no worker");
  }
}

// Returns at once and leaves the parking to a detached thread, so a failure there reaches the log
// and not the caller.
void McpState::session_should_park(const TaskScope& scope) {
  if (!app()) return;
  // Services and clock are copied before the thread starts, so set_services or set_clock called
  // during the wait does not change what this park uses.
  const SessionServices services = this->services();
  auto clock = this->clock();
  // The tool that asked has answered by the time the session goes.
  std::thread([this, services, clock, project = scope.project_id, task = scope.task_id] {
    clock->sleep_for(std::chrono::milliseconds(500));
    // Noted before the park is tried, so the session row is told of its end even when parking then
    // fails.
    fleet_.note_end(calvorine_machine::agent::fleet::RowKey{task, calvorine_machine::agent::fleet::RowKind::Session},
                    calvorine_machine::agent::fleet::EndHow::Finished);
    // A service that was never set becomes an ordinary error, so it takes the same logged way out
    // as a park that failed.
    auto parked = services.park_session ? services.park_session(project, task) : not_ready("the circuit runner");
    if (!parked) {
      calvorine_core::util::log_line("[mcp] could not park the session on task " + task + ": " +
                                     parked.error().display());
      return;
    }
    // Reached only after a successful park: a requested plan decision is not taken for a session
    // that could not be parked. This service is optional, and its absence is not logged.
    if (!services.honor_plan_decision_request) return;
    if (auto honored = services.honor_plan_decision_request(project, task); !honored) {
      calvorine_core::util::log_line("[mcp] could not take the plan decision requested on " + task + ": " +
                                     honored.error().display());
    }
  }).detach();
}

void McpState::progress_reported(const std::string& task_id) { pulse_.note(task_id); }

// Answers from the asking task's remembered allowance if there is one, and otherwise puts the
// question to a person and returns what they decided.
CrossTaskAnswer McpState::ask_cross_task_write(const TaskScope& scope, const std::string& tool,
                                               const std::string& intent, const std::string& target_task_id) {
  // The allowance is kept under the asking task, not the target or the tool: once given, it covers
  // that task's later cross-task writes to other targets too, until revoke_task drops it.
  if (cross_task_allowed(scope.task_id)) return CrossTaskAnswer::Allowed;
  if (!app()) return CrossTaskAnswer::Unanswered;
  // The same prefixed name goes into the request and the recorded resolution, so the two match; a
  // tool "x" is shown as "mcp__calvorine__x".
  const std::string shown = "mcp__calvorine__" + tool;
  const json::Value input = json::Value::object({{"task_id", json::Value(target_task_id)}});
  const json::Value cross =
      json::Value::object({{"taskId", json::Value(target_task_id)}, {"intent", json::Value(intent)}});
  // With RuleOnly, resolve_pending turns down an automatic acceptance and leaves the request
  // pending, while an answer may still carry a rule to remember.
  auto decision = ask_person(
      *this, scope, DecisionOptions::RuleOnly, "tool-approval",
      [&](const std::string& id) {
        notify_tool_approval_request(*this, scope, id, shown, input, "", std::nullopt, DecisionOptions::RuleOnly,
                                     cross);
      },
      [&](const std::string& id) { notify_tool_approval_resolved(*this, scope, id); });
  // Without a decision no resolution is recorded and no allowance changes, so a later call asks
  // again.
  if (!decision) return CrossTaskAnswer::Unanswered;
  if (!decision->allowed()) {
    // A refusal is recorded but not remembered as a rule; the next cross-task write of this task
    // brings up the question again.
    record_tool_call_resolution(*this, scope, shown, ToolCallDecision::Denied);
    return CrossTaskAnswer::Denied;
  }
  // A yes without the rule covers this one call only.
  if (decision->rule) allow_cross_task(scope.task_id);
  record_tool_call_resolution(*this, scope, shown, ToolCallDecision::UserAccepted);
  return CrossTaskAnswer::Allowed;
}

bool McpState::cross_task_comments_need_approval() {
  // Without the registry the answer is no.
  return records_ && records_->cross_task_comments_need_approval();
}

StartAnswer McpState::ask_to_start(const TaskScope& scope, const std::string& target_task_id,
                                   const std::string& target_task_title, const std::string& reason) {
  if (!app()) return StartAnswer::NobodyToAsk;
  // Filled in by the callback below, since the id does not exist until the question is registered;
  // the resolved event needs it after ask_person has returned.
  std::string request;
  // RuleAndAuto is the one option under which resolve_pending lets an automatic acceptance
  // through. The decision's rule is not read here, so a yes covers this start alone.
  auto decision = ask_person(
      *this, scope, DecisionOptions::RuleAndAuto, "start-request",
      [&](const std::string& id) {
        request = id;
        emit_start_request(*this, scope.project_id, scope.task_id, id, target_task_id, target_task_title, reason,
                           false);
      },
      nullptr);
  // Sent for a yes, a no and no answer alike, and before the result is sorted out, so no return
  // below can skip it. No resolved callback is given to ask_person for this question.
  emit("task://start-resolved", json::Value::object({{"projectId", json::Value(scope.project_id)},
                                                     {"taskId", json::Value(scope.task_id)},
                                                     {"requestId", json::Value(request)}}));
  // Having no decision is reported as a time-out, whatever the cause.
  if (!decision) return StartAnswer::TimedOut;
  return decision->allowed() ? StartAnswer::Accepted : StartAnswer::Rejected;
}

std::map<std::string, std::string> McpState::author_names(const std::string& project_id,
                                                          const std::vector<std::string>& user_ids) {
  // The map is empty without the registry, so callers must cope with ids that have no name in it.
  if (!records_) return {};
  return records_->author_names(project_id, user_ids);
}

std::expected<std::optional<NamedTask>, StoreError> McpState::resolve_reference(const std::string& project_id,
                                                                                const std::string& text) {
  if (!records_) return unready("the registry");
  return records_->resolve_reference(project_id, text);
}

std::optional<calvorine_core::domain::Task> McpState::read_across_projects(
    const calvorine_core::domain::ProjectTaskRef& ref) {
  // Goes straight to the store and not through records_, so unlike its neighbours it also works
  // without the registry.
  return calvorine_core::store::upstream::read_task(ref);
}

std::expected<std::string, StoreError> McpState::create_in_upstream(const TaskScope& scope,
                                                                    const std::string& upstream_project,
                                                                    const std::string& title,
                                                                    const std::string& description, bool wait) {
  if (!records_) return unready("the registry");
  // The host passes itself along, so the registry can use this same host while it creates the
  // task.
  return records_->create_in_upstream(*this, scope, upstream_project, title, description, wait);
}

std::expected<std::string, StoreError> McpState::add_upstream_dependency(
    const TaskScope& scope, calvorine_core::store::sqlite::Connection& conn, const std::string& dependent,
    const calvorine_core::domain::ProjectTaskRef& upstream) {
  if (!records_) return unready("the registry");
  // The caller's open connection is handed on; none is opened here for the dependent's project.
  return records_->add_upstream_dependency(*this, scope, conn, dependent, upstream);
}

std::expected<std::string, StoreError> McpState::remove_upstream_dependency(
    const TaskScope& scope, calvorine_core::store::sqlite::Connection& conn, const std::string& dependent,
    const calvorine_core::domain::ProjectTaskRef& upstream) {
  if (!records_) return unready("the registry");
  return records_->remove_upstream_dependency(*this, scope, conn, dependent, upstream);
}

}  // namespace calvorine_machine::mcp
