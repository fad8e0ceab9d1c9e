// Arms of plans, cases and evidence, sign-offs, hand-offs and review comments.
#include <algorithm>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "domain/task_fold_internal.h"

namespace calvorine_core::domain::task_fold {

namespace {

// True exactly when the newest plan that is not superseded still waits for a decision.
void recompute_plan_awaits_user(Task& t) {
  // Walks from the newest revision back and lets the first one that is not superseded decide. With
  // revisions Approved, Proposed, Superseded it skips the third, stops at the second and answers
  // true; the approved first one is not reached.
  for (auto it = t.plan_revisions.rbegin(); it != t.plan_revisions.rend(); ++it) {
    if (it->status == PlanRevisionStatus::Superseded) continue;
    t.plan_awaits_user = it->status == PlanRevisionStatus::Proposed;
    return;
  }
  // Reached when there are no plans or every one is superseded, so nothing is left to decide.
  t.plan_awaits_user = false;
}

// Appends the plan as the newest revision. The flag `plan_awaits_user` is left to the caller,
// which recomputes it after every plan event.
void plan_proposed(Task& t, const Event& e, const payload::PlanProposed& k) {
  // This test must come before the loop that supersedes: a repeated proposal would otherwise
  // supersede the live plan and add nothing in its place.
  if (by_id(t.plan_revisions, k.revision_id)) return;
  // A new plan replaces every earlier one, decided or not.
  for (PlanRevision& r : t.plan_revisions) r.status = PlanRevisionStatus::Superseded;
  PlanRevision r;
  r.id = k.revision_id;
  // Counted before the push, so numbers start at 1 and follow the list: with two revisions held,
  // the new one gets number 3. Removing entries from the list would make numbers repeat.
  r.number = static_cast<std::uint32_t>(t.plan_revisions.size() + 1);
  r.text = k.text;
  r.session_id = k.session_id;
  r.plan_file = k.plan_file;
  r.user_authored = k.user_authored;
  r.proposed_at = e.timestamp;
  r.status = PlanRevisionStatus::Proposed;
  t.plan_revisions.push_back(std::move(r));
}

// Closes an open plan and keeps the feedback that came with it, then lets the event honour a
// waiting request to refine this revision.
void plan_superseded(Task& t, const Event& e, const payload::PlanSuperseded& k) {
  PlanRevision* r = by_id(t.plan_revisions, k.revision_id);
  // A decided plan stays decided; only an open one can be superseded.
  if (r && (r->status == PlanRevisionStatus::Proposed || r->status == PlanRevisionStatus::Superseded)) {
    r->status = PlanRevisionStatus::Superseded;
    // Feedback is also taken for a plan that is already superseded, because a newer proposal may
    // have marked it first. An empty text leaves earlier feedback in place.
    if (!k.feedback.empty()) r->feedback = k.feedback;
  }
  // Runs even when the plan was unknown or already decided, since the request is tested on its own
  // fields.
  honor_plan_decision_request(t, k.revision_id, e.timestamp, PlanDecisionKind::Refine);
}

// Shared by approval, split and setting aside, which differ in the status they store and the kind
// of request they honour. The current status is not checked, so the last decision in stream order
// stands, even on a superseded plan.
void plan_decided(Task& t, const Event& e, const std::string& revision_id, PlanRevisionStatus status,
                  PlanDecisionKind decision) {
  if (PlanRevision* r = by_id(t.plan_revisions, revision_id)) {
    r->status = status;
    r->decided_at = e.timestamp;
  }
  honor_plan_decision_request(t, revision_id, e.timestamp, decision);
}

// Adds a new case revision and marks the earlier ones superseded. The marking runs before the
// push, so the new revision is not touched by it.
void case_submitted(Task& t, const Event& e, const payload::CaseSubmitted& k) {
  // Set before the duplicate test, so a repeated submission sets it as well.
  t.has_case = true;
  if (by_id(t.case_revisions, k.revision_id)) return;
  for (CaseRevision& r : t.case_revisions) r.superseded = true;
  CaseRevision r;
  r.id = k.revision_id;
  // Numbered like the plans, from the list's size before the push: the first case gets number 1.
  r.number = static_cast<std::uint32_t>(t.case_revisions.size() + 1);
  r.tldr = k.tldr;
  r.need = k.need;
  r.approach = k.approach;
  r.rejected = k.rejected;
  r.implications = k.implications;
  r.evidence = k.evidence;
  r.tips = k.tips;
  r.screenshots = k.screenshots;
  r.session_id = k.session_id;
  r.submitted_at = e.timestamp;
  t.case_revisions.push_back(std::move(r));
}

// Records the verdict on one evidence entry of one case revision. Re-checking an entry replaces
// its verdict, note and time together.
void evidence_checked(Task& t, const Event& e, const payload::EvidenceChecked& k) {
  CaseRevision* r = by_id(t.case_revisions, k.case_revision);
  // The index must name an entry that exists at this point of the stream. With three entries, 0 to
  // 2 are accepted and 3 is dropped; a check that comes before its evidence is not held back for
  // later.
  if (!r || k.evidence_index >= r->evidence.size()) return;
  // One check per evidence entry, kept in entry order.
  std::erase_if(r->checks, [&](const EvidenceCheck& c) { return c.index == k.evidence_index; });
  EvidenceCheck c;
  c.index = k.evidence_index;
  c.verdict = k.verdict;
  c.note = k.note;
  c.checked_at = e.timestamp;
  r->checks.push_back(std::move(c));
  // The new check was pushed last, so it has to be moved into place: entries 0 and 2 followed by a
  // new 1 become 0, 1, 2.
  std::stable_sort(r->checks.begin(), r->checks.end(),
                   [](const EvidenceCheck& a, const EvidenceCheck& b) { return a.index < b.index; });
}

// Adds evidence to a revision already submitted. It goes at the end, so indexes held by existing
// checks keep pointing at the same entries.
void evidence_found(Task& t, const payload::EvidenceFound& k) {
  CaseRevision* r = by_id(t.case_revisions, k.case_revision);
  if (!r) return;
  Evidence found = k.evidence;
  // Set before the comparison, so the entry is compared in the form in which it would be stored
  // and a repeated event matches the copy added the first time.
  found.origin = EvidenceOrigin::Found;
  if (std::find(r->evidence.begin(), r->evidence.end(), found) != r->evidence.end()) return;
  r->evidence.push_back(std::move(found));
}

// A sign-off on a slice counts just for the task the slice names; other subjects pass this test.
// The record takes the event's id as its own, and `record_sign_off` puts it in the list.
void signed_off(Task& t, const Event& e, const payload::SignedOff& k) {
  if (const auto* slice = std::get_if<SignOffSubject::Slice>(&k.subject.v); slice && slice->task_id != t.id) return;
  SignOff s;
  s.id = e.id;
  s.subject = k.subject;
  s.tips = k.tips;
  s.content_fingerprint = k.content_fingerprint;
  s.signed_at = e.timestamp;
  s.author_user_id = e.author_user_id;
  s.replica_id = e.replica_id;
  record_sign_off(t.sign_offs, std::move(s));
}

void findings_handed_off(Task& t, const Event& e, const payload::FindingsHandedOff& k) {
  // The first hand-off with an id stands. Replacing it on a repeat would lose the answers gathered
  // under it.
  if (by_id(t.handoffs, k.handoff_id)) return;
  Handoff h;
  h.id = k.handoff_id;
  h.subject = k.subject;
  h.findings = k.findings;
  h.tips = k.tips;
  h.answering_tips = k.answering_tips;
  h.fork_from = k.fork_from;
  h.author_user_id = e.author_user_id;
  h.handed_at = e.timestamp;
  t.handoffs.push_back(std::move(h));
}

// Stores an answer to one finding of a hand-off. An unknown hand-off, or a comment the hand-off
// does not carry, drops the event.
void finding_answered(Task& t, const Event& e, const payload::FindingAnswered& k) {
  Handoff* h = by_id(t.handoffs, k.handoff_id);
  if (!h || !h->carries(k.comment_id)) return;
  // The latest answer stands alone: checks and reopenings of an earlier one go with it.
  std::erase_if(h->answers, [&](const FixAnswer& a) { return a.comment_id == k.comment_id; });
  FixAnswer a;
  a.comment_id = k.comment_id;
  a.answer = k.answer;
  a.tips = k.tips;
  a.answered_at = e.timestamp;
  // The new answer goes to the end, so answers stand in the order they were last given rather than
  // in the order of the findings.
  h->answers.push_back(std::move(a));
}

// Attaches a verdict to the answer now held for the finding. Without an answer there is nothing to
// attach to and the event is dropped; a later check replaces the earlier one whole.
void finding_answer_checked(Task& t, const Event& e, const payload::FindingAnswerChecked& k) {
  FixAnswer* a = Task::answer_mut(t.handoffs, k.handoff_id, k.comment_id);
  if (!a) return;
  AnswerCheck c;
  c.verdict = k.verdict;
  c.note = k.note;
  c.checked_at = e.timestamp;
  // `by` is filled for an agent alone; for another kind of actor it keeps its default.
  if (e.actor.kind() == Actor::Kind::Agent) c.by = e.actor.id();
  a->check = std::move(c);
}

// Marks the current answer as reopened and leaves its check in place. Both go when
// `finding_answered` puts a new answer there.
void finding_reopened(Task& t, const Event& e, const payload::FindingReopened& k) {
  FixAnswer* a = Task::answer_mut(t.handoffs, k.handoff_id, k.comment_id);
  if (!a) return;
  AnswerReopen r;
  r.reply = k.reply;
  r.at = e.timestamp;
  r.author_user_id = e.author_user_id;
  a->reopened = std::move(r);
}

// Findings are keyed by `comment_id`, so `by_id` does not fit. The pointer looks into the vector
// and must not be kept across a push.
ReviewFinding* finding(Task& t, std::string_view comment_id) {
  return find_first(t.review_findings, [&](const ReviewFinding& f) { return f.comment_id == comment_id; });
}

void review_comment_added(Task& t, const payload::ReviewCommentAdded& k) {
  // A repeated event must not reset a finding to `Open` after its status was changed.
  if (finding(t, k.comment_id)) return;
  ReviewFinding f;
  f.comment_id = k.comment_id;
  f.kind = k.kind;
  f.status = ReviewCommentStatus::Open;
  // A question has no severity, whatever the reviewer gave.
  if (k.kind == ReviewCommentKind::Change) f.severity = k.severity;
  t.review_findings.push_back(std::move(f));
}

}  // namespace

// Dispatches on the payload's variant index, so each unchecked `get_if` relies on its case label
// naming the same type.
bool apply_review_kind(Task& t, const Event& e) {
  const EventPayload& p = e.payload;
  switch (p.index()) {
    case payload::PlanProposed::kIndex:
      plan_proposed(t, e, *p.get_if<payload::PlanProposed>());
      // Repeated after every plan event, whether or not it had an effect, since any of them may
      // change a status. A new plan kind needs the same call or the flag goes stale.
      recompute_plan_awaits_user(t);
      return true;
    case payload::PlanSuperseded::kIndex:
      plan_superseded(t, e, *p.get_if<payload::PlanSuperseded>());
      recompute_plan_awaits_user(t);
      return true;
    case payload::PlanApproved::kIndex:
      plan_decided(t, e, p.get_if<payload::PlanApproved>()->revision_id, PlanRevisionStatus::Approved,
                   PlanDecisionKind::Implement);
      recompute_plan_awaits_user(t);
      return true;
    case payload::PlanSplit::kIndex:
      plan_decided(t, e, p.get_if<payload::PlanSplit>()->revision_id, PlanRevisionStatus::Split,
                   PlanDecisionKind::Split);
      recompute_plan_awaits_user(t);
      return true;
    case payload::PlanSetAside::kIndex:
      plan_decided(t, e, p.get_if<payload::PlanSetAside>()->revision_id, PlanRevisionStatus::SetAside,
                   PlanDecisionKind::Leave);
      recompute_plan_awaits_user(t);
      return true;
    case payload::CaseSubmitted::kIndex:
      case_submitted(t, e, *p.get_if<payload::CaseSubmitted>());
      return true;
    case payload::EvidenceChecked::kIndex:
      evidence_checked(t, e, *p.get_if<payload::EvidenceChecked>());
      return true;
    case payload::EvidenceFound::kIndex:
      evidence_found(t, *p.get_if<payload::EvidenceFound>());
      return true;
    case payload::SignedOff::kIndex:
      signed_off(t, e, *p.get_if<payload::SignedOff>());
      return true;
    case payload::FindingsHandedOff::kIndex:
      findings_handed_off(t, e, *p.get_if<payload::FindingsHandedOff>());
      return true;
    case payload::FindingAnswered::kIndex:
      finding_answered(t, e, *p.get_if<payload::FindingAnswered>());
      return true;
    case payload::FindingAnswerChecked::kIndex:
      finding_answer_checked(t, e, *p.get_if<payload::FindingAnswerChecked>());
      return true;
    case payload::FindingReopened::kIndex:
      finding_reopened(t, e, *p.get_if<payload::FindingReopened>());
      return true;
    case payload::ReviewCommentAdded::kIndex:
      review_comment_added(t, *p.get_if<payload::ReviewCommentAdded>());
      return true;
    // The status is overwritten without looking at the old one, so a closed finding can be opened
    // again. An unknown comment is ignored.
    case payload::ReviewCommentStatusChanged::kIndex: {
      const auto& k = *p.get_if<payload::ReviewCommentStatusChanged>();
      if (ReviewFinding* f = finding(t, k.comment_id)) f->status = k.status;
      return true;
    }
    // Tours and probes belong on the project stream; a verdict is kept with the review.
    case payload::TourRecorded::kIndex:
    case payload::ProbeVerified::kIndex:
    case payload::ReviewVerdictSubmitted::kIndex:
      return true;
    // False tells the caller that the kind is not handled here, whereas a kind that is handled but
    // had no effect still answers true.
    default:
      return false;
  }
}

}  // namespace calvorine_core::domain::task_fold
