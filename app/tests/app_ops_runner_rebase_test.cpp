/*
 * Runs ledger reads against a project that the fixture adds: an Initiative by id, its member
 * tasks, the replica id and one task by id. The tests append events through the ledger helper,
 * then call the functions under test with the state and the project id, so what comes back is
 * built from those events. Failed lookups are compared by their full message, which makes the
 * wording part of what callers may rely on.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app_state_fixture.h"
#include "domain/payloads/initiative_definition.h"
#include "domain/payloads/task_fields.h"
#include "initiative_commands/rebase_ledger.h"
#include "tasks/local_runner_ledger.h"
#include "review_agents/ledger_ops.h"
#include "store/events.h"
#include "store/events_tasks.h"

namespace {

namespace events = calvorine_core::store::events;
namespace payload = calvorine_core::domain::payload;
using calvorine_core::domain::Actor;
using calvorine_core::domain::InitiativeState;
using calvorine_core::store::sqlite::Connection;

class AppOpsRunnerRebase : public calvorine_test::AppStateFixture {
 protected:
  void SetUp() override {
    AppStateFixture::SetUp();
    project_ = add_project("Voyager", "VOQ", {});
  }
  template <class F>
  auto ledger(F&& f) {
    return state_->with_ledger(project_, std::forward<F>(f));
  }
  // The Initiative is not part of the creation: it follows as a second event, at time 6 after the
  // creation at 5. EXPECT is used because ASSERT needs a function that returns void.
  std::string task(const std::string& title, std::optional<std::string> initiative = std::nullopt) {
    auto t = ledger([&](Connection& c) { return events::create_task(c, Actor::user(), title, std::nullopt, std::nullopt, 5); });
    EXPECT_TRUE(t) << t.error().display();
    if (initiative) {
      EXPECT_TRUE(ledger([&](Connection& c) {
        return events::append_event(c, t->task.id, Actor::user(), payload::InitiativeChanged{initiative}, 6);
      }));
    }
    return t->task.id;
  }
  std::string project_;
};

TEST_F(AppOpsRunnerRebase, TheInitiativeAndItsMembersOnly) {
  ASSERT_TRUE(ledger([](Connection& c) {
    return events::append_project_event(c, Actor::user(), payload::InitiativeCreated{"ini-1", "Launch", InitiativeState::Active, false}, 7);
  }));
  const std::string a = task("First", "Launch");
  task("Elsewhere", "Other");
  task("Loose");
  // Membership goes by name, ignoring case and outer spaces: "  launch " joins "Launch", while
  // "Other" and a task with no Initiative stay out.
  const std::string b = task("Second", "  launch ");

  auto ini = calvorine_lib::initiative::rebase_ledger::initiative(*state_, project_, "ini-1");
  ASSERT_TRUE(ini) << ini.error().display();
  EXPECT_EQ(ini->name, "Launch");
  auto members = calvorine_lib::initiative::rebase_ledger::members(*state_, project_, *ini);
  ASSERT_TRUE(members) << members.error().display();
  std::vector<std::string> ids;
  for (const auto& t : *members) ids.push_back(t.id);
  // Both sides are sorted because the ids are generated and the test makes no claim about the
  // order of the members.
  std::sort(ids.begin(), ids.end());
  std::vector<std::string> want{a, b};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(ids, want);

  auto missing = calvorine_lib::initiative::rebase_ledger::initiative(*state_, project_, "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "no initiative has the id nope");
}

TEST_F(AppOpsRunnerRebase, ReplicaIdIsStableAndTheSnapshotReadsOneTask) {
  // Two calls must agree, so the id cannot be made anew on each call.
  auto first = calvorine_lib::review_agents::replica_id(*state_, project_);
  auto second = calvorine_lib::review_agents::replica_id(*state_, project_);
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(first->empty());
  EXPECT_EQ(*first, *second);

  const std::string id = task("Snapshot me");
  auto t = calvorine_lib::commands::local_runner_ledger::task(*state_, project_, id);
  ASSERT_TRUE(t) << t.error().display();
  EXPECT_EQ(t->title, "Snapshot me");
  auto gone = calvorine_lib::commands::local_runner_ledger::task(*state_, project_, "zz");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().display(), "task not found: zz");
  // An id that is not a project's never reaches a file path.
  auto bad = calvorine_lib::review_agents::replica_id(*state_, "../etc");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "project not found: ../etc");
}

}  // namespace
