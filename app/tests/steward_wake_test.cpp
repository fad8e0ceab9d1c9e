// Steward Wakes: the prompt assembled from plan, brief and log; when a Wake starts and when it does
// not; a Wake's run through the scripted fake agent with its end logged; failures on the error
// output; stopping a Wake; taking over an initiative's driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

#include "domain/payloads/initiative_definition.h"
#include "harness/harness.h"
#include "harness/preflight.h"
#include "domain/payloads/initiative_steering.h"
#include "circuit_ledger/initiative_ledger.h"
#include "json/write.h"
#include "session_commands_fixture.h"
#include "store/events.h"
#include "store/initiatives.h"
#include "wake/prompt.h"
#include "wake/wake.h"

namespace calvorine_test {
namespace {

namespace events = calvorine_core::store::events;
namespace json = calvorine_core::json;
namespace payload = calvorine_core::domain::payload;
namespace wake = calvorine_lib::wake;
using calvorine_core::domain::Actor;
using calvorine_core::domain::Initiative;
using calvorine_core::domain::InitiativeState;
using calvorine_core::domain::ParkCause;
using calvorine_core::domain::PlanRevision;
using calvorine_core::domain::PlanRevisionStatus;
using calvorine_core::domain::StewardSettings;
using calvorine_core::store::sqlite::Connection;

// The leading blank line belongs to the text: searching for this string finds the exact end of the
// plan section, with nothing between the two.
const std::string kDeciding = "\n\nDecide rather than ask.";
// Compared with ends_with, so a prompt with even one newline after "end your turn." would fail.
const std::string kEnding =
    "\n\n## Ending\n\nCall `log_wake` last with what you saw and what you decided (and why), a few sentences each, "
    "then end your turn.";

// Builds an Initiative in memory, without a ledger. With a plan status it holds two revisions, a
// superseded one first and the wanted one last, so prompt code that looked at the first revision
// would choose the wrong text. Without one the list stays empty, which stands for "no plan yet".
Initiative named(InitiativeState state, std::optional<PlanRevisionStatus> plan, std::string agents = "") {
  Initiative i;
  i.id = "i1";
  i.name = "Login";
  i.state = state;
  StewardSettings s;
  s.agents = std::move(agents);
  // Set even when `agents` is empty, so a test that needs an initiative without any Steward must
  // reset it itself.
  i.steward = s;
  if (plan) {
    PlanRevision old;
    old.status = PlanRevisionStatus::Superseded;
    PlanRevision current;
    current.status = *plan;
    // The order is what the tests rely on: the current revision is the last.
    i.plan_revisions = {old, current};
  }
  return i;
}

// Gives npos when the part is missing. That is the largest size_t, so a caller comparing positions
// must first rule it out.
std::size_t at(const std::string& text, const std::string& part) { return text.find(part); }

// Rebuilds the expected prompt from its opening sentence to the start of the plan section and
// compares it as one string, so a section out of place, a missing blank line or a wrong bullet
// fails the match. The paragraph on deciding, the section after it and the ending are then checked
// from the positions found.
TEST(WakePrompt, SectionsInOrderForEveryPlanAndState) {
  const std::string waiting =
      "Your Initiative Plan is waiting for a person. Change nothing on the board. If a comment above asks for "
      "something the plan does not do, submit a revised plan; otherwise there is nothing to do this Wake.";
  struct Case {
    std::string name;
    Initiative initiative;
    std::vector<std::string> triggers, log;
    std::optional<std::string> rules;
    std::string plan_begins;  // the plan section's start (the whole section when `whole`)
    // True where the plan text is short enough to be given in full; the paragraph on deciding must
    // then follow it directly.
    bool whole;
    std::string after_deciding;  // what follows paragraph D's blank line
  };
  // The plan's status is looked at before the initiative's state: Proposed, Split and SetAside all
  // give the waiting text, and only with an Approved plan does Active or Paused make a difference.
  // The last case shows how guidance is quoted: the outer spaces and the final newline go, and
  // each of the two lines left gets its own "> ". The rules text, when there is one, comes before
  // the sections on agents and reach.
  const std::vector<Case> cases = {
      {"a draft with no plan", named(InitiativeState::Draft, std::nullopt), {"A person asked you to wake now."}, {},
       std::nullopt, "**This Wake is for the Initiative Plan.** Read the Goal", false, "## Your reach\n\n"},
      {"a plan waiting for a person", named(InitiativeState::Active, PlanRevisionStatus::Proposed),
       {"one", "two"}, {"- Check-in: quiet", "- A person wrote: \"hi\""}, std::string("## How to work\n\nBe brief."),
       waiting, true, "## How to work\n\nBe brief.\n\n## Your reach\n\n"},
      {"a split plan counts as not approved", named(InitiativeState::Active, PlanRevisionStatus::Split), {"t"}, {},
       std::nullopt, waiting, true, "## Your reach\n\n"},
      {"a plan set aside counts as not approved", named(InitiativeState::Active, PlanRevisionStatus::SetAside), {"t"},
       {}, std::nullopt, waiting, true, "## Your reach\n\n"},
      {"an approved plan, active", named(InitiativeState::Active, PlanRevisionStatus::Approved), {"t"}, {"- x"},
       std::nullopt, "Work within the approved plan. File the tasks", false, "## Your reach\n\n"},
      {"an approved plan, paused", named(InitiativeState::Paused, PlanRevisionStatus::Approved), {"t"}, {},
       std::nullopt, "The Initiative is not Active, so there is nothing to change. Log what you saw.", true,
       "## Your reach\n\n"},
      {"agents of two lines, quoted",
       named(InitiativeState::Paused, PlanRevisionStatus::Approved, "  codex for tests\nclaude for the rest \n"),
       {"t"}, {}, std::string("RULES"), "The Initiative is not Active", false,
       "RULES\n\n## Agents and models\n\nA person said what this Initiative's work should run on:\n\n> codex for "
       "tests\n> claude for the rest\n\nFollow it in every Model Choice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Has a heading and blank lines of its own, which must pass through unchanged. It ends in one
    // newline; the single newline before "## What to do" in the expected text completes the blank
    // line.
    const std::string brief = "BRIEF line\n\n## The Initiative Branch\n\nYour worktrees are on `b`.\n- x\n";
    const std::string prompt = wake::wake_prompt(c.initiative, c.triggers, brief, c.log, c.rules);
    // Triggers become bullets here while log entries are taken as they are, since those already
    // carry their dash: {"one", "two"} gives "- one\n- two".
    std::string triggers;
    for (const auto& t : c.triggers) triggers += (triggers.empty() ? "- " : "\n- ") + t;
    std::string log;
    for (const auto& l : c.log) log += (log.empty() ? "" : "\n") + l;
    if (log.empty()) log = "(This is the first Wake: there is nothing in your Log yet.)";
    const std::string head =
        "You are the Steward of the Initiative \"Login\" in Calvorine: the agent that works it toward its Goal. You "
        "were woken for one short decision; you are not in a conversation, and you remember nothing but your Log "
        "below.\n\n## Why you were woken\n\n" +
        triggers + "\n\n## Your Log (most recent last)\n\n" + log + "\n\n## The Initiative now\n\n" + brief +
        "\n## What to do\n\n" + c.plan_begins;
    // Must be an assertion that ends the test: the substr below starts at head.size(), which is
    // only sure to lie inside the prompt once this has matched.
    ASSERT_TRUE(prompt.starts_with(head)) << prompt.substr(0, head.size() + 40);
    if (c.whole) {
      EXPECT_EQ(prompt.substr(head.size(), kDeciding.size()), kDeciding);
    }
    const std::size_t deciding = at(prompt, kDeciding);
    ASSERT_NE(deciding, std::string::npos);
    // Skips the two newlines kDeciding starts with; a search from `deciding` itself would find
    // those again and not the paragraph's end.
    const std::size_t paragraph_end = prompt.find("\n\n", deciding + 2);
    EXPECT_EQ(prompt.substr(paragraph_end + 2, c.after_deciding.size()), c.after_deciding);
    EXPECT_TRUE(prompt.ends_with(kEnding));
    // The section has to be absent as well as present: a heading without any guidance under it
    // would fail here.
    EXPECT_EQ(prompt.find("## Agents and models") != std::string::npos,
              c.initiative.steward && !c.initiative.steward->agents.empty());
  }
}

// Most of the searched texts join the end of one paragraph to the start of the next, so one match
// proves both that the paragraph is there and what it follows.
TEST(WakePrompt, PlanTextsCarryTheirParagraphsInOrder) {
  const std::string a = "Schedule for the most work at once without collisions:";
  const std::string b = "Spend through the Model Choice.";
  const std::string c = "When a member failed, got stuck or stopped on failing checks, judge whether";
  const std::string e = "The claim's `changes_summary` is what the person reads first";
  const std::string planning = wake::plan_section(named(InitiativeState::Draft, std::nullopt));
  EXPECT_NE(at(planning, "will be tested. " + a), std::string::npos);
  EXPECT_NE(at(planning, "thrown away. " + b), std::string::npos);
  EXPECT_NE(at(planning, "who made it. Give every numbered item its Model Choice as `model · effort — why`"),
            std::string::npos);
  // The paragraph on failed or stuck members belongs to the text for an approved plan, not to the
  // one for making a plan.
  EXPECT_EQ(at(planning, c), std::string::npos);

  const std::string work = wake::plan_section(named(InitiativeState::Active, PlanRevisionStatus::Approved));
  const std::size_t pb = at(work, "(`model`, `effort`, `reason`). " + b);
  const std::size_t pa = at(work, "rather than wait for a person. " + a);
  const std::size_t pc = at(work, "a session that has finished. " + c);
  const std::size_t pe = at(work, "a person accepts it. " + e);
  // All four must be found before they are compared. A missing last paragraph would give npos, and
  // `pc < pe` would then hold for the wrong reason.
  ASSERT_NE(pb, std::string::npos);
  ASSERT_NE(pa, std::string::npos);
  ASSERT_NE(pc, std::string::npos);
  ASSERT_NE(pe, std::string::npos);
  // The order in the working text is spending, scheduling, judging a member, then the claim's
  // summary.
  EXPECT_LT(pb, pa);
  EXPECT_LT(pa, pc);
  EXPECT_LT(pc, pe);
  EXPECT_TRUE(
      work.ends_with(" If nothing needs deciding, decide nothing: a short Log entry saying so is a good Wake."));
  // Without Steward settings, or with blank guidance, there is no agents section.
  Initiative bare = named(InitiativeState::Active, std::nullopt, " \n ");
  // Spaces and newlines alone count as no guidance, so the text has to be trimmed before it is
  // tested for being empty.
  EXPECT_FALSE(wake::agents_section(bare));
  bare.steward.reset();
  EXPECT_FALSE(wake::agents_section(bare));
}

// Dollars become whole cents: 0.123 is 12.3 and gives 12, 0.125 is 12.5 and rounds up to 13. A
// negative cost gives 0, and 1e30 dollars, too large for the type, gives its maximum. An unknown
// cost stays unknown and does not turn into 0.
TEST(WakeCost, CentsRoundedAndClamped) {
  struct Case {
    std::optional<double> usd;
    std::optional<std::uint64_t> cents;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt}, {0.123, 12},   {0.125, 13}, {-2.5, 0},
      {0.0, 0},                     {1e30, std::numeric_limits<std::uint64_t>::max()},
  };
  for (const Case& c : cases) EXPECT_EQ(wake::cost_cents(c.usd), c.cents) << (c.usd ? *c.usd : -1);
}

// A project with one repository, the fake agent as claude, and the Steward's tools stood in for.
class StewardWake : public SessionFixture {
 protected:
  // Swaps in tools whose output the tests can predict. The lambda for notes keeps `this`, so the
  // tools must not be used once the fixture is gone; TearDown sees to that.
  void SetUp() override {
    SessionFixture::SetUp();
    project_ = project_with_repo("WK");
    wake::StewardTools tools;
    // Echoes what it was given, so the prompt shows which key, name and spend reached it. A
    // missing spend prints 9999, which can't be mistaken for a real spend of 0.
    tools.describe = [](Connection&, const std::string& key, const Initiative& i, std::optional<std::uint64_t> spent) {
      return calvorine_lib::commands::CmdResult<std::string>("BRIEF " + key + " " + i.name + " spent " +
                                                             std::to_string(spent.value_or(9999)) + "\n");
    };
    tools.models_section = [](const std::optional<std::string>& agent) {
      return "\n## Models\n\nagent " + agent.value_or("default") + "\n";
    };
    // Hands each note over once: it is erased as it is taken, so a later Wake of the same
    // initiative gets none unless the test writes another. The lock is there because a Wake may
    // ask while the test's own thread is using the map.
    tools.take_note = [this](const std::string& id) -> std::optional<wake::WakeNote> {
      std::lock_guard lock(notes_mutex_);
      auto it = notes_.find(id);
      if (it == notes_.end()) return std::nullopt;
      auto note = it->second;
      notes_.erase(it);
      return note;
    };
    // The setter returns the tools it replaces, which are kept so that TearDown can put them back.
    previous_tools_ = wake::set_steward_tools(std::move(tools));
  }
  // The order matters: end the Wakes, then restore the tools, then take down the base fixture. A
  // Wake still running would otherwise reach for the fixture's notes or the application state
  // after they are gone.
  void TearDown() override {
    // No Wake may outlive the application it ends on.
    for (const auto& id : {"i1", "i2"}) {
      // Returns false when nothing runs, which is fine here and so not checked. It only asks for
      // the stop, hence the wait on the next line.
      wake::stop(*state_, id);
      EXPECT_TRUE(eventually([&] { return !wake::running(id); }));
    }
    wake::set_steward_tools(std::move(previous_tools_));
    SessionFixture::TearDown();
  }

  // Works on whichever project `project_` names at the time, as do the helpers built on it. A test
  // moves all of them to another project by assigning that one field.
  template <class F>
  auto ledger(F&& f) {
    return state_->with_ledger(project_, std::forward<F>(f));
  }
  // Appends as a person at the fixed time 100. A failed assertion in a helper leaves only the
  // helper; the test marks the failure and goes on.
  void project_event(const calvorine_core::domain::EventPayload& p) {
    auto r = ledger([&](Connection& c) { return events::append_project_event(c, Actor::user(), p, 100); });
    ASSERT_TRUE(r) << r.error().display();
  }
  // A stewarded initiative driven here, with a person's request to wake pending.
  void initiative(const std::string& id, InitiativeState state, std::optional<std::uint64_t> budget = std::nullopt,
                  std::optional<std::string> model = std::nullopt) {
    // Creation has to come first, since the later events refer to this id. The name is built from
    // the id, so "i1" shows up in a prompt as "Login i1".
    project_event(payload::InitiativeCreated{id, "Login " + id, state, false});
    StewardSettings s;
    s.budget_cents = budget;
    s.model = model;
    project_event(payload::InitiativeStewardSet{id, s});
    // This machine needs its replica id before the claim below, because the driver is known by the
    // replica that wrote the claim.
    ASSERT_TRUE(ledger([](Connection& c) { return events::ensure_replica_id(c); }));
    project_event(payload::InitiativeDriverClaimed{id, std::nullopt});
    // The pending request is what gives a Wake its reason to start; without it an otherwise
    // suitable initiative would be left alone.
    project_event(payload::InitiativeWakeRequested{id});
  }
  // On an error it marks the test failed and returns an empty Initiative, whose `last_wake` and
  // `driver` are unset. Callers check those, or wait for `ended`, before reading through them.
  Initiative read(const std::string& id) {
    auto i = ledger([&](Connection& c) { return calvorine_core::store::initiatives::get_initiative_by_id(c, id); });
    EXPECT_TRUE(i) << i.error().display();
    return i ? *i : Initiative{};
  }
  // The fake agent's log has one line for each run, so counting newlines counts runs and leaves
  // out a line still being written.
  std::size_t runs() const {
    const std::string log = fake_log("claude");
    return static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n'));
  }
  // The last run's arguments.
  std::vector<std::string> last_argv() const {
    // Every line that parses replaces the arguments of the one before, which leaves the last
    // run's. Lines that don't parse are skipped, and with no run at all the result is empty.
    std::istringstream lines(fake_log("claude"));
    std::vector<std::string> argv;
    for (std::string line; std::getline(lines, line);) {
      auto v = json::parse(line);
      if (!v) continue;
      argv.clear();
      for (const auto& a : v->find("argv")->as_array()) argv.push_back(a.as_string());
    }
    return argv;
  }
  static std::string after(const std::vector<std::string>& argv, const std::string& flag) {
    for (std::size_t i = 0; i + 1 < argv.size(); ++i) {
      if (argv[i] == flag) return argv[i + 1];
    }
    return "<none>";
  }
  // `maybe_wake` with what it wrote to the error output.
  std::string wake_quietly(const std::string& id) {
    // The capture covers the call only. Anything a started Wake writes after maybe_wake has
    // returned is not in the result.
    testing::internal::CaptureStderr();
    wake::maybe_wake(*app_, project_, id);
    return testing::internal::GetCapturedStderr();
  }
  // Asks for both the end in the ledger and the running mark gone, as the two are kept in
  // different places. It looks at the latest Wake only, so right after a new request it may still
  // be true of the Wake before; a test waiting for a second Wake must also wait for the run count.
  bool ended(const std::string& id) {
    const auto w = read(id).last_wake;
    return w && w->ended_at && !wake::running(id);
  }

  std::string project_;
  wake::StewardTools previous_tools_;
  std::mutex notes_mutex_;  // guards notes_
  // Notes waiting to be taken, by initiative id; a test fills it before it wakes the initiative.
  std::map<std::string, wake::WakeNote> notes_;
};

// No note is left for this Wake, so the log has to fall back on its own wording, while the cost
// still comes from the agent's result line.
TEST_F(StewardWake, AWakeRunsTheAgentWithItsPromptAndLogsItsEnd) {
  install("claude", "out {\"type\":\"result\",\"result\":\"done\",\"total_cost_usd\":0.123}\n");
  initiative("i1", InitiativeState::Draft, std::nullopt, std::string("opus"));
  EXPECT_EQ(wake_quietly("i1"), "");
  ASSERT_TRUE(eventually([&] { return ended("i1"); }));

  const auto argv = last_argv();
  ASSERT_FALSE(argv.empty());
  EXPECT_EQ(after(argv, "--model"), "opus");
  // The prompt is the last argument, which is why an empty list had to be ruled out first.
  const std::string prompt = argv.back();
  EXPECT_TRUE(prompt.starts_with("You are the Steward of the Initiative \"Login i1\" in Calvorine")) << prompt;
  // Two reasons are listed, the missing plan before the person's request.
  EXPECT_NE(prompt.find("## Why you were woken\n\n- There is no Initiative Plan yet — propose one.\n- A person asked "
                        "you to wake now: look over where it stands and act on what needs it.\n\n## Your Log"),
            std::string::npos)
      << prompt;
  EXPECT_NE(prompt.find("(This is the first Wake: there is nothing in your Log yet.)"), std::string::npos);
  // The brief with the spend, then the models section for the project's agent (none set).
  EXPECT_NE(prompt.find("## The Initiative now\n\nBRIEF WK Login i1 spent 0\n\n## Models\n\nagent default\n\n"
                        "## What to do\n\n**This Wake is for the Initiative Plan.**"),
            std::string::npos)
      << prompt;

  const auto w = *read("i1").last_wake;
  EXPECT_EQ(w.decided, "The Wake ended without logging what it decided.");
  EXPECT_EQ(w.saw, std::nullopt);  // nothing seen is kept as none
  // The 0.123 dollars of the result line, 12.3 cents, rounded.
  EXPECT_EQ(w.cost_cents, 12u);
  EXPECT_EQ(w.members, 0u);
  EXPECT_NE(w.trigger.find("A person asked you to wake now"), std::string::npos);
  // The request was answered by that Wake: nothing is pending, so no second run followed.
  EXPECT_EQ(runs(), 1u);
  // There is still no plan at this point, yet nothing starts: a missing plan is a reason given in
  // the prompt, but does not wake the Steward again by itself.
  EXPECT_EQ(wake_quietly("i1"), "");
  EXPECT_EQ(runs(), 1u);
  bool told = false;
  // Gathers over all events, since others may have been sent before or after the one looked for.
  for (const auto& e : shell_.emitted()) told |= e.event == "project-config://updated";
  EXPECT_TRUE(told);
}

TEST_F(StewardWake, TheStewardsNoteIsLoggedAndTheNextRequestWakesItAgain) {
  install("claude", "out {\"type\":\"result\",\"result\":\"done\"}\n");
  initiative("i1", InitiativeState::Active);
  {
    // Written before the Wake starts, so the note is there whenever the Wake comes to take it.
    std::lock_guard lock(notes_mutex_);
    notes_["i1"] = wake::WakeNote{"two members ready", "let them run", std::string("the API key")};
  }
  wake::maybe_wake(*app_, project_, "i1");
  ASSERT_TRUE(eventually([&] { return ended("i1"); }));
  auto w = *read("i1").last_wake;
  EXPECT_EQ(w.saw, "two members ready");
  EXPECT_EQ(w.decided, "let them run");
  EXPECT_EQ(w.waiting_on, "the API key");
  // The result line carried no cost, and that is kept apart from a cost of zero.
  EXPECT_EQ(w.cost_cents, std::nullopt);

  // The second Wake sees the first in its Log.
  project_event(payload::InitiativeWakeRequested{"i1"});
  wake::maybe_wake(*app_, project_, "i1");
  // The first Wake already satisfies `ended`, so the run count is what makes this wait for the
  // second.
  ASSERT_TRUE(eventually([&] { return runs() == 2 && ended("i1"); }));
  const std::string prompt = last_argv().back();
  // In the log the first Wake's reasons stand on one line, joined by a space, where its own prompt
  // had them as bullets.
  EXPECT_NE(prompt.find("## Your Log (most recent last)\n\n- Woken because: There is no Initiative Plan yet — propose "
                        "one. A person asked you to wake now"),
            std::string::npos)
      << prompt;
  EXPECT_NE(prompt.find("\n  Saw: two members ready\n  Decided: let them run\n  Waiting on a person for: the API key"),
            std::string::npos);
}

// The cases share the pending request that `initiative` writes; each then differs in the one thing
// that should stop the Wake or let it through. A budget of 0 with nothing spent is already used
// up, because reaching the budget is enough. Of the two park causes only the budget holds the
// Steward back; a stopped member is something for it to decide on.
TEST_F(StewardWake, WhatIsNotWokenAndWhatIs) {
  install("claude", "out {\"type\":\"result\",\"result\":\"done\"}\n");
  struct Case {
    std::string name;
    // Run only after the loop has switched `project_`, so its events go to that case's project.
    std::function<void()> arrange;
    bool wakes;
  };
  const std::vector<Case> cases = {
      {"paused", [&] { initiative("i1", InitiativeState::Paused); }, false},
      {"claimed", [&] { initiative("i1", InitiativeState::Claimed); }, false},
      {"reached", [&] { initiative("i1", InitiativeState::Reached); }, false},
      {"abandoned", [&] { initiative("i1", InitiativeState::Abandoned); }, false},
      {"parked for its budget",
       [&] {
         initiative("i1", InitiativeState::Active);
         project_event(payload::InitiativeParked{"i1", ParkCause::Budget, "spent", std::nullopt});
       },
       false},
      {"a spend equal to the budget", [&] { initiative("i1", InitiativeState::Active, 0); }, false},
      {"no Steward",
       [&] {
         initiative("i1", InitiativeState::Active);
         project_event(payload::InitiativeStewardSet{"i1", std::nullopt});
       },
       false},
      {"nothing pending since the last Wake",
       [&] {
         // A complete Wake, started at 150 and logged at 160, is recorded after the request and so
         // has answered it.
         initiative("i1", InitiativeState::Active);
         auto logged = ledger([](Connection& c) -> calvorine_core::store::Result<Initiative> {
           namespace ini = calvorine_lib::circuit::initiatives;
           const auto id = CV_TRY(ini::start_wake(c, "i1", "earlier", 0, 0, 150));
           return ini::log_wake(c, "i1", id, "", "nothing", std::nullopt, std::nullopt, 160);
         });
         ASSERT_TRUE(logged) << logged.error().display();
       },
       false},
      {"parked for a member", [&] {
         initiative("i1", InitiativeState::Active);
         project_event(payload::InitiativeParked{"i1", ParkCause::Member, "a member stopped", std::nullopt});
       },
       true},
      {"a draft", [&] { initiative("i1", InitiativeState::Draft); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case on a project of its own.
    project_ = project_with_repo(std::string("W") + static_cast<char>('A' + (&c - cases.data())));
    c.arrange();
    // The fake agent's log carries on from case to case, so runs are compared with the count just
    // before and not with zero.
    const std::size_t before = runs();
    // One case has a finished Wake already, so "not woken" means that the last Wake is unchanged,
    // not that there is none.
    const auto last = read("i1").last_wake;
    EXPECT_EQ(wake_quietly("i1"), "");
    if (c.wakes) {
      // The wait also protects the next case: running Wakes are looked up by initiative id alone,
      // and every case uses "i1".
      ASSERT_TRUE(eventually([&] { return ended("i1"); }));
      EXPECT_EQ(runs(), before + 1);
    } else {
      EXPECT_FALSE(wake::running("i1"));
      EXPECT_EQ(read("i1").last_wake, last);
      EXPECT_EQ(runs(), before);
    }
  }
}

// The initiative is first claimed here with a request pending, so it would wake; the later claim
// from elsewhere is all that prevents it.
TEST_F(StewardWake, AnInitiativeDrivenByAnotherMachineIsNotWoken) {
  install("claude", "out {\"type\":\"result\",\"result\":\"done\"}\n");
  initiative("i1", InitiativeState::Active);
  // The claim as another machine wrote it, pulled into this ledger.
  calvorine_core::store::events::RawEvent raw;
  raw.id = calvorine_core::domain::Event::new_id();
  raw.task_id = std::string(calvorine_core::domain::kProjectStream);
  // Follows straight on from the project stream's last event: with n events there already, this
  // one is n + 1.
  raw.seq = static_cast<std::int64_t>(events_of(project_, raw.task_id).size()) + 1;
  raw.type = "initiative_driver_claimed";
  raw.actor = R"({"kind":"user"})";
  raw.timestamp = 9000;
  raw.payload = R"({"type":"initiative_driver_claimed","initiativeId":"i1"})";
  // Set high so that this claim counts as later than the local one; the assertion on the driver
  // below confirms that it won.
  raw.hlc_wall = 9'000'000'000'000;
  raw.replica_id = "elsewhere";
  auto pulled = ledger([&](Connection& c) { return events::insert_remote_raw(c, {raw}); });
  ASSERT_TRUE(pulled) << pulled.error().display();
  // A pull can succeed as a whole and still refuse single events, so both have to be checked.
  ASSERT_TRUE(pulled->refused.empty()) << pulled->refused[0].reason;
  ASSERT_EQ(read("i1").driver->replica_id, "elsewhere");
  EXPECT_EQ(wake_quietly("i1"), "");
  EXPECT_FALSE(read("i1").last_wake.has_value());
  EXPECT_EQ(runs(), 0u);
}

// Each of these failures comes before the Wake's start is recorded, so the request stays pending
// and the same initiative can be tried again. The agent is left uninstalled at first because the
// first case needs it missing.
TEST_F(StewardWake, FailuresAreWrittenAndLeaveNoWakeRunning) {
  // No agent program on this machine: the preflight's refusal, nothing recorded.
  initiative("i1", InitiativeState::Active);
  const std::string missing = wake_quietly("i1");
  EXPECT_TRUE(missing.starts_with("steward: could not wake the Steward of i1: ")) << missing;
  EXPECT_EQ(missing, "steward: could not wake the Steward of i1: " +
                         calvorine_machine::harness::not_found_message(calvorine_machine::harness::named("claude")) +
                         "\n");
  EXPECT_FALSE(wake::running("i1"));
  EXPECT_FALSE(read("i1").last_wake.has_value());

  // Without the Steward's briefing there is nothing to wake it on.
  install("claude", "out {\"type\":\"result\",\"result\":\"done\"}\n");
  // An empty set of tools has no function to describe the initiative with. The real ones are held
  // here and put back before the next case.
  auto tools = wake::set_steward_tools({});
  EXPECT_EQ(wake_quietly("i1"),
            "steward: could not wake the Steward of i1: the Steward's briefing is not available here\n");
  wake::set_steward_tools(std::move(tools));

  // A project with no repositories has nothing for the Steward to read.
  auto bare = ok("create_project", R"({"name":"Bare","key":"BR","repoPaths":[]})");
  // From here on the helpers work on the project without repositories, and under another id, "i2".
  project_ = text_of(bare, "id");
  initiative("i2", InitiativeState::Active);
  EXPECT_EQ(wake_quietly("i2"), "steward: could not wake the Steward of i2: the project has no repos to read\n");
  EXPECT_FALSE(wake::running("i2"));
  EXPECT_EQ(runs(), 0u);

  // An unknown initiative.
  EXPECT_TRUE(wake_quietly("nope").starts_with("steward: could not wake the Steward of nope: "));
}

// Unlike a failed preflight, this refusal comes after the start has been recorded, so a Wake
// without an end stays behind. That start also uses up the request.
TEST_F(StewardWake, ARunThatCannotStartLeavesItsStartOpenUntilTheNextAttemptClosesIt) {
  install("claude", "out {\"type\":\"result\",\"result\":\"done\"}\n");
  // A model name that would read as an option never reaches the command line.
  initiative("i1", InitiativeState::Active, std::nullopt, std::string("--dangerous"));
  const std::string said = wake_quietly("i1");
  EXPECT_TRUE(said.starts_with("steward: could not wake the Steward of i1: ")) << said;
  EXPECT_EQ(runs(), 0u);
  EXPECT_FALSE(wake::running("i1"));
  const auto open = read("i1").last_wake;
  ASSERT_TRUE(open);
  EXPECT_FALSE(open->ended_at);

  // Nothing is pending any more, but the open Wake is closed first.
  EXPECT_EQ(wake_quietly("i1"), "");
  const auto closed = *read("i1").last_wake;
  // The same id shows that the open Wake was given its end in place, and that no new one was
  // started.
  EXPECT_EQ(closed.id, open->id);
  ASSERT_TRUE(closed.ended_at);
  EXPECT_EQ(closed.decided, "The Wake ended without logging: the app stopped while it ran.");
  EXPECT_EQ(closed.saw, std::nullopt);
  EXPECT_EQ(runs(), 0u);
}

// The agent hangs, so the one Wake stays up long enough for the second caller to meet it and for a
// person to stop it.
TEST_F(StewardWake, TwoCallersStartOneWakeAndAPersonStopsIt) {
  install("claude", "hang\n");
  initiative("i1", InitiativeState::Active);
  EXPECT_FALSE(wake::stop(*state_, "i1"));
  {
    // Both threads are joined at the end of the block, so neither call is still under way when the
    // runs are counted.
    std::jthread a([&] { wake::maybe_wake(*app_, project_, "i1"); });
    std::jthread b([&] { wake::maybe_wake(*app_, project_, "i1"); });
  }
  ASSERT_TRUE(eventually([&] { return runs() == 1; }));
  EXPECT_TRUE(wake::running("i1"));
  // Only the initiative's id is needed; the extra project id is accepted and has no effect.
  EXPECT_EQ(call("stop_steward_wake", R"({"initiativeId":"i1","projectId":"ignored"})").json, "true");
  ASSERT_TRUE(eventually([&] { return ended("i1"); }));
  const auto w = *read("i1").last_wake;
  EXPECT_EQ(w.decided, "Stopped by a person before it logged anything.");
  EXPECT_EQ(w.saw, std::nullopt);  // nothing seen is kept as none
  // Counted again after the end, in case the second caller's Wake had merely been held back until
  // the first was over.
  EXPECT_EQ(runs(), 1u);
  EXPECT_EQ(call("stop_steward_wake", R"({"initiativeId":"i1"})").json, "false");
}

// Creates the initiative without claiming it, so the driver found afterwards can only come from
// the command.
TEST_F(StewardWake, TakingOverClaimsTheDriverEachTimeAndRefusesAnEndedInitiative) {
  project_event(payload::InitiativeCreated{"i1", "Login", InitiativeState::Active, false});
  const std::string args = R"({"projectId":)" + quote(project_) + R"(,"initiativeId":"i1"})";
  auto first = ok("take_over_initiative", args);
  ASSERT_TRUE(read("i1").driver);
  EXPECT_EQ(read("i1").driver->replica_id, *ledger([](Connection& c) { return events::ensure_replica_id(c); }));
  ok("take_over_initiative", args);
  // Two claims are expected although the driver is the same machine both times: taking over writes
  // its event without checking who drives already.
  std::size_t claims = 0;
  for (const auto& e : events_of(project_, std::string(calvorine_core::domain::kProjectStream))) {
    claims += e.payload.type_name() == "initiative_driver_claimed" ? 1 : 0;
  }
  EXPECT_EQ(claims, 2u);

  project_event(payload::InitiativeStateChanged{"i1", InitiativeState::Reached});
  // An ended initiative is refused by name and state, while an unknown one can only be named by
  // its id.
  EXPECT_EQ(refusal("take_over_initiative", args), "\"Login\" is reached \u2014 there is nothing left to drive");
  EXPECT_EQ(refusal("take_over_initiative", R"({"projectId":)" + quote(project_) + R"(,"initiativeId":"nope"})"),
            "no initiative has the id nope");
}

}  // namespace
}  // namespace calvorine_test
