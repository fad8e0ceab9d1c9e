/*
 * Runs the Steward's operations directly on a ledger in a temporary directory, with no command
 * table or app between. Tests bring the ledger to a state by appending events, call one operation,
 * then compare its error text or result with what is read back. A proposal is checked and
 * normalised when made, checked again when accepted, and then carried out on the task or the
 * criteria. A filing differs: the task is created first by `file_proposed_task`, and the answer is
 * then recorded with `applied` set. Counting the project stream's events before and after shows
 * when a call appended nothing.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "circuit_ledger/initiative_ledger.h"
#include "domain/payloads/initiative_definition.h"
#include "domain/payloads/initiative_steering.h"
#include "domain/payloads/task_fields.h"
#include "initiative_commands/proposal_ops.h"
#include "initiative_commands/record_ops.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "store/paths.h"

namespace {

namespace events = calvorine_core::store::events;
namespace payload = calvorine_core::domain::payload;
namespace ops = calvorine_lib::initiative;
using calvorine_core::domain::Actor;
using calvorine_core::domain::EventPayload;
using calvorine_core::domain::Initiative;
using calvorine_core::domain::InitiativeState;
using calvorine_core::domain::ProposedChange;
using calvorine_core::domain::StewardSettings;
using calvorine_core::domain::SuccessCriterion;
using calvorine_core::domain::Task;
using calvorine_core::domain::TaskState;
using calvorine_core::store::sqlite::Connection;
using C = ProposedChange;

// Lower case matters: a later test asks for "A1" and is told that no such initiative exists.
constexpr const char* kAlpha = "a1";

// Keeps the name as given, blanks included, so tests can hand in " tests " and see whether the
// operation trims it.
SuccessCriterion check(const std::string& name) { return SuccessCriterion{SuccessCriterion::Check{.check = name}}; }

// One ledger with the stewarded initiative "Alpha" (criterion "tests"), its members `top` and
// `second` (with a harness and model), a member `done` that has ended, an outside task `outside`,
// and `other_child`, a sub-task of a task in "Beta".
class InitiativeProposals : public ::testing::Test {
 protected:
  void SetUp() override {
    // `mkdtemp` replaces the X's in place, so this has to be a writable array, and it holds the
    // real directory name only after the call.
    char pattern[] = "/tmp/calvorine-proposals-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    auto c = events::open_in(calvorine_core::store::paths::DataDir(dir_), "p");
    ASSERT_TRUE(c) << c.error().display();
    // The connection sits in an optional so that TearDown can close it at a chosen moment.
    conn_.emplace(std::move(*c));
    project(payload::InitiativeCreated{kAlpha, "Alpha", InitiativeState::Active, false});
    StewardSettings s;
    s.width = 1;
    s.max_open_filed = 3;
    project(payload::InitiativeStewardSet{kAlpha, s});
    project(payload::InitiativeCriteriaSet{kAlpha, {check("tests")}});
    top_ = task("Top", "Alpha");
    second_ = task("Second", "Alpha");
    // Harness codex, model m1 and effort high are the values that later cases repeat to propose a
    // Model Choice the member already has.
    on(second_, payload::HarnessChanged{"codex"});
    on(second_, payload::ModelChanged{"m1", "high", std::nullopt});
    done_ = task("Done", "Alpha");
    // The task ends after it joined, so it is still a member, and refusals about it say that it
    // has ended and not that it is outside.
    on(done_, payload::StateChanged{TaskState::Done, std::nullopt});
    outside_ = task("Outside", std::nullopt);
    const std::string beta_top = task("Beta top", "Beta");
    // The child gets no initiative of its own. Its tie to "Beta" comes only through its parent,
    // which is what the refusal about it explains.
    other_child_ = task("Beta child", std::nullopt, beta_top);
  }
  void TearDown() override {
    // The connection is closed before its files are removed. The `error_code` form of `remove_all`
    // does not throw on a file system error, so a failed clean-up does not fail a test.
    conn_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Appends to the project's own stream, the one `project_events` counts; `on` below appends to a
  // task's stream, which that count does not cover.
  void project(const EventPayload& p) {
    auto r = events::append_project_event(*conn_, Actor::user(), p, 10);
    ASSERT_TRUE(r) << r.error().display();
  }
  void on(const std::string& id, const EventPayload& p) {
    auto r = events::append_event(*conn_, id, Actor::user(), p, 20);
    ASSERT_TRUE(r) << r.error().display();
  }
  // Creates the task and then, if asked, joins it to an initiative by name in a second event.
  // gtest's ASSERT macros cannot be used in a function that returns a value, so a failure is
  // reported and an empty id returned.
  std::string task(const std::string& title, const std::optional<std::string>& initiative,
                   const std::optional<std::string>& parent = std::nullopt) {
    auto t = events::create_task(*conn_, Actor::user(), title, parent, std::nullopt, 15);
    EXPECT_TRUE(t) << t.error().display();
    if (!t) return {};
    if (initiative) on(t->task.id, payload::InitiativeChanged{*initiative});
    return t->task.id;
  }
  Task read(const std::string& id) {
    auto t = events::get_task(*conn_, id);
    EXPECT_TRUE(t) << t.error().display();
    return t ? *t : Task{};
  }
  // Builds the "task 4" form that the refusals use, from the number stored in the ledger, so no
  // test has to fix task numbers.
  std::string n(const std::string& id) { return "task " + std::to_string(read(id).number); }
  std::size_t project_events() {
    auto e = events::load_task_events(*conn_, "__project__");
    EXPECT_TRUE(e);
    return e ? e->size() : 0;
  }
  Initiative alpha() {
    auto i = calvorine_lib::circuit::initiatives::get_initiative_by_id(*conn_, kAlpha);
    EXPECT_TRUE(i) << i.error().display();
    return i ? *i : Initiative{};
  }
  // Goes through the real operation with its checks. The default reason "because" is what a later
  // test finds as the model's reason.
  ops::CmdResult<ops::Proposed> propose(const ProposedChange& change, const std::string& reason = "because") {
    return ops::propose_change(*conn_, Actor::user(), kAlpha, change, reason, 30);
  }
  // Proposes and answers; answers the error text, or "" when both went through.
  std::string accept(const ProposedChange& change, bool applied = false) {
    auto made = propose(change);
    if (!made) return "proposing: " + made.error().display();
    auto answered = ops::answer_proposal(*conn_, Actor::user(), kAlpha, made->proposal_id, true, "ok", applied, 40);
    return answered ? "" : answered.error().display();
  }

  std::filesystem::path dir_;
  std::optional<Connection> conn_;
  std::string top_, second_, done_, outside_, other_child_;
};

TEST_F(InitiativeProposals, EachKindIsRefusedWithItsOwnSentenceAndNothingIsAppended) {
  const std::string name = "\"Alpha\"";
  // Both the change and the expected sentence are functions, called only when the row is tried, so
  // task numbers are read from the ledger at that point.
  struct Case {
    const char* what;
    std::function<ProposedChange()> change;
    std::function<std::string()> refusal;
  };
  // Values are trimmed before they are judged: "  " and "\n" leave a rewrite with nothing, " tests
  // " equals the criterion "tests", and " m1" with "high " equals the second member's choice. A
  // blank check name counts as no criterion at all.
  const std::vector<Case> cases = {
      {"rewrite of an outside task", [&] { return C{C::Rewrite{outside_, "t", std::nullopt}}; },
       [&] { return n(outside_) + " is not in " + name + " \u2014 propose adding it first"; }},
      {"rewrite with only blanks", [&] { return C{C::Rewrite{top_, "  ", "\n"}}; },
       [] { return std::string("a rewrite needs a new title, a new description, or both"); }},
      {"cancel of an outside task", [&] { return C{C::Cancel{outside_}}; },
       [&] { return n(outside_) + " is not in " + name; }},
      {"a member that has ended", [&] { return C{C::Cancel{done_}}; },
       [&] { return n(done_) + " has already ended"; }},
      {"adding a member", [&] { return C{C::AddTask{top_}}; },
       [&] { return n(top_) + " is already in " + name; }},
      {"adding a sub-task of another initiative's task", [&] { return C{C::AddTask{other_child_}}; },
       [&] {
         // The sentence names the parent as well. Were the parent missing, the empty id would make
         // `read` report a failure here.
         return n(other_child_) + " is a sub-task of " + n(read(other_child_).parent_id.value_or("")) +
                ", which is in another initiative \u2014 its initiative is its parent's";
       }},
      {"filing against a member", [&] { return C{C::File{top_, "x", std::nullopt, 50, std::nullopt}}; },
       [&] { return n(top_) + " is already in " + name + " \u2014 an Overlap is with work outside it"; }},
      {"filing without a title", [&] { return C{C::File{outside_, " ", std::nullopt, 50, std::nullopt}}; },
       [] { return std::string("a task needs a title"); }},
      {"criterion naming nothing", [] { return C{C::Criterion{std::nullopt, check("   ")}}; },
       [] { return std::string("a criterion change needs the criterion it changes, the one it makes, or both"); }},
      {"adding a criterion already there", [] { return C{C::Criterion{std::nullopt, check(" tests ")}}; },
       [&] { return name + " already has that criterion"; }},
      {"changing a criterion that is not there", [] { return C{C::Criterion{check("lint"), std::nullopt}}; },
       [&] { return name + " has no criterion \"lint\" \u2014 read the criteria again"; }},
      {"changing a criterion into itself", [] { return C{C::Criterion{check("tests"), check("tests")}}; },
       [] { return std::string("that is the criterion as it already stands"); }},
      {"moving a top-level member to the top", [&] { return C{C::Move{top_, std::nullopt}}; },
       [&] { return n(top_) + " is already top-level"; }},
      {"moving a member under itself", [&] { return C{C::Move{top_, top_}}; },
       [] { return std::string("a task cannot be its own parent"); }},
      {"moving under an outside task", [&] { return C{C::Move{top_, outside_}}; },
       [&] { return n(outside_) + " is not in " + name + " \u2014 a member moves only under another member"; }},
      {"moving under an ended member", [&] { return C{C::Move{top_, done_}}; },
       [&] { return n(done_) + " has already ended"; }},
      {"merging a member never started", [&] { return C{C::Merge{top_}}; },
       [&] { return n(top_) + " has never been started, so it has no work to merge"; }},
      {"a duplicate of itself", [&] { return C{C::Duplicate{top_, top_}}; },
       [&] { return n(top_) + " cannot duplicate itself"; }},
      {"a duplicate of an outside task", [&] { return C{C::Duplicate{top_, outside_}}; },
       [&] {
         return n(outside_) + " is not in " + name + " \u2014 a duplicate names the member that already did the work";
       }},
      {"a Model Choice naming nothing", [&] { return C{C::Model{top_, " ", std::nullopt, "pi"}}; },
       [] { return std::string("a Model Choice names a model, an effort, or both"); }},
      {"the Model Choice the member already has", [&] { return C{C::Model{second_, " m1", "high ", "codex"}}; },
       [&] { return n(second_) + " already runs on that Model Choice"; }},
  };
  // Taken once before the loop and compared once after it, so a single stray event from any row
  // would show.
  const std::size_t before = project_events();
  for (const auto& c : cases) {
    auto r = propose(c.change());
    // This has to end the test on success, since there would be no error to read on the next line.
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().display(), c.refusal()) << c.what;
  }
  EXPECT_EQ(project_events(), before);
  EXPECT_TRUE(alpha().proposals.empty());
}

TEST_F(InitiativeProposals, TheInitiativeAndTheReasonAreCheckedBeforeTheChange) {
  // A blank reason wins over a change that names a task that does not exist.
  auto blank = propose(C{C::Cancel{"no-such-task"}}, " \t");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().display(), "say why \u2014 the person answering reads the reason first");

  // The same change with the default reason now gets as far as the task lookup, which shows that
  // the blank reason was what stopped the call above.
  auto unknown = propose(C{C::Cancel{"no-such-task"}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind(), calvorine_core::store::StoreError::Kind::TaskNotFound);

  // This initiative is active but never gets a Steward, so the refusal is about that and not about
  // the task from "Alpha".
  project(payload::InitiativeCreated{"b1", "Bare", InitiativeState::Active, false});
  auto bare = ops::propose_change(*conn_, Actor::user(), "b1", C{C::Cancel{top_}}, "why", 30);
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error().display(), "\"Bare\" has no Steward");

  // Ids are compared with case: "A1" does not find "a1".
  auto missing = ops::propose_change(*conn_, Actor::user(), "A1", C{C::Cancel{top_}}, "why", 30);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "no initiative has the id A1");

  // Comes last because the initiative stays reached from here on, and every later proposal to it
  // would be refused.
  project(payload::InitiativeStateChanged{kAlpha, InitiativeState::Reached});
  auto ended = propose(C{C::Cancel{top_}});
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().display(), "\"Alpha\" is reached \u2014 there is nothing left to decide");
}

TEST_F(InitiativeProposals, StoresTheNormalisedChangeAndRefusesOneStillWaiting) {
  // One call covers the whole normalising: the title and the reason lose their outer blanks, the
  // blank description becomes none, and a likelihood of 250 is held to 100.
  auto file = propose(C{C::File{outside_, "  Shared cache ", " ", 250, std::nullopt}}, "  it overlaps  ");
  ASSERT_TRUE(file) << file.error().display();
  // A reference into the returned initiative, valid as long as `file` lives. The new proposal is
  // the last in the list.
  const auto& stored = file->initiative.proposals.back();
  EXPECT_EQ(stored.id, file->proposal_id);
  EXPECT_EQ(stored.reason, "it overlaps");
  EXPECT_EQ(stored.change, (C{C::File{outside_, "Shared cache", std::nullopt, 100, std::nullopt}}));

  // The same filing in other capitals, even with another likelihood and description, waits already.
  auto again = propose(C{C::File{outside_, "shared CACHE", "more", 10, std::nullopt}});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().display(), "that filing is already proposed and waiting for an answer");

  // The harness the member already has is left out; another one is kept.
  auto same_harness = propose(C{C::Model{second_, std::nullopt, "low", "codex"}});
  ASSERT_TRUE(same_harness) << same_harness.error().display();
  EXPECT_EQ(same_harness->initiative.proposals.back().change, (C{C::Model{second_, std::nullopt, "low", std::nullopt}}));
  // Model m1 and effort high are what the member has, but harness pi is not, so the whole choice
  // is a change and is kept, with " pi " trimmed. It can wait beside the earlier proposal for the
  // same member because the two differ.
  auto other_harness = propose(C{C::Model{second_, "m1", "high", " pi "}});
  ASSERT_TRUE(other_harness) << other_harness.error().display();
  EXPECT_EQ(other_harness->initiative.proposals.back().change, (C{C::Model{second_, "m1", "high", "pi"}}));

  auto cancel = propose(C{C::Cancel{top_}});
  ASSERT_TRUE(cancel) << cancel.error().display();
  auto twice = propose(C{C::Cancel{top_}});
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().display(), "that change is already proposed and waiting for an answer");
  // Only a waiting proposal blocks an equal one, so declining the first opens the way for the same
  // change again.
  ASSERT_TRUE(ops::answer_proposal(*conn_, Actor::user(), kAlpha, cancel->proposal_id, false, std::nullopt, false, 40));
  EXPECT_TRUE(propose(C{C::Cancel{top_}})) << "answered, the same change can be proposed again";
}

TEST_F(InitiativeProposals, AcceptingCarriesTheChangeOutOnTheTaskOrTheCriteria) {
  // A rewrite appends only the fields that differ.
  const auto top_events = [&] { return events::load_task_events(*conn_, top_)->size(); };
  const std::size_t before = top_events();
  // The title "Top" is what the task already has, so one event for the description is all that is
  // added.
  EXPECT_EQ(accept(C{C::Rewrite{top_, "Top", "new words"}}), "");
  EXPECT_EQ(top_events(), before + 1);
  EXPECT_EQ(read(top_).title, "Top");
  EXPECT_EQ(read(top_).description, "new words");

  EXPECT_EQ(accept(C{C::Model{second_, "m2", std::nullopt, "pi"}}), "");
  EXPECT_EQ(read(second_).harness, "pi");
  EXPECT_EQ(read(second_).model, "m2");
  // The reason stored with the model is the one given when proposing, and not the "ok" of the
  // answer.
  EXPECT_EQ(read(second_).model_reason, "because");

  EXPECT_EQ(accept(C{C::Criterion{check("tests"), check("lint")}}), "");
  // The old criterion is replaced and not kept beside the new one, so the list still holds a
  // single entry.
  EXPECT_EQ(alpha().success_criteria, std::vector<SuccessCriterion>{check("lint")});

  EXPECT_EQ(accept(C{C::AddTask{outside_}}), "");
  EXPECT_EQ(read(outside_).initiative, "Alpha");

  // The move has to come before the cancel below, since a member cannot be moved under one that
  // has ended.
  EXPECT_EQ(accept(C{C::Move{second_, top_}}), "");
  EXPECT_EQ(read(second_).parent_id, top_);

  EXPECT_EQ(accept(C{C::Cancel{top_}}), "");
  EXPECT_EQ(read(top_).state, TaskState::Canceled);
  const auto ini = alpha();
  // Answered proposals stay in the initiative's list with their answer, so the whole history can
  // be checked in one pass at the end.
  for (const auto& p : ini.proposals) {
    ASSERT_TRUE(p.answer);
    EXPECT_TRUE(p.answer->accepted);
    EXPECT_EQ(p.answer->reason, "ok");
  }
}

TEST_F(InitiativeProposals, AnAnswerTheChangeCannotTakeIsNotRecorded) {
  auto cancel = propose(C{C::Cancel{second_}});
  ASSERT_TRUE(cancel);
  // The member was open when the proposal was made and ends while it waits, so the check made on
  // proposing is not enough and accepting has to look again.
  on(second_, payload::StateChanged{TaskState::Done, std::nullopt});
  auto late = ops::answer_proposal(*conn_, Actor::user(), kAlpha, cancel->proposal_id, true, std::nullopt, false, 40);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().display(), n(second_) + " has ended since this was proposed \u2014 reject it instead");
  // The refused acceptance leaves the proposal open, which is why it can still be declined next.
  EXPECT_FALSE(alpha().proposals.back().answer);
  // Declining does not look at the task.
  ASSERT_TRUE(ops::answer_proposal(*conn_, Actor::user(), kAlpha, cancel->proposal_id, false, " ", false, 41));
  EXPECT_FALSE(alpha().proposals.back().answer->reason);
  // A second answer and an unknown id get different sentences here, while the command in the other
  // test gives both the same one.
  auto twice = ops::answer_proposal(*conn_, Actor::user(), kAlpha, cancel->proposal_id, false, std::nullopt, false, 42);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().display(), "that proposal has already been answered");
  auto unknown = ops::answer_proposal(*conn_, Actor::user(), kAlpha, "nope", true, std::nullopt, false, 42);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().display(), "\"Alpha\" has no such proposal");

  // A filing is the host's to make first; with `applied` the answer alone is recorded.
  EXPECT_EQ(accept(C{C::File{outside_, "Shared", std::nullopt, 40, std::nullopt}}),
            "a filing is applied by the host with `file_proposed_task` first");
  EXPECT_FALSE(alpha().proposals.back().answer);
  const std::string open_id = alpha().proposals.back().id;
  // With `applied` true the operation trusts the caller that the task exists and records the
  // answer alone; no task is filed in this test.
  ASSERT_TRUE(ops::answer_proposal(*conn_, Actor::user(), kAlpha, open_id, true, std::nullopt, true, 43));
  EXPECT_TRUE(alpha().proposals.back().answer->accepted);

  // A criterion edited away since the proposal cannot be changed.
  auto crit = propose(C{C::Criterion{check("tests"), check("lint")}});
  ASSERT_TRUE(crit);
  // The criteria become just "docs" while the change from "tests" to "lint" waits, so there is
  // nothing left for it to replace.
  project(payload::InitiativeCriteriaSet{kAlpha, {check("docs")}});
  auto gone = ops::answer_proposal(*conn_, Actor::user(), kAlpha, crit->proposal_id, true, std::nullopt, false, 44);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().display(),
            "the criteria were edited since this was proposed, and the one it changes is gone \u2014 reject it instead");
}

TEST_F(InitiativeProposals, KeptApartGroupsHoldEachMemberOnceAndAtLeastTwo) {
  // The repeated id is dropped, so three entries become the pair of `top_` and `second_`.
  auto kept = ops::set_kept_apart(*conn_, Actor::user(), kAlpha, {{top_, top_, second_}}, " clash ", 50);
  ASSERT_TRUE(kept) << kept.error().display();
  EXPECT_EQ(kept->kept_apart, (std::vector<std::vector<std::string>>{{top_, second_}}));
  EXPECT_TRUE(kept->keeps_apart(top_, second_));

  const std::size_t before = project_events();
  // The reason differs from the first call, " clash " against none, yet nothing is appended: only
  // the groups are compared.
  ASSERT_TRUE(ops::set_kept_apart(*conn_, Actor::user(), kAlpha, {{top_, second_}}, std::nullopt, 51));
  EXPECT_EQ(project_events(), before) << "equal groups append nothing";

  struct Case {
    std::vector<std::vector<std::string>> groups;
    std::string refusal;
  };
  // The first row shows the order of the checks: repeats are dropped before the members are
  // counted, so naming one task twice leaves a group of one.
  const std::vector<Case> cases = {
      {{{top_, top_}}, "a group kept apart needs at least two different members"},
      {{{top_, outside_}}, n(outside_) + " is not in \"Alpha\""},
      {{{top_, done_}}, n(done_) + " has already ended"},
  };
  for (const auto& c : cases) {
    auto r = ops::set_kept_apart(*conn_, Actor::user(), kAlpha, c.groups, std::nullopt, 52);
    ASSERT_FALSE(r) << c.refusal;
    EXPECT_EQ(r.error().display(), c.refusal);
  }
  EXPECT_EQ(project_events(), before);

  // An empty list is no refusal; it removes the groups that were set.
  auto cleared = ops::set_kept_apart(*conn_, Actor::user(), kAlpha, {}, std::nullopt, 53);
  ASSERT_TRUE(cleared);
  EXPECT_TRUE(cleared->kept_apart.empty());
}

TEST_F(InitiativeProposals, TheStewardFilesAnAcceptedFilingAsItsOwnTask) {
  // Only the model is set, so the test can follow that one value from the proposal to the filed
  // task.
  calvorine_core::domain::ModelChoice choice;
  choice.model = "m9";
  auto made = propose(C{C::File{outside_, " Shared cache ", " keep one ", 60, choice}});
  ASSERT_TRUE(made) << made.error().display();
  auto cancel = propose(C{C::Cancel{top_}});
  ASSERT_TRUE(cancel);

  struct Case {
    std::string proposal;
    std::string refusal;
  };
  // An unknown id is treated like an answered proposal. A proposal of another kind is refused even
  // while it is open, since only a filing describes a task to create.
  const std::vector<Case> cases = {
      {"nope", "that proposal has already been answered"},
      {cancel->proposal_id, "that proposal is not a filing"},
  };
  for (const auto& c : cases) {
    auto r = ops::file_proposed_task(*conn_, kAlpha, c.proposal, false, 60);
    ASSERT_FALSE(r) << c.refusal;
    EXPECT_EQ(r.error().display(), c.refusal);
  }

  // Gives back the new task's id. Filing does not answer the proposal: it stays open until
  // `answer_proposal` is called below.
  auto filed = ops::file_proposed_task(*conn_, kAlpha, made->proposal_id, false, 60);
  ASSERT_TRUE(filed) << filed.error().display();
  const Task t = read(*filed);
  EXPECT_EQ(t.title, "Shared cache");
  EXPECT_EQ(t.description, "keep one");
  EXPECT_EQ(t.model, "m9");
  EXPECT_EQ(t.initiative, "Alpha");
  // The creator is the Steward although a person made the proposal in this test, and this is what
  // puts the task within the Steward's reach.
  EXPECT_EQ(events::creator_of(*conn_, t.id).value(), calvorine_core::domain::steward_actor(kAlpha));
  EXPECT_TRUE(ops::within_reach(*conn_, alpha(), t)) << "the Steward's own filing";
  EXPECT_FALSE(ops::within_reach(*conn_, alpha(), read(top_))) << "a person's member is proposed to, not acted on";
  EXPECT_FALSE(ops::within_reach(*conn_, alpha(), read(outside_)));

  // This is the second half of accepting a filing. Once the answer is recorded, the same proposal
  // can no longer be filed, so one filing cannot give two tasks.
  ASSERT_TRUE(ops::answer_proposal(*conn_, Actor::user(), kAlpha, made->proposal_id, true, std::nullopt, true, 61));
  auto again = ops::file_proposed_task(*conn_, kAlpha, made->proposal_id, false, 62);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().display(), "that proposal has already been answered");
}

TEST_F(InitiativeProposals, OnlyAnOpenSpinOffIsReleased) {
  const std::string spun = task("Spun off", "Alpha");
  // A person creates the task and it joins "Alpha" like any member; this event alone marks it as a
  // Spin-off that came from `top_`.
  project(payload::InitiativeSpinOffFiled{kAlpha, spun, top_});
  const std::string ended = task("Spun and done", "Alpha");
  project(payload::InitiativeSpinOffFiled{kAlpha, ended, top_});
  on(ended, payload::StateChanged{TaskState::Canceled, std::nullopt});
  // The creator here is a person, so reach does not rest on the Steward having made the task; a
  // recorded Spin-off counts too.
  EXPECT_TRUE(ops::within_reach(*conn_, alpha(), read(spun)));

  struct Case {
    std::string task;
    std::string refusal;
  };
  // The three rows fail at different points: not a member, a member without a Spin-off record, and
  // a Spin-off that has ended.
  const std::vector<Case> cases = {
      {outside_, n(outside_) + " is not in \"Alpha\""},
      {second_, n(second_) + " is not a Spin-off \u2014 only a task a member's session filed can be released"},
      {ended, n(ended) + " has already ended"},
  };
  for (const auto& c : cases) {
    auto r = ops::release_spin_off(*conn_, Actor::user(), alpha(), c.task, 70);
    ASSERT_FALSE(r) << c.refusal;
    EXPECT_EQ(r.error().display(), c.refusal);
  }
  auto released = ops::release_spin_off(*conn_, Actor::user(), alpha(), spun, 70);
  ASSERT_TRUE(released) << released.error().display();
  // Releasing takes the task out of the initiative, so the task that comes back names none.
  EXPECT_FALSE(released->initiative);
}

TEST_F(InitiativeProposals, AStewardsPlanTakesAnActiveInitiativeBackToDraftUntilApproved) {
  struct Case {
    std::optional<InitiativeState> state;
    std::string text;
    std::string refusal;
  };
  // The first row leaves the state alone, so the blank text meets an Active initiative. The others
  // change it first, and that state lasts into the next row and beyond the loop.
  const std::vector<Case> cases = {
      {std::nullopt, " \n ", "the plan is empty"},
      {InitiativeState::Paused, "plan", "\"Alpha\" is paused \u2014 a plan is proposed while it is Draft or Active"},
      {InitiativeState::Claimed, "plan", "\"Alpha\" is claimed \u2014 a plan is proposed while it is Draft or Active"},
  };
  for (const auto& c : cases) {
    if (c.state) project(payload::InitiativeStateChanged{kAlpha, *c.state});
    auto r = ops::propose_initiative_plan(*conn_, Actor::user(), kAlpha, c.text, 80);
    ASSERT_FALSE(r) << c.refusal;
    EXPECT_EQ(r.error().display(), c.refusal);
  }
  EXPECT_TRUE(alpha().plan_revisions.empty());

  // The loop left the initiative claimed, so it has to be made active again before a plan can be
  // taken.
  project(payload::InitiativeStateChanged{kAlpha, InitiativeState::Active});
  auto proposed = ops::propose_initiative_plan(*conn_, Actor::user(), kAlpha, "  do it in two steps \n", 81);
  ASSERT_TRUE(proposed) << proposed.error().display();
  // Proposing the plan is what sends the initiative back to Draft, in the same call, so work waits
  // for the approval.
  EXPECT_EQ(proposed->initiative.state, InitiativeState::Draft);
  const auto* current = proposed->initiative.current_plan();
  ASSERT_NE(current, nullptr);
  EXPECT_EQ(current->id, proposed->revision_id);
  EXPECT_EQ(current->text, "do it in two steps");
  // The refused plans above used up no number, so the first one stored is number 1.
  EXPECT_EQ(current->number, 1u);

  // With no reason given the revision is approved, and the approval returns the initiative to
  // Active.
  auto approved = ops::decide_plan(*conn_, Actor::user(), kAlpha, proposed->revision_id, std::nullopt, 82);
  ASSERT_TRUE(approved) << approved.error().display();
  EXPECT_EQ(approved->state, InitiativeState::Active);

  // A draft stays a draft, without a second state change.
  project(payload::InitiativeStateChanged{kAlpha, InitiativeState::Draft});
  const std::size_t before = project_events();
  ASSERT_TRUE(ops::propose_initiative_plan(*conn_, Actor::user(), kAlpha, "another", 83));
  // One event for the plan and none for the state, because the initiative was in Draft already.
  EXPECT_EQ(project_events(), before + 1);
}

TEST_F(InitiativeProposals, AVerdictFitsItsCriterionsKind) {
  const SuccessCriterion judged{SuccessCriterion::Judged{.sentence = "people like it"}};
  // The ledger now has one criterion of each kind, in this order; the verdicts checked below
  // follow the same order.
  project(payload::InitiativeCriteriaSet{kAlpha, {check("tests"), judged}});
  using calvorine_core::domain::VerdictOutcome;
  struct Case {
    SuccessCriterion criterion;
    VerdictOutcome outcome;
    std::optional<std::string> evidence;
    std::string refusal;
  };
  // The criterion is looked at first: it must not be blank and must be one of the initiative's.
  // Then the outcome must fit its kind, and last a judged one needs evidence that is more than
  // blanks.
  const std::vector<Case> cases = {
      {check("  "), VerdictOutcome::Passing, std::nullopt, "that criterion is blank"},
      {check("lint"), VerdictOutcome::Passing, std::nullopt,
       "\"lint\" is not one of the success criteria of \"Alpha\""},
      {check(" tests "), VerdictOutcome::Claimed, "it does", "\"tests\" is objective: it passes or fails when it is run"},
      {judged, VerdictOutcome::Failing, "no", "\"people like it\" is judged: it is claimed met or unmet, with evidence"},
      {judged, VerdictOutcome::Claimed, "  ", "a judgement of \"people like it\" needs the evidence it rests on"},
  };
  for (const auto& c : cases) {
    auto r = ops::record_criterion_verdict(*conn_, Actor::user(), kAlpha, c.criterion, c.outcome, c.evidence,
                                           std::nullopt, 90);
    ASSERT_FALSE(r) << c.refusal;
    EXPECT_EQ(r.error().display(), c.refusal);
  }
  // A passing verdict on a check needs no evidence, so a blank one is accepted and stored as none,
  // while the commit is trimmed from " abc123 " to "abc123".
  auto passing = ops::record_criterion_verdict(*conn_, Actor::user(), kAlpha, check(" tests "),
                                               VerdictOutcome::Passing, " ", " abc123 ", 91);
  ASSERT_TRUE(passing) << passing.error().display();
  // There is one slot for each criterion, in the criteria's order. The judged one has no verdict
  // yet, so its slot exists but is empty.
  ASSERT_EQ(passing->verdicts.size(), 2u);
  ASSERT_TRUE(passing->verdicts[0]);
  EXPECT_EQ(passing->verdicts[0]->outcome, VerdictOutcome::Passing);
  EXPECT_FALSE(passing->verdicts[0]->evidence);
  EXPECT_EQ(passing->verdicts[0]->commit, "abc123");
  EXPECT_FALSE(passing->verdicts[1]);

  project(payload::InitiativeStateChanged{kAlpha, InitiativeState::Abandoned});
  // The verdict itself would fit its criterion, with outcome and evidence in order, so only the
  // initiative's state can cause this refusal.
  auto ended = ops::record_criterion_verdict(*conn_, Actor::user(), kAlpha, judged, VerdictOutcome::Claimed, "yes",
                                             std::nullopt, 92);
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().display(), "\"Alpha\" is abandoned \u2014 its criteria are not tested any more");
}

TEST_F(InitiativeProposals, TheStartOrderHoldsEachOpenMemberOnce) {
  // A repeated id keeps its first place: second, top, second becomes second, top.
  auto ordered = ops::set_start_order(*conn_, Actor::user(), kAlpha, {second_, top_, second_}, " first ", 95);
  ASSERT_TRUE(ordered) << ordered.error().display();
  EXPECT_EQ(ordered->start_order, (std::vector<std::string>{second_, top_}));
  const std::size_t before = project_events();
  // Leaving out the reason makes no difference; an equal order is recognised by its ids alone.
  ASSERT_TRUE(ops::set_start_order(*conn_, Actor::user(), kAlpha, {second_, top_}, std::nullopt, 96));
  EXPECT_EQ(project_events(), before) << "the same order appends nothing";

  // Made without an initiative of its own, the child still counts as part of "Alpha" through its
  // parent: the refusal calls it a member's sub-task and does not say it is outside.
  const std::string child = task("Child", std::nullopt, top_);
  struct Case {
    std::vector<std::string> ids;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {{top_, outside_}, n(outside_) + " is not in \"Alpha\""},
      {{done_}, n(done_) + " has already ended"},
      {{child}, n(child) + " is a sub-task of a member that has not been started, or is working its sub-tasks now, so "
                           "that member starts it on its own run \u2014 order its parent instead"},
  };
  for (const auto& c : cases) {
    auto r = ops::set_start_order(*conn_, Actor::user(), kAlpha, c.ids, std::nullopt, 97);
    ASSERT_FALSE(r) << c.refusal;
    EXPECT_EQ(r.error().display(), c.refusal);
  }
  // Compared with the count taken after the first order, this covers the repeated order and the
  // three refusals together.
  EXPECT_EQ(project_events(), before);
  // An empty order is accepted and clears the one that was set.
  auto cleared = ops::set_start_order(*conn_, Actor::user(), kAlpha, {}, std::nullopt, 98);
  ASSERT_TRUE(cleared);
  EXPECT_TRUE(cleared->start_order.empty());
}

}  // namespace
