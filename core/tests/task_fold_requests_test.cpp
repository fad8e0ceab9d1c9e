// The task fold's arms of start suggestions, requests and claims, and the kinds without an arm.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "task_fold_stream.h"
#include "task_stream/fold.h"

namespace calvorine_core::domain {
namespace {

// Builds a short event stream in each test, folds it into a Task and compares the suggestion,
// request and claim members with values worked out by hand. Stream stamps task_created at 1000 and
// each added event 10 ms later, so an expected time follows from the number of events before it. A
// later request replaces the current one whole, and cancellations and outcomes reach it by naming
// its id. Plan decisions are also honoured by a matching event before expiry. The last test
// applies payloads from a data file to one prepared task and expects only updated_at to move.
TEST(TaskFoldRequests, StartSuggestions) {
  Stream s;
  s.add(payload::StartSuggested{"g1", "t2", "unblocks"});
  // The id decides: g1 is already known, so this second suggestion is dropped together with its
  // new target and text, and the one stamped 1010 stays. The resolution for zzz finds no
  // suggestion and leaves g1 undecided.
  s.add(payload::StartSuggested{"g1", "t3", "replayed"});
  s.add(payload::StartSuggestionResolved{"zzz", true});
  Task t = s.fold();
  ASSERT_EQ(t.start_suggestions.size(), 1u);
  EXPECT_EQ(t.start_suggestions[0], (StartSuggestion{"g1", "t2", "unblocks", 1010, std::nullopt}));

  s.add(payload::StartSuggestionResolved{"g1", true});
  // Unlike the suggestion itself, its answer can be given again: the later resolution wins, so
  // true is overwritten by false.
  s.add(payload::StartSuggestionResolved{"g1", false});
  EXPECT_EQ(s.fold().start_suggestions[0].accepted, false);
}

TEST(TaskFoldRequests, StartRequestsAreReplacedWhole) {
  Stream s;
  s.add(payload::StartRequested{"R1", 1, 9000, true});
  s.add(payload::StartRequestCanceled{"R1"});
  EXPECT_TRUE(s.fold().start_request->canceled);
  // The reference points into the stream's vector, so the author has to be set before the next
  // add, which may move the events. Using u3 instead of the default u1 shows that the requester is
  // taken from the event.
  Event& e = s.add(payload::StartRequested{"R2", 2, 8000, false});
  e.author_user_id = "u3";
  s.add(payload::StartRequestCanceled{"R1"});  // names the replaced request
  // The canceled flag is false for two reasons: R1's mark went away when R2 took its place, and
  // the second cancellation does not match R2's id. The times are the payload's own 2 and 8000,
  // not the event's stamp.
  EXPECT_EQ(s.fold().start_request, (StartRequest{"R2", 2, 8000, false, "u3", std::nullopt, false}));
}

TEST(TaskFoldRequests, CloudStartRequests) {
  Stream s;
  s.add(payload::CloudStartRequested{"C1", 5, 9000, StartMachine{"m", "Big box"}, true});
  // The requester u1 comes from the event, the other values from the payload. Failure, sandbox and
  // the canceled flag are left at their defaults, so the comparison also shows that they begin
  // unset.
  CloudStartRequest expected;
  expected.id = "C1";
  expected.requested_at = 5;
  expected.expires_at = 9000;
  expected.requested_by = "u1";
  expected.machine = StartMachine{"m", "Big box"};
  expected.plan = true;
  EXPECT_EQ(s.fold().cloud_start_request, expected);

  // Failures and deliveries follow opposite rules: the first failure stays, so B is dropped, while
  // the last delivery wins, so sb-2 replaces sb-1. A delivery is taken even though the request has
  // by then failed and been canceled. The three events for "other" match no request and change
  // nothing in it.
  s.add(payload::CloudStartFailed{"C1", "A"});
  s.add(payload::CloudStartFailed{"C1", "B"});
  s.add(payload::CloudStartRequestCanceled{"C1"});
  s.add(payload::CloudStartDelivered{"C1", "sb-1"});
  s.add(payload::CloudStartDelivered{"C1", "sb-2"});
  s.add(payload::CloudStartDelivered{"other", "sb-3"});
  s.add(payload::CloudStartFailed{"other", "C"});
  s.add(payload::CloudStartRequestCanceled{"other"});
  const Task t = s.fold();
  EXPECT_EQ(t.cloud_start_request->failure, "A");
  EXPECT_TRUE(t.cloud_start_request->canceled);
  EXPECT_EQ(t.cloud_start_request->sandbox_id, "sb-2");

  // C2 names no machine, so the missing machine below also shows that nothing of C1 is merged into
  // its successor.
  s.add(payload::CloudStartRequested{"C2", 6, 9000, std::nullopt, false});
  const Task replaced = s.fold();
  EXPECT_FALSE(replaced.cloud_start_request->failure);
  EXPECT_FALSE(replaced.cloud_start_request->sandbox_id);
  EXPECT_FALSE(replaced.cloud_start_request->canceled);
  EXPECT_FALSE(replaced.cloud_start_request->machine);
}

TEST(TaskFoldRequests, SessionRequests) {
  Stream s;
  s.add(payload::SessionRequested{"S1", SessionRequestAction::Resume, 3, 9000});
  // An id other than the current request's is ignored, so S1 folds as if this event were not
  // there.
  s.add(payload::SessionRequestCanceled{"S9"});
  EXPECT_EQ(s.fold().session_request,
            (SessionRequest{"S1", SessionRequestAction::Resume, 3, 9000, false, std::nullopt}));
  s.add(payload::SessionRequestCanceled{"S1"});
  EXPECT_TRUE(s.fold().session_request->canceled);
  s.add(payload::SessionRequested{"S2", SessionRequestAction::Pause, 4, 9000});
  EXPECT_FALSE(s.fold().session_request->canceled);
}

TEST(TaskFoldClaims, LastClaimHoldsAndOnlyTheHolderReleases) {
  Stream s;
  s.add(payload::TaskClaimed{"Laptop"}).replica_id = "M1";
  // A claim needs no release before it: M2 simply takes M1's place. Machine and user come from the
  // event, the label from the payload. With neither label nor user, as here, the phrase falls back
  // to "another machine".
  Event& e = s.add(payload::TaskClaimed{std::nullopt});
  e.replica_id = "M2";
  e.author_user_id.reset();
  // The id in the payload is what is compared with the holder; the event's own replica is r1 in
  // both releases. M1 lost the claim at 1020, so its release at 1030 does nothing, while the later
  // one for M2 clears the claim.
  s.add(payload::TaskReleased{"M1", "done"});
  Task t = s.fold();
  EXPECT_EQ(t.claim, (TaskClaim{"M2", std::nullopt, std::nullopt, 1020}));
  EXPECT_EQ(t.claim->holder_phrase(), "another machine");

  s.add(payload::TaskReleased{"M2", "done"});
  EXPECT_FALSE(s.fold().claim);
  s.add(payload::TaskClaimed{"Laptop"}).replica_id = "M1";
  EXPECT_EQ(s.fold().claim, (TaskClaim{"M1", "Laptop", "u1", 1050}));
}

// ---- Plan-decision requests ------------------------------------------------------------------------

RequestedPlanDecision decision_split() { return RequestedPlanDecision{RequestedPlanDecision::Split{}}; }

TEST(TaskFoldPlanDecision, HonouredByTheMatchingPlanEventBeforeExpiry) {
  struct Case {
    const char* name;
    RequestedPlanDecision decision;
    bool cancel;
    // Timestamp given to the last event, to be set against the request's expiry of 5000.
    std::int64_t at;
    EventPayload event;
    bool honoured;
  };
  using D = RequestedPlanDecision;
  // Expiry is exclusive: a split at 4999 honours the request, one at 5000 does not. Each decision
  // has its own matching event: approval for implement, setting aside for leave, superseding for
  // refine, and for ask a comment with the id that the request carries. Feedback is not compared,
  // so a refine asking for "shorter" is honoured by one that says "other".
  const std::vector<Case> cases = {
      {"split before expiry", decision_split(), false, 4999, payload::PlanSplit{"A"}, true},
      {"split at expiry", decision_split(), false, 5000, payload::PlanSplit{"A"}, false},
      {"approval does not split", decision_split(), false, 2000, payload::PlanApproved{"A"}, false},
      {"split of another revision", decision_split(), false, 2000, payload::PlanSplit{"B"}, false},
      {"canceled", decision_split(), true, 2000, payload::PlanSplit{"A"}, false},
      {"implement", D{D::Implement{}}, false, 2000, payload::PlanApproved{"A"}, true},
      {"leave", D{D::Leave{}}, false, 2000, payload::PlanSetAside{"A"}, true},
      {"refine, whatever the feedback", D{D::Refine{"shorter"}}, false, 2000, payload::PlanSuperseded{"A", "other"},
       true},
      {"refine is not set aside", D{D::Refine{"x"}}, false, 2000, payload::PlanSetAside{"A"}, false},
      {"ask is not honoured by plan events", D{D::Ask{"why?", "c1"}}, false, 2000, payload::PlanApproved{"A"}, false},
      {"ask answered by its comment", D{D::Ask{"why?", "c1"}}, false, 2000, payload::CommentAdded{"c1", "because", {}},
       true},
      {"ask not answered by another comment", D{D::Ask{"why?", "c1"}}, false, 2000,
       payload::CommentAdded{"c2", "hm", {}}, false},
      {"ask answered only before expiry", D{D::Ask{"why?", "c1"}}, false, 5000, payload::CommentAdded{"c1", "late", {}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stream s;
    s.add(payload::PlanProposed{"A", "plan", std::nullopt, std::nullopt, false});
    s.add(payload::PlanDecisionRequested{"Q1", "A", c.decision, 1000, 5000});
    if (c.cancel) s.add(payload::PlanDecisionRequestCanceled{"Q1"});
    // add_at changes the timestamp and leaves hlc at 1030 in the late cases, so these also show
    // that expiry is judged by timestamp.
    s.add_at(c.at, c.event);
    const Task t = s.fold();
    ASSERT_TRUE(t.plan_decision_request);
    EXPECT_EQ(t.plan_decision_request->honored_at, c.honoured ? std::optional<std::int64_t>(c.at) : std::nullopt);
  }
}

TEST(TaskFoldPlanDecision, RequestLifecycle) {
  Stream s;
  // A refine request is honoured even when the revision was approved and superseding changes nothing.
  s.add(payload::PlanProposed{"A", "plan", std::nullopt, std::nullopt, false});
  s.add(payload::PlanApproved{"A"});
  s.add(payload::PlanDecisionRequested{"Q1", "A", RequestedPlanDecision{RequestedPlanDecision::Refine{"f"}}, 1, 9000});
  s.add_at(3000, payload::PlanSuperseded{"A", "f"});
  s.add_at(4000, payload::PlanSuperseded{"A", "f"});
  Task t = s.fold();
  EXPECT_EQ(t.plan_revisions[0].status, PlanRevisionStatus::Approved);
  // requested_at is the payload's 1, not the event's stamp of 1030.
  PlanDecisionRequest expected;
  expected.id = "Q1";
  expected.revision_id = "A";
  expected.decision = RequestedPlanDecision{RequestedPlanDecision::Refine{"f"}};
  expected.requested_at = 1;
  expected.expires_at = 9000;
  expected.requested_by = "u1";
  expected.honored_at = 3000;  // the first honouring stays
  EXPECT_EQ(t.plan_decision_request, expected);

  // An honoured request can still be marked canceled; a new one starts afresh.
  s.add(payload::PlanDecisionRequestCanceled{"Q9"});
  EXPECT_FALSE(s.fold().plan_decision_request->canceled);
  s.add(payload::PlanDecisionRequestCanceled{"Q1"});
  EXPECT_TRUE(s.fold().plan_decision_request->canceled);
  // The same revision is asked about again, yet neither the canceled mark nor the honoured time of
  // Q1 carries over.
  s.add(payload::PlanDecisionRequested{"Q2", "A", decision_split(), 2, 9000});
  t = s.fold();
  EXPECT_EQ(t.plan_decision_request->id, "Q2");
  EXPECT_FALSE(t.plan_decision_request->canceled);
  EXPECT_FALSE(t.plan_decision_request->honored_at);
}

// ---- Kinds without an arm ----------------------------------------------------------------------------

// One payload of every kind, in kind order.
std::vector<EventPayload> every_kind() {
  // A data file that cannot be opened yields no lines, so the result is empty and the caller's
  // size check ends the test.
  std::ifstream in(std::string(CALVORINE_TEST_DATA) + "/payloads_full.jsonl");
  std::vector<EventPayload> out;
  std::string line;
  while (std::getline(in, line)) {
    auto p = read_payload(line);
    // EXPECT is needed because gtest's ASSERT macros return without a value and do not compile in
    // a function that returns one. An unreadable line is reported with its text and then skipped.
    EXPECT_TRUE(p.has_value()) << line;
    if (p) out.push_back(std::move(*p));
  }
  return out;
}

TEST(TaskFoldProjectKinds, KindsWithoutAnArmChangeOnlyUpdatedAt) {
  // review_run_started is listed although folding a whole stream builds a review run from it:
  // applying the single event to a task does not.
  const std::set<std::string_view> without_arm = {
      "task_created",         "session_forked",   "comment_retracted", "comment_unretracted",
      "referenced_by",        "trail_recorded",   "subtask_merged",    "rebased",
      "workspace_cleaned_up", "tour_recorded",    "probe_verified",    "review_verdict_submitted",
      "review_run_started",   "step_started",     "step_finished",     "run_finished",
      "node_timed_out",       "node_over_budget", "node_reentered",
  };
  const std::vector<EventPayload> kinds = every_kind();
  // A kind added to EventPayload without a line in the data file stops the test here.
  ASSERT_EQ(kinds.size(), EventPayload::kKinds);

  // A task with something in most members, so that a stray write would show.
  Stream s;
  s.add(payload::TitleChanged{"title"});
  s.add(payload::SessionStarted{"s", "/w", std::nullopt, std::nullopt});
  s.add(payload::CommentAdded{"c", "b", std::nullopt});
  s.add(payload::PlanProposed{"A", "p", std::nullopt, std::nullopt, false});
  s.add(payload::TaskClaimed{"L"});
  s.add(payload::StartRequested{"r", 1, 9999, false});
  const Task base = s.fold();

  std::size_t checked = 0;
  for (const EventPayload& p : kinds) {
    // These two are checked through the name list above, so they are kept out of the project-level
    // group.
    const bool project_level = p.on_project_stream() && p.index() != payload::TourRecorded::kIndex &&
                               p.index() != payload::ProbeVerified::kIndex;
    if (!project_level && !without_arm.contains(p.type_name())) continue;
    SCOPED_TRACE(p.type_name());
    Task t = base;
    // The envelope of the last added event is reused with a new payload. Time 77 is far from
    // base's 1060, so a moved updated_at cannot be missed.
    Event e = s.events.back();
    e.payload = p;
    e.timestamp = 77;
    t.apply(e);
    EXPECT_EQ(t.updated_at, 77);
    // With the time put back, one comparison with base covers the other members.
    t.updated_at = base.updated_at;
    EXPECT_EQ(t, base);
    ++checked;
  }
  // Without this count, a renamed type would miss the name filter, be skipped and leave the test
  // green. The list has 19 names, so the total is 69; another project-level kind without an arm
  // means raising the 50.
  EXPECT_EQ(checked, 50u + without_arm.size());
}

}  // namespace
}  // namespace calvorine_core::domain
