#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <limits>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "domain/payloads/coordination.h"
#include "domain/payloads/plans_reviews.h"
#include "domain/payloads/sessions_runs.h"
#include "domain/payloads/task_fields.h"
#include "plan/plan_decisions.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "store/paths.h"

namespace {

namespace events = calvorine_core::store::events;
namespace payload = calvorine_core::domain::payload;
namespace plan = calvorine_core::plan;
using calvorine_core::domain::Actor;
using calvorine_core::domain::EventPayload;
using calvorine_core::domain::RequestedPlanDecision;
using calvorine_core::domain::Task;
using calvorine_core::domain::TaskState;
using calvorine_core::store::sqlite::Connection;
using D = RequestedPlanDecision;

bool is_uuid_v4(const std::string& s) {
  static const std::regex re("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  return std::regex_match(s, re);
}

TEST(PlanDecisionNormalized, TrimsTextsAndGivesABlankQuestionCommentAnId) {
  const auto refine = plan::normalized(D{D::Refine{" \n shorter please \t"}});
  EXPECT_EQ(std::get<D::Refine>(refine.v).feedback, "shorter please");
  EXPECT_EQ(std::get<D::Refine>(plan::normalized(D{D::Refine{"  \n"}}).v).feedback, "");

  for (const std::string blank : {"", "   "}) {
    const auto ask = std::get<D::Ask>(plan::normalized(D{D::Ask{" why? ", blank}}).v);
    EXPECT_EQ(ask.question, "why?");
    EXPECT_TRUE(is_uuid_v4(ask.comment_id)) << "[" << ask.comment_id << "]";
  }
  const auto a = std::get<D::Ask>(plan::normalized(D{D::Ask{"q", ""}}).v).comment_id;
  const auto b = std::get<D::Ask>(plan::normalized(D{D::Ask{"q", ""}}).v).comment_id;
  EXPECT_NE(a, b) << "each blank id gets a fresh one";
  EXPECT_EQ(std::get<D::Ask>(plan::normalized(D{D::Ask{"q", " c-1 "}}).v).comment_id, " c-1 ");

  for (const D& plain : {D{D::Implement{}}, D{D::Split{}}, D{D::Leave{}}}) EXPECT_EQ(plan::normalized(plain), plain);
}

// One ledger with a task in planning whose agent session was recorded, and two plan revisions
// ("r1" superseded, "r2" current).
class PlanRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/calvorine-plan-requests-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    auto c = events::open_in(calvorine_core::store::paths::DataDir(dir_), "p");
    ASSERT_TRUE(c) << c.error().display();
    conn_.emplace(std::move(*c));
    auto t = events::create_task(*conn_, Actor::user(), "Plan me", std::nullopt, std::nullopt, 10);
    ASSERT_TRUE(t) << t.error().display();
    id_ = t->task.id;
    on(payload::StateChanged{TaskState::Planning, std::nullopt});
    on(payload::PlanProposed{"r1", "first plan", std::nullopt, std::nullopt, false});
    on(payload::PlanProposed{"r2", "  second plan\n", "s1", std::nullopt, false});
  }
  void TearDown() override {
    conn_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  void on(const EventPayload& p) {
    auto r = events::append_event(*conn_, id_, Actor::user(), p, 20);
    ASSERT_TRUE(r) << r.error().display();
  }
  void with_session() { on(payload::SessionStarted{"s1", "/w", std::nullopt, "claude"}); }
  Task task() {
    auto t = events::get_task(*conn_, id_);
    EXPECT_TRUE(t) << t.error().display();
    return t ? *t : Task{};
  }
  std::string request(const D& d, std::int64_t now, const std::string& revision = "r2") {
    auto r = plan::request_decision(*conn_, id_, revision, d, now);
    return r ? "" : r.error().display();
  }

  std::filesystem::path dir_;
  std::optional<Connection> conn_;
  std::string id_;
};

TEST_F(PlanRequests, ARequestIsRefusedUntilItStillAppliesAndHasASessionToResume) {
  EXPECT_EQ(request(D{D::Implement{}}, 100), "this plan has no agent session to resume");
  with_session();
  struct Case {
    const char* what;
    D decision;
    std::string revision;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {"an older revision", D{D::Implement{}}, "r1", "the plan has changed since you read it: v2 is the current one"},
      {"blank feedback", D{D::Refine{" \n"}}, "r2",
       "say what should change: the feedback is what the next plan is written from"},
      {"a blank question", D{D::Ask{"  ", ""}}, "r2", "the question is empty"},
  };
  for (const auto& c : cases) EXPECT_EQ(request(c.decision, 100, c.revision), c.refusal) << c.what;
  EXPECT_FALSE(task().plan_decision_request);

  auto missing = plan::request_decision(*conn_, "no-such-task", "r2", D{D::Implement{}}, 100);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), calvorine_core::store::StoreError::Kind::TaskNotFound);

  on(payload::StateChanged{TaskState::InProgress, std::nullopt});
  EXPECT_EQ(request(D{D::Implement{}}, 100), "plan v2 has already been decided");
}

TEST_F(PlanRequests, ARequestLastsADayAndANewerOneReplacesIt) {
  with_session();
  ASSERT_EQ(request(D{D::Refine{"  split the parser  "}}, 1'000), "");
  const auto first = *task().plan_decision_request;
  EXPECT_EQ(first.requested_at, 1'000);
  EXPECT_EQ(first.expires_at, 1'000 + 86'400'000);
  EXPECT_EQ(first.decision, (D{D::Refine{"split the parser"}}));
  EXPECT_TRUE(is_uuid_v4(first.id));

  ASSERT_EQ(request(D{D::Ask{"why two?", ""}}, 2'000), "");
  const auto second = *task().plan_decision_request;
  EXPECT_NE(second.id, first.id);
  EXPECT_FALSE(second.canceled);
  EXPECT_FALSE(second.honored_at);
  EXPECT_TRUE(is_uuid_v4(std::get<D::Ask>(second.decision.v).comment_id)) << "the id is fixed when recorded";

  constexpr std::int64_t kLatest = std::numeric_limits<std::int64_t>::max();
  ASSERT_EQ(request(D{D::Leave{}}, kLatest - 5), "");
  EXPECT_EQ(task().plan_decision_request->expires_at, kLatest);
}

TEST_F(PlanRequests, OnlyAWaitingRequestCanBeWithdrawn) {
  with_session();
  auto none = plan::cancel_request(*conn_, id_, 100);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), "there is no plan decision waiting on this task");

  ASSERT_EQ(request(D{D::Split{}}, 1'000), "");
  const std::int64_t expires = task().plan_decision_request->expires_at;
  auto at_expiry = plan::cancel_request(*conn_, id_, expires);
  ASSERT_FALSE(at_expiry) << "at its expiry the request is over";
  EXPECT_EQ(at_expiry.error().display(), "there is no plan decision waiting on this task");

  ASSERT_TRUE(plan::cancel_request(*conn_, id_, expires - 1));
  EXPECT_TRUE(task().plan_decision_request->canceled);
  auto again = plan::cancel_request(*conn_, id_, expires - 1);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().display(), "there is no plan decision waiting on this task");
}

TEST_F(PlanRequests, APersonsRewriteBecomesTheNextRevision) {
  const Task t = task();
  struct Case {
    const char* what;
    std::string revision;
    std::string text;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {"only blanks", "r2", " \n\t ", "the plan is empty"},
      {"the same plan padded", "r2", "\nsecond plan  ", "nothing changed: this is v2 as it is"},
      {"an older revision", "r1", "new", "the plan has changed since you read it: v2 is the current one"},
  };
  for (const auto& c : cases) {
    auto r = plan::plan_edit(t, c.revision, c.text);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().display(), c.refusal) << c.what;
  }

  auto edit = plan::plan_edit(t, "r2", "  a better plan \n");
  ASSERT_TRUE(edit) << edit.error().display();
  const auto* proposed = edit->get_if<payload::PlanProposed>();
  ASSERT_NE(proposed, nullptr);
  EXPECT_EQ(proposed->text, "a better plan");
  EXPECT_TRUE(proposed->user_authored);
  EXPECT_FALSE(proposed->session_id);
  EXPECT_TRUE(is_uuid_v4(proposed->revision_id));
  EXPECT_NE(plan::plan_edit(t, "r2", "a better plan")->get_if<payload::PlanProposed>()->revision_id,
            proposed->revision_id);

  on(*edit);
  const Task after = task();
  ASSERT_NE(after.current_plan(), nullptr);
  EXPECT_EQ(after.current_plan()->number, 3u);
  EXPECT_TRUE(after.current_plan()->user_authored);
  EXPECT_TRUE(after.plan_awaits_user);
}

}  // namespace
