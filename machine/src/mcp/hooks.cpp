/*
 * Decides what follows when an agent's turn goes idle, reads the facts that decision and the nudge
 * need from hook posts, and builds the JSON replies. The idle decision depends only on the task
 * and the supervised flag. The finish signals are separate, process-wide state keyed by task id:
 * noted during a turn, taken once, and cleared when the next turn begins. Post members that are
 * absent or of the wrong type count as "no" and not as errors.
 */
#include "mcp/hooks.h"

#include <mutex>
#include <set>

namespace calvorine_machine::mcp::hooks {

namespace json = calvorine_core::json;
using calvorine_core::domain::Task;
using calvorine_core::domain::TaskState;

// The text names tools and a status value literally, so renaming `submit_case`, `update_status` or
// `report_needs_attention` means changing it too.
const std::string_view kUnattendedReason =
    "Calvorine: nobody is reading this session. Its task runs unattended, so if you stop here without saying "
    "where the work stands, the task stays In Progress and nobody will answer you. Before you end your turn, do "
    "one of these. If the work is done, commit it, file your Case with `submit_case`, and call "
    "`update_status('in_review')`. The run's next step, such as the project's checks, then decides what happens "
    "to it. That is also how to have the checks run again: there is nobody else to re-run them. If you cannot go "
    "on without a person, call `report_needs_attention` with what you need from them.";
const std::string_view kImpactPreamble =
    "If you file a Case, say in it which of the callers and tests below you checked, and what you found. Say so "
    "too of any you did not get to.";
const std::string_view kProgressNudge =
    "Calvorine: it has been over five minutes since you last reported progress on this task, and the readout a "
    "human is watching is going stale. Call `report_progress` now. If nothing has moved, call it with no "
    "arguments — that re-affirms what you last said, as of now, which is exactly the right answer when you are "
    "still working on the same thing. Do not invent movement. If something *has* happened worth reading, "
    "`add_comment` is the place for it.";
const std::string_view kSubAgentStatusRefusal =
    "Calvorine: the task's status is set by the agent that owns this session, and you are a sub-agent it "
    "launched — it is waiting on your result. Changing the status from here would end its session before it can "
    "read that result. Leave the status alone and finish by reporting what you found; the agent that launched "
    "you decides when the task is done.";
const std::string_view kEndRunReason = "the agent reported that it needs a person, and nobody is watching this run";
const std::string_view kPlanRecorded =
    "Calvorine: your plan has been recorded and submitted to the user for review in Calvorine. Do not call "
    "ExitPlanMode again and do not start implementing. End your turn now with a one-line note that the plan is "
    "submitted. The user will decide in Calvorine whether to implement it, send it back with feedback, or split "
    "it into sub-tasks, and this conversation resumes with their decision.";
const std::string_view kNoPlan =
    "Calvorine: ExitPlanMode arrived without a plan, so there is nothing to submit for review. Call ExitPlanMode "
    "again with the full plan as markdown in its `plan` field.";

namespace {

std::mutex& signals_mu() {
  static std::mutex mu;
  return mu;
}

// Guarded by signals_mu().
std::set<std::string, std::less<>>& signalled() {
  // Allocated once and not destroyed, so a call made late in process exit still finds the set. The
  // transparent std::less<> lets find take a string_view without building a string.
  static auto* set = new std::set<std::string, std::less<>>();
  return *set;
}

// A non-null result implies that task.run is set, which callers rely on when they dereference it.
const calvorine_core::circuit::StepRun* running_agent_step(const Task& task) {
  if (!task.run || !task.run->is_running()) return nullptr;
  return task.run->running_step_of_kind("agent_session");
}

// An empty array counts the same as an absent member. The type is checked before as_array is
// called.
bool non_empty_array(const json::Value& post, std::string_view key) {
  const json::Value* v = post.find(key);
  return v != nullptr && v->is_array() && !v->as_array().empty();
}

}  // namespace

// The order of the tests is the policy: a Planning task whose plan awaits the user parks even
// while an agent step runs, because that test comes first.
IdleTurnAction idle_turn_action(const Task& task, bool supervised) {
  if (task.state == TaskState::Planning && task.plan_awaits_user) return IdleTurnAction::ParkAndWait;
  if (task.splitting_plan()) return IdleTurnAction::Park;
  // Past this test task.run is known to be set, which the circuit lookup further down needs.
  if (running_agent_step(task) == nullptr) {
    return task.state == TaskState::InProgress ? IdleTurnAction::Wait : IdleTurnAction::Nothing;
  }
  if (task.state == TaskState::Planning) return IdleTurnAction::Nothing;
  if (circuit_session_goal(task)) return IdleTurnAction::StopSession;
  // For a supervised run this is the answer. An unsupervised one returns it only when its circuit
  // asks nobody, so a NeedsAttention task gives EndRun when supervised but Wait when unsupervised
  // with a circuit that asks somebody.
  const IdleTurnAction unattended =
      task.state == TaskState::NeedsAttention ? IdleTurnAction::EndRun : IdleTurnAction::KeepGoing;
  if (supervised) return unattended;
  if (task.run->circuit.asks_somebody()) return IdleTurnAction::Wait;
  return unattended;
}

// The goal is held in the circuit's step definition, not in the running step, so the step id is
// looked up there. An unknown id or a step of another kind gives false.
bool circuit_session_goal(const Task& task) {
  const auto* running = running_agent_step(task);
  if (running == nullptr) return false;
  const auto* step = task.run->circuit.step(running->step_id);
  if (step == nullptr) return false;
  const auto* session = step->kind.get_if<calvorine_core::circuit::StepKind::AgentSession>();
  return session != nullptr && session->goal == calvorine_core::circuit::SessionGoal::Rebase;
}

// A set, so signalling twice before the signal is taken leaves one entry, and one take clears it.
void note_finish_signalled(std::string_view task_id) {
  std::lock_guard lock(signals_mu());
  signalled().insert(std::string(task_id));
}

// Lookup and removal happen under one lock, so when two threads ask at once only one gets true.
bool take_finish_signalled(std::string_view task_id) {
  std::lock_guard lock(signals_mu());
  auto it = signalled().find(task_id);
  if (it == signalled().end()) return false;
  signalled().erase(it);
  return true;
}

bool finish_signalled(std::string_view task_id) {
  std::lock_guard lock(signals_mu());
  return signalled().find(task_id) != signalled().end();
}

// Having no signal to drop is normal, so the result is ignored. Without this, a signal left from
// an earlier turn would count for the new one.
void turn_began(std::string_view task_id) { (void)take_finish_signalled(task_id); }

// Returns a copy, so the result outlives the post. An empty string is returned as present, which
// is why hook_from_sub_agent tests for it separately.
std::optional<std::string> string_member(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  if (m == nullptr || !m->is_string()) return std::nullopt;
  return m->as_string();
}

bool hook_from_sub_agent(const json::Value& post) {
  auto id = string_member(post, "agent_id");
  return id && !id->empty();
}

bool paused_on_pending_work(const json::Value& post) {
  return non_empty_array(post, "background_tasks") || non_empty_array(post, "session_crons");
}

json::Value stop_block(std::string_view reason) {
  return json::Value::object({{"decision", json::Value("block")}, {"reason", json::Value(reason)}});
}

// The event name is fixed, so this reply only fits a PostToolUse hook; deny_pre_tool is the
// PreToolUse counterpart.
json::Value post_tool_context(std::string_view text) {
  return json::Value::object(
      {{"hookSpecificOutput", json::Value::object({{"hookEventName", json::Value("PostToolUse")},
                                                   {"additionalContext", json::Value(text)}})}});
}

json::Value deny_pre_tool(std::string_view reason) {
  return json::Value::object({{"hookSpecificOutput", json::Value::object({{"hookEventName", json::Value("PreToolUse")},
                                                                           {"permissionDecision", json::Value("deny")},
                                                                           {"permissionDecisionReason",
                                                                            json::Value(reason)}})}});
}

json::Value sub_agent_status_refusal() { return deny_pre_tool(kSubAgentStatusRefusal); }

// The pulse is asked last, so a post turned away by scope kind, program or sub-agent does not
// touch the pulse's state.
bool nudge_due(ProgressPulse& pulse, const TaskScope& scope, const json::Value& post, bool can_add_context,
               ProgressPulse::Clock::time_point now) {
  if (scope.kind != SessionKind::Coding && scope.kind != SessionKind::Full) return false;
  if (!can_add_context || hook_from_sub_agent(post)) return false;
  return pulse.due(scope.task_id, now);
}

// Without slashes or backslashes the id stays one path component, and the leading-dot rule
// excludes "." and "..". The empty test must come first, since front() on an empty view is
// undefined. Explicit ranges keep the locale out of the check.
bool safe_session_id(std::string_view id) {
  if (id.empty() || id.size() > 128 || id.front() == '.') return false;
  for (const char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

}  // namespace calvorine_machine::mcp::hooks
