/*
 * Turns a person's answers into decisions for the tool server, and works out which recorded start
 * suggestions can be put to them now. Both resolve functions match the decision word first and
 * then share one helper, so an unknown word fails before any pending request is touched.
 * Suggestions run the other way, from the ledger to the interface: one ledger access gathers the
 * tasks with open suggestions, then each offered task is read again and its suggestions filtered
 * by their targets. The ledger is not held between those reads, so a task may change or go in the
 * meantime, and the loops skip what they cannot read.
 */
#include "session/decisions.h"

#include <algorithm>

#include "json/record.h"
#include "tool_server/decision_channel.h"
#include "tool_server/tool_state.h"
#include "session/start.h"
#include "session/with_ledger.h"
#include "store/events.h"
#include "store/events_tasks.h"

namespace calvorine_core::json {
template <>
constexpr auto record<calvorine_machine::session::StartPrompt> = [] {
  using P = calvorine_machine::session::StartPrompt;
  return record_def("StartPrompt", field("projectId", &P::project_id), field("taskId", &P::task_id),
                    field("requestId", &P::request_id), field("targetTaskId", &P::target_task_id),
                    field("targetTaskTitle", &P::target_task_title), field("reason", &P::reason),
                    field("deferred", &P::deferred));
}();
}  // namespace calvorine_core::json

namespace calvorine_machine::session {

CALVORINE_JSON_RECORD_IMPL(StartPrompt)

namespace events = calvorine_core::store::events;
using calvorine_core::domain::Task;
using calvorine_core::domain::TaskState;
using calvorine_machine::mcp::ApprovalDecision;
using Conn = calvorine_core::store::sqlite::Connection;

namespace {

// With no tool server the result is plain false, the same as when no waiting request took the
// answer, and not an error.
bool deliver(SessionHost& state, const std::string& request_id, ApprovalDecision decision) {
  auto mcp = state.mcp();
  return mcp != nullptr && mcp->resolve_pending(request_id, decision);
}

}  // namespace

Result<bool> resolve_start_request(SessionHost& state, const std::string& request_id,
                                   const std::string& decision) {
  if (decision == "accept") return deliver(state, request_id, ApprovalDecision::allow());
  if (decision == "reject") return deliver(state, request_id, ApprovalDecision::deny());
  return std::unexpected(StoreError::other("invalid start-request decision: " + decision));
}

Result<bool> resolve_tool_approval(SessionHost& state, const std::string& request_id,
                                   const std::string& decision, std::optional<bool> rule, std::optional<bool> automatic) {
  if (decision == "allow") {
    return deliver(state, request_id, ApprovalDecision::allow(rule.value_or(false), automatic.value_or(false)));
  }
  if (decision == "deny") return deliver(state, request_id, ApprovalDecision::deny());
  return std::unexpected(StoreError::other("invalid approval decision: " + decision));
}

Result<std::vector<StartPrompt>> askable_suggestions(SessionHost& state,
                                                     const std::string& project_id, const Task& task) {
  std::vector<StartPrompt> out;
  auto mcp = state.mcp();
  // Stays empty without a tool server, and then no target is held back on a supervisor's account.
  const auto supervised = mcp != nullptr ? mcp->services().scheduled_by_a_supervisor : nullptr;
  for (const auto& s : task.start_suggestions) {
    // `accepted` is an optional, so this asks whether an answer is recorded, whatever that answer
    // was.
    if (s.accepted) continue;
    auto target = read_task(state, project_id, s.target_task_id);
    // An unreadable target drops its own suggestion only; the rest of the list is still built.
    if (!target) continue;
    if (target->state != TaskState::Backlog && target->state != TaskState::Todo) continue;
    if (supervised && supervised(project_id, *target)) continue;
    // The suggestion's own id serves as the request id, and the closing `true` sets `deferred`.
    out.push_back(StartPrompt{project_id, task.id, s.id, target->id, target->title, s.reason, true});
  }
  return out;
}

Result<std::vector<StartPrompt>> pending_start_suggestions(SessionHost& state,
                                                           const std::string& project_id) {
  // Which tasks hold open suggestions, and whether each may offer them yet.
  struct Holder {
    std::int64_t number;
    std::string id;
    bool offered;
  };
  // Copies out just what the later loop needs, because `askable_suggestions` makes its own ledger
  // accesses and is not to be nested inside this one.
  auto holders = with_ledger(state, project_id, [&](Conn& c) -> Result<std::vector<Holder>> {
    auto top = events::list_tasks(c);
    if (!top) return std::unexpected(std::move(top).error());
    auto subs = events::list_all_subtasks(c);
    if (!subs) return std::unexpected(std::move(subs).error());
    std::vector<Holder> found;
    auto consider = [&found](const Task& t) {
      const bool open = std::any_of(t.start_suggestions.begin(), t.start_suggestions.end(),
                                    [](const auto& s) { return !s.accepted.has_value(); });
      // One recorded merge commit is enough to be offered, even if the state is not Done.
      if (open) found.push_back(Holder{t.number, t.id, t.state == TaskState::Done || !t.merge_commits.empty()});
    };
    for (const auto& t : *top) consider(t);
    for (const auto& t : *subs) consider(t);
    // Top-level tasks and subtasks come as two lists, so numbers 1, 4 and 2, 3 need sorting to
    // come out as 1, 2, 3, 4.
    std::sort(found.begin(), found.end(), [](const Holder& a, const Holder& b) { return a.number < b.number; });
    return found;
  });
  if (!holders) return std::unexpected(std::move(holders).error());
  std::vector<StartPrompt> out;
  for (const auto& h : *holders) {
    if (!h.offered) continue;
    auto task = read_task(state, project_id, h.id);
    if (!task) continue;
    auto prompts = askable_suggestions(state, project_id, *task);
    if (!prompts) return std::unexpected(std::move(prompts).error());
    out.insert(out.end(), prompts->begin(), prompts->end());
  }
  return out;
}

}  // namespace calvorine_machine::session
