// The task fold's arms of plans, cases and evidence, sign-offs, hand-offs and review comments.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "task_fold_stream.h"
#include "task_stream/fold.h"

namespace calvorine_core::domain {
namespace {

using Status = PlanRevisionStatus;

// Folds short streams of plan, case, sign-off, hand-off and review-comment events and compares the
// lists they leave on the Task. Small builders fill in fixed values, so that a test spells out
// just the ids and texts it is about. The stream's first added event has id e2 and time 1010, and
// each later one comes 10 ms after, which is where the expected ids and times come from. Most
// checks concern identity: which event adds an entry, which replaces one, and which is dropped
// because its id is unknown or already present.
payload::PlanProposed proposed(std::string id) { return {std::move(id), "plan text", "s1", "PLAN.md", false}; }

// Keeps the order of plan_revisions, so one vector comparison checks the number of revisions,
// their order and their statuses together.
std::vector<Status> statuses(const Task& t) {
  std::vector<Status> out;
  for (const PlanRevision& r : t.plan_revisions) out.push_back(r.status);
  return out;
}

// ---- Plans ---------------------------------------------------------------------------------------

TEST(TaskFoldPlans, ProposalsSupersedeEarlierPlans) {
  Stream s;
  s.add(proposed("A"));
  s.add(payload::PlanProposed{"B", "second", std::nullopt, std::nullopt, true});
  Task t = s.fold();
  EXPECT_EQ(statuses(t), (std::vector<Status>{Status::Superseded, Status::Proposed}));
  // Members not set here must equal their defaults, so the comparison also requires B to have no
  // session, plan file, feedback or decision time, and its status to be the default one. The
  // number is 2 because B is the second revision on the task.
  PlanRevision b;
  b.id = "B";
  b.number = 2;
  b.text = "second";
  b.user_authored = true;
  b.proposed_at = 1020;
  EXPECT_EQ(t.plan_revisions[1], b);
  EXPECT_EQ(t.plan_revisions[0].session_id, "s1");
  EXPECT_EQ(t.plan_revisions[0].plan_file, "PLAN.md");
  EXPECT_TRUE(t.plan_awaits_user);

  // Replaying a proposal adds nothing and changes no status.
  s.add(proposed("A"));
  t = s.fold();
  // If the replay of A ran the superseding step again, B would turn Superseded here and the plan
  // would no longer wait for the user.
  EXPECT_EQ(statuses(t), (std::vector<Status>{Status::Superseded, Status::Proposed}));
  EXPECT_TRUE(t.plan_awaits_user);
}

TEST(TaskFoldPlans, StatusTransitions) {
  struct Case {
    const char* name;
    std::vector<EventPayload> events;
    std::vector<Status> statuses;
    // Expected value of plan_awaits_user, which looks at the newest revision that is not
    // superseded and is true while that one is still Proposed.
    bool awaits_user;
  };
  // A new proposal supersedes even an approved plan, whereas an explicit PlanSuperseded leaves an
  // approved one alone. Approval works from Superseded too and does not touch the other revision,
  // so A and B can both end up Approved. When A is superseded by B and B is then superseded, no
  // revision is left to decide and nothing awaits the user. An event for the unknown revision X
  // creates none.
  const std::vector<Case> cases = {
      {"a new plan supersedes an approved one",
       {proposed("A"), payload::PlanApproved{"A"}, proposed("B")},
       {Status::Superseded, Status::Proposed},
       true},
      {"approving the newest",
       {proposed("A"), proposed("B"), payload::PlanApproved{"B"}},
       {Status::Superseded, Status::Approved},
       false},
      {"a decided plan is not superseded",
       {proposed("A"), proposed("B"), payload::PlanApproved{"B"}, payload::PlanSuperseded{"B", "no"}},
       {Status::Superseded, Status::Approved},
       false},
      {"a superseded plan can still be approved",
       {proposed("A"), proposed("B"), payload::PlanApproved{"B"}, payload::PlanApproved{"A"}},
       {Status::Approved, Status::Approved},
       false},
      {"superseding the proposed plan", {proposed("A"), payload::PlanSuperseded{"A", ""}}, {Status::Superseded}, false},
      {"split", {proposed("A"), payload::PlanSplit{"A"}}, {Status::Split}, false},
      {"set aside", {proposed("A"), payload::PlanSetAside{"A"}}, {Status::SetAside}, false},
      {"newest not superseded decides",
       {proposed("A"), proposed("B"), payload::PlanSuperseded{"B", ""}},
       {Status::Superseded, Status::Superseded},
       false},
      {"unknown revision", {payload::PlanApproved{"X"}}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stream s;
    for (const EventPayload& p : c.events) s.add(p);
    const Task t = s.fold();
    EXPECT_EQ(statuses(t), c.statuses);
    EXPECT_EQ(t.plan_awaits_user, c.awaits_user);
  }
}

TEST(TaskFoldPlans, FeedbackAndDecisionTimes) {
  Stream s;
  s.add(proposed("A"));
  s.add(payload::PlanSuperseded{"A", "more tests"});
  s.add(payload::PlanSuperseded{"A", ""});  // keeps the earlier feedback
  Task t = s.fold();
  EXPECT_EQ(t.plan_revisions[0].feedback, "more tests");
  // Superseding is not a decision: the status changes but decided_at stays empty. Approval and
  // split below do set it.
  EXPECT_FALSE(t.plan_revisions[0].decided_at);

  // A plan that is already superseded still takes new feedback, as long as the text is not empty.
  s.add(payload::PlanSuperseded{"A", "and docs"});
  EXPECT_EQ(s.fold().plan_revisions[0].feedback, "and docs");

  s.add(payload::PlanApproved{"A"});  // 1050
  // Once approved, the plan ignores a superseding event completely: status, decision time and
  // feedback all stay as they were.
  s.add(payload::PlanSuperseded{"A", "ignored"});
  t = s.fold();
  EXPECT_EQ(t.plan_revisions[0].status, Status::Approved);
  EXPECT_EQ(t.plan_revisions[0].decided_at, 1050);
  EXPECT_EQ(t.plan_revisions[0].feedback, "and docs");
  // A later decision overrides an earlier one and moves decided_at from 1050 to this event's 1070.
  s.add(payload::PlanSplit{"A"});
  EXPECT_EQ(s.fold().plan_revisions[0].decided_at, 1070);
}

// ---- Cases and evidence --------------------------------------------------------------------------

Evidence evidence(std::string claim, EvidenceOrigin origin = EvidenceOrigin::Author) {
  // The pointer is the same in each result, so two of them are equal when claim and origin are.
  // The test of found evidence relies on that to tell a duplicate from a new entry.
  Evidence e;
  e.claim = std::move(claim);
  e.pointer.v = EvidencePointer::Ran{"make test", "passed"};
  e.origin = origin;
  return e;
}

payload::CaseSubmitted case_of(std::string id, std::vector<Evidence> ev = {}) {
  // Fixed contents apart from id and evidence, so the expected revision can be written out once
  // and replays differ only where a test wants them to.
  payload::CaseSubmitted k;
  k.revision_id = std::move(id);
  k.need = "need";
  k.approach = "approach";
  k.rejected = {RejectedAlternative{"alt", "why"}};
  k.implications = "impl";
  k.evidence = std::move(ev);
  k.tips = {CaseTip{"r", "abc"}};
  k.session_id = "s1";
  k.tldr = "short";
  k.screenshots = {CaseScreenshot{"a1", "f.png", "cap"}};
  return k;
}

TEST(TaskFoldCases, SubmissionsAndReplays) {
  Stream s;
  s.add(case_of("C1", {evidence("x")}));
  s.add(case_of("C2"));
  Task t = s.fold();
  EXPECT_TRUE(t.has_case);
  ASSERT_EQ(t.case_revisions.size(), 2u);
  // The second submission marks the first superseded but keeps it in the list, in the order of
  // submission.
  EXPECT_TRUE(t.case_revisions[0].superseded);
  CaseRevision c2;
  c2.id = "C2";
  c2.number = 2;
  c2.tldr = "short";
  c2.need = "need";
  c2.approach = "approach";
  c2.rejected = {RejectedAlternative{"alt", "why"}};
  c2.implications = "impl";
  c2.tips = {CaseTip{"r", "abc"}};
  c2.session_id = "s1";
  c2.submitted_at = 1020;
  c2.screenshots = {CaseScreenshot{"a1", "f.png", "cap"}};
  EXPECT_EQ(t.case_revisions[1], c2);

  // The replay of C1 carries no evidence while the original had "x". Equality with this copy
  // therefore shows that the stored revision is not overwritten and that C2 stays the current one.
  // Only updated_at moves, from 1020 to 1030, and is put back before comparing.
  const Task before = t;
  s.add(case_of("C1"));
  t = s.fold();
  t.updated_at = before.updated_at;
  EXPECT_EQ(t, before);
}

TEST(TaskFoldCases, EvidenceChecksOnePerIndexInOrder) {
  Stream s;
  s.add(case_of("C1", {evidence("a"), evidence("b"), evidence("c")}));
  // Three pieces of evidence give the valid indexes 0 to 2, so 3 is one past the end. This check
  // and the one for the unknown revision leave no trace.
  s.add(payload::EvidenceChecked{"C1", 3, EvidenceVerdict::Holds, "out of range"});
  s.add(payload::EvidenceChecked{"C9", 0, EvidenceVerdict::Holds, "unknown revision"});
  EXPECT_TRUE(s.fold().case_revisions[0].checks.empty());

  s.add(payload::EvidenceChecked{"C1", 2, EvidenceVerdict::Holds, "first"});
  s.add(payload::EvidenceChecked{"C1", 0, EvidenceVerdict::CouldNotCheck, "zero"});
  // Index 2 was checked at 1040 already; this check replaces that one and brings its own time,
  // 1060. The list is ordered by index, not by arrival, so the check of index 0 made at 1050 comes
  // first.
  s.add(payload::EvidenceChecked{"C1", 2, EvidenceVerdict::DoesNotHold, "second"});
  const Task t = s.fold();
  const auto& checks = t.case_revisions[0].checks;
  ASSERT_EQ(checks.size(), 2u);
  EXPECT_EQ(checks[0], (EvidenceCheck{0, EvidenceVerdict::CouldNotCheck, "zero", 1050}));
  EXPECT_EQ(checks[1], (EvidenceCheck{2, EvidenceVerdict::DoesNotHold, "second", 1060}));
}

TEST(TaskFoldCases, FoundEvidenceAddedOnce) {
  Stream s;
  s.add(case_of("C1", {evidence("a")}));
  s.add(payload::EvidenceFound{"C1", evidence("a")});  // origin becomes found: differs from the author's
  // The fold sets the origin to Found before it looks for a duplicate. The event above was thus
  // stored as a found "a", equal to this one, and this one is dropped. "b" is stored as Found
  // although the event said Author, and the unknown revision C9 gets nothing.
  s.add(payload::EvidenceFound{"C1", evidence("a", EvidenceOrigin::Found)});
  s.add(payload::EvidenceFound{"C1", evidence("b")});
  s.add(payload::EvidenceFound{"C9", evidence("c")});
  const Task t = s.fold();
  EXPECT_EQ(t.case_revisions[0].evidence, (std::vector<Evidence>{evidence("a"), evidence("a", EvidenceOrigin::Found),
                                                                 evidence("b", EvidenceOrigin::Found)}));
}

// ---- Sign-offs -----------------------------------------------------------------------------------

SignOffSubject whole() { return SignOffSubject{SignOffSubject::Whole{}}; }
SignOffSubject slice(std::string task) { return SignOffSubject{SignOffSubject::Slice{std::move(task)}}; }

TEST(TaskFoldSignOffs, SubjectsAndSigners) {
  Stream s;
  // The stream's task is t1, so a slice that names another task is not recorded at all.
  s.add(payload::SignedOff{slice("other-task"), {}, "fp0"});
  EXPECT_TRUE(s.fold().sign_offs.empty());

  // The sign-off takes the event's id, e3, as its own. It is the third event: task_created is e1
  // and the ignored slice e2.
  Event& first = s.add(payload::SignedOff{whole(), {CaseTip{"r", "abc"}}, "fp1"});
  first.replica_id = "m1";
  Task t = s.fold();
  ASSERT_EQ(t.sign_offs.size(), 1u);
  EXPECT_EQ(t.sign_offs[0], (SignOff{"e3", whole(), {CaseTip{"r", "abc"}}, "fp1", 1020, "u1", "m1"}));

  // The same user from another machine replaces the sign-off; a slice of this task is its own subject.
  s.add(payload::SignedOff{whole(), {}, "fp2"}).replica_id = "m2";
  s.add(payload::SignedOff{slice("t1"), {}, "fp3"});
  t = s.fold();
  ASSERT_EQ(t.sign_offs.size(), 2u);
  EXPECT_EQ(t.sign_offs[0].content_fingerprint, "fp2");
  EXPECT_EQ(t.sign_offs[1].content_fingerprint, "fp3");

  // Signers without a user are told apart by their machine.
  Event& anon1 = s.add(payload::SignedOff{whole(), {}, "anon-m1"});
  // Each reference from add is good only until the next add, which may move the vector's contents,
  // so the event is edited at once.
  anon1.author_user_id.reset();
  anon1.replica_id = "m1";
  Event& anon2 = s.add(payload::SignedOff{whole(), {}, "anon-m2"});
  anon2.author_user_id.reset();
  anon2.replica_id = "m2";
  Event& anon1_again = s.add(payload::SignedOff{whole(), {}, "anon-m1-again"});
  anon1_again.author_user_id.reset();
  anon1_again.replica_id = "m1";
  t = s.fold();
  // The fingerprints serve as names for the entries. anon-m1 is gone and its successor stands
  // after anon-m2, so a replaced sign-off is removed and the new one appended, not written in its
  // old place. fp2 survives because a signer with a user is never matched with one who has none.
  std::vector<std::string> fps;
  for (const SignOff& so : t.sign_offs) fps.push_back(so.content_fingerprint);
  EXPECT_EQ(fps, (std::vector<std::string>{"fp2", "fp3", "anon-m2", "anon-m1-again"}));

  // Replaying an event (same id) changes nothing.
  const Task before = t;
  t.apply(s.events.back());
  t.updated_at = before.updated_at;
  EXPECT_EQ(t, before);
}

// ---- Hand-offs -----------------------------------------------------------------------------------

HandedFinding handed(std::string comment_id) {
  HandedFinding f;
  f.comment_id = std::move(comment_id);
  f.task_id = "t1";
  f.body = "fix it";
  return f;
}

FindingAnswer changed(std::string summary) { return FindingAnswer{FindingAnswer::Changed{std::move(summary), {}}}; }

payload::FindingsHandedOff handoff(std::string id) {
  payload::FindingsHandedOff k;
  // Carries the findings f1 and f2; an answer for another comment id finds nothing to attach to.
  k.handoff_id = std::move(id);
  k.subject = ChangesSubject{ChangesSubject::Task{"t1"}};
  k.findings = {handed("f1"), handed("f2")};
  k.tips = {CaseTip{"r", "a"}};
  k.answering_tips = {CaseTip{"r", "b"}};
  k.fork_from = "h0";
  return k;
}

TEST(TaskFoldHandoffs, HandedOnceWithItsFindings) {
  Stream s;
  s.add(handoff("h1"));
  // The replay arrives without findings, so if it overwrote the stored hand-off, f1 and f2 would
  // be missing from the result.
  auto replay = handoff("h1");
  replay.findings.clear();
  s.add(replay);
  const Task t = s.fold();
  ASSERT_EQ(t.handoffs.size(), 1u);
  Handoff expected;
  expected.id = "h1";
  expected.subject = ChangesSubject{ChangesSubject::Task{"t1"}};
  expected.findings = {handed("f1"), handed("f2")};
  expected.tips = {CaseTip{"r", "a"}};
  expected.fork_from = "h0";
  expected.answering_tips = {CaseTip{"r", "b"}};
  expected.handed_at = 1010;
  expected.author_user_id = "u1";
  EXPECT_EQ(t.handoffs[0], expected);
}

TEST(TaskFoldHandoffs, AnswersChecksAndReopenings) {
  Stream s;
  s.add(handoff("h1"));
  // An answer needs both a known hand-off and a finding that this hand-off carries. The first of
  // these two fails on the finding, the second on the hand-off.
  s.add(payload::FindingAnswered{"h1", "not-carried", changed("x"), {}});
  s.add(payload::FindingAnswered{"h9", "f1", changed("x"), {}});
  EXPECT_TRUE(s.fold().handoffs[0].answers.empty());

  s.add(payload::FindingAnswered{"h1", "f1", changed("first"), {CaseTip{"r", "c"}}});  // 1040
  // The checker is taken from the event's actor: for an agent its id is stored in by, for a person
  // it is the empty string.
  s.add(payload::FindingAnswerChecked{"h1", "f1", EvidenceVerdict::DoesNotHold, "still broken"}).actor =
      Actor::agent("review-run:R1");
  s.add(payload::FindingReopened{"h1", "f1", "please look again"});  // 1060
  Task t = s.fold();
  ASSERT_EQ(t.handoffs[0].answers.size(), 1u);
  // Refers into t, so it must not be read after t is folded again below.
  const FixAnswer& a = t.handoffs[0].answers[0];
  EXPECT_EQ(a.answer, changed("first"));
  EXPECT_EQ(a.answered_at, 1040);
  EXPECT_EQ(a.tips, (std::vector<CaseTip>{CaseTip{"r", "c"}}));
  EXPECT_EQ(a.check, (AnswerCheck{EvidenceVerdict::DoesNotHold, "still broken", 1050, "review-run:R1"}));
  EXPECT_EQ(a.reopened, (AnswerReopen{"please look again", 1060, "u1"}));

  // A person's check has no checker id; a reopening keeps the check.
  s.add(payload::FindingAnswerChecked{"h1", "f1", EvidenceVerdict::Holds, "fine"});
  t = s.fold();
  EXPECT_EQ(t.handoffs[0].answers[0].check->by, "");
  EXPECT_TRUE(t.handoffs[0].answers[0].reopened);

  // A new answer replaces the old one, without its check and reopening, at the end.
  s.add(payload::FindingAnswered{"h1", "f2", changed("other"), {}});
  // f1 was answered before f2, yet its new answer ends up second, because the old entry is removed
  // and the new one appended. The check and reopening belonged to the first answer and go with it.
  // The two events that follow name a finding without an answer and an unknown hand-off, and
  // change no entry.
  s.add(payload::FindingAnswered{"h1", "f1", changed("second"), {}});
  s.add(payload::FindingAnswerChecked{"h1", "f9", EvidenceVerdict::Holds, "no such answer"});
  s.add(payload::FindingReopened{"h9", "f1", "no such hand-off"});
  t = s.fold();
  ASSERT_EQ(t.handoffs[0].answers.size(), 2u);
  EXPECT_EQ(t.handoffs[0].answers[0].comment_id, "f2");
  EXPECT_EQ(t.handoffs[0].answers[1].answer, changed("second"));
  EXPECT_FALSE(t.handoffs[0].answers[1].check);
  EXPECT_FALSE(t.handoffs[0].answers[1].reopened);
}

// ---- Review comments -----------------------------------------------------------------------------

payload::ReviewCommentAdded review_comment(std::string id, ReviewCommentKind kind,
                                           std::optional<ReviewSeverity> severity) {
  payload::ReviewCommentAdded k;
  k.comment_id = std::move(id);
  k.body = "body";
  k.kind = kind;
  k.severity = severity;
  return k;
}

TEST(TaskFoldReviewFindings, AddedOnceStatusFollows) {
  Stream s;
  // A question loses its severity in the fold: Blocker goes in and no severity comes out, while
  // the change request keeps its Nit.
  s.add(review_comment("q", ReviewCommentKind::Question, ReviewSeverity::Blocker));
  s.add(review_comment("c", ReviewCommentKind::Change, ReviewSeverity::Nit));
  // c is known already, so this second version changes neither its kind nor its severity.
  s.add(review_comment("c", ReviewCommentKind::Question, std::nullopt));
  s.add(payload::ReviewCommentStatusChanged{"c", ReviewCommentStatus::Addressed});
  s.add(payload::ReviewCommentStatusChanged{"zzz", ReviewCommentStatus::Dismissed});
  const Task t = s.fold();
  EXPECT_EQ(t.review_findings,
            (std::vector<ReviewFinding>{
                {"q", ReviewCommentKind::Question, ReviewCommentStatus::Open, std::nullopt},
                {"c", ReviewCommentKind::Change, ReviewCommentStatus::Addressed, ReviewSeverity::Nit},
            }));
}

}  // namespace
}  // namespace calvorine_core::domain
