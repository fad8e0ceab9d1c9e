/*
 * Decides whether a task waits for the user by testing its folded state against a fixed series of
 * reasons and returning the first that fits. The order of the tests is therefore the priority: a
 * task that is in review and also has an open question is reported for the question. Each result
 * carries the time the wait began, taken from whatever caused it or else from the task's history.
 * Nothing is stored or changed.
 */
#include "store/inbox.h"

#include <utility>

#include "json/record.h"

namespace calvorine_core::json {
using calvorine_core::store::inbox::FollowUp;
// Only taskId differs from its member's name; the other keys match theirs.
template <>
constexpr auto record<FollowUp> =
    record_def("FollowUp", field("taskId", &FollowUp::task_id), field("number", &FollowUp::number),
               field("title", &FollowUp::title), field("state", &FollowUp::state), field("reason", &FollowUp::reason),
               field("detail", &FollowUp::detail), field("since", &FollowUp::since));
}  // namespace calvorine_core::json

namespace calvorine_core::store::inbox {

CALVORINE_JSON_RECORD_IMPL(FollowUp)

namespace {

using domain::CommentKind;
using domain::TaskState;

// The live question asked after the latest live answer (or the first live question when nothing
// was answered); among equal times the one first in the task's comment order.
const domain::Comment* unanswered_question(const domain::Task& task) {
  // The answer time needs its own full pass before any question is judged. With questions at 10,
  // 20 and 30 and an answer at 15, the question at 20 is returned; one asked at exactly 15 counts
  // as answered.
  std::optional<std::int64_t> last_answer;
  for (const auto& c : task.comments) {
    if (c.deleted_at || c.kind != CommentKind::Answer) continue;
    if (!last_answer || c.created_at > *last_answer) last_answer = c.created_at;
  }
  const domain::Comment* found = nullptr;
  for (const auto& c : task.comments) {
    if (c.deleted_at || c.kind != CommentKind::Question) continue;
    if (last_answer && c.created_at <= *last_answer) continue;
    // The pointer leads into task.comments, so it holds only as long as the task does.
    if (!found || c.created_at < found->created_at) found = &c;
  }
  return found;
}

}  // namespace

std::optional<FollowUp> classify(const domain::Task& task, const TaskHistory& history) {
  // A task that never changed state has waited since it was created.
  const std::int64_t default_since = history.last_state_change.value_or(task.created_at);
  auto follow_up = [&](FollowUpReason reason, std::optional<std::string> detail, std::int64_t since) {
    return FollowUp{task.id, task.number, task.title, task.state, reason, std::move(detail), since};
  };

  if (task.state == TaskState::OnHold) return std::nullopt;
  if (task.state == TaskState::NeedsAttention) {
    return follow_up(FollowUpReason::NeedsAttention, task.attention_reason, default_since);
  }
  if (task.run) {
    // Only a running run has pending decisions; they come sorted by their step run's start.
    const auto pending = task.run->pending_decisions();
    if (!pending.empty()) return follow_up(FollowUpReason::RunParked, pending.front().title, pending.front().started_at);
  }
  if (const auto* question = unanswered_question(task)) {
    return follow_up(FollowUpReason::QuestionUnanswered, question->body, question->created_at);
  }
  if (task.plan_awaits_user) {
    // The loop runs to the end on purpose: the last revision not superseded wins. If all are
    // superseded, the later tests still get their turn.
    const domain::PlanRevision* waiting = nullptr;
    for (const auto& r : task.plan_revisions) {
      if (r.status != domain::PlanRevisionStatus::Superseded) waiting = &r;
    }
    if (waiting) {
      return follow_up(FollowUpReason::PlanAwaitsUser, "Plan v" + std::to_string(waiting->number) + " ready for review",
                       waiting->proposed_at);
    }
  }
  if (task.state == TaskState::InReview) return follow_up(FollowUpReason::ReviewWaiting, std::nullopt, default_since);
  // Running work silences only the reasons below; those above are reported even while a session or
  // run is active.
  const bool busy = (task.session && task.session->running) || (task.run && task.run->is_running());
  if (busy) return std::nullopt;
  if (task.state == TaskState::ChangesRequested) {
    return follow_up(FollowUpReason::ChangesRequestedIdle, std::nullopt, default_since);
  }
  if (task.state == TaskState::Planning || task.state == TaskState::InProgress) {
    // Counted from the last event of any kind, so recent activity shortens the wait even when the
    // state is old.
    return follow_up(FollowUpReason::SessionStalled, std::nullopt, history.last_event.value_or(default_since));
  }
  return std::nullopt;
}

}  // namespace calvorine_core::store::inbox
