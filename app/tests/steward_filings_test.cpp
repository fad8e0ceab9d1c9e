/*
 * Pins down which output lines mark a criterion as broken and which recorded events, plans,
 * verdicts and counts give the Steward a reason to wake, down to the exact sentences. The first
 * half calls pure functions on hand-built Initiative values and event vectors. The second half
 * appends events to a real ledger, reads the initiative back from it, and asks for overruns, usage
 * and pending reasons. Both halves share one idea: a recorded wake start closes a window, and what
 * comes after it counts towards the next wake. Most reasons are compared as whole strings in
 * order, so rewording one means changing it here too.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app_state_fixture.h"
#include "circuit_ledger/initiative_ledger.h"
#include "circuit_ledger/ledger_ops.h"
#include "domain/wake_triggers.h"
#include "state/common.h"
#include "domain/payloads/initiative_definition.h"
#include "domain/payloads/initiative_steering.h"
#include "domain/payloads/sessions_runs.h"
#include "domain/payloads/task_fields.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "store/paths.h"
#include "data_dir/transcripts.h"

namespace {

namespace events = calvorine_core::store::events;
namespace payload = calvorine_core::domain::payload;
namespace ini_ops = calvorine_lib::circuit::initiatives;
namespace steward = calvorine_lib::circuit::steward;
namespace wake = calvorine_lib::circuit::wake;
using calvorine_core::domain::Actor;
using calvorine_core::domain::CriterionVerdict;
using calvorine_core::domain::Event;
using calvorine_core::domain::EventPayload;
using calvorine_core::domain::Initiative;
using calvorine_core::domain::InitiativeState;
using calvorine_core::domain::ParkCause;
using calvorine_core::domain::PlanRevision;
using calvorine_core::domain::PlanRevisionStatus;
using calvorine_core::domain::Proposal;
using calvorine_core::domain::ProposalAnswer;
using calvorine_core::domain::ProposedChange;
using calvorine_core::domain::StewardSettings;
using calvorine_core::domain::SuccessCriterion;
using calvorine_core::domain::TaskState;
using calvorine_core::domain::VerdictOutcome;
using calvorine_core::domain::WakeRecord;
using calvorine_core::store::sqlite::Connection;
using calvorine_core::domain::BrokenSign;
using calvorine_core::domain::broken_command_sign;
using calvorine_core::domain::wake_triggers;
using Texts = std::vector<std::string>;

// The lambda in `ask` names this as its return type, so the ledger callback yields an R<bool>
// whatever form the wrapped call returns.
template <class T>
using R = calvorine_core::store::Result<T>;

// ---- reading a failed command's output -----------------------------------------------------------

TEST(BrokenCommandSign, RecognisesOutputMessagesBeforeRunSummaries) {
  // Two rows expect this same explanation: the shell's `command not found` and the Windows `not
  // recognized` message.
  const std::string on_path = "a program it calls is not installed or not on the PATH";
  // `evidence` is raw command output. `sign` pairs the one line that gave the problem away, with
  // outer whitespace stripped, with the explanation for it; nullopt means nothing was recognised.
  struct Case {
    const char* evidence;
    std::optional<BrokenSign> sign;
  };
  // Several rows are near misses that keep the matching strict. In `make: exit 1260 in 2s` the
  // tail is `exit 1260 in 2s`, which must not be taken for exit 126. `the command could not be
  // run` has no ": " to cut at, so the whole line is compared and differs from `could not be run`.
  const Case cases[] = {
      {"", std::nullopt},
      {"  \n\t\r\n   ", std::nullopt},
      {"all tests passed\nexit 1 in 3s", std::nullopt},
      // The output message on the third line beats the summary on the first.
      {"exit 127 in 0s\nrunning\nsh: 1: pnpm: command not found",
       BrokenSign{"sh: 1: pnpm: command not found", on_path}},
      {"'jest' is not recognized as an internal or external command,",
       BrokenSign{"'jest' is not recognized as an internal or external command,", on_path}},
      {"npm ERR! could not determine executable to run",
       BrokenSign{"npm ERR! could not determine executable to run", "a program it calls is not installed"}},
      // Capitals match, and the line keeps them.
      {"Error: Cannot find module 'vitest'",
       BrokenSign{"Error: Cannot find module 'vitest'", "a dependency is not installed"}},
      {"ModuleNotFoundError: No module named 'yaml'",
       BrokenSign{"ModuleNotFoundError: No module named 'yaml'", "a dependency is not installed"}},
      {"npm error Missing script: \"lint\"",
       BrokenSign{"npm error Missing script: \"lint\"", "the script it runs does not exist"}},
      {"ERR_PNPM_NO_SCRIPT  Missing script: e2e",
       BrokenSign{"ERR_PNPM_NO_SCRIPT  Missing script: e2e", "the script it runs does not exist"}},
      {"error: no such command: `nextest`",
       BrokenSign{"error: no such command: `nextest`", "the subcommand it runs does not exist"}},
      {"error: could not find `Cargo.toml` in `/w` or any parent directory",
       BrokenSign{"error: could not find `Cargo.toml` in `/w` or any parent directory", "it runs outside the crate"}},
      {"no repo declares a check named \"lint\"",
       BrokenSign{"no repo declares a check named \"lint\"", "no repo declares that Check"}},
      // Run summaries: the tail after the last ": ", compared as written.
      {"  make test: exit 127 in 0s  \r\n",
       BrokenSign{"make test: exit 127 in 0s", "the program it calls was not found (exit 127)"}},
      {"run ./ci.sh: exit 126 in 1s",
       BrokenSign{"run ./ci.sh: exit 126 in 1s", "the program it calls could not be executed (exit 126)"}},
      {"run ./ci.sh: EXIT 126 IN 1S", std::nullopt},
      {"exit 1270 in 2s", std::nullopt},
      {"make: exit 1260 in 2s", std::nullopt},
      {"could not be run", BrokenSign{"could not be run", "it could not be started"}},
      {"could not be run.", std::nullopt},
      {"the command could not be run", std::nullopt},
      {"pytest: could not be run", BrokenSign{"pytest: could not be run", "it could not be started"}},
  };
  // The rows carry no label, so the evidence itself is printed to tell which one failed.
  for (const auto& c : cases) EXPECT_EQ(broken_command_sign(c.evidence), c.sign) << c.evidence;
}

// ---- the reasons to wake the Steward -------------------------------------------------------------

constexpr const char* kId = "ini-1";

// Builds a project-level event, by a person unless another actor is given. No time or sequence
// number is set, so in the pure tests the order of events is simply their position in the vector.
Event ev(EventPayload p, Actor actor = Actor::user()) {
  Event e;
  e.task_id = "__project__";
  e.actor = std::move(actor);
  e.payload = std::move(p);
  return e;
}

// The same event under the actor of kId's own Steward. The tests use it to show that the Steward's
// own edits and comments do not wake it again.
Event by_steward(EventPayload p) { return ev(std::move(p), calvorine_core::domain::steward_actor(kId)); }

// The plain starting point: Active, with no last wake, plans, criteria, verdicts or proposals.
// Each test adds just what its case depends on.
Initiative active() {
  Initiative ini;
  ini.id = kId;
  ini.name = "Alpha";
  ini.state = InitiativeState::Active;
  return ini;
}

// Commands and Checks are the objective criteria; `judged` below makes the kind that is left out
// of the "N of M pass" count.
SuccessCriterion command(std::string c) {
  return SuccessCriterion{SuccessCriterion::Command{std::move(c), std::nullopt}};
}
SuccessCriterion check(std::string c) { return SuccessCriterion{SuccessCriterion::Check{std::move(c)}}; }
SuccessCriterion judged(std::string s) { return SuccessCriterion{SuccessCriterion::Judged{std::move(s)}}; }

// A verdict as the initiative holds it, in contrast to `verdict`, which builds the event that
// reports one. Tests pass the same outcome and evidence to both when the event should count as the
// verdict in force.
CriterionVerdict held(VerdictOutcome o, std::optional<std::string> evidence = std::nullopt) {
  return CriterionVerdict{o, 5, std::move(evidence), std::nullopt, Actor::system()};
}

// The event names its criterion by value, not by position, so a command with different text refers
// to a different criterion.
payload::InitiativeCriterionVerdict verdict(SuccessCriterion c, VerdictOutcome o,
                                            std::optional<std::string> evidence = std::nullopt) {
  return payload::InitiativeCriterionVerdict{kId, std::move(c), o, std::move(evidence), std::nullopt};
}

// The id matches the one in the plan events of the history test; the cases differ only in status.
PlanRevision plan(PlanRevisionStatus st) {
  PlanRevision r;
  r.id = "rev";
  r.status = st;
  return r;
}

// Seventeen events give twelve sentences. Five add nothing: the two by the Steward, the state
// change, the comment that reads the same once trimmed, and the second wake request, which comes
// from another agent.
TEST(WakeTriggers, EachCountedEventGivesItsSentenceOnceInLedgerOrder) {
  const std::vector<Event> history{
      ev(payload::InitiativeGoalSet{kId, "Ship it"}),
      ev(payload::InitiativeTargetDateSet{kId, "2025-07-01"}),
      ev(payload::InitiativeTargetDateSet{kId, std::nullopt}),
      ev(payload::InitiativeCriteriaSet{kId, {}}),
      ev(payload::InitiativeCommented{kId, "  looks stuck \n"}),
      by_steward(payload::InitiativeCommented{kId, "my own note"}),
      ev(payload::InitiativeCommented{kId, "looks stuck"}),  // the same sentence again
      ev(payload::InitiativeClaimRejected{kId, " tests fail "}),
      ev(payload::InitiativeSpinOffFiled{kId, "t2", "t1"}),
      ev(payload::InitiativeWakeRequested{kId}),
      ev(payload::InitiativeWakeRequested{kId}, Actor::agent("someone-else")),
      ev(payload::InitiativePlanSuperseded{kId, "rev", " too broad "}),
      ev(payload::InitiativePlanApproved{kId, "rev"}),
      ev(payload::InitiativeProposalAnswered{kId, "p1", true, std::nullopt}),
      ev(payload::InitiativeProposalAnswered{kId, "p2", false, std::nullopt}),
      ev(payload::InitiativeStateChanged{kId, InitiativeState::Active}),  // gives nothing
      by_steward(payload::InitiativeGoalSet{kId, "changed by the Steward"}),
  };
  Initiative ini = active();
  ini.plan_revisions = {plan(PlanRevisionStatus::Approved)};
  // With none of two members landed, the landing sentence stays out of the list, so what is left
  // comes from the events alone.
  EXPECT_EQ(wake_triggers(ini, history, 0, 2),
            (Texts{"The Goal was edited.",
                   "The Target Date was set to 2025-07-01.",
                   "The Target Date was cleared.",
                   "The Success Criteria were edited.",
                   "A person commented in the Initiative's thread: \"looks stuck\"",
                   "The Goal Claim was rejected: \"tests fail\"",
                   "A member's session filed a Spin-off, which joined the Initiative: triage it — keep it, release "
                   "it, or close it as a duplicate (see Spin-offs in your brief).",
                   "A person asked you to wake now: look over where it stands and act on what needs it.",
                   "The Initiative Plan was sent back: \"too broad\"",
                   "The Initiative Plan was approved — act on it.",
                   "A Proposal was accepted.",
                   "A Proposal was rejected."}));
}

// The window is found from the history itself: the initiative passed in has no last_wake, yet the
// start event still hides what stands before it.
TEST(WakeTriggers, OnlyEventsAfterTheLastWakeStartCount) {
  const Event goal = ev(payload::InitiativeGoalSet{kId, "g"});
  const Event started = ev(payload::InitiativeWakeStarted{kId, "w1", "why", 0, 0}, Actor::system());
  const Event comment = ev(payload::InitiativeCommented{kId, "after"});
  EXPECT_EQ(wake_triggers(active(), std::vector<Event>{goal}, 0, 0), Texts{"The Goal was edited."});
  EXPECT_TRUE(wake_triggers(active(), std::vector<Event>{goal, started}, 0, 0).empty());
  // With two starts the later one counts. The goal edit between them belongs to the earlier
  // window, so the comment is the one reason left.
  EXPECT_EQ(wake_triggers(active(), std::vector<Event>{goal, started, goal, started, comment}, 0, 0),
            Texts{"A person commented in the Initiative's thread: \"after\""});
  // A start appended by the Steward's own actor still closes the window.
  EXPECT_TRUE(wake_triggers(active(), std::vector<Event>{goal, by_steward(started.payload)}, 0, 0).empty());
}

TEST(WakeTriggers, CommentExcerptsKeep160Characters) {
  // Returns a marker unless exactly one reason came out, so an unexpected count shows up as a
  // plain string mismatch instead of an index past the end.
  auto sentence = [](const std::string& body) {
    const auto out = wake_triggers(active(), std::vector<Event>{ev(payload::InitiativeCommented{kId, body})}, 0, 0);
    return out.size() == 1 ? out[0] : std::string("<none>");
  };
  const std::string prefix = "A person commented in the Initiative's thread: ";
  std::string exact;
  // This letter takes two bytes in UTF-8, so the string is 160 characters but 320 bytes. A limit
  // counted in bytes would shorten it, or could split a letter in half.
  for (int i = 0; i < 160; ++i) exact += "é";  // characters, not bytes
  EXPECT_EQ(sentence(exact), prefix + "\"" + exact + "\"");
  // Trimming comes before counting: without the outer spaces the text has 170 characters, of which
  // the first 160 stay and the ten digits give way to the ellipsis.
  EXPECT_EQ(sentence("  " + exact + "0123456789  "), prefix + "\"" + exact + "…\"");
  // Cut at 160 and not trimmed again.
  EXPECT_EQ(sentence(std::string(159, 'a') + "  tail"), prefix + "\"" + std::string(159, 'a') + " …\"");
}

TEST(WakeTriggers, CheckInsCountOnlyWhenLoudAndNothingIsAwaited) {
  // The false marks it as not quiet and 72 is the likelihood quoted in the sentence. The trailing
  // space in the text checks that it is trimmed before quoting.
  const auto loud = payload::InitiativeCheckedIn{kId, "tests stuck ", std::nullopt, false, 72};
  const auto plain = payload::InitiativeCheckedIn{kId, "fine", std::nullopt, false, std::nullopt};
  // The quiet flag decides here: although a likelihood is given, this check-in yields no sentence.
  const auto quiet = payload::InitiativeCheckedIn{kId, "calm", std::nullopt, true, 10};
  // A finished wake, with ended_at 2, whose last field names what it waits for. While that is the
  // last wake, even a loud check-in gives no reason.
  WakeRecord waits{"w0", "t", 1, 0, 0, 2, std::nullopt, std::nullopt, std::nullopt, std::string("a person")};
  WakeRecord open_wake = waits;
  open_wake.ended_at.reset();  // a wake still running waits on nothing yet
  struct Case {
    const char* what;
    payload::InitiativeCheckedIn check_in;
    std::optional<WakeRecord> last;
    std::vector<PlanRevision> plans;
    Texts expected;
  };
  const Texts judged_sentence{"A Check-in Vaz judged needs you (72% likely): tests stuck"};
  // Two things mute a check-in that would otherwise count: a finished last wake that waits on
  // something, and a plan still in the Proposed state. A superseded or approved plan does not.
  const Case cases[] = {
      {"judged", loud, std::nullopt, {}, judged_sentence},
      {"regular", plain, std::nullopt, {}, Texts{"A regular Check-in."}},
      {"quiet", quiet, std::nullopt, {}, {}},
      {"last wake waits", loud, waits, {}, {}},
      {"last wake still open", loud, open_wake, {}, judged_sentence},
      {"plan proposed", loud, std::nullopt, {plan(PlanRevisionStatus::Proposed)}, {}},
      {"proposed plan superseded", loud, std::nullopt, {plan(PlanRevisionStatus::Superseded)}, judged_sentence},
      {"plan approved", plain, std::nullopt, {plan(PlanRevisionStatus::Approved)}, Texts{"A regular Check-in."}},
  };
  for (const auto& c : cases) {
    // Built anew for each row, so a wake or plan from one case cannot leak into the next.
    Initiative ini = active();
    ini.last_wake = c.last;
    ini.plan_revisions = c.plans;
    // The counts differ from the wake's, but not every member landed, so no landing sentence.
    EXPECT_EQ(wake_triggers(ini, std::vector<Event>{ev(c.check_in, Actor::system())}, 0, 3), c.expected) << c.what;
  }
}

TEST(WakeTriggers, DriverClaimsAndParks) {
  // The claim event is what prompts the request for a plan; the initiative's plans then decide
  // whether the sentence is given.
  const Event claimed = ev(payload::InitiativeDriverClaimed{kId, std::nullopt});
  const std::string no_plan = "There is no Initiative Plan yet — propose one.";
  struct Case {
    std::vector<PlanRevision> plans;
    Texts expected;
  };
  // A superseded plan alone counts as having no plan, so one is asked for. Proposed, approved and
  // split plans keep the claim silent, and so does the pair in the last row, where a set-aside
  // plan stands beside a superseded one.
  const Case cases[] = {
      {{}, {no_plan}},
      {{plan(PlanRevisionStatus::Superseded)}, {no_plan}},
      {{plan(PlanRevisionStatus::Proposed)}, {}},
      {{plan(PlanRevisionStatus::Approved)}, {}},
      {{plan(PlanRevisionStatus::Split)}, {}},
      {{plan(PlanRevisionStatus::SetAside), plan(PlanRevisionStatus::Superseded)}, {}},
  };
  for (const auto& c : cases) {
    Initiative ini = active();
    ini.plan_revisions = c.plans;
    EXPECT_EQ(wake_triggers(ini, std::vector<Event>{claimed}, 0, 0), c.expected) << c.plans.size();
  }
  // Of the two causes, the Budget park gives no reason and the Member park does, with its text
  // trimmed.
  const std::vector<Event> parks{
      ev(payload::InitiativeParked{kId, ParkCause::Budget, "spent", 500}, Actor::system()),
      ev(payload::InitiativeParked{kId, ParkCause::Member, "  VOQ-4 needs a person \n", std::nullopt},
         Actor::system()),
  };
  EXPECT_EQ(wake_triggers(active(), parks, 0, 0), Texts{"The driver stopped: VOQ-4 needs a person"});
}

TEST(WakeTriggers, EveryMemberLandedOnlyWhileActiveAndWhenTheCountsMoved) {
  const std::string all = "Every member has landed.";
  // Makes a finished wake that waits on nothing and remembers the counts it began with, which is
  // what the landing rule compares against.
  auto wake_with = [](std::uint32_t landed, std::uint32_t members) {
    return WakeRecord{"w", "t", 1, landed, members, 2, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  };
  struct Case {
    const char* what;
    InitiativeState state;
    std::uint32_t landed, members;
    std::optional<WakeRecord> last;
    Texts expected;
  };
  // The sentence needs an Active initiative, at least one member, all of them landed, and counts
  // that differ from the last wake's. Going from 3 of 3 to 4 of 4 tells the Steward again, because
  // a new member has joined and landed; an unchanged 3 of 3 does not.
  const Case cases[] = {
      {"never woke", InitiativeState::Active, 3, 3, std::nullopt, {all}},
      {"not all", InitiativeState::Active, 2, 3, std::nullopt, {}},
      {"no members", InitiativeState::Active, 0, 0, std::nullopt, {}},
      {"paused", InitiativeState::Paused, 3, 3, std::nullopt, {}},
      {"draft", InitiativeState::Draft, 3, 3, std::nullopt, {}},
      {"same counts as the last wake", InitiativeState::Active, 3, 3, wake_with(3, 3), {}},
      {"a member more since", InitiativeState::Active, 4, 4, wake_with(3, 3), {all}},
      {"landed moved", InitiativeState::Active, 3, 3, wake_with(2, 3), {all}},
  };
  for (const auto& c : cases) {
    Initiative ini = active();
    ini.state = c.state;
    ini.last_wake = c.last;
    // The history is empty, so this reason comes from the counts and the state and needs no event.
    EXPECT_EQ(wake_triggers(ini, std::vector<Event>{}, c.landed, c.members), c.expected) << c.what;
  }
}

TEST(WakeTriggers, CriteriaSentenceFollowsAnObjectiveVerdictOnceAllLanded) {
  const std::string all = "Every member has landed.";
  const std::string run = "The objective criteria were run with every member landed: ";
  Initiative ini = active();
  // The judged criterion stands fourth and is not counted, which is why the summaries speak of 3
  // criteria and not 4.
  ini.success_criteria = {command("make test"), command("make lint"), check("e2e"), judged("Users are happy")};
  // Verdicts line up with the criteria by position, and nullopt means that one has not been run.
  ini.verdicts = {held(VerdictOutcome::Passing), held(VerdictOutcome::Failing, "exit 2 in 1s"), std::nullopt,
                  held(VerdictOutcome::Claimed, "said so")};
  // This event only sets the summary off. Its numbers come from ini.verdicts, so the test reuses
  // the same event below while changing the verdicts held.
  const std::vector<Event> ran{ev(verdict(command("make lint"), VerdictOutcome::Failing, "exit 2 in 1s"))};
  // Traced by position: 1 passes, 2 fails and 3 has no verdict, hence "1 of 3 pass", "Failing: 2"
  // and "Not yet run: 3". The numbers shown to the Steward start at one.
  EXPECT_EQ(wake_triggers(ini, ran, 2, 2),
            (Texts{all, run + "1 of 3 pass as last run. Failing: 2. Not yet run: 3. Read what failed and decide "
                              "what it needs."}));
  // The landing sentence was seen by the last wake; the criteria summary still comes.
  ini.last_wake = WakeRecord{"w", "t", 1, 2, 2, 2, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  // The last wake began with 2 of 2 landed, so the landing sentence drops out and the one entry
  // left is the summary.
  EXPECT_EQ(wake_triggers(ini, ran, 2, 2).size(), 1u);
  ini.last_wake.reset();

  EXPECT_EQ(wake_triggers(ini, ran, 1, 2), Texts{}) << "not every member landed";
  const std::vector<Event> judged_only{ev(verdict(judged("Users are happy"), VerdictOutcome::Claimed, "said so"))};
  // A claim on a judged criterion is not a run of an objective one, so it does not set off the
  // summary.
  EXPECT_EQ(wake_triggers(ini, judged_only, 2, 2), Texts{all});
  EXPECT_EQ(wake_triggers(ini, std::vector<Event>{by_steward(ran[0].payload)}, 2, 2), Texts{all})
      << "the Steward's own runs do not count";

  ini.verdicts = {held(VerdictOutcome::Passing), held(VerdictOutcome::Passing), held(VerdictOutcome::Passing),
                  std::nullopt};
  // Index 1 is the summary because the landing sentence comes first, now that last_wake has been
  // reset.
  EXPECT_EQ(wake_triggers(ini, ran, 2, 2)[1],
            run + "3 of 3 pass as last run. Judge the judged ones and make the Goal Claim if everything is met.");
  ini.verdicts = {held(VerdictOutcome::Passing), std::nullopt};  // shorter than the criteria: the rest never ran
  // The closing advice depends on the mix. Any failure asks the Steward to read what failed, even
  // if others were never run; with no failure but some not run, it is told to run the rest; with
  // all passing, it moves on to the judged ones and the Goal Claim.
  EXPECT_EQ(wake_triggers(ini, ran, 2, 2)[1],
            run + "1 of 3 pass as last run. Not yet run: 2, 3. Run the rest with `run_criteria`.");
  ini.verdicts = {held(VerdictOutcome::Failing), held(VerdictOutcome::Failing), held(VerdictOutcome::Failing)};
  EXPECT_EQ(wake_triggers(ini, ran, 2, 2)[1],
            run + "0 of 3 pass as last run. Failing: 1, 2, 3. Read what failed and decide what it needs.");
}

TEST(WakeTriggers, BrokenCriterionOnlyForTheVerdictInForceWithNoCorrectionWaiting) {
  // The summary line comes first and the shell's message second; the sentence must quote the
  // second.
  const std::string evidence = "exit 127 in 0s\nsh: pnpm: command not found";
  Initiative ini = active();
  ini.success_criteria = {judged("Docs read well"), command("pnpm test"), check("lint")};
  // Both failing verdicts carry the very evidence their events report below, because an event
  // speaks up only while it matches the verdict in force.
  ini.verdicts = {std::nullopt, held(VerdictOutcome::Failing, evidence),
                  held(VerdictOutcome::Failing, "no repo declares a check named \"lint\"")};
  // Captures `ini` by reference, so later changes to its verdicts and proposals are seen. With 0
  // of 1 landed, neither the landing sentence nor the criteria summary can mix with the
  // broken-criterion sentence.
  auto one = [&](const payload::InitiativeCriterionVerdict& v) {
    return wake_triggers(ini, std::vector<Event>{ev(v)}, 0, 1);
  };

  // The command is at index 1 and is called criterion 2: numbering starts at one and counts the
  // judged criterion before it.
  EXPECT_EQ(one(verdict(command("pnpm test"), VerdictOutcome::Failing, evidence)),
            Texts{"Criterion 2 (the command `pnpm test`) failed in a way that says the criterion itself may be "
                  "wrong, not the work — a program it calls is not installed or not on the PATH: \"sh: pnpm: "
                  "command not found\". If so (a missing install step, the wrong directory, a misspelt name), "
                  "propose the corrected criterion with `propose_change` (kind `criterion`)."});
  const auto lint = one(verdict(check("lint"), VerdictOutcome::Failing, "no repo declares a check named \"lint\""));
  ASSERT_EQ(lint.size(), 1u);
  EXPECT_TRUE(lint[0].starts_with("Criterion 3 (the Check \"lint\") failed")) << lint[0];
  // The evidence is quoted as it stands, so the quotes around the Check's name end up nested
  // without escaping.
  EXPECT_NE(lint[0].find("no repo declares that Check: \"no repo declares a check named \"lint\"\""),
            std::string::npos) << lint[0];

  // Each case: the verdict event, and the evidence of the verdict the initiative holds.
  struct Case {
    const char* what;
    payload::InitiativeCriterionVerdict v;
    std::string held_evidence;
  };
  // Each row breaks one condition: the event must be a failure, carry evidence, match the verdict
  // held, name a criterion still listed, and show a sign of a broken command.
  const Case silent[] = {
      {"passing", verdict(command("pnpm test"), VerdictOutcome::Passing, evidence), evidence},
      {"no evidence", verdict(command("pnpm test"), VerdictOutcome::Failing), evidence},
      {"a later verdict holds", verdict(command("pnpm test"), VerdictOutcome::Failing, "sh: jest: command not found"),
       evidence},
      {"criterion no longer listed", verdict(command("pnpm t"), VerdictOutcome::Failing, evidence), evidence},
      {"no sign in the output", verdict(command("pnpm test"), VerdictOutcome::Failing, "1 test failed"),
       "1 test failed"},
  };
  for (const auto& c : silent) {
    // The held evidence changes per row so that each case is silent for its own reason. In the
    // last row it equals the event's evidence, which leaves the missing sign as the cause and not
    // a mismatch.
    ini.verdicts[1] = held(VerdictOutcome::Failing, c.held_evidence);
    EXPECT_TRUE(one(c.v).empty()) << c.what;
  }

  // An unanswered correction of that criterion silences it; an answered one does not.
  ini.verdicts[1] = held(VerdictOutcome::Failing, evidence);
  // The change pairs the criterion as it stands with its replacement. It is the first of the two
  // that ties the proposal to the failing command.
  Proposal fix{"p1", ProposedChange{ProposedChange::Criterion{command("pnpm test"), command("pnpm i && pnpm test")}},
               "install first", 3, Actor::system(), std::nullopt};
  ini.proposals = {fix};
  EXPECT_TRUE(one(verdict(command("pnpm test"), VerdictOutcome::Failing, evidence)).empty());
  // A rejected answer leaves the criterion as it was, so the failure is worth raising again.
  ini.proposals[0].answer = ProposalAnswer{false, std::nullopt, 4, Actor::user()};
  EXPECT_EQ(one(verdict(command("pnpm test"), VerdictOutcome::Failing, evidence)).size(), 1u);
}

TEST(WakeTriggers, LongSignLinesAreCutAt200Characters) {
  // 4 + 200 + 19 gives 223 characters, with the telling words at the very end.
  const std::string line = "sh: " + std::string(200, 'x') + ": command not found";
  Initiative ini = active();
  ini.success_criteria = {command("run")};
  ini.verdicts = {held(VerdictOutcome::Failing, line)};
  const std::vector<Event> ran{ev(verdict(command("run"), VerdictOutcome::Failing, line))};
  const auto out = wake_triggers(ini, ran, 0, 1);
  ASSERT_EQ(out.size(), 1u);
  // The quote keeps `sh: ` and 196 of the x's, so `command not found` is cut away. The sentence
  // still appears, which shows the sign is looked for in the whole line and the cut made
  // afterwards. The text is ASCII, so substr's bytes are characters here.
  EXPECT_NE(out[0].find(": \"" + line.substr(0, 200) + "…\". If so"), std::string::npos) << out[0];
}

// ---- the Steward's filings, member usage and pending triggers on a ledger -------------------------

class StewardFilings : public calvorine_test::AppStateFixture {
 protected:
  // The base class prepares the application state first, since adding the project and the ledger
  // helpers below depend on it.
  void SetUp() override {
    AppStateFixture::SetUp();
    project_ = add_project("Voyager", "VOQ", {});
  }
  // Runs a callback on this project's ledger connection and hands back the outcome for the caller
  // to check.
  template <class F>
  auto ledger(F&& f) {
    return state_->with_ledger(project_, std::forward<F>(f));
  }
  // Appends to the project's own stream. ASSERT needs a void function and leaves only this helper,
  // so after a failed append the test itself goes on.
  void project_event(const EventPayload& p, const Actor& actor = Actor::user()) {
    auto r = ledger([&](Connection& c) { return events::append_project_event(c, actor, p, 100); });
    ASSERT_TRUE(r) << r.error().display();
  }
  // The actor is a person throughout, so moving or closing a task does not affect who is taken to
  // have filed it.
  void task_event(const std::string& task, const EventPayload& p) {
    auto r = ledger([&](Connection& c) { return events::append_event(c, task, Actor::user(), p, 100); });
    ASSERT_TRUE(r) << r.error().display();
  }
  // A task of the initiative named, created by `by`, in the given state.
  std::string filed(const Actor& by, const std::string& initiative = "Alpha", TaskState st = TaskState::Todo) {
    auto t = ledger(
        [&](Connection& c) { return events::create_task(c, by, "A task", std::nullopt, std::nullopt, 50); });
    EXPECT_TRUE(t) << t.error().display();
    // A function that returns a value cannot use ASSERT, so a failed creation is reported and an
    // empty id returned before `t` is read.
    if (!t) return {};
    task_event(t->task.id, payload::InitiativeChanged{initiative});
    if (st != TaskState::Todo) task_event(t->task.id, payload::StateChanged{st, std::nullopt});
    return t->task.id;
  }
  // The initiative is created first, since the Steward's settings refer to it by id.
  // `max_open_filed` is the limit that the overrun test measures against.
  void stewarded(const std::string& id, const std::string& name, std::uint32_t max_open_filed) {
    project_event(payload::InitiativeCreated{id, name, InitiativeState::Active, false});
    StewardSettings s;
    s.width = 1;
    s.max_open_filed = max_open_filed;
    project_event(payload::InitiativeStewardSet{id, s});
  }
  // Looks the initiative up by id alone; the key's other fields stay at their defaults. The result
  // is a snapshot, so tests call this again after appending events.
  Initiative read(const std::string& id) {
    Initiative key;
    key.id = id;
    auto r = wake::fresh_initiative(*state_, project_, key);
    EXPECT_TRUE(r) << r.error().display();
    return r ? *r : Initiative{};
  }

  std::string project_;
};

TEST_F(StewardFilings, OverrunCountsOnlyOpenTasksThisStewardFiledPastTheLimit) {
  stewarded("i1", "Alpha", 3);
  stewarded("i2", "Beta", 3);
  // The filer is matched by the actor tied to this initiative's id, and the tasks below vary the
  // actor, the initiative and the state around it.
  const Actor mine = ini_ops::steward_actor("i1");
  std::vector<std::string> open;
  for (int i = 0; i < 3; ++i) open.push_back(filed(mine));
  filed(mine, "Alpha", TaskState::Done);
  filed(mine, "Alpha", TaskState::Canceled);
  filed(Actor::user());
  filed(ini_ops::steward_actor("i2"));  // another initiative's Steward, now in this one
  // This name begins with `steward:i1` but goes on, so matching by prefix would wrongly count it.
  filed(Actor::agent("steward:i1x"));
  filed(mine, "Beta");                  // this Steward's task, but in another initiative

  EXPECT_EQ(*steward::filing_overrun(*state_, project_, read("i1")), std::nullopt) << "at the limit is not past it";
  open.push_back(filed(mine));
  // One more open task brings the count to 4 against a limit of 3, and the result reports both
  // numbers.
  EXPECT_EQ(*steward::filing_overrun(*state_, project_, read("i1")), (ini_ops::FilingOverrun{4, 3}));

  const Initiative alpha = read("i1");
  auto listed = ledger([&](Connection& c) { return ini_ops::open_steward_filed(c, alpha); });
  ASSERT_TRUE(listed) << listed.error().display();
  std::vector<std::string> ids;
  for (const auto& t : *listed) ids.push_back(t.id);
  // Compares order as well as content: the list has to come back in the order the tasks were
  // filed.
  EXPECT_EQ(ids, open);

  // Without a Steward there is nothing to count.
  project_event(payload::InitiativeStewardSet{"i1", std::nullopt});
  // The star unwraps the result and leaves the optional inside: having no Steward is a success
  // with nothing to report, whereas the unknown project below is an error.
  EXPECT_EQ(*steward::filing_overrun(*state_, project_, read("i1")), std::nullopt);
  auto bad = steward::filing_overrun(*state_, project_ + "x", read("i2"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "project not found: " + project_ + "x");
}

TEST_F(StewardFilings, FiledByStewardReadsTheFirstCreationOfTheTasksOwnStream) {
  stewarded("i1", "Alpha", 3);
  const Initiative ini = read("i1");
  const std::string mine = filed(ini_ops::steward_actor("i1"));
  const std::string theirs = filed(Actor::user());
  // Fills in just the task's id, so the answer has to come from the recorded stream and not from
  // fields of the Task passed in.
  auto ask = [&](const std::string& id) {
    return *ledger([&](Connection& c) -> R<bool> {
      calvorine_core::domain::Task t;
      t.id = id;
      return ini_ops::filed_by_steward(c, ini, t);
    });
  };
  EXPECT_TRUE(ask(mine));
  EXPECT_FALSE(ask(theirs));
  EXPECT_FALSE(ask("no-such-task"));  // no stream, no creation
}

TEST_F(StewardFilings, MemberUsageSumsTheMembersSessions) {
  stewarded("i1", "Alpha", 3);
  const std::string member = filed(Actor::user());
  // Ties the session to the member task. The usage below is filed under that same session id,
  // which is how the two are brought together.
  task_event(member, payload::SessionStarted{"sess-1", "/w", std::nullopt, std::nullopt});
  const auto root = calvorine_lib::commands::core_data_dir();
  ASSERT_TRUE(root);
  // Usage is written to the data directory and not to the ledger, so the project and session ids
  // must match those of the event above.
  ASSERT_TRUE(calvorine_machine::store::transcripts::record_usage(
      calvorine_core::store::paths::DataDir(*root), project_, "sess-1",
      {{"claude-sonnet-4", calvorine_machine::store::transcripts::TokenUsage{1000, 200, 0, 0}}}));

  auto task = steward::member_task(*state_, project_, member);
  ASSERT_TRUE(task) << task.error().display();
  auto used = steward::member_usage(*state_, project_, *task);
  ASSERT_TRUE(used) << used.error().display();
  EXPECT_EQ(used->input_tokens, 1000u);
  EXPECT_EQ(used->output_tokens, 200u);
  ASSERT_EQ(used->by_model.size(), 1u);
  // Checks that a cost was worked out for the model without fixing the amount, so a change of
  // prices does not break the test.
  EXPECT_GT(used->total_cost_usd, 0.0);

  // An id shaped like a relative path gets the same "project not found" answer as any other
  // unknown project.
  auto bad = steward::member_usage(*state_, "../elsewhere", *task);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "project not found: ../elsewhere");
}

TEST_F(StewardFilings, PendingTriggersFollowTheLedgerAcrossWakes) {
  stewarded("i1", "Alpha", 3);
  const std::string comment = "A person commented in the Initiative's thread: \"please look\"";
  const std::string request = "A person asked you to wake now: look over where it stands and act on what needs it.";
  // Reads the initiative afresh on each call, so the last wake and its counts are current. A
  // failure gives a marker, which cannot be mistaken for having no reasons.
  auto pending = [&](std::uint32_t landed, std::uint32_t members) {
    auto r = wake::wake_triggers(*state_, project_, read("i1"), landed, members);
    EXPECT_TRUE(r) << r.error().display();
    return r ? *r : Texts{"<failed>"};
  };

  // Never woke: the whole history counts; the Steward's own comment does not.
  project_event(payload::InitiativeCommented{"i1", "note to self"}, ini_ops::steward_actor("i1"));
  EXPECT_TRUE(pending(0, 1).empty());
  project_event(payload::InitiativeCommented{"i1", "please look"});
  project_event(payload::InitiativeWakeRequested{"i1"});
  project_event(payload::InitiativeWakeRequested{"i1"});
  // The two wake requests give one sentence, and the reasons follow the order in which they were
  // recorded.
  EXPECT_EQ(pending(0, 1), (Texts{comment, request}));

  // A wake's start closes the window; what the Steward loop records afterwards counts again.
  const std::vector<std::string> fallback{"reasons"};
  // Starts with 1 of 1 landed, so the landing sentence joins the two pending reasons. As there are
  // pending reasons, the fallback text is not used.
  auto started = wake::wake_start_with_reasons(*state_, project_, "i1", fallback, 1, 1);
  ASSERT_TRUE(started) << started.error().display();
  EXPECT_EQ(started->triggers, (Texts{comment, request, "Every member has landed."}));
  EXPECT_TRUE(pending(1, 1).empty()) << "the same counts as the wake began with";
  // The wake began with 1 and 1, so 2 of 2 counts as movement and the sentence returns without a
  // new event.
  EXPECT_EQ(pending(2, 2), Texts{"Every member has landed."});

  // The check-in recorded next does count, so the wake as logged here is left waiting on nothing.
  ASSERT_TRUE(wake::wake_log(*state_, project_, "i1", started->wake_id, "saw", "did", std::nullopt, 5));
  ASSERT_TRUE(steward::check_in(*state_, project_, "i1", " member stuck ", 10, false, 80, 200));
  ASSERT_TRUE(steward::park(*state_, project_, read("i1"), ParkCause::Member, "VOQ-1 asks a person", 10, 210));
  // The counts differ from the wake's 1 of 1, but 0 of 1 is not everyone landed, so just the
  // check-in and the park remain.
  EXPECT_EQ(pending(0, 1), (Texts{"A Check-in Vaz judged needs you (80% likely): member stuck",
                                  "The driver stopped: VOQ-1 asks a person"}));

  auto other = wake::wake_triggers(*state_, "not-a-project", read("i1"), 0, 1);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().display(), "project not found: not-a-project");
}

TEST_F(StewardFilings, AReasonThatArrivesWhileAWakeIsPreparedIsTheWakesOwn) {
  stewarded("i1", "Alpha", 3);
  const std::string first = "A person commented in the Initiative's thread: \"please look\"";
  const std::string later = "A person commented in the Initiative's thread: \"and at this\"";
  auto pending = [&] {
    auto r = wake::wake_triggers(*state_, project_, read("i1"), 0, 1);
    EXPECT_TRUE(r) << r.error().display();
    return r ? *r : Texts{"<failed>"};
  };
  project_event(payload::InitiativeCommented{"i1", "please look"});
  // A snapshot of the reasons, as a caller would take it before preparing the wake.
  const Texts prepared = pending();
  ASSERT_EQ(prepared, Texts{first});
  // Comes after the reasons were read, before the start is recorded.
  project_event(payload::InitiativeCommented{"i1", "and at this"});

  // Passes the older list on purpose. The pending reasons are worked out again when the start is
  // recorded; otherwise the second comment would fall before the start and never be told to the
  // Steward.
  auto started = wake::wake_start_with_reasons(*state_, project_, "i1", prepared, 0, 1);
  ASSERT_TRUE(started) << started.error().display();
  EXPECT_EQ(started->triggers, (Texts{first, later}));
  EXPECT_EQ(read("i1").last_wake->id, started->wake_id);
  // The stored record keeps the reasons as one string joined by single spaces, while the returned
  // value keeps them as a list.
  EXPECT_EQ(read("i1").last_wake->trigger, first + " " + later);
  EXPECT_TRUE(pending().empty()) << "the wake saw both";

  // With nothing pending any more, the reasons it was prepared for are recorded.
  auto again = wake::wake_start_with_reasons(*state_, project_, "i1", Texts{"asked"}, 0, 1);
  ASSERT_TRUE(again) << again.error().display();
  // The earlier start has used up both comments, so this wake would have no reason on record
  // without the list passed in.
  EXPECT_EQ(again->triggers, Texts{"asked"});
  EXPECT_EQ(read("i1").last_wake->trigger, "asked");

  // An unknown initiative is reported as an error, even though the caller brought reasons of its
  // own.
  auto unknown = wake::wake_start_with_reasons(*state_, project_, "nope", prepared, 0, 1);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().display(), "no initiative has the id nope");
}

}  // namespace
