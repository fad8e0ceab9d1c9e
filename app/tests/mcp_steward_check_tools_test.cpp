// The Steward's tools on members and criteria as its session reaches them: a Steward token, a
// JSON-RPC tools/call over the tool server's HTTP endpoint and the text the Steward reads. The
// gates, what each refuses before it writes, the comments and verdicts it leaves, the circuit a
// member is resumed on, the criteria run with its narration, and the words of the members' messages.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "circuit/builtin.h"
#include "circuit_ledger/initiative_ledger.h"
#include "domain/actor.h"
#include "domain/payloads/commits_checks.h"
#include "domain/payloads/initiative_definition.h"
#include "domain/payloads/initiative_steering.h"
#include "domain/payloads/notes.h"
#include "domain/payloads/sessions_runs.h"
#include "domain/payloads/task_fields.h"
#include "initiative/criteria.h"
#include "initiative_commands/criteria_runs.h"
#include "initiative_commands/frame.h"
#include "json/source.h"
#include "json/write.h"
#include "tool_attachment/start.h"
#include "mcp_fixture.h"
#include "tool_post.h"
#include "store/events.h"
#include "tool_handlers/steward_check_tools.h"
#include "tool_handlers/tool_wiring.h"

namespace calvorine_lib::mcp {
namespace {

namespace json = calvorine_core::json;
namespace events = calvorine_core::store::events;
namespace payload = calvorine_core::domain::payload;
namespace builtin = calvorine_core::circuit::builtin;
namespace sc = calvorine_lib::mcp::steward_checks;
using calvorine_core::circuit::Circuit;
using calvorine_core::domain::Actor;
using calvorine_core::domain::CheckRecord;
using calvorine_core::domain::EventPayload;
using calvorine_core::domain::Initiative;
using calvorine_core::domain::InitiativeState;
using calvorine_core::domain::ParkCause;
using calvorine_core::domain::StewardSettings;
using calvorine_core::domain::SuccessCriterion;
using calvorine_core::domain::TaskState;
using calvorine_core::domain::VerdictOutcome;
using calvorine_machine::mcp::SessionKind;
using calvorine_machine::mcp::TaskScope;
using calvorine_test::McpFixture;

// A tool call flattened for comparison: ok needs an answer with neither a JSON-RPC error nor a
// tool error, and text holds the answer or the refusal.
struct CheckReply {
  bool ok = false;
  std::string text;
};

// What the hooks and the resumer were handed, from any thread.
struct CheckRecorded {
  // Held by the recording hooks and by the tests alike whenever they touch one of the vectors,
  // since tools may call the hooks from a thread of their own.
  std::mutex mutex;
  std::vector<std::string> advanced;
  std::vector<std::string> woken;
  struct Resumed {
    std::string task_id;
    Circuit circuit;
    bool withdraw = false;
  };
  std::vector<Resumed> resumed;
};

// Resume prompts as the tools write them: recognised by their opening words.
const std::string fix_text = std::string(builtin::kCheckFixOpening) + ", so fix it.";
// Builds circuits that count as earlier send-back rounds. What follows the opening is free text,
// and a tool's own prompt would be longer.
const std::string back_text = std::string(builtin::kSendBackOpening) + ", with notes.";

// Two calls with the same text describe the same criterion. Verdict events carry the criterion
// itself and not its position, so a test can seed a verdict by building the criterion again.
SuccessCriterion command(std::string c) { return SuccessCriterion{SuccessCriterion::Command{std::move(c), std::nullopt}}; }
SuccessCriterion judged(std::string s) { return SuccessCriterion{SuccessCriterion::Judged{std::move(s)}}; }

// Gives each test one project with a repository, a member task VOQ-1 and the initiative Beta,
// whose plan is approved. Ledger events put the member or Beta into a situation, a tool is called
// over HTTP as the Steward, and the test compares the text and then reads the ledger. The wake
// hooks and the resumer are replaced by recorders, so sending a member back starts no session
// here.
class McpStewardCheckTools : public McpFixture {
 protected:
  void SetUp() override {
    McpFixture::SetUp();
    install_agent_tools();
    attach_app();
    repo_ = dir_ / "repos" / "api";
    std::filesystem::create_directories(repo_);
    project_ = add_project("VOQ", {repo_.string()});
    member_ = add_task(project_, "Write the parser");
    port_ = start_tool_server();
    ASSERT_NE(port_, 0);
    recorded_ = std::make_shared<CheckRecorded>();
    // The lambdas hold their own share of the recorder, so a late call from a background thread
    // still finds it alive after the fixture is gone.
    auto r = recorded_;
    // The hooks are set without reference to an App, so they outlast this fixture. The former ones
    // are kept here and put back in TearDown, or later tests would report to this recorder.
    old_hooks_ = initiative::set_steward_hooks(initiative::StewardHooks{
        [r](App&, const std::string&, const std::string& id) -> commands::CmdResult<void> {
          std::lock_guard lock(r->mutex);
          r->advanced.push_back(id);
          return {};
        },
        [r](App&, const std::string&, const std::string& id) {
          std::lock_guard lock(r->mutex);
          r->woken.push_back(id);
        },
        nullptr});
    old_resumer_ = sc::set_resumer([r](App&, const std::string&, const std::string&, const std::string& task,
                                       const Circuit& circuit, bool withdraw) {
      std::lock_guard lock(r->mutex);
      r->resumed.push_back({task, circuit, withdraw});
    });
    // "Beta": active, stewarded, its plan approved; the member in it.
    project(payload::InitiativeCreated{"ib", "Beta", InitiativeState::Active, true});
    StewardSettings s;
    s.width = 2;
    project(payload::InitiativeStewardSet{"ib", s});
    // The approval names the plan's revision. A later proposal under another revision is therefore
    // not covered by it, which the first test uses to take the approval away.
    project(payload::InitiativePlanProposed{"ib", "r1", "Do it in two steps"});
    project(payload::InitiativePlanApproved{"ib", "r1"});
    // Lower case on purpose: membership is matched to "Beta" without regard to case.
    append(project_, member_, payload::InitiativeChanged{std::string("beta")});
    steward_ = "tok-steward";
    // No tool call below names the initiative, so the scope's task id, "steward:" followed by the
    // initiative's id, is what tells the tools which one the Steward works.
    state_->register_token(steward_, TaskScope{project_, "steward:ib", std::nullopt, SessionKind::Steward});
  }
  void TearDown() override {
    // Moved back before the base class tears down, so the recorders are out of the way by then.
    sc::set_resumer(std::move(old_resumer_));
    initiative::set_steward_hooks(std::move(old_hooks_));
    McpFixture::TearDown();
  }

  CheckReply call(const std::string& tok, const std::string& tool, const std::string& arguments) {
    const auto p = calvorine_test::post_tool_call(port_, tok, tool, arguments);
    return CheckReply{p.answered && !p.rpc_error && !p.tool_error, p.text};
  }
  // The refusal text, or "ok: " and the answer.
  std::string say(const std::string& tool, const std::string& arguments) {
    const CheckReply r = call(steward_, tool, arguments);
    // The prefix lets a single comparison tell an answer from a refusal: a refusal never gets the
    // "ok: " in front, whatever its words.
    return (r.ok ? "ok: " : "") + r.text;
  }

  // Writes straight to the ledger as the user and so bypasses the tools' own gates. That is how a
  // test reaches combinations such as a Draft initiative with an approved plan. Like any void
  // helper with fatal assertions, it returns to a caller that carries on.
  void project(const EventPayload& p) {
    auto ledger = calvorine_lib::store::open_ledger(project_);
    ASSERT_TRUE(ledger) << ledger.error().display();
    auto r = events::append_project_event(*ledger, Actor::user(), p, 1000);
    ASSERT_TRUE(r) << r.error().display();
  }
  Initiative read() {
    auto ledger = calvorine_lib::store::open_ledger(project_);
    EXPECT_TRUE(ledger);
    auto i = calvorine_lib::circuit::initiatives::get_initiative_by_id(*ledger, "ib");
    EXPECT_TRUE(i) << i.error().display();
    // An initiative that could not be read is reported above and replaced by an empty one, so the
    // caller has something to compare.
    return i ? *i : Initiative{};
  }
  // Bodies come in the order the events are read, and tests take the last one as the newest.
  std::vector<std::string> comments(const std::string& task_id) {
    std::vector<std::string> out;
    for (const auto& c : payloads<payload::CommentAdded>(project_, task_id)) out.push_back(c.body);
    return out;
  }
  // A finished run of `circuit` on the member, then its state and one check record.
  void stopped_member(const Circuit& circuit, TaskState state, std::optional<std::string> reason,
                      std::optional<std::int32_t> check_exit) {
    // Every call adds another run with its own id, so runs pile up in the member's history. The
    // tools count their rounds from that history.
    ++runs_;
    const std::string run = "run-" + std::to_string(runs_);
    // The event carries the circuit the run used, so a fix or send-back run can be told from an
    // ordinary one later.
    append(project_, member_, payload::RunStarted{run, circuit.id, calvorine_core::circuit::CircuitCopy(circuit)});
    // The run ends as a Failure whatever state the caller asks for; cases differ through the
    // state, the reason and the check's exit code.
    append(project_, member_, payload::RunFinished{run, calvorine_core::circuit::RunOutcome::Failure, std::nullopt});
    payload::CheckRecorded check;
    check.name = "tests";
    check.repo = "api";
    check.command = "make test";
    // Without an exit code the check counts as one that could not be run, and fix_checks treats
    // that as failing too.
    check.exit_code = check_exit;
    check.output_tail = "FAIL parser_test";
    append(project_, member_, check);
    // Set last, so the run is finished and its check recorded by the time the member shows the
    // state the tools look at.
    append(project_, member_, payload::StateChanged{state, std::move(reason)});
  }
  template <class F>
  bool eventually(F done) {
    // Polls for roughly ten seconds, 2000 rounds of 5 milliseconds, and then gives up with false.
    // The lock covers just the inner block, so a hook on another thread can record while this one
    // sleeps.
    for (int i = 0; i < 2000; ++i) {
      {
        std::lock_guard lock(recorded_->mutex);
        // Runs with the lock held, so the predicate must not take the mutex itself.
        if (done(*recorded_)) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  std::filesystem::path repo_;
  std::string project_, member_, steward_;
  int port_ = 0;
  int runs_ = 0;
  std::shared_ptr<CheckRecorded> recorded_;
  initiative::StewardHooks old_hooks_;
  sc::Resumer old_resumer_;
};

TEST_F(McpStewardCheckTools, OnlyAStewardOfALiveInitiativeWithAnApprovedPlanIsServed) {
  state_->register_token("tok-chat", TaskScope{project_, "chat-1", std::nullopt, SessionKind::Chat});
  // The session kind is checked first: the member would be refused for its state as well, but the
  // answer speaks of the Chat session.
  EXPECT_EQ(call("tok-chat", "fix_checks", R"({"task_id":"1","notes":"x"})").text,
            "tool 'fix_checks' is not available to a Chat session");
  // Gives record_verdict a valid judged criterion to aim at, so that the refusal below is about
  // the initiative's state and not about a missing criterion.
  project(payload::InitiativeCriteriaSet{"ib", {judged("It reads well")}});
  // Draft with its plan approved: members can be sent back, criteria wait for Active.
  project(payload::InitiativeStateChanged{"ib", InitiativeState::Draft});
  EXPECT_EQ(say("record_verdict", R"({"criterion":1,"outcome":"met","evidence":"yes"})"), "\"Beta\" is not Active yet");
  EXPECT_EQ(say("run_criteria", "{}"), "\"Beta\" is not Active yet");
  EXPECT_EQ(say("claim_goal", R"({"summary":"s","changes_summary":"c"})"), "\"Beta\" is not Active yet");
  // A different refusal from the three above: Draft lets send_back through the gate, and it gets
  // as far as the member, which has no run to return to.
  EXPECT_EQ(say("send_back", R"({"task_id":"VOQ-1","notes":"x"})"),
            "task 1 is backlog with no run waiting on a review, so there is no session to send it back to");
  project(payload::InitiativeStateChanged{"ib", InitiativeState::Paused});
  // Paused closes the gate for send_back too, before the member is looked at.
  EXPECT_EQ(say("send_back", R"({"task_id":"VOQ-1","notes":"x"})"),
            "\"Beta\" is paused \u2014 there is nothing for you to change now; log your Wake and end");
  // A newer plan waiting for a person takes the approval away.
  project(payload::InitiativeStateChanged{"ib", InitiativeState::Active});
  project(payload::InitiativePlanProposed{"ib", "r2", "Do it in three"});
  // Beta is Active again here, so the open proposal is what stops the tool, although the first
  // plan was approved.
  EXPECT_EQ(say("fix_checks", R"({"task_id":"VOQ-1","notes":"x"})"),
            "nothing is filed or changed before a person approves your Initiative Plan \u2014 submit one with "
            "`submit_initiative_plan`, or wait for the decision on the one you submitted");
  // None of the refused calls left a comment on the member, so the gates come before the writing.
  EXPECT_TRUE(comments(member_).empty());
}

TEST_F(McpStewardCheckTools, FixChecksRefusesWhatItCannotFixAndCountsItsRounds) {
  const Circuit unattended = builtin::unattended_circuit();
  // Makes sure this circuit can be turned into a fixing one. Otherwise the refusals below could
  // come from the circuit and not from the case under test.
  ASSERT_TRUE(builtin::fixing_checks(unattended, "x"));
  struct Case {
    const char* what;
    TaskState state;
    std::optional<std::string> reason;
    std::optional<std::int32_t> exit;
    std::string refusal;
  };
  // The brackets in the refusal hold the attention reason if there is one and the task's state if
  // not. The last case has a failing check, exit 2, but the member is in review, so a failed check
  // alone is not enough.
  const std::vector<Case> cases{
      {"checks passed", TaskState::NeedsAttention, std::nullopt, 0,
       "task 1 did not stop on failing checks (needs_attention), so there is nothing for `fix_checks` to fix \u2014 "
       "read why it stopped and decide from that"},
      {"another reason", TaskState::NeedsAttention, std::string("Merge blocked"), 0,
       "task 1 did not stop on failing checks (Merge blocked), so there is nothing for `fix_checks` to fix \u2014 "
       "read why it stopped and decide from that"},
      {"in review", TaskState::InReview, std::nullopt, 2,
       "task 1 did not stop on failing checks (in_review), so there is nothing for `fix_checks` to fix \u2014 read "
       "why it stopped and decide from that"},
  };
  for (const Case& c : cases) {
    stopped_member(unattended, c.state, c.reason, c.exit);
    EXPECT_EQ(say("fix_checks", R"({"task_id":"VOQ-1","notes":"x"})"), c.refusal) << c.what;
  }
  EXPECT_EQ(say("fix_checks", R"({"task_id":"VOQ-9","notes":"x"})"), "no task 'VOQ-9' in this project");
  // Leaving notes out is refused, while an empty text is accepted, as the next test shows.
  EXPECT_EQ(say("fix_checks", R"({"task_id":"VOQ-1"})"), "missing required argument: notes");
  const std::string outsider = add_task(project_, "Elsewhere");
  // Tasks can be named as "#2" as well as "VOQ-2"; the answer uses the bare number. The task
  // exists, so membership is what it fails on.
  EXPECT_EQ(say("fix_checks", R"({"task_id":"#2","notes":"x"})"), "task 2 is not in \"Beta\"");
  (void)outsider;
  // A run still working is refused as working, failing checks or not.
  append(project_, member_, payload::RunStarted{"run-live", unattended.id, calvorine_core::circuit::CircuitCopy(unattended)});
  EXPECT_EQ(say("fix_checks", R"({"task_id":"VOQ-1","notes":"x"})"),
            "task 1 is being worked right now \u2014 its checks run when its session ends");
  // Covers all the refusals so far, the outsider's and the live run's included.
  EXPECT_TRUE(comments(member_).empty());

  // Two earlier fix runs: this is round 3 of 3.
  for (int k = 0; k < 2; ++k) stopped_member(*builtin::fixing_checks(unattended, fix_text), TaskState::NeedsAttention,
                                             std::nullopt, 1);
  // Parked because of a member, which is the kind of park that sending the member back is expected
  // to lift.
  project(payload::InitiativeParked{"ib", ParkCause::Member, "VOQ-1 stopped", std::nullopt});
  // The two fix runs above plus this one make round 3. The blanks around the notes are there to
  // show that they are trimmed before they reach the comment.
  EXPECT_EQ(say("fix_checks", R"({"task_id":"VOQ-1","notes":"  Fix the parser test.  "})"),
            "ok: Task VOQ-1 is sent back to its own session to fix its checks (round 3 of 3). The checks run again when "
            "it ends, and it merges when they pass.");
  EXPECT_EQ(comments(member_), (std::vector<std::string>{
                                   "Sent back by the Steward of \"Beta\" to fix its failing checks (round 3 of 3): Fix "
                                   "the parser test."}));
  // The park is gone, since the member it waited on is moving again; the next test shows a park
  // that stays.
  EXPECT_FALSE(read().parked.has_value());
  // The answer may arrive before the resumer is called, so the test waits for the record and does
  // not read it at once.
  ASSERT_TRUE(eventually([](const CheckRecorded& r) { return !r.resumed.empty(); }));
  {
    std::lock_guard lock(recorded_->mutex);
    EXPECT_EQ(recorded_->resumed[0].task_id, member_);
    EXPECT_FALSE(recorded_->resumed[0].withdraw);
    // The member is resumed on a circuit that is itself recognised as a check fix. Once its run is
    // in the ledger, that is what makes it count as a round.
    EXPECT_TRUE(builtin::is_check_fix(recorded_->resumed[0].circuit));
  }
  // A third fix run recorded: the limit holds.
  stopped_member(*builtin::fixing_checks(unattended, fix_text), TaskState::NeedsAttention, std::nullopt, 1);
  // The recorder starts no run, so the third one was added by hand just above. With three behind
  // it, a fourth round is refused and the matter is left to a person.
  EXPECT_EQ(say("fix_checks", R"({"task_id":"VOQ-1","notes":"x"})"),
            "task 1 has been sent back to fix its checks 3 times and they still fail \u2014 that is a person's to look "
            "at now: say what you see in your Log, with the question in `waiting_on`");
}

TEST_F(McpStewardCheckTools, FixChecksNeedsACircuitWithACodingSessionAndLeavesABudgetParkInPlace) {
  // The checks did fail here and the state fits, so what remains to refuse is the circuit the
  // member ran on.
  stopped_member(builtin::work_subtasks_circuit(), TaskState::NeedsAttention, std::nullopt, 1);
  EXPECT_EQ(say("fix_checks", R"({"task_id":"VOQ-1","notes":"x"})"),
            "task 1 ran on \"" + builtin::work_subtasks_circuit().name +
                "\", which has no coding session or no checks to send it back to \u2014 file the fix as a task instead "
                "(a sub-task, if it is one you filed)");
  stopped_member(builtin::unattended_circuit(), TaskState::NeedsAttention, std::nullopt, std::nullopt);
  // A Budget park, unlike the Member park in the test before, must survive: sending a member back
  // does not give the initiative more to spend.
  project(payload::InitiativeParked{"ib", ParkCause::Budget, "spent", std::uint64_t{500}});
  // The check has no exit code, so it never ran, and that is enough for fix_checks to accept it.
  // Empty notes are accepted too.
  EXPECT_TRUE(say("fix_checks", R"({"task_id":"VOQ-1","notes":""})").starts_with("ok: Task VOQ-1 is sent back"));
  ASSERT_TRUE(read().parked.has_value());
  EXPECT_EQ(read().parked->cause, ParkCause::Budget);
  // Round 1, because the two earlier runs used ordinary circuits. With empty notes the comment
  // simply ends after the colon.
  EXPECT_EQ(comments(member_).back(), "Sent back by the Steward of \"Beta\" to fix its failing checks (round 1 of 3): ");
}

TEST_F(McpStewardCheckTools, SendBackTakesAHandedOverOrStoppedMemberAndCountsOnlyItsOwnRounds) {
  const Circuit unattended = builtin::unattended_circuit();
  // Stopped on failing checks: that is for fix_checks.
  stopped_member(unattended, TaskState::NeedsAttention, std::nullopt, 1);
  // The two tools divide the stopped members between them: failing checks belong to fix_checks,
  // whose prompt includes the output, and send_back points there.
  EXPECT_EQ(say("send_back", R"({"task_id":"VOQ-1","notes":"x"})"),
            "task 1 stopped on failing checks \u2014 send it back with `fix_checks`, which hands its session what failed");
  // Earlier fix rounds do not count as send-backs.
  stopped_member(*builtin::fixing_checks(unattended, fix_text), TaskState::InReview, std::nullopt, 0);
  // The latest run is a check fix, which send_back does not count, so this is round 1 and not 2.
  EXPECT_EQ(say("send_back", R"({"task_id":"VOQ-1","notes":"Name the parser's errors."})"),
            "ok: Task VOQ-1 is sent back to its own session with your notes (round 1 of 3). The checks run again when "
            "it ends.");
  // "before it landed" appears because the member was in review. The comment for a stopped member,
  // further down, leaves it out.
  EXPECT_EQ(comments(member_).back(),
            "Sent back to its session by the Steward of \"Beta\" before it landed (round 1 of 3): Name the parser's "
            "errors.");
  ASSERT_TRUE(eventually([](const CheckRecorded& r) { return !r.resumed.empty(); }));
  {
    std::lock_guard lock(recorded_->mutex);
    EXPECT_FALSE(recorded_->resumed[0].withdraw);
    // Recognised as a send-back and not as a check fix, which keeps the two counts apart.
    EXPECT_TRUE(builtin::is_send_back(recorded_->resumed[0].circuit));
  }
  // Changes requested is the stopped case; with two send-back runs behind it, round 3.
  const Circuit sent = *builtin::sending_back(unattended, back_text);
  // The send-back accepted above left no run, because the recorder starts none. These two are
  // therefore the whole count, and the next call is round 3.
  stopped_member(sent, TaskState::ChangesRequested, std::nullopt, 0);
  stopped_member(sent, TaskState::ChangesRequested, std::nullopt, 0);
  EXPECT_EQ(say("send_back", R"({"task_id":"VOQ-1","notes":""})"),
            "ok: Task VOQ-1 is sent back to its own session with your notes (round 3 of 3). The checks run again when "
            "it ends.");
  EXPECT_EQ(comments(member_).back(), "Sent back to its session by the Steward of \"Beta\" (round 3 of 3): ");
  // The third send-back run on record. The limit is the same as for fix_checks, but counted on its
  // own.
  stopped_member(sent, TaskState::ChangesRequested, std::nullopt, 0);
  EXPECT_EQ(say("send_back", R"({"task_id":"VOQ-1","notes":"x"})"),
            "task 1 has been sent back 3 times already \u2014 that is a person's to look at now: say what you see in "
            "your Log, with the question in `waiting_on`");
  // A member handed over without any run has nothing to send back to.
  const std::string bare = add_task(project_, "Bare");
  // In Beta and in review, so it passes the membership and state checks; the missing run is the
  // first thing to stop it.
  append(project_, bare, payload::InitiativeChanged{std::string("beta")});
  append(project_, bare, payload::StateChanged{TaskState::InReview, std::nullopt});
  EXPECT_EQ(say("send_back", R"({"task_id":"VOQ-2","notes":"x"})"), "task 2 has no Run to send back");
}

TEST_F(McpStewardCheckTools, RecordVerdictJudgesOnlyJudgedCriteriaWithEvidence) {
  project(payload::InitiativeCriteriaSet{"ib", {command("make test"), judged("It reads well")}});
  struct Case {
    std::string args, answer;
  };
  // Criteria are numbered from 1 and must be JSON integers: 2.0 and "2" are treated as if the
  // argument were missing, while 0, -1 and 3 are integers outside the range of two. The outcome is
  // matched exactly, so "Met" is refused, and evidence made of blanks counts as none.
  const std::vector<Case> cases{
      {R"({"criterion":2.0,"outcome":"met","evidence":"e"})", "missing required argument: criterion"},
      {R"({"criterion":"2","outcome":"met","evidence":"e"})", "missing required argument: criterion"},
      {R"({"outcome":"met","evidence":"e"})", "missing required argument: criterion"},
      {R"({"criterion":0,"outcome":"met","evidence":"e"})", "\"Beta\" has 2 criteria; there is no 0"},
      {R"({"criterion":-1,"outcome":"met","evidence":"e"})", "\"Beta\" has 2 criteria; there is no -1"},
      {R"({"criterion":3,"outcome":"met","evidence":"e"})", "\"Beta\" has 2 criteria; there is no 3"},
      {R"({"criterion":1,"outcome":"met","evidence":"e"})",
       "that criterion is objective \u2014 Calvorine runs it (ask for a run with `run_criteria`); you judge only the "
       "judged ones"},
      {R"({"criterion":2,"outcome":"Met","evidence":"e"})", "outcome is `met` or `unmet`, not 'Met'"},
      {R"({"criterion":2,"outcome":"met"})", "missing required argument: evidence"},
      {R"({"criterion":2,"outcome":"met","evidence":"   "})",
       "a judgement of \"It reads well\" needs the evidence it rests on"},
  };
  for (const Case& c : cases) EXPECT_EQ(say("record_verdict", c.args), c.answer) << c.args;
  // The tools count from 1 and the stored verdicts from 0, so criterion 2 is verdicts[1]. None of
  // the refusals wrote to it.
  EXPECT_FALSE(read().verdicts[1].has_value());
  EXPECT_EQ(say("record_verdict", R"({"criterion":2,"outcome":"unmet","evidence":" Too terse. "})"), "ok: Verdict recorded.");
  auto v = read().verdicts[1];
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->outcome, VerdictOutcome::Unmet);
  // Stored without the blanks that surrounded it in the call.
  EXPECT_EQ(v->evidence, std::optional<std::string>("Too terse."));
  // Attributed to the Steward of this initiative; verdicts from a criteria run are attributed to
  // the system instead.
  EXPECT_EQ(v->by, calvorine_core::domain::steward_actor("ib"));
}

TEST_F(McpStewardCheckTools, RunCriteriaRefusesWhatCannotRunThenRunsAndRecordsOnItsOwnThread) {
  project(payload::InitiativeCriteriaSet{"ib", {judged("It reads well")}});
  EXPECT_EQ(say("run_criteria", "{}"),
            "the Initiative has no objective criteria \u2014 there is nothing to run; judge the judged ones with "
            "`record_verdict`");
  // One command that passes, one judged criterion between them and one command that fails, so the
  // run has to skip the middle one and keep the positions right.
  project(payload::InitiativeCriteriaSet{"ib", {command("true"), judged("It reads well"), command("exit 4")}});
  EXPECT_EQ(say("run_criteria", R"({"criterion":2})"),
            "criterion 2 is judged \u2014 nothing runs it; judge it with `record_verdict`");
  EXPECT_EQ(say("run_criteria", R"({"criterion":0})"), "\"Beta\" has 3 criteria; there is no 0");
  {
    // Stands in for a run in progress. The registration is held by this variable and ends with the
    // block; the real run below would be refused if it lasted longer.
    auto running = calvorine_machine::initiative::EvaluationGuard::register_run("ib");
    EXPECT_EQ(say("run_criteria", "{}"),
              "its criteria are being run right now \u2014 their verdicts are recorded when the run ends; do not start "
              "another");
  }
  // A criterion given as text runs them all.
  EXPECT_EQ(say("run_criteria", R"({"criterion":"1"})"),
            "ok: Every objective criterion is being run by Calvorine against the Initiative's work, as Run criteria on "
            "its page does; a suite can take minutes, so do not wait for it. Each result is recorded as that "
            "criterion's verdict, which `get_initiative` shows once the run ends. Once every member has landed, the "
            "finished run wakes you to act on it \u2014 make the Goal Claim if everything is met. Carry on with the rest "
            "of this Wake, or log it and end.");
  // The run goes on after the tool has answered. The wake comes when it ends, so waiting for that
  // makes it sound to read the verdicts next.
  ASSERT_TRUE(eventually([](const CheckRecorded& r) { return !r.woken.empty(); }));
  const Initiative after = read();
  ASSERT_EQ(after.verdicts.size(), 3u);
  ASSERT_TRUE(after.verdicts[0] && after.verdicts[2]);
  EXPECT_EQ(after.verdicts[0]->outcome, VerdictOutcome::Passing);
  EXPECT_EQ(after.verdicts[2]->outcome, VerdictOutcome::Failing);
  // Matches the beginning alone, because the time the command took follows it.
  EXPECT_EQ(after.verdicts[2]->evidence.value_or("").rfind("exit 4 in ", 0), 0u);
  EXPECT_EQ(after.verdicts[2]->by, Actor::system());
  // The judged criterion keeps no verdict: a run neither assesses it nor marks it as failed.
  EXPECT_FALSE(after.verdicts[1].has_value());
}

TEST_F(McpStewardCheckTools, ClaimGoalNeedsAnOverviewPassingCriteriaAndEvidenceForTheJudgedOnes) {
  project(payload::InitiativeCriteriaSet{"ib", {command("make test"), judged("It reads well")}});
  // The evidence item lacks its criterion as well, yet the answer is about the blank overview, so
  // that is checked first.
  EXPECT_EQ(say("claim_goal", R"({"summary":"Done","changes_summary":"   ","evidence":[{"evidence":"x"}]})"),
            "changes_summary is empty \u2014 write the overview of what was done that the person reviewing reads first");
  EXPECT_EQ(say("claim_goal", R"({"summary":"Done","changes_summary":"New parser","evidence":[{"evidence":"x"}]})"),
            "missing required argument: criterion");
  // Out of range is reported before the item's missing evidence and before the objective criterion
  // that has not been run.
  EXPECT_EQ(say("claim_goal", R"({"summary":"Done","changes_summary":"New parser","evidence":[{"criterion":3}]})"),
            "\"Beta\" has 2 criteria; there is no 3");
  EXPECT_EQ(say("claim_goal", R"({"summary":"Done","changes_summary":"New parser"})"),
            "every objective criterion has to pass before the Goal can be claimed: \"make test\" has not been run "
            "\u2014 run the criteria again once the work is there");
  // Seeds a passing verdict in place of a real run. Its evidence and the commit text are both
  // given, because the claim joins them further down.
  project(payload::InitiativeCriterionVerdict{"ib", command("make test"), VerdictOutcome::Passing,
                                              std::string("exit 0 in 3s"), std::string("api@0123456789")});
  // Evidence that is not text counts as not given, so the 7 leaves the judged criterion uncovered.
  EXPECT_EQ(say("claim_goal", R"({"summary":"Done","changes_summary":"New parser","evidence":[{"criterion":2,"evidence":7}]})"),
            "a Goal Claim needs evidence for every judged criterion; none was given for \"It reads well\"");
  // The refused claims left the initiative as it was, so the next call starts from Active.
  EXPECT_EQ(read().state, InitiativeState::Active);
  // The later item for a criterion wins.
  EXPECT_EQ(say("claim_goal", R"({"summary":"Done","changes_summary":" New parser ","evidence":[)"
                              R"({"criterion":2,"evidence":"first"},{"criterion":2,"evidence":"Read it aloud"}]})"),
            "ok: Goal Claim made. A person answers it: accepting lands the Initiative Branch. Log your Wake and end.");
  const Initiative claimed = read();
  EXPECT_EQ(claimed.state, InitiativeState::Claimed);
  ASSERT_TRUE(claimed.claim.has_value());
  EXPECT_EQ(claimed.claim->changes_summary, std::optional<std::string>("New parser"));
  // One entry per criterion, in their order, although the call supplied two items, both for
  // criterion 2.
  ASSERT_EQ(claimed.claim->evidence.size(), 2u);
  // The objective criterion's evidence comes from its recorded verdict: "exit 0 in 3s" with the
  // commit text added in brackets. The Steward did not have to supply it.
  EXPECT_EQ(claimed.claim->evidence[0].evidence, "exit 0 in 3s (at api@0123456789)");
  EXPECT_EQ(claimed.claim->evidence[1].evidence, "Read it aloud");
  ASSERT_TRUE(claimed.verdicts[1].has_value());
  // Claimed and not met: the claim records the Steward's evidence as a verdict, and a person has
  // yet to answer it.
  EXPECT_EQ(claimed.verdicts[1]->outcome, VerdictOutcome::Claimed);
}

TEST_F(McpStewardCheckTools, ACriteriaRunIsNarratedAndRecordedAndWakesTheStewardOnlyWhenSomethingRan) {
  project(payload::InitiativeCriteriaSet{"ib", {judged("It reads well")}});
  // Called directly and not through the tool, so it returns when the run is over. Having nothing
  // to run is a success here, while the tool refuses it.
  auto none = commands::run_initiative_criteria(*app_, project_, "ib", std::nullopt);
  ASSERT_TRUE(none) << none.error().display();
  EXPECT_TRUE(none->runs.empty());
  EXPECT_FALSE(none->stopped);
  auto sent = this->sent("initiatives://criteria");
  // Even an empty run announces its plan and its end, so a listener that opened a display on
  // "plan" also gets the "done" that closes it.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(json::to_text(sent[0]),
            R"({"criteria":[],"indices":[],"initiativeId":"ib","phase":"plan","projectId":")" + project_ + R"("})");
  EXPECT_EQ(json::to_text(sent[1]), R"({"initiativeId":"ib","phase":"done","projectId":")" + project_ + R"("})");

  project(payload::InitiativeCriteriaSet{"ib", {command("echo hi"), judged("It reads well")}});
  // The index counts from 0 here, unlike the tools' argument, so 1 is the criterion the message
  // calls 2.
  auto judged_one = commands::run_initiative_criteria(*app_, project_, "ib", 1);
  ASSERT_FALSE(judged_one);
  EXPECT_EQ(judged_one.error().display(), "criterion 2 is judged \u2014 it is assessed, not run");
  // The refused run sent two messages as well, which brings the total to four. The phases of the
  // next run therefore start at position 4.
  EXPECT_EQ(this->sent("initiatives://criteria").size(), 4u);

  auto ran = commands::run_initiative_criteria(*app_, project_, "ib", std::nullopt);
  ASSERT_TRUE(ran) << ran.error().display();
  ASSERT_EQ(ran->runs.size(), 1u);
  EXPECT_TRUE(ran->runs[0].passed);
  ASSERT_TRUE(ran->initiative.verdicts[0].has_value());
  EXPECT_EQ(ran->initiative.verdicts[0]->outcome, VerdictOutcome::Passing);
  std::vector<std::string> phases;
  for (const auto& p : this->sent("initiatives://criteria")) phases.push_back(p.find("phase")->as_string());
  // Four from the earlier runs and at least five from this one: plan, started, output, finished
  // and done.
  ASSERT_GE(phases.size(), 9u);
  EXPECT_EQ(std::vector<std::string>(phases.begin() + 4, phases.begin() + 6), (std::vector<std::string>{"plan", "started"}));
  EXPECT_EQ(std::vector<std::string>(phases.end() - 2, phases.end()), (std::vector<std::string>{"finished", "done"}));
  // Searched for and not pinned to a place, since a command's output may arrive in more than one
  // message.
  EXPECT_NE(std::find(phases.begin() + 6, phases.end(), "output"), phases.end());
  // Exactly one wake after three calls: the empty run and the refused one started nothing and so
  // woke nobody.
  ASSERT_TRUE(eventually([](const CheckRecorded& r) { return r.woken.size() == 1; }));

  project(payload::InitiativeStateChanged{"ib", InitiativeState::Abandoned});
  const auto before = this->sent("initiatives://criteria").size();
  auto ended = commands::run_initiative_criteria(*app_, project_, "ib", std::nullopt);
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().display(), "\"Beta\" is abandoned \u2014 its criteria are not tested any more");
  // An ended initiative is refused before the plan is announced, unlike the judged criterion
  // above, which still sent its two messages.
  EXPECT_EQ(this->sent("initiatives://criteria").size(), before);
  // With no run in progress there is nothing to stop, and that is answered with false, not with an
  // error.
  EXPECT_FALSE(commands::stop_initiative_criteria(*app_, "ib").value());
}

TEST(StewardCheckWords, AFailedCheckInWords) {
  CheckRecord timed;
  timed.name = "tests";
  timed.repo = "api";
  timed.command = "make test";
  // An exit code is set together with the timeout on purpose: the words must say "timed out" and
  // leave the code out.
  timed.exit_code = 2;
  timed.timed_out = true;
  std::string out;
  // More lines than the message keeps, with Windows line endings to show that the carriage returns
  // are dropped.
  for (int i = 1; i <= 45; ++i) out += "line " + std::to_string(i) + "\r\n";
  timed.output_tail = out;
  std::string expected = "- `tests` in api (`make test`): timed out\n\n```\n";
  for (int i = 16; i <= 45; ++i) expected += "line " + std::to_string(i) + (i == 45 ? "" : "\n");
  EXPECT_EQ(sc::check_failure(timed), expected + "\n```\n");

  CheckRecord never = timed;
  never.timed_out = false;
  never.exit_code.reset();
  // One line just over the limit of 300 characters and one exactly on it: the first is cut to 300
  // and gets an ellipsis, the second stays whole. The blank lines at the end are dropped.
  never.output_tail = std::string(301, 'a') + "\n" + std::string(300, 'b') + "\n\n  ";
  EXPECT_EQ(sc::check_failure(never), "- `tests` in api (`make test`): could not be run\n\n```\n" + std::string(300, 'a') +
                                          "\u2026\n" + std::string(300, 'b') + "\n```\n");
  // Copies a record whose timeout flag is already cleared, so the exit code decides the words.
  CheckRecord exited = never;
  exited.exit_code = 3;
  EXPECT_TRUE(sc::check_failure(exited).starts_with("- `tests` in api (`make test`): exit 3\n"));
  EXPECT_TRUE(sc::check_failed(exited));
  // Zero is the passing code, so the same record stops counting as failed.
  exited.exit_code = 0;
  EXPECT_FALSE(sc::check_failed(exited));
}

TEST(StewardCheckWords, TheMembersMessages) {
  // Built by hand, with no ledger or server: the message functions work from the task and the
  // initiative they are given.
  Initiative beta;
  beta.name = "Beta";
  calvorine_core::domain::Task task;
  task.number = 12;
  task.title = "Write the parser";
  task.state = TaskState::NeedsAttention;
  CheckRecord a;
  a.name = "tests";
  a.repo = "api";
  a.command = "make test";
  a.exit_code = 1;
  a.output_tail = "FAIL";
  // A passing check placed between two failing ones. The prompt must leave it out and still list
  // the others in order.
  CheckRecord passed = a;
  passed.name = "fmt";
  passed.exit_code = 0;
  CheckRecord b = a;
  b.name = "lint";
  task.checks = {a, passed, b};
  const std::string prompt = sc::fix_prompt("VOQ", task, beta, "  Fix both.  ");
  // Compares everything before the last section, so the instructions under "What to do" can be
  // reworded without touching this test.
  EXPECT_EQ(prompt.substr(0, prompt.find("## What to do")),
            "The project's checks failed on this task's branch, so your work on VOQ-12 (\"Write the parser\") was not "
            "merged. The Steward of the initiative \"Beta\" sent it back to you to fix. If you need the task's brief "
            "again, read it with `get_task`.\n\n## What failed\n\n- `tests` in api (`make test`): exit 1\n\n```\nFAIL\n"
            "```\n\n- `lint` in api (`make test`): exit 1\n\n```\nFAIL\n```\n\n## The Steward's notes\n\nFix both.\n\n");

  struct Case {
    sc::SendBackCase situation;
    TaskState state;
    std::optional<std::string> reason;
    std::string sentence;
  };
  // The first two cases have the same state and no reason, so the situation passed in is what
  // selects the sentence. For a stopped member the state comes first, then the attention reason,
  // and without a reason the sentence simply ends.
  const std::vector<Case> cases{
      {sc::SendBackCase::BeforeReview, TaskState::InReview, std::nullopt,
       "Your work was waiting for a person to review it before it merged, and the Steward read it first and wants a "
       "change before it goes on."},
      {sc::SendBackCase::HandedOver, TaskState::InReview, std::nullopt,
       "You handed your work over as finished, but it has not landed, and the Steward read it first and wants a "
       "change before it goes on."},
      {sc::SendBackCase::Stopped, TaskState::ChangesRequested, std::nullopt,
       "A person requested changes on your work, so it was not merged."},
      {sc::SendBackCase::Stopped, TaskState::NeedsAttention, std::string("Merge blocked"),
       "Your work stopped without merging: Merge blocked"},
      {sc::SendBackCase::Stopped, TaskState::NeedsAttention, std::nullopt, "Your work stopped without merging."},
  };
  for (const Case& c : cases) {
    task.state = c.state;
    task.attention_reason = c.reason;
    const std::string back = sc::send_back_prompt("VOQ", task, beta, " Rename it. ", c.situation);
    // The sentence under test sits between fixed text on both sides, so a missing space or a
    // doubled full stop would show. A reason such as "Merge blocked" is passed on as it stands,
    // without a full stop added.
    EXPECT_TRUE(back.starts_with("The Steward of this task's initiative sent your work back to you, on VOQ-12 (\"Write "
                                 "the parser\"), with notes. " +
                                 c.sentence + " The Steward is the agent that works the initiative \"Beta\" toward its goal."))
        << back;
    EXPECT_NE(back.find("## The Steward's notes\n\nRename it.\n\n## What to do\n\n"), std::string::npos);
  }
}

}  // namespace
}  // namespace calvorine_lib::mcp
