/*
 * Puts an agent's tool call or command before the person, blocks the calling thread for the
 * answer, and turns it into permission-hook JSON or a plain yes or no. Both kinds of request go
 * through ask_person, which registers the question in McpState, marks the task as waiting, has the
 * question shown, and undoes all of that when the wait ends. Tool-call decisions are then written
 * to the project's ledger, and a choice to allow by rule is also granted in the state. An
 * unanswered tool call stays distinct from a denied one; an unanswered command counts as refused.
 */
#include "tool_server/approval.h"

#include <atomic>

#include "domain/actor.h"
#include "domain/event_payload.h"
#include "mcp/caller.h"
#include "mcp/hooks.h"
#include "tool_server/notices.h"
#include "tool_server/wait_bounds.h"
#include "store/events.h"
#include "util/clock.h"
#include "util/log.h"

namespace calvorine_machine::mcp {

namespace json = calvorine_core::json;
using calvorine_core::domain::ToolCallDecision;

// A rule with content reads as "Bash(git:*)", one without as the bare tool name, such as "Edit".
// This text is the form in which request_approval stores a grant.
std::string PermissionRule::text() const { return content ? name + "(" + *content + ")" : name; }

// Derives what a "by rule" approval covers from the call itself. The result may be empty, and
// callers must then treat the approval as covering this one call.
std::vector<PermissionRule> permission_rules(std::string_view tool_name, const json::Value& tool_input) {
  if (tool_name == "Bash") {
    const std::string command = hooks::string_member(tool_input, "command").value_or("");
    // A blank or missing command has no first word to build on, so it yields no rule rather than
    // one that would match every command.
    const auto start = command.find_first_not_of(" \t\r\n");
    if (start == std::string::npos) return {};
    const auto end = command.find_first_of(" \t\r\n", start);
    // The rule covers the first word with any arguments: "  git status" has start 2 and end 5,
    // giving "git:*". For a lone "ls", end is npos, and substr clamps the huge count to the end of
    // the string, giving "ls:*".
    return {PermissionRule{"Bash", command.substr(start, end - start) + ":*"}};
  }
  if (tool_name == "Edit" || tool_name == "Write" || tool_name == "MultiEdit" || tool_name == "NotebookEdit") {
    // The file-changing tools are allowed as a group, so approving one by rule also covers the
    // other three.
    return {{"Edit", std::nullopt}, {"Write", std::nullopt}, {"MultiEdit", std::nullopt}, {"NotebookEdit", std::nullopt}};
  }
  return {PermissionRule{std::string(tool_name), std::nullopt}};
}

// Wraps the rules in a one-element array holding a single "addRules" update, with the session as
// its destination.
json::Value add_session_allow_rules(const std::vector<PermissionRule>& rules) {
  json::Array list;
  for (const PermissionRule& r : rules) {
    json::Object o;
    o.emplace_back("toolName", json::Value(r.name));
    // A rule for a whole tool leaves the key out instead of sending null.
    if (r.content) o.emplace_back("ruleContent", json::Value(*r.content));
    list.push_back(json::Value::object(std::move(o)));
  }
  json::Object update;
  update.emplace_back("type", json::Value("addRules"));
  update.emplace_back("rules", json::Value(std::move(list)));
  update.emplace_back("behavior", json::Value("allow"));
  update.emplace_back("destination", json::Value("session"));
  return json::Value(json::Array{json::Value::object(std::move(update))});
}

// Without updated_permissions the key is absent, and the answer allows this call alone.
json::Value allow_response(const std::optional<json::Value>& updated_permissions) {
  json::Object decision;
  decision.emplace_back("behavior", json::Value("allow"));
  decision.emplace_back("message", json::Value("Approved by user in Calvorine"));
  if (updated_permissions) decision.emplace_back("updatedPermissions", *updated_permissions);
  return json::Value::object(
      {{"hookSpecificOutput", json::Value::object({{"hookEventName", json::Value("PermissionRequest")},
                                                   {"decision", json::Value::object(std::move(decision))}})}});
}

json::Value deny_response() {
  return json::Value::object(
      {{"hookSpecificOutput",
        json::Value::object({{"hookEventName", json::Value("PermissionRequest")},
                             {"decision", json::Value::object({{"behavior", json::Value("deny")},
                                                               {"message", json::Value("Denied by user in Calvorine")}})}})}});
}

json::Value pre_tool_refusal(const std::string& reason) { return hooks::deny_pre_tool(reason); }

void record_tool_call_resolution(McpState& state, const TaskScope& scope, const std::string& tool_name,
                                 ToolCallDecision decision) {
  // Decisions from other kinds of session, chat among them, leave no entry in the ledger.
  switch (scope.kind) {
    case SessionKind::Coding:
    case SessionKind::Planning:
    case SessionKind::Full:
    case SessionKind::Helper:
      break;
    default:
      return;
  }
  // The decision already answered the agent; a lost record is said out loud, not retried.
  auto report = [&](const StoreError& e) {
    calvorine_core::util::warn("could not record the decision on " + tool_name + " for task " + scope.task_id +
                               ": " + e.display());
  };
  auto ledger = state.open_ledger(scope.project_id);
  if (!ledger) return report(ledger.error());
  auto appended = calvorine_core::store::events::append_event(
      *ledger, scope.task_id, calvorine_core::domain::Actor::agent(scope.task_id),
      calvorine_core::domain::EventPayload(calvorine_core::domain::payload::ToolCallResolved{tool_name, decision}),
      calvorine_core::util::now_ms());
  if (!appended) return report(appended.error());
  // Reached only once the event is stored, so whoever reacts to the notice can already read it.
  notify_task_id_updated(state, scope.project_id, scope.task_id);
}

void notify_permission_state(McpState& state, const TaskScope& scope, bool waiting, std::string_view reason) {
  state.emit("session://permission-state",
             json::Value::object({{"projectId", json::Value(scope.project_id)},
                                  {"taskId", json::Value(scope.task_id)},
                                  {"waiting", json::Value(waiting)},
                                  {"reason", json::Value(reason)}}));
}

// An empty `wait` clears the mark. The task's project is looked up here because the caller passes
// just a task id; a task with no known project is skipped.
void show_screen_wait(McpState& state, const std::string& task_id,
                      const std::optional<calvorine_machine::agent::session::ScreenWait>& wait) {
  using Kind = calvorine_machine::agent::session::ScreenWait::Kind;
  const auto project = state.project_of_task(task_id);
  if (!project) return;
  std::optional<WaitingMark> mark;
  if (wait) mark = WaitingMark{wait->kind == Kind::Question ? "terminal-question" : "model-error", wait->text, 0};
  // A false result ends the call without a notice.
  if (!state.set_screen_wait(task_id, std::move(mark))) return;
  // The notice's reasons are the hook's: a question drawn in the terminal is one, a failed model
  // server leaves the agent program waiting for the person.
  const std::string_view reason = !wait || wait->kind == Kind::Question ? "question" : "agent";
  // Sends the state's own answer on whether the task is waiting, not whether `wait` is set, since
  // approvals mark the same task through set_waiting. The Coding kind merely fills the scope; the
  // notice carries just the two ids.
  notify_permission_state(state, TaskScope{*project, task_id, std::nullopt, SessionKind::Coding},
                          state.is_waiting(task_id), reason);
}

// `accepts` reaches the page as two flags: Neither sets humanOnly, RuleAndAuto sets
// autoAcceptable. A missing rule is sent as null.
void notify_tool_approval_request(McpState& state, const TaskScope& scope, const std::string& request_id,
                                  const std::string& tool_name, const json::Value& tool_input, const std::string& cwd,
                                  const std::optional<std::string>& rule, DecisionOptions accepts,
                                  const json::Value& cross_task) {
  state.emit("tool://approval-request",
             json::Value::object({{"projectId", json::Value(scope.project_id)},
                                  {"taskId", json::Value(scope.task_id)},
                                  {"requestId", json::Value(request_id)},
                                  {"toolName", json::Value(tool_name)},
                                  {"toolInput", tool_input},
                                  {"cwd", json::Value(cwd)},
                                  {"rule", rule ? json::Value(*rule) : json::Value()},
                                  {"chat", json::Value(scope.kind == SessionKind::Chat)},
                                  {"humanOnly", json::Value(accepts == DecisionOptions::Neither)},
                                  {"autoAcceptable", json::Value(accepts == DecisionOptions::RuleAndAuto)},
                                  {"crossTask", cross_task}}));
}

void notify_tool_approval_resolved(McpState& state, const TaskScope& scope, const std::string& request_id) {
  state.emit("tool://approval-resolved", json::Value::object({{"projectId", json::Value(scope.project_id)},
                                                              {"taskId", json::Value(scope.task_id)},
                                                              {"requestId", json::Value(request_id)}}));
}

void notify_classifier_denial(McpState& state, const TaskScope& scope, const std::string& tool_name,
                              const json::Value& tool_input, const std::string& reason) {
  state.emit("tool://classifier-denied", json::Value::object({{"projectId", json::Value(scope.project_id)},
                                                              {"taskId", json::Value(scope.task_id)},
                                                              {"toolName", json::Value(tool_name)},
                                                              {"toolInput", tool_input},
                                                              {"reason", json::Value(reason)}}));
}

namespace {

// Said at most every ten seconds: a caller over the bound may send thousands.
void note_not_asked(const TaskScope& scope) {
  // One timestamp serves all tasks, so a warning about one silences the others for the same ten
  // seconds.
  static std::atomic<std::int64_t> last_ms{0};
  const std::int64_t now = calvorine_core::util::now_ms();
  std::int64_t last = last_ms.load();
  // With the last warning at 50,000, a call at 55,000 stays quiet and one at 60,000 may speak.
  // When several threads get that far with the same `last`, the exchange succeeds for one of them
  // and the rest return.
  if (now - last < 10'000 || !last_ms.compare_exchange_strong(last, now)) return;
  calvorine_core::util::warn("the tool server did not ask the person for task " + scope.task_id +
                             ": it already has as many questions waiting as it may");
}

}  // namespace

// Returns nothing when no slot was free, the wait ran out or the caller hung up; callers cannot
// tell these apart. `show` and `close` may be empty.
std::optional<ApprovalDecision> ask_person(McpState& state, const TaskScope& scope, DecisionOptions accepts,
                                           std::string_view reason,
                                           const std::function<void(const std::string& request_id)>& show,
                                           const std::function<void(const std::string& request_id)>& close) {
  // Beyond the bound the question goes unasked, as if nobody had answered it.
  const WaitSlot slot = WaitSlot::take(scope.project_id, scope.task_id);
  // Returns before anything is registered, marked or shown, so there is nothing to undo.
  if (!slot) {
    note_not_asked(scope);
    return std::nullopt;
  }
  // Registering comes before showing, so the id handed to `show` already belongs to a pending
  // request when an answer arrives.
  auto [request_id, receiver] = state.register_pending(scope.task_id, accepts);
  state.set_waiting(scope.task_id, true, reason);
  notify_permission_state(state, scope, true, reason);
  if (show) show(request_id);
  const std::shared_ptr<WaitClock> clock = state.clock();
  std::optional<ApprovalDecision> decision;
  {
    // Nobody is left to hear the answer once the caller hung up: dropping the request ends the wait.
    const caller::OnHangup hung_up([&state, id = request_id] { state.remove_pending(id); });
    // The hangup guard lives just for this block, so it is gone before the cleanup below starts.
    decision = receiver.wait(*clock, kApprovalWait);
  }
  // Runs however the wait ended, so a timed-out request does not linger. After a hangup this is
  // the second removal of the same id.
  state.remove_pending(request_id);
  state.set_waiting(scope.task_id, false);
  notify_permission_state(state, scope, false, reason);
  // Called even when nobody answered, so the question shown is also withdrawn.
  if (close) close(request_id);
  return decision;
}

// An empty result means no decision was made: nothing is recorded and the caller chooses what
// follows.
std::optional<json::Value> request_approval(McpState& state, const TaskScope& scope, const std::string& tool_name,
                                            const json::Value& tool_input, const json::Value& post) {
  const std::string cwd = hooks::string_member(post, "cwd").value_or("");
  std::optional<std::string> rule;
  // This rule is passed on for display. What gets granted is worked out separately by
  // permission_rules from the tool name and input.
  if (const json::Value* pr = post.find("permission_rule")) rule = hooks::string_member(*pr, "rule");
  // In a chat the person can answer this call alone, with neither a rule nor auto-accept on offer.
  const DecisionOptions accepts =
      scope.kind == SessionKind::Chat ? DecisionOptions::Neither : DecisionOptions::RuleAndAuto;
  auto decision = ask_person(
      state, scope, accepts, "tool-approval",
      [&](const std::string& id) {
        notify_tool_approval_request(state, scope, id, tool_name, tool_input, cwd, rule, accepts, json::Value());
      },
      [&](const std::string& id) { notify_tool_approval_resolved(state, scope, id); });
  if (!decision) return std::nullopt;
  if (!decision->allowed()) {
    record_tool_call_resolution(state, scope, tool_name, ToolCallDecision::Denied);
    return deny_response();
  }
  std::optional<json::Value> updated;
  if (decision->rule) {
    const std::vector<PermissionRule> rules = permission_rules(tool_name, tool_input);
    // Approving "git status" by rule grants "Bash(git:*)" to the task.
    for (const PermissionRule& r : rules) state.grant(scope.task_id, r.text());
    // The state keeps the grant either way; the agent program is told of it only if its harness
    // supports session rules.
    if (!rules.empty() && state.session_harness(scope.task_id).capabilities().session_allow_rules) {
      updated = add_session_allow_rules(rules);
    }
  }
  // An approval by rule without auto-accept is recorded as UserAccepted, like a single approval.
  record_tool_call_resolution(state, scope, tool_name,
                              decision->auto_accept ? ToolCallDecision::AutoAccepted : ToolCallDecision::UserAccepted);
  return allow_response(updated);
}

// The decision is returned as a bare boolean; unlike a tool call, it is not written to the ledger
// here.
bool request_command_run(McpState& state, const TaskScope& scope, const std::string& command, const std::string& dir,
                         const std::string& label, bool checkout) {
  // With no application attached the person is not asked, and the command is refused at once.
  if (!state.app()) return false;
  const json::Value input = json::Value::object(
      {{"command", json::Value(command)}, {"label", json::Value(label)}, {"checkout", json::Value(checkout)}});
  auto decision = ask_person(
      state, scope, DecisionOptions::Neither, "tool-approval",
      [&](const std::string& id) {
        // The directory takes the place of the hook's cwd, and no rule is shown because Neither
        // allows none.
        notify_tool_approval_request(state, scope, id, "mcp__calvorine__run_command", input, dir, std::nullopt,
                                     DecisionOptions::Neither, json::Value());
      },
      [&](const std::string& id) { notify_tool_approval_resolved(state, scope, id); });
  // No answer, whatever the cause, refuses the run.
  return decision && decision->allowed();
}

}  // namespace calvorine_machine::mcp
