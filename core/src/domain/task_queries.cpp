// The questions other subsystems ask of a folded task. Pure reads over short lists.
#include "domain/task_queries.h"

#include <algorithm>
#include <string>
#include <unordered_set>

#include "domain/task.h"

namespace calvorine_core::domain {

namespace {

// A step still marked Running inside a run that is itself no longer running gives false, so the
// run's own state is tested before its steps.
bool is_running_step(const circuit::RunState& run, std::string_view step_run_id) {
  if (!run.is_running()) return false;
  return std::any_of(run.steps.begin(), run.steps.end(), [&](const circuit::StepRun& s) {
    return s.id == step_run_id && s.status == circuit::StepStatus::Running;
  });
}

// A subject that holds another alternative than Task makes get_if return null, and so counts as
// not about this task.
bool about_task(const ChangesSubject& subject, const std::string& task_id) {
  const auto* t = std::get_if<ChangesSubject::Task>(&subject.v);
  return t != nullptr && t->id == task_id;
}

bool has_answer(const Handoff& h, const std::string& comment_id) {
  return std::any_of(h.answers.begin(), h.answers.end(),
                     [&](const FixAnswer& a) { return a.comment_id == comment_id; });
}

}  // namespace

// Scans from the back, so the last revision in the list that is not superseded wins even when
// earlier ones are live too. Null when the list is empty or every revision is superseded. The
// pointer goes into case_revisions and dies with a change to that list.
const CaseRevision* Task::current_case() const {
  for (auto it = case_revisions.rbegin(); it != case_revisions.rend(); ++it) {
    if (!it->superseded) return &*it;
  }
  return nullptr;
}

// Only Superseded is skipped: a Split or Proposed revision still counts as current, which
// splitting_plan and plan_decision_request_is_actionable rely on when they test the status
// themselves.
const PlanRevision* Task::current_plan() const {
  for (auto it = plan_revisions.rbegin(); it != plan_revisions.rend(); ++it) {
    if (it->status != PlanRevisionStatus::Superseded) return &*it;
  }
  return nullptr;
}

bool Task::splitting_plan() const {
  if (state != TaskState::Planning) return false;
  const PlanRevision* plan = current_plan();
  return plan != nullptr && plan->status == PlanRevisionStatus::Split;
}

// Searches the list passed in and returns a pointer for editing in place. The first hand-off with
// the id decides: if it lacks the answer the result is null, without looking further.
FixAnswer* Task::answer_mut(std::vector<Handoff>& handoffs, std::string_view handoff_id, std::string_view comment_id) {
  auto h = std::find_if(handoffs.begin(), handoffs.end(), [&](const Handoff& x) { return x.id == handoff_id; });
  if (h == handoffs.end()) return nullptr;
  auto a = std::find_if(h->answers.begin(), h->answers.end(),
                        [&](const FixAnswer& x) { return x.comment_id == comment_id; });
  return a == h->answers.end() ? nullptr : &*a;
}

const Handoff* Task::handoff_carrying(std::string_view comment_id) const {
  for (auto it = handoffs.rbegin(); it != handoffs.rend(); ++it) {
    if (it->carries(comment_id)) return &*it;
  }
  return nullptr;
}

std::vector<OwedAnswer> Task::owed_answers() const {
  // Only the newest hand-off carrying a finding decides whether it is still owed.
  std::unordered_set<std::string> seen;
  std::vector<OwedAnswer> owed;
  for (auto h = handoffs.rbegin(); h != handoffs.rend(); ++h) {
    for (const HandedFinding& f : h->findings) {
      // The finding is marked as seen before its answer is checked, so an answered finding in a
      // newer hand-off also hides the same finding in older ones. With h1 {a, b} unanswered and h2
      // {a} answered, only b from h1 is owed.
      if (!seen.insert(f.comment_id).second) continue;
      if (!has_answer(*h, f.comment_id)) owed.push_back(OwedAnswer{&*h, &f});
    }
  }
  // The walk collected from the newest hand-off back, so reversing puts older hand-offs first.
  // With h1 {z} and h2 {x, y}, all unanswered, the list x, y, z becomes z, y, x.
  std::reverse(owed.begin(), owed.end());
  return owed;
}

bool Task::is_fix_task() const {
  // One hand-off whose subject is something other than this task is enough; a task without
  // hand-offs gives false.
  return std::any_of(handoffs.begin(), handoffs.end(), [&](const Handoff& h) { return !about_task(h.subject, id); });
}

std::optional<bool> Task::moved_since(const Handoff& handoff, const std::vector<CaseTip>& current_tips) const {
  const bool own = about_task(handoff.subject, id);
  // Only a hand-off about this task falls back to the tips it was handed over with; for any other
  // subject, empty answering tips stay empty and are handled below.
  const std::vector<CaseTip>& reference = own && handoff.answering_tips.empty() ? handoff.tips : handoff.answering_tips;
  // With nothing to compare against, a hand-off about this task gives no verdict (nullopt), while
  // for another subject any commit on the task counts as movement.
  if (reference.empty()) {
    if (own) return std::nullopt;
    return !commits.empty();
  }
  if (current_tips.empty()) return false;
  for (const CaseTip& r : reference) {
    for (const CaseTip& c : current_tips) {
      // Only repositories present on both sides are compared. Reference {A:1, B:2} against current
      // {A:1, C:9} gives false; against {B:3} it gives true.
      if (c.repo == r.repo && c.commit != r.commit) return true;
    }
  }
  return false;
}

// `run` is asked first, so it wins if both runs hold a running step with this id. The returned
// pointer refers to the task's own run.
std::optional<StepRunLane> Task::lane_of_step_run(std::string_view step_run_id) const {
  if (run && is_running_step(*run, step_run_id)) return StepRunLane{RunLane::Run, &*run};
  if (review_run && is_running_step(*review_run, step_run_id)) return StepRunLane{RunLane::ReviewRun, &*review_run};
  return std::nullopt;
}

// Null covers both no claim at all and a claim held by this very replica; callers can't tell the
// two apart.
const TaskClaim* Task::claimed_elsewhere(std::string_view replica_id) const {
  if (!claim || claim->replica_id == replica_id) return nullptr;
  return &*claim;
}

bool Task::start_request_is_actionable(std::int64_t now) const {
  if (!start_request) return false;
  const StartRequest& r = *start_request;
  // The expiry moment itself is already too late: with expires_at 1000 a request is actionable at
  // 999 but not at 1000.
  if (r.canceled || r.honored_run_id || now >= r.expires_at) return false;
  if (!is_open()) return false;
  return !(run && run->is_running());
}

// Answers with an action only when it would change the session: Pause needs a running one, Resume
// a stopped one. Resume also needs the task to be open, Pause does not.
std::optional<SessionRequestAction> Task::session_request_is_actionable(std::int64_t now) const {
  if (!session_request || !session) return std::nullopt;
  const SessionRequest& r = *session_request;
  if (r.honored_at || r.canceled || now >= r.expires_at) return std::nullopt;
  switch (r.action) {
    case SessionRequestAction::Pause:
      if (session->running) return SessionRequestAction::Pause;
      return std::nullopt;
    case SessionRequestAction::Resume:
      if (!session->running && is_open()) return SessionRequestAction::Resume;
      return std::nullopt;
  }
  // Both cases return by themselves, so only a value other than Pause and Resume gets here.
  return std::nullopt;
}

const PlanDecisionRequest* Task::plan_decision_request_is_actionable(std::int64_t now) const {
  if (!plan_decision_request) return nullptr;
  const PlanDecisionRequest& r = *plan_decision_request;
  if (r.honored_at || r.canceled || now >= r.expires_at) return nullptr;
  const PlanRevision* plan = current_plan();
  // The decision is tied to one revision: once another revision becomes current, or this one
  // leaves Proposed, the request no longer applies.
  if (plan == nullptr || plan->id != r.revision_id || plan->status != PlanRevisionStatus::Proposed) return nullptr;
  if (state != TaskState::Planning) return nullptr;
  // A session must exist and be stopped; a missing session blocks the decision just as a running
  // one does.
  if (!session || session->running) return nullptr;
  return &r;
}

}  // namespace calvorine_core::domain
