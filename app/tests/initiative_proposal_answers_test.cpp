// A person's answers to the Steward's proposals through the command table: the machine's part of
// an accepted change done first (cancel, merge, filing), the answer recorded once, the pages told
// which tasks changed, refusals that leave the proposal open; and waking the Steward and letting a
// parked driver carry on.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "circuit_ledger/initiative_ledger.h"
#include "domain/payloads/initiative_definition.h"
#include "domain/payloads/initiative_steering.h"
#include "domain/payloads/task_fields.h"
#include "initiative_commands/frame.h"
#include "link_commands_fixture.h"
#include "recording_run_driver.h"
#include "session_commands/session_work.h"
#include "registry/allowed_commands.h"
#include "store/events.h"

namespace calvorine_test {
namespace {

namespace payload = calvorine_core::domain::payload;
namespace events = calvorine_core::store::events;
namespace ledger = calvorine_lib::circuit::initiatives;
using calvorine_core::domain::Actor;
using calvorine_core::domain::InitiativeState;
using calvorine_core::domain::ProposedChange;
using calvorine_core::domain::SuccessCriterion;
using calvorine_core::domain::TaskState;
using Connection = calvorine_core::store::sqlite::Connection;
using C = ProposedChange;

// The test picks this id itself, so event payloads, argument JSON and the expected Steward actor
// can all name it. Tasks join by the initiative's name, "Alpha", and not by this id.
constexpr const char* kId = "ini-1";

// Seeds one project through direct ledger appends, then sends answers through the command table
// with `ok` and `refusal`. Tests check three traces: the events appended, the messages sent to the
// pages, and the Steward steps recorded in `seen_`.
class ProposalAnswers : public LinkFixture {
 protected:
  // The order matters: the base fixture comes first, then the driver and hooks, so no command can
  // run before they are in place. The initiative must exist before its Steward, its criteria and
  // its members refer to it.
  void SetUp() override {
    LinkFixture::SetUp();
    // Cancelling a member goes through the circuit runner; a recording one stands in for it.
    runner_ = std::make_shared<RecordingRunDriver>();
    // The driver that was installed before is kept so that TearDown can put it back.
    previous_runner_ = calvorine_lib::session_commands::install_run_driver(runner_);
    project_ = project("Search", "VOQ");
    calvorine_lib::initiative::StewardHooks hooks;
    // A wake runs on a thread of its own and may come after the test has ended: the hooks hold
    // what they record, not the test.
    hooks.advance = [seen = seen_](calvorine_lib::App&, const std::string&, const std::string& id)
        -> calvorine_lib::commands::CmdResult<void> {
      // The hook can be called from another thread while a test reads the record, so both sides
      // take the same mutex.
      std::lock_guard lock(seen->mutex);
      seen->advanced.push_back(id);
      return {};
    };
    hooks.maybe_wake = [seen = seen_](calvorine_lib::App&, const std::string&, const std::string&) {
      std::lock_guard lock(seen->mutex);
      ++seen->wakes;
    };
    calvorine_lib::initiative::set_steward_hooks(std::move(hooks));
    project_append(payload::InitiativeCreated{kId, "Alpha", InitiativeState::Active, true});
    calvorine_core::domain::StewardSettings s;
    s.width = 1;
    // 100 cents is the budget that a later refusal prints as $1.00.
    s.budget_cents = 100;
    project_append(payload::InitiativeStewardSet{kId, s});
    project_append(payload::InitiativeCriteriaSet{kId, {SuccessCriterion{SuccessCriterion::Check{"tests"}}}});
    top_ = member("Top");
    // The child sits under `top_` so that moving it to `other_` involves an old parent and a new
    // one.
    child_ = member("Child", top_);
    other_ = member("Other");
  }
  void TearDown() override {
    // Hooks and driver are installed through free functions and would outlast this fixture, so
    // both are put back before the base fixture is taken down. A late wake still has its own hold
    // on the `Seen` record.
    calvorine_lib::initiative::set_steward_hooks({});
    calvorine_lib::session_commands::install_run_driver(previous_runner_);
    LinkFixture::TearDown();
  }
  // Writes straight to the ledger, past the command table, so a test can set up any state. A
  // failed assertion leaves only this helper; the calling test goes on.
  void project_append(const calvorine_core::domain::EventPayload& p, Actor actor = Actor::user()) {
    auto r = state_->with_ledger(project_, [&](Connection& c) { return events::append_project_event(c, actor, p, 1800); });
    ASSERT_TRUE(r) << r.error().display();
  }
  std::string member(const std::string& title, const std::optional<std::string>& parent = std::nullopt) {
    const auto id = task(project_, title, parent);
    append(project_, id, payload::InitiativeChanged{std::string("Alpha")});
    return id;
  }
  // Records the Steward's proposal; answers its id.
  std::string propose(const ProposedChange& change) {
    // The counter is raised first, so the ids run p1, p2 and so on. The event is appended without
    // the checks of `propose_change`, which lets a test hold proposals that operation would
    // refuse, such as merging a task that was never started.
    const std::string id = "p" + std::to_string(++proposals_);
    project_append(payload::InitiativeProposalMade{kId, id, change, "because"},
                   calvorine_core::domain::steward_actor(kId));
    return id;
  }
  // `reason` is pasted in as raw JSON, so a caller passes `null` or a string with its own quotes.
  // The project and proposal ids go through `quote`.
  std::string args(const std::string& proposal, bool accepted, const std::string& reason = "null") {
    return R"({"projectId":)" + quote(project_) + R"(,"initiativeId":")" + kId + R"(","proposalId":)" +
           quote(proposal) + R"(,"accepted":)" + (accepted ? "true" : "false") + R"(,"reason":)" + reason + "}";
  }
  // Names the project stream's events in ledger order, so `back()` is the newest and the size
  // tells whether a command appended anything.
  std::vector<std::string> kinds() {
    std::vector<std::string> out;
    for (const auto& e : events_of(project_, std::string(calvorine_core::domain::kProjectStream))) {
      out.emplace_back(e.payload.type_name());
    }
    return out;
  }
  // The task ids of the "task://updated" events sent since `from`.
  std::vector<std::string> updated_since(std::size_t from) {
    std::vector<std::string> out;
    const auto all = shell_.emitted();
    for (std::size_t i = from; i < all.size(); ++i) {
      if (all[i].event == "task://updated") out.push_back(text_of(all[i].payload, "taskId"));
    }
    return out;
  }
  // Reads the ledger anew on each call, so a test sees what was stored and not what a command
  // returned. A failed read is reported and gives an empty initiative.
  calvorine_core::domain::Initiative alpha() {
    auto r = state_->with_ledger(project_, [&](Connection& c) { return ledger::get_initiative_by_id(c, kId); });
    EXPECT_TRUE(r) << r.error().display();
    return r.value_or(calvorine_core::domain::Initiative{});
  }
  // The proposal as the initiative holds it now.
  std::optional<calvorine_core::domain::Proposal> find(const std::string& id) {
    // The loop's reference reaches into the temporary initiative and keeps it alive until the loop
    // ends. The match is returned as a copy because that temporary is then gone.
    for (const auto& p : alpha().proposals) {
      if (p.id == id) return p;
    }
    return std::nullopt;
  }

  std::shared_ptr<RecordingRunDriver> runner_;
  std::shared_ptr<calvorine_lib::session_commands::RunDriver> previous_runner_;
  std::string project_, top_, child_, other_;
  int proposals_ = 0;
  // Kept apart from the fixture and shared with the hooks, so a wake that arrives after the test
  // still writes to live memory.
  struct Seen {
    std::mutex mutex;
    std::vector<std::string> advanced;
    int wakes = 0;
  };
  std::shared_ptr<Seen> seen_ = std::make_shared<Seen>();
};

TEST_F(ProposalAnswers, AnUnknownOrAnsweredProposalIsRefusedAndNothingIsAppended) {
  const auto before = kinds().size();
  EXPECT_EQ(refusal("answer_initiative_proposal", args("nope", true)), "that proposal has already been answered");
  const std::string id = propose(ProposedChange{C::Cancel{other_}});
  ok("answer_initiative_proposal", args(id, false));
  EXPECT_EQ(refusal("answer_initiative_proposal", args(id, true)), "that proposal has already been answered");
  EXPECT_EQ(kinds().size(), before + 2);  // the proposal and its one answer
  // These arguments leave out `reason` and still get as far as the initiative lookup, so that key
  // is optional. In the next call `proposalId` is missing, and this is reported before the unknown
  // initiative x.
  EXPECT_EQ(refusal("answer_initiative_proposal",
                    R"({"projectId":)" + quote(project_) + R"(,"initiativeId":"x","proposalId":"p","accepted":true})"),
            "no initiative has the id x");
  EXPECT_EQ(refusal("answer_initiative_proposal", R"({"projectId":)" + quote(project_) + R"(,"initiativeId":"x"})"),
            "invalid args `proposalId` for command `answer_initiative_proposal`: command answer_initiative_proposal "
            "missing required key proposalId");
}

TEST_F(ProposalAnswers, RejectingChangesNothingButTheProposal) {
  const std::string id = propose(ProposedChange{C::Cancel{other_}});
  const auto before = kinds().size();
  // Counted after the proposal was made, so only messages caused by the answer are compared.
  const auto sent = shell_.emitted().size();
  const auto answered = ok("answer_initiative_proposal", args(id, false, R"("  ")"));
  const auto after = kinds();
  ASSERT_EQ(after.size(), before + 1);
  EXPECT_EQ(after.back(), "initiative_proposal_answered");
  EXPECT_EQ(read_task(project_, other_).state, TaskState::Backlog);
  // The task itself stays in Backlog, yet its page is told, because the proposal about it has
  // changed.
  EXPECT_EQ(updated_since(sent), std::vector<std::string>{other_});
  const auto p = find(id);
  ASSERT_TRUE(p && p->answer);
  EXPECT_FALSE(p->answer->accepted);
  EXPECT_FALSE(p->answer->reason) << "a reason of blanks is none";
  EXPECT_EQ(text_of(answered, "id"), kId);
  // The record is read right after the command with no wait, so the Steward's step has to run
  // before the command returns, and just once, for a rejection too.
  std::lock_guard lock(seen_->mutex);
  EXPECT_EQ(seen_->advanced, std::vector<std::string>{kId});
}

TEST_F(ProposalAnswers, AcceptingDoesTheMachinesPartFirst) {
  using Id = const std::string&;
  // `change` and `check` take the task id because each case gets a new task inside the loop.
  // `before` is the state the task reaches after the proposal was made, and empty leaves it as
  // created.
  struct Case {
    const char* what;
    std::function<ProposedChange(Id)> change;
    std::optional<TaskState> before;
    bool refused;
    std::function<void(Id)> check;
  };
  // A done task meets a cancel or a merge as work already settled: nothing is left to do and the
  // acceptance is recorded. A canceled task has nothing to merge, so that acceptance is refused.
  const std::vector<Case> cases{
      {"a cancel cancels the task", [](Id t) { return ProposedChange{C::Cancel{t}}; }, std::nullopt, false,
       [&](Id t) { EXPECT_EQ(read_task(project_, t).state, TaskState::Canceled); }},
      {"a cancel of a done task cancels nothing", [](Id t) { return ProposedChange{C::Cancel{t}}; }, TaskState::Done,
       false, [&](Id t) { EXPECT_EQ(read_task(project_, t).state, TaskState::Done); }},
      {"a merge of a done task merges nothing", [](Id t) { return ProposedChange{C::Merge{t}}; }, TaskState::Done,
       false, [](Id) {}},
      {"a merge of a canceled task is refused", [](Id t) { return ProposedChange{C::Merge{t}}; },
       TaskState::Canceled, true, [](Id) {}},
      {"a rewrite with only a description is the ledger's",
       [](Id t) { return ProposedChange{C::Rewrite{t, std::nullopt, std::string("New words")}}; }, std::nullopt,
       false, [&](Id t) { EXPECT_EQ(read_task(project_, t).description, "New words"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string t = member(c.what);
    const std::string id = propose(c.change(t));
    // The state changes after proposing, to act out a task that moved on while the proposal
    // waited.
    if (c.before) append(project_, t, payload::StateChanged{*c.before, std::nullopt});
    if (c.refused) {
      const auto before = kinds().size();
      EXPECT_EQ(refusal("answer_initiative_proposal", args(id, true)),
                "task " + std::to_string(read_task(project_, t).number) +
                    " was canceled since this was proposed \u2014 reject it instead");
      EXPECT_EQ(kinds().size(), before);
      const auto p = find(id);
      ASSERT_TRUE(p);
      EXPECT_FALSE(p->answer) << "the proposal stays open";
      continue;
    }
    ok("answer_initiative_proposal", args(id, true, R"(" fine ")"));
    const auto p = find(id);
    ASSERT_TRUE(p && p->answer);
    EXPECT_TRUE(p->answer->accepted);
    EXPECT_EQ(p->answer->reason, "fine");
    c.check(t);
  }
}

TEST_F(ProposalAnswers, TheMovedTaskAndBothParentsAreRefreshedAndACriterionChangeRefreshesNone) {
  const std::string move = propose(ProposedChange{C::Move{child_, other_}});
  auto sent = shell_.emitted().size();
  ok("answer_initiative_proposal", args(move, true));
  EXPECT_EQ(read_task(project_, child_).parent_id, other_);
  // The order is fixed: the moved task, the parent it left, then the parent it joined. Both
  // parents show a changed list of sub-tasks.
  EXPECT_EQ(updated_since(sent), (std::vector<std::string>{child_, top_, other_}));

  // With no old criterion this is an addition: the one from SetUp plus this one makes the two
  // counted below. It names no task, so no task page is told.
  const std::string criterion = propose(ProposedChange{
      C::Criterion{std::nullopt, SuccessCriterion{SuccessCriterion::Judged{"It reads well"}}}});
  sent = shell_.emitted().size();
  ok("answer_initiative_proposal", args(criterion, true));
  EXPECT_TRUE(updated_since(sent).empty());
  EXPECT_EQ(alpha().success_criteria.size(), 2u);
}

// The person who accepts a command criterion here has read its exact text, as if they had typed
// it: it runs here. A rejected one, and any other text, does not.
TEST_F(ProposalAnswers, AnAcceptedCommandCriterionIsAllowedToRunHere) {
  // Asks the registry about one exact text. A failed read is reported as a test failure and counts
  // as not allowed.
  const auto allowed = [&](const std::string& text) {
    auto r = state_->with_registry(
        [&](calvorine_lib::store::Registry& reg) { return calvorine_lib::store::registry::command_allowed(reg, text); });
    EXPECT_TRUE(r) << r.error().display();
    return r && *r;
  };
  const SuccessCriterion tests{SuccessCriterion::Check{"tests"}};
  const std::string fixed = propose(ProposedChange{C::Criterion{tests, SuccessCriterion{SuccessCriterion::Command{"make test", 60}}}});
  const std::string added = propose(ProposedChange{
      C::Criterion{std::nullopt, SuccessCriterion{SuccessCriterion::Command{"make deploy", std::nullopt}}}});
  // Both proposals are open at once. Rejecting the first must neither allow its command nor
  // disturb the second.
  ok("answer_initiative_proposal", args(added, false));
  ok("answer_initiative_proposal", args(fixed, true));
  EXPECT_TRUE(allowed("make test"));
  // "tests" is the name of a check and not a command. "make test " differs from the accepted text
  // by one trailing blank, which shows that the match is exact and nothing is trimmed.
  for (const char* text : {"make deploy", "tests", "make test "}) EXPECT_FALSE(allowed(text)) << text;
}

TEST_F(ProposalAnswers, AnAcceptedFilingFilesTheTaskAsTheStewardsBeforeTheAnswer) {
  // The braces leave the fields not set below at their defaults. `other_` is a member, which
  // `propose_change` would refuse for a filing; the direct append skips that check.
  C::File file{};
  file.task_id = other_;
  file.title = "Split the parser";
  file.likelihood_percent = 20;
  const std::string id = propose(ProposedChange{file});
  const auto sent = shell_.emitted().size();
  ok("answer_initiative_proposal", args(id, true));
  const auto updated = updated_since(sent);
  // Two tasks are announced: first the new one, whose id the test learns only from this message,
  // then the one the filing was made against.
  ASSERT_EQ(updated.size(), 2u);
  const auto filed = read_task(project_, updated[0]);
  EXPECT_EQ(filed.title, "Split the parser");
  EXPECT_EQ(filed.initiative, "Alpha");
  // The person accepted, but the task's first event carries the Steward as its actor.
  EXPECT_EQ(events_of(project_, filed.id).front().actor, calvorine_core::domain::steward_actor(kId));
  EXPECT_EQ(updated[1], other_);
  const auto p = find(id);
  ASSERT_TRUE(p && p->answer);
  EXPECT_TRUE(p->answer->accepted);
}

TEST_F(ProposalAnswers, WakingAndResumingTheSteward) {
  const std::string base = R"({"projectId":)" + quote(project_) + R"(,"initiativeId":")" + kId + R"("})";
  EXPECT_EQ(refusal("wake_steward", base), "\"Alpha\" is not driven from any machine yet \u2014 take it over first");
  // The first refusal was for want of a driver. Claiming one moves the next refusals on to the
  // reason for the park.
  project_append(payload::InitiativeDriverClaimed{kId, std::string("desk")});
  project_append(payload::InitiativeParked{kId, calvorine_core::domain::ParkCause::Budget, "spent", 150});
  EXPECT_EQ(refusal("wake_steward", base), "\"Alpha\" has spent its budget \u2014 raise the budget to wake its Steward");
  EXPECT_EQ(refusal("resume_initiative", base), "\"Alpha\" has spent its budget of $1.00 \u2014 raise the budget to carry on");
  // The budget park is lifted before the second park, so the next calls meet a cause that does not
  // block them.
  project_append(payload::InitiativeUnparked{kId});
  project_append(payload::InitiativeParked{kId, calvorine_core::domain::ParkCause::Member, "a member is stuck", 50});
  const auto woken = ok("wake_steward", base);
  EXPECT_EQ(kinds().back(), "initiative_wake_requested");
  {
    // The inner block frees the mutex before `resume_initiative`, whose step calls a hook that
    // takes the same mutex. Holding it across that call would deadlock.
    std::lock_guard lock(seen_->mutex);
    EXPECT_TRUE(seen_->advanced.empty()) << "waking runs no Steward step";
  }
  const auto resumed = ok("resume_initiative", base);
  EXPECT_EQ(kinds().back(), "initiative_unparked");
  // A missing `parked` field and a null one both count as not parked.
  EXPECT_TRUE(resumed.find("parked") == nullptr || resumed.find("parked")->is_null());
  std::lock_guard lock(seen_->mutex);
  EXPECT_EQ(seen_->advanced, std::vector<std::string>{kId});
}

}  // namespace
}  // namespace calvorine_test
