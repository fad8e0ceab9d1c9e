/*
 * Checks a person's decision on a task's plan and turns it into ledger events. Each path that acts
 * on a plan first goes through proposed_plan, so a decision made on an outdated or settled
 * revision is refused with a text saying why. request_decision and cancel_request load the task
 * and append one event over the caller's connection, while plan_edit only builds a payload and
 * leaves appending to its caller. Times are passed in as `now`, in milliseconds, and the clock is
 * not read here.
 */
#include "plan/plan_decisions.h"

#include <limits>
#include <utility>
#include <variant>

#include "domain/actor.h"
#include "domain/payloads/coordination.h"
#include "domain/payloads/plans_reviews.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "util/text.h"
#include "util/uuid.h"

namespace calvorine_core::plan {

using domain::PlanRevision;
using domain::PlanRevisionStatus;
using domain::RequestedPlanDecision;
using domain::Task;
using store::StoreError;
using util::trim;

namespace {

std::unexpected<StoreError> refuse(std::string text) { return std::unexpected(StoreError::other(std::move(text))); }

}  // namespace

// The result is the pointer current_plan() gave, not a copy, so it should not be used once the
// task is gone.
store::Result<const PlanRevision*> proposed_plan(const Task& task, const std::string& revision_id) {
  const PlanRevision* current = task.current_plan();
  if (current == nullptr) return refuse("this task has no plan waiting for a decision");
  const std::string number = std::to_string(current->number);
  // The id is compared before the status, so someone holding an old revision hears that the plan
  // changed, not that it was decided.
  if (current->id != revision_id) return refuse("the plan has changed since you read it: v" + number + " is the current one");
  if (current->status != PlanRevisionStatus::Proposed || task.state != domain::TaskState::Planning) {
    return refuse("plan v" + number + " has already been decided");
  }
  return current;
}

store::Result<void> decidable(const Task& task, const std::string& revision_id, const RequestedPlanDecision& decision) {
  auto revision = proposed_plan(task, revision_id);
  if (!revision) return std::unexpected(std::move(revision).error());
  // Only a refine and an ask carry text that must not be blank; other decisions need just the
  // revision check.
  if (const auto* refine = std::get_if<RequestedPlanDecision::Refine>(&decision.v);
      refine && trim(refine->feedback).empty()) {
    return refuse("say what should change: the feedback is what the next plan is written from");
  }
  if (const auto* ask = std::get_if<RequestedPlanDecision::Ask>(&decision.v); ask && trim(ask->question).empty()) {
    return refuse("the question is empty");
  }
  return {};
}

RequestedPlanDecision normalized(RequestedPlanDecision decision) {
  if (auto* refine = std::get_if<RequestedPlanDecision::Refine>(&decision.v)) refine->feedback = trim(refine->feedback);
  if (auto* ask = std::get_if<RequestedPlanDecision::Ask>(&decision.v)) {
    ask->question = trim(ask->question);
    // A padded id that is not blank stays as it came: it is somebody's id, not text to tidy.
    if (trim(ask->comment_id).empty()) ask->comment_id = util::new_uuid_v4();
  }
  return decision;
}

store::Result<domain::EventPayload> plan_edit(const Task& task, const std::string& revision_id, const std::string& text) {
  const PlanRevision* current = CV_TRY(proposed_plan(task, revision_id));
  std::string trimmed = trim(text);
  if (trimmed.empty()) return refuse("the plan is empty");
  // Both sides are trimmed, so a change to leading or trailing whitespace alone does not make a
  // new revision.
  if (trimmed == trim(current->text)) {
    return refuse("nothing changed: this is v" + std::to_string(current->number) + " as it is");
  }
  domain::payload::PlanProposed proposed;
  proposed.revision_id = util::new_uuid_v4();
  proposed.text = std::move(trimmed);
  proposed.user_authored = true;
  return domain::EventPayload(std::move(proposed));
}

store::Result<domain::Event> request_decision(store::sqlite::Connection& conn, const std::string& task_id,
                                              const std::string& revision_id, const RequestedPlanDecision& decision,
                                              std::int64_t now) {
  const Task task = CV_TRY(store::events::get_task(conn, task_id));
  // Cleaning up before the check means the decision that is checked is the one stored. Blank text
  // trims to empty, so decidable still refuses it.
  RequestedPlanDecision normal = normalized(decision);
  CV_TRY_VOID(decidable(task, revision_id, normal));
  if (!task.session) return refuse("this plan has no agent session to resume");
  constexpr std::int64_t kLatest = std::numeric_limits<std::int64_t>::max();
  // Compares by subtraction because now + kRequestLifetimeMs could overflow a signed integer. A
  // `now` of 1000 gives 86401000; one within a day of the maximum gives the maximum.
  const std::int64_t expires = now > kLatest - kRequestLifetimeMs ? kLatest : now + kRequestLifetimeMs;
  domain::payload::PlanDecisionRequested requested{util::new_uuid_v4(), revision_id, std::move(normal), now, expires};
  return store::events::append_event(conn, task_id, domain::Actor::user(), requested, now);
}

store::Result<domain::Event> cancel_request(store::sqlite::Connection& conn, const std::string& task_id,
                                            std::int64_t now) {
  const Task task = CV_TRY(store::events::get_task(conn, task_id));
  const auto& request = task.plan_decision_request;
  // The missing request is tested first, since the other tests read through it. Expiry is
  // exclusive: a request expiring at 86401000 can be withdrawn at 86400999 but not at 86401000.
  if (!request || request->canceled || request->honored_at || now >= request->expires_at) {
    return refuse("there is no plan decision waiting on this task");
  }
  // The event carries the request's id, which ties the withdrawal to the request just checked.
  return store::events::append_event(conn, task_id, domain::Actor::user(),
                                     domain::payload::PlanDecisionRequestCanceled{request->id}, now);
}

}  // namespace calvorine_core::plan
