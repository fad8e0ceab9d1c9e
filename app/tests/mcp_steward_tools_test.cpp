// The Steward's tools as its agent reaches them: a Steward session's token, a JSON-RPC tools/call
// over the tool server's HTTP endpoint and the text it reads. The dispatcher's gates of state and
// plan, the wake note, the reach rule over the shared task tools, member starts with their checks
// in order, the start order and groups, cancelling and releasing, Model Choices, proposals, the
// briefing and filing; the driver is reached through hooks that record what they were asked.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ai/revadore.h"
#include "ai/suggestion_commands.h"
#include "circuit/builtin.h"
#include "circuit_ledger/initiative_ledger.h"
#include "domain/payloads/initiative_definition.h"
#include "domain/payloads/initiative_steering.h"
#include "domain/payloads/notes.h"
#include "domain/payloads/sessions_runs.h"
#include "domain/payloads/task_fields.h"
#include "fake_judge.h"
#include "initiative/criteria.h"
#include "initiative_commands/frame.h"
#include "json/source.h"
#include "json/write.h"
#include "tool_attachment/start.h"
#include "mcp_fixture.h"
#include "tool_post.h"
#include "store/events.h"
#include "registry/registry_settings.h"
#include "tool_handlers/steward_tools.h"
#include "tool_handlers/tool_wiring.h"

namespace calvorine_lib::mcp {
namespace {

namespace json = calvorine_core::json;
namespace events = calvorine_core::store::events;
namespace payload = calvorine_core::domain::payload;
namespace steward = calvorine_lib::mcp::steward;
using calvorine_core::domain::Actor;
using calvorine_core::domain::EventPayload;
using calvorine_core::domain::Initiative;
using calvorine_core::domain::InitiativeState;
using calvorine_core::domain::ParkCause;
using calvorine_core::domain::StewardSettings;
using calvorine_core::domain::SuccessCriterion;
using calvorine_core::domain::Task;
using calvorine_core::domain::TaskState;
using calvorine_machine::mcp::SessionKind;
using calvorine_machine::mcp::TaskScope;
using calvorine_test::McpFixture;

// What the fake driver hooks were asked to do. Hook calls can arrive on other threads while a test
// reads, so both lists are touched only with the mutex held.
struct StewardHookCalls {
  std::mutex mutex;
  // Initiative ids, one entry per advance request, repeats kept, so a test can count the requests
  // as well as see whom they were for.
  std::vector<std::string> advanced;
  // Task ids handed over for a start, in the order they arrived.
  std::vector<std::string> started;
};

// Gives each test its own project, a live tool server, recording hooks in place of the driver's
// and one token, "tok", for the Steward of the Initiative "ia". No Initiative exists yet after
// SetUp: a test calls launch() or appends the events itself when it needs another starting point.
class McpStewardTools : public McpFixture {
 protected:
  void SetUp() override {
    McpFixture::SetUp();
    install_agent_tools();
    attach_app();
    project_ = add_project("VOQ");
    port_ = start_tool_server();
    // Port 0 means the server did not start. A fatal failure in SetUp makes gtest skip the test
    // body, so no test posts to a dead port.
    ASSERT_NE(port_, 0);
    recorded_ = std::make_shared<StewardHookCalls>();
    // The hooks capture this copy of the pointer and not the fixture, so a driver thread that
    // calls late still writes into live memory after the fixture is destroyed.
    auto r = recorded_;
    // Installing hooks answers the ones that were in place; they are kept for TearDown. The
    // advance hook records the id and reports success, so the tools see a driver that accepted the
    // request while nothing is really driven.
    old_hooks_ = initiative::set_steward_hooks(initiative::StewardHooks{
        [r](App&, const std::string&, const std::string& id) -> commands::CmdResult<void> {
          std::lock_guard lock(r->mutex);
          r->advanced.push_back(id);
          return {};
        },
        nullptr,
        [r](App&, const std::string&, const std::string&, const std::string& task) {
          std::lock_guard lock(r->mutex);
          r->started.push_back(task);
        }});
    // The scope's task text carries the Initiative as "steward:" and its id. The prefix matters:
    // the gates test registers a token with a plain "ia" and is told that the session stewards
    // nothing.
    state_->register_token("tok", TaskScope{project_, "steward:ia", std::nullopt, SessionKind::Steward});
  }
  // Hooks are global to the process, so the earlier ones go back before the base fixture is taken
  // down; otherwise the next test would record into this test's lists.
  void TearDown() override {
    initiative::set_steward_hooks(std::move(old_hooks_));
    McpFixture::TearDown();
  }

  // "ok: " and the answer, or the refusal.
  std::string say(const std::string& tool, const std::string& arguments, const std::string& tok = "tok") {
    // A typing error in a test's JSON fails the expectation and shows the text, and the call is
    // then sent with an empty value, so the failed parse is never dereferenced.
    auto args = json::parse(arguments);
    EXPECT_TRUE(args) << arguments;
    json::Value params = json::Value::object({{"name", tool}, {"arguments", args ? *args : json::Value()}});
    return say_params(params, tok);
  }
  // Kept apart from say() for requests that say() cannot build: no name, a number as the name, or
  // arguments that are not an object.
  std::string say_params(const json::Value& params, const std::string& tok = "tok") {
    return calvorine_test::said(calvorine_test::post_tool_params(port_, tok, params));
  }

  // Appends straight to the project's ledger as the user, past the tool server and its gates, so a
  // test can set up states that a Steward could not reach by itself. The ASSERTs leave only this
  // helper; the calling test carries on after a failure.
  void project_event(const EventPayload& p) {
    auto ledger = calvorine_lib::store::open_ledger(project_);
    ASSERT_TRUE(ledger) << ledger.error().display();
    auto r = events::append_project_event(*ledger, Actor::user(), p, 1000);
    ASSERT_TRUE(r) << r.error().display();
  }
  // Reads the Initiative from the ledger afresh on each call, so it shows what the last tool call
  // wrote. It returns a value, which rules out ASSERT, so a failed lookup is reported and a
  // default Initiative comes back.
  Initiative read() {
    auto ledger = calvorine_lib::store::open_ledger(project_);
    EXPECT_TRUE(ledger);
    auto i = calvorine_lib::circuit::initiatives::get_initiative_by_id(*ledger, "ia");
    EXPECT_TRUE(i) << i.error().display();
    return i ? *i : Initiative{};
  }
  // A task filed by `by`, in "Launch" unless told otherwise; answers its id.
  std::string member(const std::string& title, const Actor& by = Actor::user(), bool in_launch = true) {
    auto ledger = calvorine_lib::store::open_ledger(project_);
    EXPECT_TRUE(ledger);
    // The author given here is what the reach rule later goes by: with steward_actor("ia") the
    // task is the Steward's own, with the default it is a person's.
    auto created = events::create_task(*ledger, by, title, std::nullopt, std::nullopt, 1000);
    EXPECT_TRUE(created) << created.error().display();
    const std::string id = created ? created->task.id : std::string();
    // Filing and joining are two events. Membership is set by the Initiative's title, "Launch",
    // and not by its id, "ia"; skipping this step leaves the task outside, which the reach tests
    // depend on.
    if (in_launch) append(project_, id, payload::InitiativeChanged{std::string("Launch")});
    return id;
  }
  // Read back from the stored task, so the expected texts don't depend on how many tasks a test
  // filed before this one.
  std::int64_t number(const std::string& id) { return task(project_, id).number; }
  std::string n(const std::string& id) { return std::to_string(number(id)); }
  // The event alone makes the tools count the task as running; no session is started. The run id
  // is built from the task id, so two running members don't share one.
  void running(const std::string& id) {
    append(project_, id, payload::RunStarted{"run-" + id, "builtin:unattended",
                                             calvorine_core::circuit::builtin::unattended_circuit()});
  }
  // "Launch": active, stewarded (width 1 unless given), driven here, its plan approved.
  void launch(InitiativeState state = InitiativeState::Active, bool approved = true, StewardSettings s = {}) {
    // The approval has to name the revision that was proposed, here "r1", so the plan events come
    // in this order. With approved set to false the plan stays submitted and undecided.
    project_event(payload::InitiativeCreated{"ia", "Launch", state, false});
    project_event(payload::InitiativeStewardSet{"ia", s});
    // Without this claim the Initiative counts as driven elsewhere and start_task refuses, as
    // StartTaskNeedsThisMachineToDrive shows by leaving it out.
    project_event(payload::InitiativeDriverClaimed{"ia", std::string("here")});
    project_event(payload::InitiativePlanProposed{"ia", "r1", "Ship it in two steps"});
    if (approved) project_event(payload::InitiativePlanApproved{"ia", "r1"});
  }
  // Hands out a copy taken under the lock, so the caller can compare it while hooks go on
  // recording.
  std::vector<std::string> started() {
    std::lock_guard lock(recorded_->mutex);
    return recorded_->started;
  }
  // The driver's steps run on their own threads; wait a little for them.
  std::vector<std::string> advanced_after(std::size_t at_least) {
    // At most 200 rounds of 5 ms, about one second in all. It returns as soon as enough requests
    // are in; on a timeout it returns what there is, so the caller's comparison fails with the
    // real list in its message.
    for (int i = 0; i < 200; ++i) {
      {
        std::lock_guard lock(recorded_->mutex);
        if (recorded_->advanced.size() >= at_least) return recorded_->advanced;
      }
      // The inner block has released the mutex by now. Sleeping with it held would keep the hooks
      // from recording the very calls being waited for.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::lock_guard lock(recorded_->mutex);
    return recorded_->advanced;
  }

  // Id of the project added in SetUp, whose task labels begin with "VOQ-".
  std::string project_;
  int port_ = 0;
  std::shared_ptr<StewardHookCalls> recorded_;
  // The hooks found in place at SetUp, moved back in TearDown.
  initiative::StewardHooks old_hooks_;
};

// The whole refusal for a call made without an approved plan, shared by the rows of the gates test
// that expect it.
const std::string kPlanGate =
    "nothing is filed or changed before a person approves your Initiative Plan \u2014 submit one with "
    "`submit_initiative_plan`, or wait for the decision on the one you submitted";

// Walks one Initiative through its states and makes one call per row. Several rows send arguments
// that are incomplete on purpose: the refusal they expect shows that the gate answers before the
// arguments are looked at.
TEST_F(McpStewardTools, TheGatesRefuseInTheirOrderAndEachStateServesWhatItMay) {
  // Filed before the Initiative exists. Membership goes by title, so the task belongs to "Launch"
  // once the event further down creates it.
  const std::string a_id = member("Write the parser");
  const std::string a = "VOQ-" + n(a_id);
  // State and plan approval to set up before the call, then the call, then how its answer must
  // begin.
  struct Case {
    InitiativeState state;
    bool approved;
    std::string tool, arguments, expected_prefix;
  };
  const std::string paused = "\"Launch\" is paused \u2014 there is nothing for you to change now; log your Wake and end";
  // Draft without approval: a comment passes, while filing, starting and proposing meet the plan
  // gate. Active: set_parent has its own refusal that points to a proposal, and set_state gets the
  // general one. Paused: reading and logging the Wake pass, and even a comment is refused. Draft
  // with approval: the three Goal tools ask for Active, so an approved plan alone does not open
  // them.
  const std::vector<Case> cases{
      {InitiativeState::Draft, false, "add_comment", R"({"task_id":")" + a_id + R"(","body":"hi"})", "ok: "},
      {InitiativeState::Draft, false, "create_task", R"({"title":"x"})", kPlanGate},
      {InitiativeState::Draft, false, "start_task", R"({"task_id":"1","reason":"r"})", kPlanGate},
      {InitiativeState::Draft, false, "propose_change", R"({"kind":"merge"})", kPlanGate},
      {InitiativeState::Active, true, "set_parent", "{}",
       "where a task sits is the person's to arrange \u2014 propose the move with `propose_change` (kind `move`), saying why"},
      {InitiativeState::Active, true, "set_state", "{}", "tool 'set_state' is not available to a Steward"},
      {InitiativeState::Paused, true, "get_task", R"({"task_id":")" + a + R"("})", "ok: "},
      {InitiativeState::Paused, true, "get_initiative", "{}", "ok: # \"Launch\" \u2014 paused"},
      {InitiativeState::Paused, true, "log_wake", R"({"saw":"a","decided":"b"})", "ok: Logged."},
      {InitiativeState::Paused, true, "add_comment", R"({"task_id":")" + a + R"(","body":"hi"})", paused},
      {InitiativeState::Paused, true, "create_task", R"({"title":"x"})", paused},
      {InitiativeState::Draft, true, "claim_goal", "{}", "\"Launch\" is not Active yet"},
      {InitiativeState::Draft, true, "run_criteria", "{}", "\"Launch\" is not Active yet"},
      {InitiativeState::Draft, true, "record_verdict", "{}", "\"Launch\" is not Active yet"},
  };
  project_event(payload::InitiativeCreated{"ia", "Launch", InitiativeState::Active, false});
  project_event(payload::InitiativeStewardSet{"ia", StewardSettings{}});
  for (const Case& c : cases) {
    // The rows share one Initiative, so each sets its state and its plan anew and does not rely on
    // what the row before left behind.
    project_event(payload::InitiativeStateChanged{"ia", c.state});
    // Proposal and approval both build the revision id from the tool's name, such as "r-get_task",
    // so the approval meets the plan just proposed.
    project_event(payload::InitiativePlanProposed{"ia", "r-" + c.tool, "A plan"});
    if (c.approved) project_event(payload::InitiativePlanApproved{"ia", "r-" + c.tool});
    const std::string got = say(c.tool, c.arguments);
    EXPECT_TRUE(got.starts_with(c.expected_prefix)) << c.tool << " in " << to_string(c.state) << ": " << got;
  }
  // A call without a name, or with a number for one, names nothing between the quotes.
  EXPECT_EQ(say_params(json::Value::object({{"arguments", json::Value::object({})}})),
            "tool '' is not available to a Steward");
  EXPECT_EQ(say_params(json::Value::object({{"name", 7}})), "tool '' is not available to a Steward");
  // A Steward session by kind, but its scope lacks the "steward:" prefix, so no Initiative can be
  // taken from it.
  state_->register_token("bare", TaskScope{project_, "ia", std::nullopt, SessionKind::Steward});
  EXPECT_EQ(say("get_initiative", "{}", "bare"), "this session stewards no initiative");
  // The last row left the Initiative in Draft with an approved plan, and a new plan may still be
  // submitted there.
  EXPECT_TRUE(say("submit_initiative_plan", R"({"plan":"Two steps"})").starts_with("ok: Initiative Plan v"));
}

TEST_F(McpStewardTools, LogWakeKeepsOneNotePerInitiativeUntilTheWakeTakesIt) {
  // Paused is enough here, since logging a Wake is one of the calls that state still serves.
  launch(InitiativeState::Paused);
  // An empty `saw` is accepted because the key is present; only a missing key is refused, further
  // down. A `waiting_on` of nothing but spaces is stored as no value.
  EXPECT_EQ(say("log_wake", R"({"saw":"","decided":"Wait","waiting_on":"   "})"),
            "ok: Logged. That is the end of this Wake: end your turn now.");
  EXPECT_EQ(steward::take_note("ia"), (steward::WakeNote{"", "Wait", std::nullopt}));
  // Taking the note also removes it, so a second take finds nothing and one note cannot be read
  // for two Wakes.
  EXPECT_EQ(steward::take_note("ia"), std::nullopt);
  say("log_wake", R"({"saw":"one","decided":"first"})");
  // This second log replaces the first, so only "second" is there to take. `saw` keeps its spaces
  // as written, while `waiting_on` is trimmed to "the budget".
  say("log_wake", R"({"saw":" two ","decided":"second","waiting_on":"  the budget  "})");
  EXPECT_EQ(steward::take_note("ia"), (steward::WakeNote{" two ", "second", std::string("the budget")}));
  EXPECT_EQ(say("log_wake", R"({"decided":"x"})"), "missing required argument: saw");
  // Arguments that are not an object leave every key missing.
  EXPECT_EQ(say_params(json::Value::object({{"name", "log_wake"}, {"arguments", "saw"}})),
            "missing required argument: saw");
  // The note was taken before the two refused calls, so finding none here shows that neither of
  // them stored a partial one.
  EXPECT_EQ(steward::take_note("ia"), std::nullopt);
}

TEST_F(McpStewardTools, TheReachRuleLetsTheStewardWriteOnlyWhatItFiledOrASpinOff) {
  launch();
  const std::string person = member("Person's task");
  // Filed by the Steward's own actor, which puts it within reach for rewriting and breaking down.
  const std::string own = member("Steward's task", calvorine_lib::circuit::initiatives::steward_actor("ia"));
  const std::string spin = member("A spin-off");
  // The task itself was filed by the user; this event is what marks it as a Spin-off and so lets
  // the Steward retitle it.
  project_event(payload::InitiativeSpinOffFiled{"ia", spin, person});
  const std::string outside = member("Elsewhere", Actor::user(), false);
  struct Case {
    std::string tool, arguments, expected_prefix;
  };
  // On a person's member the Steward may comment but not retitle or break down. Outside "Launch"
  // even a comment is refused. The add_label row has no label, yet the answer is about the task:
  // the task is resolved before the label is asked for.
  const std::vector<Case> cases{
      {"add_comment", R"({"task_id":")" + person + R"(","body":"Looks close"})", "ok: "},
      {"set_title", R"({"task_id":")" + person + R"(","title":"New"})",
       "task " + n(person) + " was filed by a person, so it is theirs to rewrite \u2014 propose the change with "
                             "`propose_change` (kind `rewrite`), saying why"},
      {"set_title", R"({"task_id":")" + spin + R"(","title":"Retitled spin-off"})", "ok: "},
      {"set_title", R"({"task_id":")" + own + R"(","title":"Retitled own"})", "ok: "},
      {"create_subtask", R"({"task_id":")" + person + R"(","title":"Part"})",
       "task " + n(person) + " was filed by a person \u2014 break down only the tasks you filed"},
      {"add_comment", R"({"task_id":")" + outside + R"(","body":"hi"})",
       "task " + n(outside) + " is not in \"Launch\", and outside your Initiative you write nothing. To bring it in, "
                              "use `propose_change` with kind `add_task`."},
      {"add_label", R"({"task_id":"no-such"})", "no task 'no-such' in this project"},
  };
  for (const Case& c : cases) {
    const std::string got = say(c.tool, c.arguments);
    EXPECT_TRUE(got.starts_with(c.expected_prefix)) << c.tool << ": " << got;
  }
  // Checks the stored titles too, so a refusal that still wrote, or an "ok" that wrote nothing,
  // would be caught.
  EXPECT_EQ(task(project_, spin).title, "Retitled spin-off");
  EXPECT_EQ(task(project_, person).title, "Person's task");
}

TEST_F(McpStewardTools, ASubtaskOfItsOwnTaskGetsThePastLimitNoteAndStartsTheDriver) {
  StewardSettings s;
  // With a limit of 2, the note must stay away at two open tasks and appear above that.
  s.max_open_filed = 2;
  launch(InitiativeState::Active, true, s);
  const auto steward = calvorine_lib::circuit::initiatives::steward_actor("ia");
  const std::string own = member("Steward's task", steward);
  // With one task of its own open, this subtask brings the Steward to two at most, which is at the
  // limit and not past it, so the answer has no note.
  const std::string within = say("create_subtask", R"({"task_id":")" + own + R"(","title":"Part one"})");
  ASSERT_TRUE(within.starts_with("ok: ")) << within;
  EXPECT_EQ(within.find("past the limit"), std::string::npos) << within;
  member("Second own task", steward);
  member("Third own task", steward);
  const std::string past = say("create_subtask", R"({"task_id":")" + own + R"(","title":"Part two"})");
  // The search starts after the count, so the test pins the wording and the limit but not how many
  // tasks were counted.
  EXPECT_NE(past.find(" open tasks you filed, past the limit of 2 a person set. The filing went through, and they "
                      "are told so they can look; file more only where the Goal needs it, and let what is open land "
                      "first where it can."),
            std::string::npos)
      << past;
  EXPECT_TRUE(past.ends_with("let what is open land first where it can.")) << past;
  // One entry for each of the two create_subtask calls. The tasks made with member() went straight
  // to the ledger and asked the driver for nothing.
  EXPECT_EQ(advanced_after(2), (std::vector<std::string>{"ia", "ia"}));
}

TEST_F(McpStewardTools, ATaskArgumentIsAnIdALabelOrANumber) {
  launch();
  const std::string a = member("First");
  auto ledger = calvorine_lib::store::open_ledger(project_);
  ASSERT_TRUE(ledger);
  const std::string num = n(a);
  // A label, a bare number, a number after "#", spaces around it and the id all find the same
  // task. A foreign prefix such as "XYZ-" and a doubled "#" do too: the number decides, and the
  // prefix is not held against the project's own.
  for (const std::string& text : {"VOQ-" + num, num, "#" + num, "  " + num + " ", a, "XYZ-" + num, "##" + num}) {
    auto found = steward::named_task(*ledger, text);
    ASSERT_TRUE(found) << text << ": " << found.error().display();
    EXPECT_EQ(found->id, a) << text;
  }
  // No digits after the dash, no number at all, and a number no task has. The refusal quotes the
  // text as it was given.
  for (const std::string text : {"VOQ-", "abc", "VOQ-999"}) {
    auto found = steward::named_task(*ledger, text);
    ASSERT_FALSE(found) << text;
    EXPECT_EQ(found.error().display(), "no task '" + text + "' in this project");
  }
}

// Each member is blocked by something different, and the setup keeps later obstacles standing
// while an earlier one is tested, so each answer also proves the order of the checks.
TEST_F(McpStewardTools, StartTaskChecksInItsOrderBeforeItWritesAnything) {
  StewardSettings s;
  s.width = 1;
  s.budget_cents = 500;
  launch(InitiativeState::Active, true, s);
  const std::string a = member("Ready one");
  const std::string b = member("Running one");
  const std::string c = member("Waiting one");
  const std::string d = member("Stopped one");
  const std::string other = member("Elsewhere", Actor::user(), false);
  // One running member fills the width of 1 from here on. The refusals for the waiting and the
  // stopped member therefore come before the width check, or both would be told about the width.
  running(b);
  append(project_, c, payload::DependencyAdded{b});
  // InProgress with no run of its own is what the tools take as a task that ran and stopped.
  append(project_, d, payload::StateChanged{TaskState::InProgress, std::nullopt});
  auto start_of = [&](const std::string& id) { return say("start_task", R"({"task_id":")" + id + R"(","reason":"now"})"); };
  const std::string vb = "VOQ-" + n(b);
  EXPECT_EQ(start_of(other), "task VOQ-" + n(other) + " is not in \"Launch\"");
  EXPECT_EQ(start_of(b), "task " + vb + " is already running \u2014 there is nothing to start");
  EXPECT_EQ(start_of(c), "task VOQ-" + n(c) + " is still waiting on " + vb +
                             " \u2014 it starts once that lands. If it need not wait, remove the dependency first");
  EXPECT_EQ(start_of(d), "task VOQ-" + n(d) +
                             " already ran and stopped \u2014 send it back to its session with `send_back` (or "
                             "`fix_checks`, if its checks failed)");
  // This member is Ready and waits on nothing, so the full width is the one obstacle left.
  EXPECT_EQ(start_of(a), "1 member is already running, which is the Initiative's width of 1 \u2014 put VOQ-" + n(a) +
                             " first with `set_start_order` and the driver starts it when a slot frees up");
  // Kept apart is checked before the width.
  project_event(payload::InitiativeKeptApartSet{"ia", {{a, b}}, std::nullopt});
  EXPECT_EQ(start_of(a), "task VOQ-" + n(a) + " is kept apart from " + vb +
                             ", which is running \u2014 it starts once that lands. If they no longer clash, change the "
                             "groups with `keep_apart` first");
  // Spent exactly the budget: nothing starts; the budget comes before the standings.
  project_event(payload::InitiativeCheckedIn{"ia", "quiet", std::uint64_t{500}, false, std::nullopt});
  EXPECT_EQ(start_of(a),
            "the Initiative has spent its budget, so nothing new starts until a person raises it \u2014 say so in "
            "your Log, with the question in `waiting_on`");
  // A start that goes through leaves a comment on the task and calls the start hook; the refused
  // ones must have done neither.
  EXPECT_TRUE(payloads<payload::CommentAdded>(project_, a).empty());
  EXPECT_TRUE(started().empty());
  // The budget is still spent at this point, yet the missing reason is what gets reported:
  // required arguments are checked before the Initiative's standing.
  EXPECT_EQ(say("start_task", R"({"task_id":"1"})"), "missing required argument: reason");
}

TEST_F(McpStewardTools, StartTaskCommentsLiftsAMemberParkAndHandsTheTaskToTheDriver) {
  StewardSettings s;
  // Two slots with one member running leave one free, so the start passes the width check.
  s.width = 2;
  launch(InitiativeState::Active, true, s);
  const std::string a = member("Ready one");
  const std::string b = member("Running one");
  running(b);
  // The driver is parked because of a member. An accepted start lifts that, and the longer answer
  // tells the Steward so.
  project_event(payload::InitiativeParked{"ia", ParkCause::Member, "VOQ-9 stopped", std::nullopt});
  EXPECT_EQ(say("start_task", R"({"task_id":"VOQ-)" + n(a) + R"(","reason":"  it unblocks the rest "})"),
            "ok: Task VOQ-" + n(a) +
                " is starting on the circuit the driver would give it. The driver was stopped on a member and carries "
                "on now; if that member is still stopped once nothing is running, it stops again and you are woken.");
  const auto comments = payloads<payload::CommentAdded>(project_, a);
  ASSERT_EQ(comments.size(), 1u);
  // The reason went in with spaces around it and is trimmed before it joins the sentence.
  EXPECT_EQ(comments[0].body, "Started by the Steward of \"Launch\": it unblocks the rest");
  // The park is already gone from the ledger when the tool answers, so the driver is free to go
  // on.
  EXPECT_FALSE(read().parked.has_value());
  // The hand-over reaches the hook on another thread after the answer. The loop polls every 5 ms
  // and gives up after 30 seconds, which leaves room for a slow machine without letting the test
  // hang.
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       started().empty() && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Exactly one entry, and it is the task's id although the call named it by label.
  EXPECT_EQ(started(), std::vector<std::string>{a});
}

TEST_F(McpStewardTools, StartTaskNeedsThisMachineToDrive) {
  // The same events as launch() but without the driver claim, so that everything else would allow
  // the start.
  project_event(payload::InitiativeCreated{"ia", "Launch", InitiativeState::Active, false});
  project_event(payload::InitiativeStewardSet{"ia", StewardSettings{}});
  project_event(payload::InitiativePlanProposed{"ia", "r1", "Plan"});
  project_event(payload::InitiativePlanApproved{"ia", "r1"});
  const std::string a = member("Ready one");
  EXPECT_EQ(say("start_task", R"({"task_id":")" + a + R"(","reason":"now"})"),
            "another machine drives this Initiative, so its members start there \u2014 set the Start Order with "
            "`set_start_order` instead");
}

TEST_F(McpStewardTools, TheStartOrderAndTheGroupsAreStoredAnsweredByLabelAndCleared) {
  launch();
  const std::string a = member("First");
  const std::string b = member("Second");
  const std::string va = "VOQ-" + n(a), vb = "VOQ-" + n(b);
  // A list may also come as text split at commas. With tasks 1 and 2 this sends "VOQ-2, ,VOQ-1":
  // the blank entry is dropped and the order is kept.
  EXPECT_EQ(say("set_start_order", R"({"task_ids":")" + vb + ", ," + va + R"(","reason":" riskiest first "})"),
            "ok: Start Order set: " + vb + ", " + va +
                ". When a slot is free the driver starts the first of these that is Ready, then the rest in their usual "
                "order. One still waiting on a dependency stays waiting, and nothing running is stopped.");
  // Labels are turned into ids before they are stored; the answer turns them back into labels.
  EXPECT_EQ(read().start_order, (std::vector<std::string>{b, a}));
  // An empty list clears the order and needs no reason, while a value that is neither list nor
  // text counts as missing.
  EXPECT_EQ(say("set_start_order", R"({"task_ids":[]})"),
            "ok: The Start Order is cleared: Ready members start in their usual order.");
  EXPECT_EQ(say("set_start_order", R"({"task_ids":7})"), "missing required argument: task_ids");
  // An id and a label can be mixed in one group, and the answer shows both as labels.
  EXPECT_EQ(say("keep_apart", R"({"groups":[[")" + a + R"(",")" + vb + R"("]]})"),
            "ok: Kept apart: " + va + " / " + vb +
                ". At most one member of each group runs at a time; the others wait for it to land while members "
                "outside the group keep going, up to the width. Nothing running was stopped.");
  // A group may be text as well. Both entries here are the same task, once by label and once by
  // id, so after resolving them only one member is left and the group is refused.
  EXPECT_EQ(say("keep_apart", R"({"groups":[")" + va + "," + a + R"("]})"),
            "a group kept apart needs at least two different members");
  EXPECT_EQ(say("keep_apart", R"({"groups":[7]})"), "each group is a list of members");
  EXPECT_EQ(say("keep_apart", R"({"groups":"x"})"), "missing required argument: groups");
  EXPECT_EQ(say("keep_apart", R"({"groups":[]})"),
            "ok: Nothing is kept apart now: every Ready member may run beside the others, up to the width.");
  EXPECT_TRUE(read().kept_apart.empty());
  // Four calls were accepted: the order set and cleared, the groups set and cleared. Each asks the
  // driver once, and the refused calls add nothing.
  EXPECT_EQ(advanced_after(4).size(), 4u);
}

// Follows the checks in turn: membership, who filed the task, the duplicate's target, then whether
// it is running. The accepted cancels come last because they end the tasks they use.
TEST_F(McpStewardTools, CancelTaskTakesOnlyWhatIsWithinReachAndNotRunning) {
  launch();
  const auto steward = calvorine_lib::circuit::initiatives::steward_actor("ia");
  const std::string person = member("Person's task");
  const std::string own = member("Own task", steward);
  const std::string dup = member("Own duplicate", steward);
  const std::string busy = member("Busy", steward);
  running(busy);
  const std::string outside = member("Elsewhere", Actor::user(), false);
  // The extra text is placed between the reason's closing quote and the closing brace, so it has
  // to bring its own leading comma.
  auto cancel = [&](const std::string& id, const std::string& extra) {
    return say("cancel_task", R"({"task_id":")" + id + R"(","reason":" not needed )" + "\"" + extra + "}");
  };
  EXPECT_EQ(cancel(outside, ""), "task " + n(outside) + " is not in \"Launch\"");
  // The duplicate target is a valid member, so the refusal can only come from a person having
  // filed the task.
  EXPECT_EQ(cancel(person, R"(,"duplicate_of":")" + own + "\""),
            "task " + n(person) +
                " was filed by a person \u2014 propose canceling it with `propose_change` (kind `cancel`, or "
                "`duplicate` when a member already did its work)");
  // A task cannot be closed as a duplicate of itself, though it is a member of "Launch".
  EXPECT_EQ(cancel(own, R"(,"duplicate_of":")" + own + "\""),
            "`duplicate_of` names the member of \"Launch\" that already did the work, and task " + n(own) +
                " is not one");
  EXPECT_EQ(cancel(busy, ""), "task " + n(busy) +
                                  " is being worked right now \u2014 let it finish, or say in your Log that it should "
                                  "be stopped, and a person can cancel it");
  // A duplicate_of that is no text, or only spaces, cancels plainly.
  EXPECT_EQ(cancel(own, R"(,"duplicate_of":"   ")"), "ok: Task " + n(own) + " canceled.");
  EXPECT_EQ(task(project_, own).state, TaskState::Canceled);
  // A second cancel is refused with the end state named, and the answer has no "ok: " before it.
  EXPECT_EQ(cancel(own, ""), "Task " + n(own) + " has already ended (canceled).");
  // The target may be a person's task and may be named by label, because the Steward only points
  // to it and changes nothing there.
  EXPECT_EQ(cancel(dup, R"(,"duplicate_of":"VOQ-)" + n(person) + "\""),
            "ok: Task " + n(dup) + " closed as a duplicate of task " + n(person) + ".");
  // A duplicate ends in the same state as a plain cancel; the comment checked next is what tells
  // the two apart.
  EXPECT_EQ(task(project_, dup).state, TaskState::Canceled);
  const auto notes = payloads<payload::CommentAdded>(project_, dup);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_TRUE(notes[0].body.starts_with("Closed as a duplicate of task " + n(person))) << notes[0].body;
}

TEST_F(McpStewardTools, ReleaseTaskSendsOnlyASpinOffBackToTheBoard) {
  launch();
  const auto steward = calvorine_lib::circuit::initiatives::steward_actor("ia");
  const std::string from = member("Member");
  const std::string own = member("Own task", steward);
  const std::string spin = member("Spin-off");
  project_event(payload::InitiativeSpinOffFiled{"ia", spin, from});
  // Unlike a cancel, a release goes through while the task is running: it changes where the task
  // belongs and does not stop the work.
  running(spin);
  // Having filed a task itself gives the Steward no right to release it; only the Spin-off mark
  // does.
  EXPECT_EQ(say("release_task", R"({"task_id":")" + own + R"(","reason":"x"})"),
            "task " + n(own) + " is not a Spin-off \u2014 only a task a member's session filed can be released");
  EXPECT_EQ(say("release_task", R"({"task_id":")" + spin + R"(","reason":" not ours "})"),
            "ok: Task " + n(spin) + " is back on the board, outside \"Launch\".");
  // The task keeps existing and merely has no Initiative any more, so it is out of the Steward's
  // reach from here.
  EXPECT_EQ(task(project_, spin).initiative, std::nullopt);
  const auto notes = payloads<payload::CommentAdded>(project_, spin);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].body, "Released from \"Launch\" by its Steward: not ours");
  // After the release the membership check comes first, so the answer no longer speaks of
  // Spin-offs.
  EXPECT_EQ(say("release_task", R"({"task_id":")" + spin + R"(","reason":"x"})"),
            "task " + n(spin) + " is not in \"Launch\"");
}


// Calls the parser and checker directly, without the server, so that each row can pick the agent
// the task already has.
TEST_F(McpStewardTools, AModelChoiceIsReadAndCheckedFromTheArguments) {
  struct Case {
    // The agent the task runs on now, and the tool's arguments. If the model belongs to that
    // agent, no switch is recorded.
    std::string task_agent, arguments;
    std::string expected;  // the choice in words with its agent, or the refusal's opening
  };
  // "/ -" means the task keeps its agent. On a Claude task `gpt-5` without an `agent` moves it to
  // Codex, while a named agent is binding, so `sonnet` on Codex is refused. "  PI " is trimmed and
  // lowered to `pi`, but the effort "High" is refused as not being `high`. `minimal` passes on
  // Codex although Claude Code's list does not have it. A blank reason is refused like an absent
  // one.
  const std::vector<Case> cases{
      {"claude", R"({"model":"  Opus ","reason":"hard"})", "`Opus` at the default effort / -"},
      {"claude", R"({"model":"gpt-5","reason":"cheap"})", "`gpt-5` at the default effort with Codex / codex"},
      {"claude", R"({"model":"sonnet","agent":"codex","reason":"r"})", "its agent runs on Codex, which has no model `sonnet`. "},
      {"claude", R"({"model":"claude-haiku-x","agent":"claude","reason":"r"})", "`claude-haiku-x` is a Haiku-class model"},
      {"claude", R"({"model":"haiku","agent":"pi","reason":"r"})", "its agent runs on pi, which has no model `haiku`. "},
      {"claude", R"({"model":"m1","agent":"  PI ","reason":"r"})", "`m1` at the default effort with pi / pi"},
      {"claude", R"({"model":"m1","agent":"gemini","reason":"r"})", "there is no agent `gemini` \u2014 `agent` is `claude`, `codex` or `pi`"},
      {"claude", R"({"model":"opus","effort":"High","reason":"r"})",
       "its agent runs on Claude Code, whose `effort` is one of `low`, `medium`, `high`, `xhigh`, `max`"},
      {"codex", R"({"model":"gpt-5","effort":"minimal","reason":"r"})", "`gpt-5` \u00b7 `minimal` / -"},
      {"claude", R"({"model":"opus","reason":"   "})", "say why in `reason`"},
      {"claude", R"({"reason":"r"})", "name the `model` it runs on. Claude Code (`agent` `claude`) takes"},
  };
  for (const Case& c : cases) {
    auto args = json::parse(c.arguments);
    ASSERT_TRUE(args) << c.arguments;
    auto choice = steward::model_choice_for(c.task_agent, std::nullopt, *args);
    // Joins the choice in words and the agent to switch to into one string, so accepted and
    // refused rows can be compared in the same way.
    const std::string got =
        choice ? steward::choice_line(*choice) + " / " + choice->harness.value_or("-") : choice.error();
    EXPECT_TRUE(got.starts_with(c.expected)) << c.arguments << ": " << got;
  }
  // With no agent known for the task, `Opus` still needs no switch. The name is trimmed but keeps
  // its capital, and the reason is trimmed as well.
  const auto opus = steward::model_choice_for(std::nullopt, std::nullopt, *json::parse(R"({"model":" Opus ","reason":" hard "})"));
  ASSERT_TRUE(opus);
  EXPECT_EQ(*opus, (calvorine_core::domain::ModelChoice{"Opus", std::nullopt, "hard", std::nullopt}));
  // With no catalogue stored, each agent offers its own aliases.
  EXPECT_TRUE(steward::models_menu().starts_with(
      "Claude Code (`agent` `claude`) takes `sonnet` (Latest Sonnet \u2014 balanced), `opus` (Latest Opus \u2014 most "
      "capable), or a full model id; effort `low`, `medium`, `high`, `xhigh`, `max`. Codex (`agent` `codex`) takes a "
      "concrete model id (its model list has not been read on this machine); effort `minimal`, `low`, `medium`, "
      "`high`."))
      << steward::models_menu();
}

TEST_F(McpStewardTools, SetModelWritesTheChoiceUnlessAPersonsChoiceStands) {
  launch();
  const std::string a = member("Parser");
  EXPECT_EQ(say("set_model", R"({"task_id":")" + a + R"(","model":"gpt-5","reason":"cheap and able"})"),
            "ok: Task " + n(a) + " runs on `gpt-5` at the default effort with Codex.");
  // Agent, model and reason have to land together: `gpt-5` left on the agent the task had before
  // would be a model that agent may not run.
  const Task after = task(project_, a);
  EXPECT_EQ(after.harness, std::optional<std::string>("codex"));
  EXPECT_EQ(after.model, std::optional<std::string>("gpt-5"));
  EXPECT_EQ(after.model_reason, std::optional<std::string>("cheap and able"));
  // The task stands on Codex by now. A refused choice says that the old one is kept.
  EXPECT_TRUE(say("set_model", R"({"task_id":")" + a + R"(","model":"sonnet","agent":"codex","reason":"r"})")
                  .starts_with("task " + n(a) + " keeps its Model Choice: its agent runs on Codex, which has no model"));
  // This model change does not come from the Steward's tool, so it stands as a person's choice. It
  // leaves the agent alone, which is why the refusal below speaks of `opus` with Codex.
  append(project_, a, payload::ModelChanged{std::string("opus"), std::nullopt, std::string("mine")});
  EXPECT_EQ(say("set_model", R"({"task_id":")" + a + R"(","model":"sonnet","reason":"r"})"),
            "a person chose what task " + n(a) +
                " runs on (`opus` at the default effort with Codex), and a person's Model Choice stands \u2014 propose "
                "yours with `propose_change` (kind `model`), saying why");
}

TEST_F(McpStewardTools, ProposeChangeBuildsTheChangeByKindAndRefusesWhatTheStewardMayDoItself) {
  launch();
  // Exactly one criterion, so 1 is the only number a proposal may point to; the table tries 0 and
  // 2, just outside on either side.
  project_event(payload::InitiativeCriteriaSet{"ia", {SuccessCriterion{SuccessCriterion::Check{"lint"}}}});
  const auto steward = calvorine_lib::circuit::initiatives::steward_actor("ia");
  const std::string person = member("Person's task");
  const std::string own = member("Own task", steward);
  struct Case {
    std::string arguments, expected_prefix;
  };
  // A criterion proposal is acknowledged in other words than the rest, hence two openings.
  const std::string proposed = "ok: Proposed. It waits on the Initiative page";
  const std::string criterion_proposed = "ok: Proposed. The criteria stay as they are until a person accepts it";
  // The task is asked for before the kind is judged, and kinds are case-sensitive: 'Rewrite' is
  // unknown. The Steward's own task may not be proposed for a rewrite, yet a move of it must be
  // proposed. A blank criterion text is reported before its unknown kind. In the last row 2.0 is
  // not a whole-number value, so it counts as no `criterion` given and the new one is proposed as
  // an addition; a plain 2 would be refused.
  const std::vector<Case> cases{
      {R"({"kind":"Rewrite","reason":"r"})", "missing required argument: task_id"},
      {R"({"kind":"Rewrite","task_id":")" + person + R"(","reason":"r"})",
       "unknown kind 'Rewrite' \u2014 a proposal is `rewrite`, `cancel`, `add_task`, `move`, `merge`, `criterion`, "
       "`duplicate` or `model`"},
      {R"({"kind":"rewrite","task_id":")" + own + R"(","title":"T","reason":"r"})",
       "task " + n(own) + " is yours to change \u2014 a task you filed, or a Spin-off \u2014 so change it directly"},
      {R"({"kind":"move","task_id":")" + own + R"(","parent_id":")" + person + R"(","reason":"a part"})", proposed},
      {R"({"kind":"model","task_id":")" + person + R"(","model":"opus","reason":"r"})",
       "no person chose what task " + n(person) + " runs on, so the choice is yours \u2014 make it with `set_model`"},
      {R"({"kind":"criterion","criterion":0,"remove":true,"reason":"r"})", "\"Launch\" has 1 criteria; there is no 0"},
      {R"({"kind":"criterion","criterion":2,"remove":true,"reason":"r"})", "\"Launch\" has 1 criteria; there is no 2"},
      {R"({"kind":"criterion","new_criterion":{"kind":"nope","text":"  "},"reason":"r"})", "`new_criterion` needs its `text`"},
      {R"({"kind":"criterion","new_criterion":{"kind":"judged","text":"x"},"remove":true,"reason":"r"})",
       "give `new_criterion` or `remove`, not both"},
      {R"({"kind":"criterion","new_criterion":{"kind":"Judged","text":"x"},"reason":"r"})",
       "a criterion's kind is `command`, `check` or `judged`, not 'Judged'"},
      {R"({"kind":"criterion","remove":"yes","reason":"r"})",
       "say what the criterion becomes with `new_criterion`, or pass `remove: true` to drop it"},
      {R"({"kind":"criterion","remove":true,"reason":"r"})", "`remove` needs the `criterion` to remove"},
      {R"({"kind":"criterion","criterion":2.0,"new_criterion":{"kind":"judged","text":" It reads well "},"reason":"r"})",
       criterion_proposed},
  };
  for (const Case& c : cases) {
    const std::string got = say("propose_change", c.arguments);
    EXPECT_TRUE(got.starts_with(c.expected_prefix)) << c.arguments << ": " << got;
  }
  const Initiative after = read();
  // Only the two accepted rows may have stored anything, in the order they were called.
  ASSERT_EQ(after.proposals.size(), 2u);
  EXPECT_EQ(after.proposals[0].change, (calvorine_core::domain::ProposedChange{
                                           calvorine_core::domain::ProposedChange::Move{own, person}}));
  // No number is stored for the criterion, which makes it an addition, and its text was trimmed to
  // "It reads well".
  EXPECT_EQ(after.proposals[1].change,
            (calvorine_core::domain::ProposedChange{calvorine_core::domain::ProposedChange::Criterion{
                std::nullopt, SuccessCriterion{SuccessCriterion::Judged{"It reads well"}}}}));
}

TEST_F(McpStewardTools, TheBriefingOfABareInitiativeIsItsSkeletonAndTheModelsSection) {
  // No Steward settings, plan, Goal or tasks are added, so the text below shows the defaults: a
  // width of 1, a filing limit of 5 and no budget.
  project_event(payload::InitiativeCreated{"ia", "Launch", InitiativeState::Active, false});
  const std::string expected =
      "# \"Launch\" \u2014 active\n\n## Goal\n\n(No Goal has been written yet.)\n\n## Success Criteria\n\n(None yet. A "
      "Goal Claim needs criteria; say so in your Log if they are missing.)\n\n## Initiative Plan\n\nNone yet. Your "
      "first decision is to propose one.\n\n## Budget and limits\n\nSpent about $0.00; no budget is set. Up to 1 "
      "member(s) run at once. You have 0 open task(s) you filed; a person asked to be told past 5.\n\n## "
      "Members\n\n(None yet.)\n";
  // The models part depends on what this machine has stored, so it is taken from the function that
  // builds it and only the rest is spelled out.
  EXPECT_EQ(say("get_initiative", "{}"), "ok: " + expected + steward::models_section(std::nullopt));
}

TEST_F(McpStewardTools, TheBriefingListsMembersWithTheirStandingsAndWhatAwaitsTheSteward) {
  StewardSettings s;
  s.width = 2;
  s.budget_cents = 1000;
  // The Steward files two open tasks below, so a limit of 1 puts it past the limit and brings out
  // the extra sentence.
  s.max_open_filed = 1;
  launch(InitiativeState::Active, true, s);
  project_event(payload::InitiativeGoalSet{"ia", std::string("  Ship the parser  ")});
  const auto steward = calvorine_lib::circuit::initiatives::steward_actor("ia");
  const std::string a = member("Person's task");
  const std::string b = member("Own task", steward);
  const std::string c = member("Second own", steward);
  const std::string d = member("Done one");
  const std::string spin = member("Spin-off");
  project_event(payload::InitiativeSpinOffFiled{"ia", spin, a});
  append(project_, d, payload::StateChanged{TaskState::Done, std::nullopt});
  append(project_, b, payload::DependencyAdded{a});
  // In the first group one member is done and "gone" is no task, which leaves a single live member
  // and nothing to keep apart, so the briefing must show only the second group.
  project_event(payload::InitiativeKeptApartSet{"ia", {{a, d, "gone"}, {b, c}}, std::nullopt});
  // The finished task is first in the stored order, but the briefing has to skip it and name only
  // the one that can still start.
  project_event(payload::InitiativeStartOrderSet{"ia", {d, c}, std::nullopt});
  auto ledger = calvorine_lib::store::open_ledger(project_);
  ASSERT_TRUE(ledger);
  // The spend is passed in as cents: 250 against the budget of 1000 reads as $2.50 of $10.00.
  const auto text = steward::describe(*ledger, "VOQ", read(), std::uint64_t{250});
  ASSERT_TRUE(text) << text.error().display();
  // Looks for a fragment and prints the whole briefing when it is missing, since a section in the
  // wrong form is hard to find from the fragment alone.
  const auto has = [&](const std::string& part) { EXPECT_NE(text->find(part), std::string::npos) << part << "\n" << *text; };
  const std::string va = "VOQ-" + n(a), vb = "VOQ-" + n(b), vc = "VOQ-" + n(c);
  has("## Goal\n\nShip the parser\n\n");
  has("v1 was approved. Work within it:\n\nShip it in two steps\n");
  has("Spent about $2.50 of a $10.00 budget. Up to 2 member(s) run at once. You have 2 open task(s) you filed; a person "
      "asked to be told past 1. You are past it: filing still goes through, but file only what the Goal needs.\n");
  has("Start Order: " + vc + " start first, in that order, when Ready (`set_start_order` changes it).\n\n");
  has("Kept apart: " + vb + " / " + vc + " \u2014 at most one of each group runs at a time");
  has("- " + va + " \"Person's task\" (id " + a + ") \u2014 backlog, filed by a person, runs on the project's model at "
      "the default effort (inherited)\n");
  // The dependency is shown as a label, so the Steward can use it as a task argument in its next
  // call.
  has("- " + vb + " \"Own task\" (id " + b + ") \u2014 backlog, filed by you, runs on the project's model at the default "
      "effort (inherited), waits on " + va + "\n");
  // The Spin-off appears twice: in its member line with its origin, and again in a section of its
  // own that asks for triage.
  has(", a Spin-off filed by the session on " + va + " \u2014 not triaged yet");
  has("## Spin-offs to triage\n\n");
  has("- VOQ-" + n(spin) + " \"Spin-off\" (id " + spin + "), from " + va + "\n");
  // A section with nothing to list is left out altogether, heading included.
  EXPECT_EQ(text->find("Members stopped on failing checks"), std::string::npos);
  // While the criteria run, the Steward is told so right after them.
  const std::string running =
      "\nCalvorine is running the objective criteria now; their verdicts are recorded when it ends.\n";
  EXPECT_EQ(text->find(running), std::string::npos);
  {
    // The run is registered by hand and the guard is held for this block, so no criterion has to
    // be run to see the sentence. Finding it directly before the plan's heading pins its place.
    auto guard = calvorine_machine::initiative::EvaluationGuard::register_run("ia");
    const auto during = steward::describe(*ledger, "VOQ", read(), std::uint64_t{250});
    ASSERT_TRUE(during) << during.error().display();
    EXPECT_NE(during->find(running + "\n## Initiative Plan"), std::string::npos) << *during;
  }
}

TEST_F(McpStewardTools, CreateTaskFilesAMemberAsTheStewardsWithItsModelAndOrder) {
  launch();
  const std::string before = member("Groundwork");
  // Model and reason are valid here, so the blank title is the one thing to refuse.
  EXPECT_EQ(say("create_task", R"({"title":"   ","model":"opus","reason":"r"})"), "a task needs a title");
  // The model is checked before anything is filed; otherwise a task without its Model Choice would
  // stay behind.
  EXPECT_TRUE(say("create_task", R"({"title":"X","model":"haiku","reason":"r"})")
                  .starts_with("nothing was filed: `haiku` is a Haiku-class model"));
  // The list mixes a good label, a number, a blank and an unknown name. The number and the blank
  // are dropped without a word, while "no-such" is named in the answer. The task is filed in spite
  // of it.
  const std::string got = say("create_task", R"({"title":" Write the lexer ","description":" Tokens first ",)"
                                             R"("model":"opus","effort":"high","reason":"tricky",)"
                                             R"("depends_on":["VOQ-)" + n(before) + R"(", 7, "  ", "no-such"]})");
  ASSERT_TRUE(got.starts_with("ok: Task filed in \"Launch\": Write the lexer (ID: ")) << got;
  EXPECT_NE(got.find(" It runs on `opus` \u00b7 `high`. It waits on VOQ-" + n(before) +
                     ". It could not be ordered after no-such ("),
            std::string::npos)
      << got;
  auto ledger = calvorine_lib::store::open_ledger(project_);
  ASSERT_TRUE(ledger);
  const auto members = calvorine_lib::circuit::initiatives::initiative_members(*ledger, read());
  ASSERT_TRUE(members);
  // Groundwork and the new task. A third would mean that one of the two refused calls had filed
  // something after all.
  ASSERT_EQ(members->size(), 2u);
  // The members are expected with the newest last.
  const Task& filed = members->back();
  EXPECT_EQ(filed.title, "Write the lexer");
  EXPECT_EQ(filed.description, "Tokens first");
  EXPECT_EQ(filed.model, std::optional<std::string>("opus"));
  // Stored as the id although it was given as a label, and without the three entries that named no
  // task.
  EXPECT_EQ(filed.depends_on, std::vector<std::string>{before});
  // Checked through the same kind of question the reach rule asks: the task has to count as the
  // Steward's, or it could not change it later.
  EXPECT_TRUE(calvorine_lib::circuit::initiatives::filed_by_steward(*ledger, read(), filed));
  EXPECT_FALSE(advanced_after(1).empty());
}

TEST_F(McpStewardTools, AFilingJudgedLikelyToOverlapOpenWorkBecomesAProposal) {
  launch();
  // Stands in for the judging service and replies with whatever answer() set last, so each call
  // below has its likelihood chosen by the test.
  calvorine_test::FakeJudge judge;
  ASSERT_TRUE(calvorine_lib::ai::suggestion_commands::set_revadore_api_key(*app_state_, "vaz-key"));
  // Points the service's base address at the fake, so the check never leaves this machine.
  ASSERT_TRUE(app_state_->with_registry([&](calvorine_lib::store::Registry& reg) {
    return calvorine_lib::store::registry::set_app_setting(reg, std::string(calvorine_lib::ai::revadore::kBaseUrlSetting),
                                                           judge.base());
  }));
  // Open work outside "Launch" is what a filing is compared with; the fake's "overlap_0" is the
  // answer for this one task.
  const std::string outside = member("Lexer tokens for the parser", Actor::user(), false);
  const std::string args = R"({"title":"Lexer tokens","model":"opus","reason":"r"})";
  // 0.69 is just under the limit, so the task is filed at once.
  judge.answer(200, R"({"answers":{"overlap_0":{"noul":0.69}}})");
  const std::string filed = say("create_task", args);
  EXPECT_TRUE(filed.starts_with("ok: Task filed in \"Launch\": Lexer tokens (ID: ")) << filed;
  // 0.70 is on the limit and already counts as likely, so the same filing is held back. The two
  // values together fix the boundary.
  judge.answer(200, R"({"answers":{"overlap_0":{"noul":0.70}}})");
  EXPECT_EQ(say("create_task", args),
            "ok: Not filed. Vaz judged \"Lexer tokens\" 70% likely to overlap VOQ-" + n(outside) +
                " \"Lexer tokens for the parser\" (id " + outside +
                "), open work outside \"Launch\". The filing is now a Proposal naming that task, and a person decides "
                "whether to file it; you read the answer on a later Wake. If it is the same work, propose pulling it "
                "in instead (`propose_change`, kind `add_task`); if yours has to wait for it, say so in your Log.");
  const Initiative after = read();
  ASSERT_EQ(after.proposals.size(), 1u);
  // Asks for the filing kind of proposal without throwing; any other kind gives null, and the
  // ASSERT stops before it is read.
  const auto* file = std::get_if<calvorine_core::domain::ProposedChange::File>(&after.proposals[0].change.v);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->task_id, outside);
  // The judged 0.70 is stored as a whole percentage.
  EXPECT_EQ(file->likelihood_percent, 70);
  // When the judge fails, the filing still goes through and the answer says that the overlap was
  // not checked, so an outage of the service does not stop the Steward's work.
  judge.answer(500, "{}");
  const std::string unchecked = say("create_task", args);
  EXPECT_TRUE(unchecked.starts_with("ok: Task filed in ")) << unchecked;
  EXPECT_NE(unchecked.find(" Overlap with work outside the Initiative could not be checked ("), std::string::npos)
      << unchecked;
}

}  // namespace
}  // namespace calvorine_lib::mcp
