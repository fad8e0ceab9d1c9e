/*
 * Tests how an Initiative's Steward is driven: which Initiatives may wake on this machine, how a
 * Wake starts and ends, parking and check-ins, and the standing of member tasks. The fixture
 * builds Initiatives purely from project events, and the operations under test read that state
 * back and append further events. Which machine is meant depends on the replica id stored in the
 * ledger, so the helper that sets up a driver changes it for a moment and puts it back. The last
 * test needs no ledger, because pending decisions are worked out from a run held in memory.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app_state_fixture.h"
#include "circuit_ledger/initiative_ledger.h"
#include "circuit_ledger/ledger_ops.h"
#include "state/state.h"
#include "domain/payloads/initiative_definition.h"
#include "domain/payloads/initiative_steering.h"
#include "domain/payloads/task_fields.h"
#include "json/codec.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "registry/projects.h"
#include "registry/registry.h"

namespace {

namespace events = calvorine_core::store::events;
namespace payload = calvorine_core::domain::payload;
namespace ini_ops = calvorine_lib::circuit::initiatives;
namespace steward = calvorine_lib::circuit::steward;
namespace wake = calvorine_lib::circuit::wake;
namespace subgraph = calvorine_lib::circuit::subgraph;
using calvorine_core::domain::Actor;
using calvorine_core::domain::EventPayload;
using calvorine_core::domain::InitiativeState;
using calvorine_core::domain::ParkCause;
using calvorine_core::domain::StewardSettings;
using calvorine_core::domain::TaskState;
using calvorine_core::store::sqlite::Connection;
using calvorine_lib::commands::AppState;
using ini_ops::Standing;
using ini_ops::SubtaskStanding;

// Lambdas that return {} cannot have their type deduced, so they must name it; this keeps that
// short.
template <class T>
using R = calvorine_core::store::Result<T>;

class AppOpsSteward : public calvorine_test::AppStateFixture {
 protected:
  void SetUp() override {
    AppStateFixture::SetUp();
    project_ = add_project("Voyager", "VOQ", {});
  }
  template <class F>
  auto ledger(F&& f) {
    return state_->with_ledger(project_, std::forward<F>(f));
  }
  // Events from this helper carry the fixed time 100 and the user as actor. A failed ASSERT leaves
  // only the helper, and the calling test goes on.
  void project_event(const EventPayload& p) {
    auto r = ledger([&](Connection& c) { return events::append_project_event(c, Actor::user(), p, 100); });
    ASSERT_TRUE(r) << r.error().display();
  }
  void task_event(const std::string& task, const EventPayload& p) {
    auto r = ledger([&](Connection& c) { return events::append_event(c, task, Actor::user(), p, 100); });
    ASSERT_TRUE(r) << r.error().display();
  }
  // The task is created at time 50 and joins its Initiative through a separate event at 100, so
  // the creation comes first. The Initiative is given by name, not by id.
  std::string task(const std::string& title, std::optional<std::string> initiative = std::nullopt,
                   std::optional<std::string> parent = std::nullopt) {
    auto t = ledger([&](Connection& c) { return events::create_task(c, Actor::user(), title, parent, std::nullopt, 50); });
    EXPECT_TRUE(t) << t.error().display();
    if (initiative) task_event(t->task.id, payload::InitiativeChanged{initiative});
    return t->task.id;
  }
  // An initiative with the given state, a Steward unless told otherwise, and a driver: this
  // machine, another one, or none.
  enum class Driver { Here, Elsewhere, None };
  // Appends up to three events in order: creation, Steward settings and the driver's claim. The
  // optional ones are skipped, which is how a test gets an Initiative without a Steward or without
  // a driver.
  void initiative(const std::string& id, const std::string& name, InitiativeState st, Driver driver,
                  bool stewarded = true, std::optional<std::uint64_t> budget = std::nullopt) {
    project_event(payload::InitiativeCreated{id, name, st, false});
    if (stewarded) {
      StewardSettings s;
      s.width = 1;
      s.max_open_filed = 3;
      s.budget_cents = budget;
      project_event(payload::InitiativeStewardSet{id, s});
    }
    if (driver == Driver::None) return;
    std::string mine;
    // The claim event names no machine, so the stored replica id decides who claims. The own id is
    // read first, and created if needed, before another name is written over it for the Elsewhere
    // case.
    auto r = ledger([&](Connection& c) -> R<void> {
      mine = CV_TRY(events::ensure_replica_id(c));
      if (driver == Driver::Elsewhere) CV_TRY_VOID(events::meta_set(c, "replica_id", "another-machine"));
      return {};
    });
    ASSERT_TRUE(r);
    project_event(payload::InitiativeDriverClaimed{id, std::nullopt});
    // Puts the machine's own id back after the claim. Without this, later calls would take
    // "another-machine" for this machine, and the Elsewhere Initiative would look as if it were
    // driven here.
    ASSERT_TRUE(ledger([&](Connection& c) { return events::meta_set(c, "replica_id", mine); }));
  }
  std::vector<std::string> ids(const R<std::vector<ini_ops::Initiative>>& list) {
    EXPECT_TRUE(list) << list.error().display();
    std::vector<std::string> out;
    if (list) {
      for (const auto& i : *list) out.push_back(i.id);
    }
    return out;
  }

  std::string project_;
};

TEST_F(AppOpsSteward, NoInitiativesStillCreatesTheReplicaId) {
  // The id must be created even when there is no Initiative to compare it with.
  EXPECT_TRUE(ids(steward::driven_here_initiatives(*state_, project_)).empty());
  auto stored = ledger([](Connection& c) { return events::meta_get(c, "replica_id"); });
  ASSERT_TRUE(stored && stored->has_value());
  EXPECT_TRUE(ids(steward::wake_all_initiatives(*state_, project_)).empty());
  // A second read must leave the stored id alone, since a changed id would cut this machine off
  // from the claims it made earlier.
  EXPECT_EQ(*ledger([](Connection& c) { return events::meta_get(c, "replica_id"); }), *stored);
}

// Each Initiative but the first differs from it in one respect, so a wrong entry in either list
// points to the rule that failed.
TEST_F(AppOpsSteward, WhichInitiativesAreDrivenAndMayWakeHere) {
  initiative("i-active", "Active here", InitiativeState::Active, Driver::Here);
  initiative("i-away", "Driven elsewhere", InitiativeState::Active, Driver::Elsewhere);
  initiative("i-draft", "Draft here", InitiativeState::Draft, Driver::Here);
  initiative("i-member", "Parked for a member", InitiativeState::Active, Driver::Here);
  project_event(payload::InitiativeParked{"i-member", ParkCause::Member, "waits", std::nullopt});
  initiative("i-budget", "Parked for budget", InitiativeState::Active, Driver::Here);
  project_event(payload::InitiativeParked{"i-budget", ParkCause::Budget, "spent", std::nullopt});
  initiative("i-nodriver", "No driver", InitiativeState::Active, Driver::None);
  initiative("i-nosteward", "No steward", InitiativeState::Active, Driver::Here, false);
  initiative("i-paused", "Paused here", InitiativeState::Paused, Driver::Here);

  // Being driven here is the narrower list: the draft, the paused and both parked Initiatives are
  // left out, as are those without a driver or a Steward and the one claimed elsewhere.
  EXPECT_EQ(ids(steward::driven_here_initiatives(*state_, project_)), std::vector<std::string>{"i-active"});
  // The list order is the initiatives' own (by name).
  EXPECT_EQ(ids(steward::wake_all_initiatives(*state_, project_)),
            (std::vector<std::string>{"i-active", "i-draft", "i-member"}));
}

TEST_F(AppOpsSteward, InitiativeLookupsAndTheWakeOfATask) {
  initiative("i1", "Alpha", InitiativeState::Active, Driver::Here);
  auto missing = wake::try_wake(*state_, project_, "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "no initiative has the id nope");
  auto found = wake::try_wake(*state_, project_, "i1");
  ASSERT_TRUE(found) << found.error().display();
  EXPECT_EQ(found->initiative.name, "Alpha");
  // The result pairs the Initiative with this machine's replica id, so a caller gets both from one
  // call.
  EXPECT_EQ(found->replica_id, *ledger([](Connection& c) { return events::ensure_replica_id(c); }));

  const std::string plain = task("No initiative");
  // A task in no Initiative is a normal outcome, a success with no value. The unknown task at the
  // end of this test is an error instead.
  EXPECT_EQ(*steward::wake_for_task(*state_, project_, plain), std::nullopt);
  // The name on the task differs in case and spacing from "Alpha" and must still match it.
  const std::string member = task("Member", "  alpha ");
  auto of_member = steward::wake_for_task(*state_, project_, member);
  ASSERT_TRUE(of_member && of_member->has_value());
  EXPECT_EQ((*of_member)->id, "i1");
  auto gone = steward::wake_for_task(*state_, project_, "no-task");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().display(), "task not found: no-task");
}

TEST_F(AppOpsSteward, WakesStartLogAndALostWakeIsClosed) {
  initiative("i1", "Alpha", InitiativeState::Active, Driver::Here);
  // The fallback applies only when no reason is pending. This Initiative has no plan, and that is
  // itself a pending reason, so the fallback text must not appear among the triggers.
  const std::vector<std::string> fallback{"a member landed"};
  auto started = wake::wake_start_with_reasons(*state_, project_, "i1", fallback, 1, 3);
  ASSERT_TRUE(started) << started.error().display();
  const std::string no_plan = "There is no Initiative Plan yet \u2014 propose one.";
  EXPECT_EQ(started->triggers, std::vector<std::string>{no_plan}) << "a pending reason stands before the fallback";
  auto ini = *wake::try_wake(*state_, project_, "i1");
  ASSERT_TRUE(ini.initiative.last_wake);
  EXPECT_EQ(ini.initiative.last_wake->id, started->wake_id);
  EXPECT_EQ(ini.initiative.last_wake->trigger, no_plan);
  // No end time means the Wake is still open, which is the state that the next step closes.
  EXPECT_FALSE(ini.initiative.last_wake->ended_at);

  // Closes a Wake that never logged. It gets an end time and a fixed sentence as its decision,
  // while the cost stays unset, because an unknown cost is not the same as zero.
  auto closed = wake::lost_wake(*state_, project_, ini.initiative);
  ASSERT_TRUE(closed) << closed.error().display();
  ASSERT_TRUE(closed->last_wake && closed->last_wake->ended_at);
  EXPECT_EQ(closed->last_wake->saw.value_or(""), "");
  EXPECT_EQ(closed->last_wake->decided, "The Wake ended without logging: the app stopped while it ran.");
  EXPECT_FALSE(closed->last_wake->cost_cents);
  // The value passed in was read before the Wake was closed, yet the result equals the closed one,
  // so the Initiative is read again and not copied from the argument.
  EXPECT_EQ(*wake::fresh_initiative(*state_, project_, ini.initiative), *closed);

  const std::vector<std::string> check{"check"};
  auto second = wake::wake_start_with_reasons(*state_, project_, "i1", check, 1, 3)->wake_id;
  // A normal end: the texts are trimmed and the cost of 42 is kept. The Wake is named by the id
  // that starting it returned.
  auto logged = *wake::wake_log(*state_, project_, "i1", second, " saw it ", " did it ", std::string("  "), 42);
  EXPECT_EQ(logged.last_wake->saw, "saw it");
  EXPECT_EQ(logged.last_wake->decided, "did it");
  EXPECT_FALSE(logged.last_wake->waiting_on);  // blank is none
  EXPECT_EQ(logged.last_wake->cost_cents, 42u);
  auto unknown = wake::wake_start_with_reasons(*state_, project_, "nope", check, 0, 0);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().display(), "no initiative has the id nope");
}

TEST_F(AppOpsSteward, ParkingCheckInsAndTheBudgetRefusal) {
  // The budget is in cents, so 500 is the $5.00 that the refusal further down shows.
  initiative("i1", "Alpha", InitiativeState::Active, Driver::Here, true, 500);
  const auto ini = wake::try_wake(*state_, project_, "i1")->initiative;
  // Project events are read back through the task loader, under a stream name of their own.
  // Counting them shows whether a call appended anything.
  auto count = [&] { return ledger([](Connection& c) { return events::load_task_events(c, "__project__"); })->size(); };

  // The 600 passed as spent is above the budget of 500. The reason is stored trimmed, which lets
  // the next call be recognised as a repeat.
  auto parked = *steward::park(*state_, project_, ini, ParkCause::Budget, " over budget ", 600, 10);
  ASSERT_TRUE(parked.parked);
  EXPECT_EQ(parked.parked->reason, "over budget");
  const auto before = count();
  // The same cause and trimmed reason again appends nothing.
  EXPECT_EQ(*steward::park(*state_, project_, parked, ParkCause::Budget, "over budget", 600, 20), parked);
  EXPECT_EQ(count(), before);

  // No amount is passed to unpark. After a park at 600 against a budget of 500, the Steward's own
  // request is refused, and the message names the budget, not the amount spent.
  auto refused = steward::unpark(*state_, project_, ini_ops::steward_actor("i1"), "i1");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "\"Alpha\" has spent its budget of $5.00 — raise the budget to carry on");

  // A different cause replaces the budget park, although the Initiative passed in was read before
  // any park. With 100 spent, below the budget, the same request from the Steward now succeeds.
  auto member_park = *steward::park(*state_, project_, ini, ParkCause::Member, "waits on VOQ-1", 100, 30);
  EXPECT_EQ(member_park.parked->cause, ParkCause::Member);
  auto unparked = steward::unpark(*state_, project_, ini_ops::steward_actor("i1"), "i1");
  ASSERT_TRUE(unparked) << unparked.error().display();
  EXPECT_FALSE(unparked->parked);
  // Repeating it is harmless for the caller: the Initiative comes back unchanged and there is no
  // error.
  EXPECT_EQ(*steward::unpark(*state_, project_, ini_ops::steward_actor("i1"), "i1"), *unparked);  // not parked

  // The percent of 250 is capped at 100 and the summary is trimmed. The call after it gives no
  // percent, so its quiet flag is turned off even though true was passed.
  auto checked = *steward::check_in(*state_, project_, "i1", " all calm ", 120, true, 250, 40);
  ASSERT_TRUE(checked.last_check_in);
  EXPECT_EQ(checked.last_check_in->summary, "all calm");
  EXPECT_EQ(checked.last_check_in->vaz_percent, 100);
  EXPECT_TRUE(checked.last_check_in->quiet);
  auto loud = *steward::check_in(*state_, project_, "i1", "no judgement", 120, true, std::nullopt, 50);
  EXPECT_FALSE(loud.last_check_in->quiet);  // quiet needs a percent

  // What is remembered is the budget of 500, not the 600 spent, so a notice can be tied to the
  // budget it was about.
  EXPECT_EQ(steward::budget_notice(*state_, project_, "i1", 600, 500, 60)->budget_noticed, 500u);
  EXPECT_TRUE(steward::filing_limit_notice(*state_, project_, "i1", 4, 3, 70)->filing_limit_noticed);
  auto unknown = steward::budget_notice(*state_, project_, "nope", 1, 1, 1);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().display(), "no initiative has the id nope");
}

TEST_F(AppOpsSteward, StandingsBriefsAndMembersWaitingOnAPerson) {
  initiative("i1", "Alpha", InitiativeState::Active, Driver::Here);
  const std::string ready = task("Ready one", "Alpha");
  const std::string done = task("Done one", "Alpha");
  task_event(done, payload::StateChanged{TaskState::Done, std::nullopt});
  const std::string blocked = task("Blocked one", "Alpha");
  // The task depends on one that is ready but not done, and that is what makes it blocked.
  task_event(blocked, payload::DependencyAdded{ready});
  const std::string working = task("Working one", "Alpha");
  task_event(working, payload::StateChanged{TaskState::InProgress, std::nullopt});
  task("Not a member");

  const auto ini = wake::try_wake(*state_, project_, "i1")->initiative;
  auto standings = steward::standings(*state_, project_, ini);
  ASSERT_TRUE(standings) << standings.error().display();
  // Keyed by task id, so the check does not depend on the order in which the members are returned.
  std::map<std::string, Standing> by_id;
  for (const auto& s : *standings) by_id[s.task_id] = s.standing;
  // Five tasks exist but one has no Initiative, so four are expected; the done member is still
  // listed.
  EXPECT_EQ(by_id.size(), 4u);
  EXPECT_EQ(by_id[ready], Standing::Ready);
  EXPECT_EQ(by_id[done], Standing::Done);
  EXPECT_EQ(by_id[blocked], Standing::Blocked);
  EXPECT_EQ(by_id[working], Standing::Stopped);  // in progress without a run

  // Briefs cover running and ready members; a missing task is left out without an error.
  std::vector<SubtaskStanding> members = *standings;
  // This id is not in the ledger. Its Ready standing gets it past the choice by standing, so
  // leaving it out must come from the failed lookup.
  members.push_back(SubtaskStanding{"gone", "Gone", 99, {}, Standing::Ready});
  // The same task is already in the list as Stopped, which earns no brief. This second entry, as
  // Running, is the reason it gets one.
  members.push_back(SubtaskStanding{working, "Working one", 4, {}, Standing::Running});
  auto briefs = steward::member_briefs(*state_, project_, members, "VOQ");
  ASSERT_TRUE(briefs);
  // Six entries give two briefs: the ready task and the running one. The done, blocked and stopped
  // entries are left out by standing, and "gone" because it does not exist.
  EXPECT_EQ(briefs->size(), 2u);
  // It was the first task created, so its number is 1, and the key passed in makes the reference
  // VOQ-1.
  EXPECT_EQ(briefs->at(ready), (steward::MemberBrief{"VOQ-1", "Ready one", ""}));
  EXPECT_TRUE(briefs->count(working));

  // A running member without a waiting run, a ready one and a missing one wait on no person.
  members.push_back(SubtaskStanding{"gone", "Gone", 99, {}, Standing::Running});
  // The missing member now also appears as Running, so the lookup of a run must cope with a task
  // that does not exist. The result is an empty success, not an error.
  EXPECT_TRUE(steward::asking_members(*state_, project_, members)->empty());

  const std::string parent = task("Parent");
  const std::string child = task("Child", std::nullopt, parent);
  auto sub = *subgraph::standings(*state_, project_, parent);
  // Only the child is listed; the parent is not part of its own standings.
  ASSERT_EQ(sub.size(), 1u);
  EXPECT_EQ(sub[0].task_id, child);
  auto with_replica = *subgraph::parent(*state_, project_, parent);
  EXPECT_EQ(with_replica.first.id, parent);
  EXPECT_EQ(with_replica.second, *ledger([](Connection& c) { return events::ensure_replica_id(c); }));
  // An unknown circuit is a success with no value, not an error.
  EXPECT_EQ(*subgraph::child_circuit(*state_, "no-such-circuit"), std::nullopt);
}

// A plain TEST without the fixture, because the function takes nothing but the run.
TEST(AppOpsPendingDecisions, OnlyRunningWaitForUserStepsOfARunningRun) {
  // The status is not set here, so the first expectation relies on a new run counting as running.
  calvorine_core::circuit::RunState run;
  using calvorine_core::circuit::StepKind;
  run.circuit.steps = {{.id = "ask", .name = "Ask", .kind = StepKind::WaitForUser{.title = "?"}},
                       {.id = "agent", .name = "Agent", .kind = StepKind::AgentSession{}},
                       {.id = "approve", .name = "Approve", .kind = StepKind::WaitForUser{.title = "?"}}};
  // The id of the step's run differs from the id of its definition, "ask-1" against "ask", so the
  // expected "ask" shows which of the two is returned.
  auto step = [](std::string id, calvorine_core::circuit::StepStatus st) {
    calvorine_core::circuit::StepRun r;
    r.id = id + "-1";
    r.step_id = id;
    r.status = st;
    return r;
  };
  using calvorine_core::circuit::StepStatus;
  // Each entry but the first fails one condition: the agent step is running but waits for no user,
  // "approve" has already succeeded, and "missing" has no definition in the circuit, so its kind
  // cannot be known.
  run.steps = {step("ask", StepStatus::Running), step("agent", StepStatus::Running),
               step("approve", StepStatus::Succeeded), step("missing", StepStatus::Running)};
  EXPECT_EQ(ini_ops::pending_decisions(run), std::vector<std::string>{"ask"});
  // The waiting step is still marked as running, so an empty result now can come only from the
  // status of the run as a whole.
  run.status = calvorine_core::circuit::RunStatus::Completed;
  EXPECT_TRUE(ini_ops::pending_decisions(run).empty());
}

}  // namespace
