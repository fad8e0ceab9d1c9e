// Sending a task's review findings to its own agent: which notes a scope picks and how each is
// anchored, and request_ai_fix through the command table on a real ledger with the fake agent.
#include <gtest/gtest.h>

#include "domain/actor.h"
#include "domain/payloads/notes.h"
#include "domain/payloads/plans_reviews.h"
#include "domain/payloads/task_fields.h"
#include "fix_task/fix_requests.h"
#include "session_commands_fixture.h"

namespace {

namespace domain = calvorine_core::domain;
namespace payload = calvorine_core::domain::payload;
namespace sc = calvorine_lib::session_commands;
using calvorine_lib::commands::FeedbackScope;
using domain::ReviewCommentKind;
using domain::ReviewSeverity;
using domain::TaskState;

// The body is padded with two spaces on each side, so expecting "body of block" also proves that
// the text is trimmed. The title and the anchor fields stay unset until a test sets them.
payload::ReviewCommentAdded finding(const std::string& id, ReviewCommentKind kind, std::optional<ReviewSeverity> severity) {
  payload::ReviewCommentAdded c;
  c.comment_id = id;
  c.body = "  body of " + id + "  ";
  c.kind = kind;
  c.severity = severity;
  return c;
}

// The user is the default author; an agent's note passes its actor explicitly. No time is set
// here, so a test expresses before and after by the position of events in its vector.
domain::Event event(domain::EventPayload p, domain::Actor actor = domain::Actor::user()) {
  domain::Event e;
  e.task_id = "t-1";
  e.actor = std::move(actor);
  e.payload = std::move(p);
  return e;
}

// The id is enough: the revision number a note shows follows the order of submission, so "case-a"
// then "case-b" become 1 and 2.
payload::CaseSubmitted case_revision(const std::string& id) {
  payload::CaseSubmitted c;
  c.revision_id = id;
  return c;
}

std::vector<std::string> ids(const sc::ReviewNotes& r) {
  std::vector<std::string> out;
  for (const auto& n : r.notes) out.push_back(n.finding ? n.finding->comment_id : "comment:" + n.body);
  return out;
}

TEST(ReviewNotes, TheScopePicksAndTheRankOrders) {
  // Five of these are candidates: nit, ask, block, done and late. "early" precedes the move to
  // review, "person" is the user's and "gone" is deleted, so those three are neither sent nor
  // counted as left out.
  const std::vector<domain::Event> evs = {
      event(finding("nit", ReviewCommentKind::Change, ReviewSeverity::Nit)),
      event(finding("ask", ReviewCommentKind::Question, std::nullopt)),
      event(finding("block", ReviewCommentKind::Change, ReviewSeverity::Blocker)),
      event(finding("done", ReviewCommentKind::Change, ReviewSeverity::Blocker)),
      event(payload::ReviewCommentStatusChanged{"done", domain::ReviewCommentStatus::Addressed}),
      // An agent's plain comment counts only after the last move to review.
      event(payload::CommentAdded{"early", "early note", std::nullopt}, domain::Actor::agent("t-1")),
      event(payload::StateChanged{TaskState::InReview, std::nullopt}),
      event(payload::CommentAdded{"late", " late note ", std::nullopt}, domain::Actor::agent("t-1")),
      event(payload::CommentAdded{"person", "a person's", std::nullopt}),
      event(payload::CommentAdded{"gone", "deleted", std::nullopt}, domain::Actor::agent("t-1")),
      event(payload::CommentDeleted{"gone"}),
  };
  struct Case {
    FeedbackScope scope;
    std::vector<std::string> sent;
    std::uint64_t left_out;
  };
  // Blockers come first, then the nit, the agent's comment and the question, although "nit" and
  // "ask" were added earliest. "done" is a blocker already addressed, so Blockers sends one note
  // and leaves out 4 of the 5, while All places it after "block", in order of arrival.
  const Case cases[] = {
      {FeedbackScope::Unresolved, {"block", "nit", "comment:late note", "ask"}, 1},
      {FeedbackScope::Blockers, {"block"}, 4},
      {FeedbackScope::All, {"block", "done", "nit", "comment:late note", "ask"}, 0},
  };
  for (const auto& c : cases) {
    const auto got = sc::review_notes(evs, c.scope, {});
    EXPECT_EQ(ids(got), c.sent) << static_cast<int>(c.scope);
    EXPECT_EQ(got.left_out, c.left_out) << static_cast<int>(c.scope);
  }
  const auto all = sc::review_notes(evs, FeedbackScope::All, {});
  EXPECT_EQ(all.notes[0].body, "body of block");
  EXPECT_TRUE(all.notes.back().question);
  EXPECT_FALSE(all.notes.back().severity) << "a question carries no severity";
}

TEST(ReviewNotes, AFindingIsAnchoredWhereItPoints) {
  // Returns the one note made from a finding that `change` has altered. The plain auto return type
  // copies the note out of the temporary result, so it outlives the call; at(0) throws if there is
  // no note.
  auto with = [](auto change) {
    auto c = finding("f", ReviewCommentKind::Change, ReviewSeverity::ShouldFix);
    change(c);
    return sc::review_notes({event(case_revision("case-a")), event(case_revision("case-b")), event(std::move(c))},
                            FeedbackScope::All, {{"slice-task-1234", "PRJ-7"}})
        .notes.at(0);
  };
  using C = payload::ReviewCommentAdded;
  struct Case {
    std::function<void(C&)> change;
    std::optional<std::string> anchor;
  };
  // A range from 3 to 3 collapses to "a.cpp:3", and further ranges follow after a comma. A slice
  // that the label map does not hold falls back to the first eight characters of its id,
  // "unknown-". An unknown case revision loses its number but keeps its section name. Anchors of
  // different sorts are joined, not chosen between: slice, case, then file.
  const Case cases[] = {
      {[](C&) {}, std::nullopt},
      {[](C& c) { c.file = "a.cpp"; }, "`a.cpp`"},
      {[](C& c) { c.file = "a.cpp"; c.line = 3; c.end_line = 3; }, "`a.cpp:3`"},
      {[](C& c) { c.file = "a.cpp"; c.line = 3; c.end_line = 9; c.ranges = {{"b.cpp", 1, std::nullopt}}; },
       "`a.cpp:3-9`, `b.cpp:1`"},
      {[](C& c) { c.slice = domain::SliceAnchor{"slice-task-1234"}; }, "Slice PRJ-7"},
      {[](C& c) { c.slice = domain::SliceAnchor{"unknown-task-99"}; }, "Slice unknown-"},
      {[](C& c) { c.case_claim = domain::CaseClaim{"case-b", 2, domain::CaseSection::Need}; }, "Case revision 2, Evidence 2"},
      {[](C& c) { c.case_claim = domain::CaseClaim{"case-x", std::nullopt, domain::CaseSection::Rejected}; },
       "Case, Rejected alternatives"},
      {[](C& c) {
         c.slice = domain::SliceAnchor{"slice-task-1234"};
         c.case_claim = domain::CaseClaim{"case-a", std::nullopt, std::nullopt};
         c.file = "a.cpp";
       },
       "Slice PRJ-7 \u00b7 Case revision 1 \u00b7 `a.cpp`"},
  };
  for (const auto& c : cases) {
    const auto note = with(c.change);
    EXPECT_EQ(note.title, c.anchor);
    ASSERT_TRUE(note.finding);
    EXPECT_EQ(note.finding->location, c.anchor) << "the finding records where it points";
  }
  // The title is folded into the note's body, while the finding keeps its own body without it.
  const auto titled = with([](C& c) { c.title = "Leak"; });
  EXPECT_EQ(titled.body, "**Leak** \u2014 body of f");
  EXPECT_EQ(titled.finding->body, "body of f");
}

class AiFix : public calvorine_test::SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    // The fake agent stays alive at "hang" until it is stopped, which lets a test meet a session
    // that is still running.
    install("claude", "out READY\nread_line\nhang\n");
    project_ = project_with_repo("FIX");
    task_ = task(project_, "Needs fixes");
  }
  // `scope` is a raw JSON fragment that brings its own leading comma; left empty, the key is
  // absent and the command's default applies.
  std::string args(const std::string& scope = "") {
    return R"({"projectId":)" + quote(project_) + R"(,"taskId":)" + quote(task_) + scope + "}";
  }
  std::size_t handoffs() {
    std::size_t n = 0;
    for (const auto& e : events_of(project_, task_)) n += e.payload.get_if<payload::FindingsHandedOff>() != nullptr;
    return n;
  }
  std::string project_;
  std::string task_;
};

// Each refusal depends on the ledger built up before it: no comments at all, then one that is not
// a blocker, then that same one dismissed.
TEST_F(AiFix, NothingToSendIsRefusedInTheTasksWords) {
  EXPECT_EQ(refusal("request_ai_fix", args()), "no review comments to act on \u2014 add review comments first");
  append(project_, task_, finding("s1", ReviewCommentKind::Change, ReviewSeverity::ShouldFix));
  EXPECT_EQ(refusal("request_ai_fix", args(R"(,"scope":"blockers")")),
            "no unresolved blockers to send \u2014 mark a finding as a blocker, or send the whole unresolved review");
  append(project_, task_, payload::ReviewCommentStatusChanged{"s1", domain::ReviewCommentStatus::Dismissed});
  EXPECT_EQ(refusal("request_ai_fix", args()),
            "every review comment on this task has been resolved or dismissed \u2014 there is nothing left to send");
  EXPECT_EQ(handoffs(), 0u);
}

TEST_F(AiFix, TheFindingsAreHandedOffAndTheAgentGetsThem) {
  // The nit is added before the blocker, so finding "b1" first in the hand-off shows ranking and
  // not order of arrival.
  append(project_, task_, finding("n1", ReviewCommentKind::Change, ReviewSeverity::Nit));
  append(project_, task_, finding("b1", ReviewCommentKind::Change, ReviewSeverity::Blocker));
  const std::string task_args = args();
  ok("continue_task", task_args);
  ASSERT_TRUE(state_->task_sessions().is_running(task_));
  EXPECT_EQ(refusal("request_ai_fix", args()),
            "the agent is still working on this task \u2014 send the findings once it stops");
  EXPECT_EQ(handoffs(), 0u);

  ok("stop_session", task_args);
  auto after = ok("request_ai_fix", args());
  EXPECT_EQ(text_of(after, "state"), "in_progress");
  const payload::FindingsHandedOff* handed = nullptr;
  // Held in a named variable because `handed` points into these events and is read after the loop.
  const auto evs = events_of(project_, task_);
  for (const auto& e : evs) {
    if (const auto* h = e.payload.get_if<payload::FindingsHandedOff>()) handed = h;
  }
  ASSERT_NE(handed, nullptr);
  ASSERT_EQ(handed->findings.size(), 2u);
  EXPECT_EQ(handed->findings[0].comment_id, "b1") << "blockers first";
  EXPECT_EQ(handed->findings[1].comment_id, "n1");
  EXPECT_TRUE(state_->task_sessions().is_running(task_)) << "the hand-off continues the agent's session";
}

}  // namespace
