// Arms of start suggestions, start and cloud start requests, claims, session and plan-decision
// requests; the project-level kinds have none.
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "domain/task_fold_internal.h"

namespace calvorine_core::domain {

namespace task_fold {

namespace {

// The held request when its id is `id`; cancels and deliveries naming any other request are
// dropped.
template <class R>
R* held(std::optional<R>& request, std::string_view id) {
  // The pointer looks into the optional, so it stays good until the request is assigned or reset;
  // callers use it at once. An empty optional gives null before the id is read.
  return request && request->id == id ? &*request : nullptr;
}

// A cancel marks only the request it names.
template <class R>
void cancel(std::optional<R>& request, std::string_view id) {
  // Nothing is removed: the request stays in place with its mark, and `open_at` then refuses it. A
  // cancel that arrives after a newer request has taken the slot finds a different id and does
  // nothing.
  if (R* r = held(request, id)) r->canceled = true;
}

// Suggestions pile up in stream order, unlike the requests below, which share one slot per kind.
void start_suggested(Task& t, const Event& e, const payload::StartSuggested& k) {
  // A repeated id is dropped whole, so the first target, reason and creation time stand, along
  // with an answer already given.
  if (by_id(t.start_suggestions, k.suggestion_id)) return;
  StartSuggestion s;
  s.id = k.suggestion_id;
  s.target_task_id = k.target_task_id;
  s.reason = k.reason;
  s.created_at = e.timestamp;
  t.start_suggestions.push_back(std::move(s));
}

// Stores the answer on the suggestion itself, which stays in the list. An unknown id changes
// nothing, and a second answer overwrites the first.
void start_suggestion_resolved(Task& t, const payload::StartSuggestionResolved& k) {
  if (StartSuggestion* s = by_id(t.start_suggestions, k.suggestion_id)) s->accepted = k.accepted;
}

// Builds a fresh request and puts it in the single slot. Both times come from the payload rather
// than from the event's timestamp, while the requester is the event's author.
void start_requested(Task& t, const Event& e, const payload::StartRequested& k) {
  StartRequest r;
  r.id = k.request_id;
  r.requested_at = k.requested_at;
  r.expires_at = k.expires_at;
  r.plan = k.plan;
  r.requested_by = e.author_user_id;
  // Replacing the whole record also drops the cancel and honour marks of the request before it, so
  // none of them can leak into the new one.
  t.start_request = std::move(r);
}

// Works like `start_requested` but fills its own slot, so a local and a cloud request can wait
// side by side. The sandbox and the failure are left for the delivery and failure events to fill.
void cloud_start_requested(Task& t, const Event& e, const payload::CloudStartRequested& k) {
  CloudStartRequest r;
  r.id = k.request_id;
  r.machine = k.machine;
  r.requested_at = k.requested_at;
  r.expires_at = k.expires_at;
  r.plan = k.plan;
  r.requested_by = e.author_user_id;
  t.cloud_start_request = std::move(r);
}

void task_claimed(Task& t, const Event& e, const payload::TaskClaimed& k) {
  // The last claim in stream order holds the task, whoever held it before.
  TaskClaim c;
  // The replica comes from the event that carried the claim, not from its payload. A release is
  // later matched against this id.
  c.replica_id = e.replica_id;
  c.replica_label = k.replica_label;
  c.user_id = e.author_user_id;
  c.claimed_at = e.timestamp;
  t.claim = std::move(c);
}

// Pause and resume requests share this one slot, so a new one displaces the other even when it is
// still pending. `action` later decides which session events can honour it.
void session_requested(Task& t, const payload::SessionRequested& k) {
  SessionRequest r;
  r.id = k.request_id;
  r.action = k.action;
  r.requested_at = k.requested_at;
  r.expires_at = k.expires_at;
  t.session_request = std::move(r);
}

// Keeps the whole decision, including any texts or comment id it carries: a plan event compares
// just the kind, whereas a question is matched by its comment id in `honour_ask`.
void plan_decision_requested(Task& t, const Event& e, const payload::PlanDecisionRequested& k) {
  PlanDecisionRequest r;
  r.id = k.request_id;
  r.revision_id = k.revision_id;
  r.decision = k.decision;
  r.requested_at = k.requested_at;
  r.expires_at = k.expires_at;
  r.requested_by = e.author_user_id;
  t.plan_decision_request = std::move(r);
}

}  // namespace

// Dispatches on the payload's variant index. Each case dereferences `get_if` without a test
// because the index has just matched that type, so a case label and its `get_if` type must be
// changed together.
bool apply_request_kind(Task& t, const Event& e) {
  const EventPayload& p = e.payload;
  switch (p.index()) {
    case payload::StartSuggested::kIndex:
      start_suggested(t, e, *p.get_if<payload::StartSuggested>());
      return true;
    case payload::StartSuggestionResolved::kIndex:
      start_suggestion_resolved(t, *p.get_if<payload::StartSuggestionResolved>());
      return true;
    case payload::StartRequested::kIndex:
      start_requested(t, e, *p.get_if<payload::StartRequested>());
      return true;
    case payload::StartRequestCanceled::kIndex:
      cancel(t.start_request, p.get_if<payload::StartRequestCanceled>()->request_id);
      return true;
    case payload::CloudStartRequested::kIndex:
      cloud_start_requested(t, e, *p.get_if<payload::CloudStartRequested>());
      return true;
    case payload::CloudStartRequestCanceled::kIndex:
      cancel(t.cloud_start_request, p.get_if<payload::CloudStartRequestCanceled>()->request_id);
      return true;
    // Just the id is compared here, so a delivery is noted even on a request that was canceled or
    // has expired. A later delivery for the same id overwrites the sandbox.
    case payload::CloudStartDelivered::kIndex: {
      const auto& k = *p.get_if<payload::CloudStartDelivered>();
      if (auto* r = held(t.cloud_start_request, k.request_id)) r->sandbox_id = k.sandbox_id;
      return true;
    }
    case payload::CloudStartFailed::kIndex: {
      // The first failure is the one that stopped the start; later reports only echo it.
      const auto& k = *p.get_if<payload::CloudStartFailed>();
      if (auto* r = held(t.cloud_start_request, k.request_id); r && !r->failure) r->failure = k.reason;
      return true;
    }
    case payload::TaskClaimed::kIndex:
      task_claimed(t, e, *p.get_if<payload::TaskClaimed>());
      return true;
    case payload::TaskReleased::kIndex:
      // A replica that lost the task in the meantime cannot release the new holder's claim.
      if (t.claim && t.claim->replica_id == p.get_if<payload::TaskReleased>()->replica_id) t.claim.reset();
      return true;
    case payload::SessionRequested::kIndex:
      session_requested(t, *p.get_if<payload::SessionRequested>());
      return true;
    case payload::SessionRequestCanceled::kIndex:
      cancel(t.session_request, p.get_if<payload::SessionRequestCanceled>()->request_id);
      return true;
    case payload::PlanDecisionRequested::kIndex:
      plan_decision_requested(t, e, *p.get_if<payload::PlanDecisionRequested>());
      return true;
    case payload::PlanDecisionRequestCanceled::kIndex:
      cancel(t.plan_decision_request, p.get_if<payload::PlanDecisionRequestCanceled>()->request_id);
      return true;
    default:
      // The project-level kinds never reach a task's stream; they change nothing here.
      return EventPayload::belongs_on_project_stream(p.index());
  }
}

using Decisions = decltype(RequestedPlanDecision::v);
// `honor_plan_decision_request` compares an enum value with a variant index, so both must list the
// decisions in the same order. Swapping two alternatives, say Refine and Split, stops the build
// here instead of letting a split honour a refinement request.
static_assert(
    std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(PlanDecisionKind::Implement), Decisions>,
                   RequestedPlanDecision::Implement> &&
    std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(PlanDecisionKind::Refine), Decisions>,
                   RequestedPlanDecision::Refine> &&
    std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(PlanDecisionKind::Split), Decisions>,
                   RequestedPlanDecision::Split> &&
    std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(PlanDecisionKind::Leave), Decisions>,
                   RequestedPlanDecision::Leave>);

// Called for plan events whether or not they changed the plan itself. The request is matched by
// its own `revision_id`, not through the plan list.
void honor_plan_decision_request(Task& t, std::string_view revision_id, std::int64_t at, PlanDecisionKind decision) {
  auto& r = t.plan_decision_request;
  if (!r || r->revision_id != revision_id) return;
  // The expiry is exclusive: with `expires_at` 1000, a decision at 999 can honour the request and
  // one at 1000 cannot. A request already honoured is refused too, so its first time stands.
  if (!open_at(r->canceled, r->honored_at.has_value(), r->expires_at, at)) return;
  // The texts a decision carries (a refinement's feedback) play no part.
  if (r->decision.v.index() == static_cast<std::size_t>(decision)) r->honored_at = at;
}

}  // namespace task_fold

}  // namespace calvorine_core::domain
