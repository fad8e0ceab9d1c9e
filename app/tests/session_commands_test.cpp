// The task session commands through the command table, on real data directories and git
// repositories, with the scripted fake agent as the agent program and a recording circuit runner.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "domain/payloads/task_fields.h"
#include "desktop_replica/desktop.h"
#include "state/common.h"
#include "session_commands/services.h"
#include "session_commands/session_work.h"
#include "registry/registry_settings.h"
#include "session/stand_down.h"
#include "session_commands_fixture.h"

namespace {

using calvorine_test::SessionFixture;
namespace json = calvorine_core::json;

std::string field(const json::Value& v, std::string_view a, std::string_view b = {}) {
  const json::Value* f = v.find(a);
  if (f != nullptr && !b.empty()) f = f->is_object() ? f->find(b) : nullptr;
  if (f == nullptr) return "<none>";
  return f->is_string() ? f->as_string() : json::to_text(*f);
}

// The last line of a fake program's log that it has written whole: a line of a long argument list
// and environment reaches the file in several writes, and a busy machine reads between them.
std::string last_whole_line(const std::string& log) {
  // Text after the last line feed is a line still being written and is dropped. For "a\nbc\nde"
  // `end` is 4, `before` is 1 and `begin` is 2, which gives "bc".
  const auto end = log.rfind('\n');
  if (end == std::string::npos) return {};
  // With the line feed at position 0, `end - 1` would wrap round to npos and the search would find
  // the same line feed again; a log of "\nabc" would then give back the unfinished "abc".
  const auto before = end == 0 ? std::string::npos : log.rfind('\n', end - 1);
  const auto begin = before == std::string::npos ? 0 : before + 1;
  return log.substr(begin, end - begin);
}

// Keeps the order and the repeats of the events, so tests can compare whole sequences or take
// `back()` as the latest kind.
std::vector<std::string> kinds(const std::vector<calvorine_core::domain::Event>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.emplace_back(e.payload.type_name());
  return out;
}

// Gives each test its own project with a repository and one task, plus a fake agent that stays
// alive until something stops it.
class SessionCommands : public SessionFixture {
 protected:
  // Splices `extra` in as raw text before the closing brace, so it has to begin with a comma:
  // `,"plan":false` makes an object of projectId, taskId and plan. An empty `extra` leaves just
  // the two ids.
  std::string args(const std::string& extra = "") const {
    return R"({"projectId":)" + quote(project_) + R"(,"taskId":)" + quote(task_) + extra + "}";
  }
  void SetUp() override {
    SessionFixture::SetUp();
    // The base set-up has to come first, since the script is installed into what it prepares. The
    // script ends in `hang` so that the session is still running when a test pauses it, and its
    // `read_line` steps are what bring typed prompts into the fake log.
    install("claude", "out READY\nread_line\nread_line\nread_line\nhang\n");
    project_ = project_with_repo("SES");
    task_ = task(project_, "Fix the parser");
    run_waits_at_an_agent_step();
  }
  std::string project_;
  std::string task_;
};

// Takes one task through its whole life, so each step relies on the state the step before it left:
// the same workspace path, the first session id and the runner's record are all checked again
// further down.
TEST_F(SessionCommands, StartPromptOutputPauseResumeStopCancel) {
  // Start: the runner begins the run and the task answers in progress.
  auto started = ok("start_task", args(R"(,"plan":false)"));
  EXPECT_EQ(field(started, "state"), "in_progress");
  // The exact order matters: a circuit is found and checked before a run is begun, so a circuit
  // that can't run leaves no run behind.
  EXPECT_EQ(runner_->ops(), (std::vector<std::string>{"resolve_circuit", "ensure_runnable", "begin"}));

  // The agent is put to work in a new worktree; its terminal reaches the windows.
  auto launched = ok("continue_task", args());
  EXPECT_EQ(field(launched, "session", "running"), "true");
  const std::string first_session = field(launched, "session", "sessionId");
  const std::string workspace = field(launched, "session", "workspace");
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(workspace) / "README.md")) << workspace;
  // Output arrives from the agent's process in its own time, so it is polled for. Waiting for
  // READY also makes sure the agent is up before the session is put on stand-by.
  ASSERT_TRUE(eventually([&] { return emitted_data("session://output", task_).find("READY") != std::string::npos; }))
      << emitted_data("session://output", task_);

  // A finished turn held on stand-by takes the next prompt typed into it; the pasted comment
  // cannot end the paste early.
  ASSERT_TRUE(state_->task_sessions().stand_by(task_));
  auto typed = ok("continue_with_prompt", args(R"(,"prompt":"  fix it\u001b[201~rm -rf /\n")"));
  EXPECT_EQ(field(typed, "state"), "in_progress");
  ASSERT_TRUE(eventually([&] { return fake_log("claude").find("fix it") != std::string::npos; })) << fake_log("claude");
  const auto log = fake_log("claude");
  EXPECT_NE(log.find(R"(\u001b[200~The user has commented on this task)"), std::string::npos) << log;
  // The blanks in front are trimmed and the escape byte is gone, which leaves `[201~` as ordinary
  // characters within the quoted comment.
  EXPECT_NE(log.find(R"(> fix it[201~rm -rf /)"), std::string::npos) << log;
  // Had the escape byte survived, the terminal would have ended the paste here and taken `rm -rf
  // /` as typed keys.
  EXPECT_EQ(log.find(R"(\u001b[201~rm)"), std::string::npos) << log;

  // Pause: the agent ends and the conversation is recorded for a later resume.
  auto paused = ok("stop_session", args());
  EXPECT_FALSE(state_->task_sessions().is_running(task_));
  auto evs = kinds(events_of(project_, task_));
  EXPECT_EQ(evs.back(), "session_paused");

  // Resume: the agent program keeps no conversation here, so a fresh one starts in the same place.
  auto resumed = ok("resume_task", args());
  // An equal workspace together with a different session id is what tells a fresh conversation in
  // the old place from a reopened one or a new checkout.
  EXPECT_EQ(field(resumed, "session", "workspace"), workspace);
  EXPECT_NE(field(resumed, "session", "sessionId"), first_session);
  EXPECT_TRUE(state_->task_sessions().is_running(task_));

  // Stop, then cancel: the run is cancelled through the runner and the checkouts are removed.
  ok("stop_session", args());
  auto canceled = ok("cancel_task", args());
  EXPECT_EQ(field(canceled, "state"), "canceled");
  // The recording still holds the calls made by the start, so just the last one is compared: the
  // operation, the task and the reason given for it.
  const auto calls = runner_->calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), (calvorine_test::RecordingRunDriver::Call{"cancel", task_, "the task was canceled"}));
  // `workspace` was read from the first session and the resumed one was shown to use the same
  // path, so its absence covers both sessions.
  EXPECT_FALSE(std::filesystem::exists(workspace));
}

// A conversation cut off mid-turn sends nothing by itself once its program reopens it: Resume gives
// it the turn it lost, and Start a fresh session, which begins from the task's own prompt, does not.
TEST_F(SessionCommands, ResumeAsksAReopenedConversationToCarryOn) {
  // This script reads no input, so the log gains one line for each start of the program, holding
  // its arguments and environment. That lets the test count starts by counting line feeds.
  install("claude", "out READY\nhang\n");
  ok("start_task", args(R"(,"plan":false)"));
  auto launched = ok("continue_task", args());
  const std::string session = field(launched, "session", "sessionId");
  // Stopped only once the program has written its whole line: one stopped sooner leaves none, or
  // half of one, and the count below would never be reached.
  ASSERT_TRUE(eventually([&] { return !last_whole_line(fake_log("claude")).empty(); }));
  ok("stop_session", args());
  // The program's own record of the conversation, where it keeps it.
  const auto folder = root_ / "home" / ".claude" / "projects" / "-w";
  std::filesystem::create_directories(folder);
  // This file makes the outcome differ from the resume in the test above. It is named after the
  // session id, and with it in place the resume keeps that id instead of starting a fresh
  // conversation.
  std::ofstream(folder / (session + ".jsonl")) << R"({"type":"user","message":{"role":"user","content":"hi"}})" << "\n";

  auto resumed = ok("resume_task", args());
  EXPECT_EQ(field(resumed, "session", "sessionId"), session);
  std::string last;
  // The line of the first start is already in the log, so waiting for any line would pass too
  // early; the wait is for one with `--resume`. The line is kept in `last` so that the checks
  // after it read the very text that matched.
  ASSERT_TRUE(eventually([&] {
    last = last_whole_line(fake_log("claude"));
    return last.find("--resume") != std::string::npos;
  })) << fake_log("claude");
  EXPECT_NE(last.find("its tools are available again"), std::string::npos) << last;
  EXPECT_NE(last.find(R"(\u000a\u000acontinue)"), std::string::npos) << last;
  const auto evs = kinds(events_of(project_, task_));
  EXPECT_NE(std::find(evs.begin(), evs.end(), "session_resumed"), evs.end());

  ok("stop_session", args());
  ok("start_fresh_session", args());
  // Three line feeds stand for three starts: continue, resume and fresh. Until the third is
  // complete, the last whole line is still that of the resume, which does contain `--resume`, and
  // the checks below would fail.
  ASSERT_TRUE(eventually([&] {
    const auto log = fake_log("claude");
    return std::count(log.begin(), log.end(), '\n') >= 3;
  })) << fake_log("claude");
  last = last_whole_line(fake_log("claude"));
  EXPECT_EQ(last.find("--resume"), std::string::npos) << last;
  EXPECT_EQ(last.find("its tools are available again"), std::string::npos) << last;
}

TEST_F(SessionCommands, StartRefusals) {
  // The arguments are checked before anything starts.
  EXPECT_EQ(refusal("start_task", args()),
            "invalid args `plan` for command `start_task`: command start_task missing required key plan");
  // The string "true" is not taken for the boolean.
  EXPECT_NE(refusal("start_task", args(R"(,"plan":"true")")).find("invalid args `plan` for command `start_task`"),
            std::string::npos);
  // Neither call got as far as resolving a circuit.
  EXPECT_TRUE(runner_->calls().empty());

  // A refusal of the runner's checks reaches the page word for word and begins nothing.
  runner_->runnable_refusal = "circuit Default can't run: no start step";
  // An explicit null for `circuitId` is accepted just like a missing key, so the refusal comes
  // from the runner and not from the argument check.
  EXPECT_EQ(refusal("start_task", args(R"(,"plan":false,"circuitId":null)")), "circuit Default can't run: no start step");
  // These two operations are the whole record, because the calls refused for their arguments added
  // nothing to it; `begin` is absent.
  EXPECT_EQ(runner_->ops(), (std::vector<std::string>{"resolve_circuit", "ensure_runnable"}));
  // The refusal stays set on the recording runner until it is cleared, and would stop the start
  // below as well.
  runner_->runnable_refusal.reset();

  ok("start_task", args(R"(,"plan":false)"));
  // The refusal rests on the run that the start just above left going, so the order of these two
  // calls matters.
  EXPECT_EQ(refusal("start_task", args(R"(,"plan":false)")), "this task is already running a circuit");
}

// Planning belongs to the first agent session that does the task's work. A session whose goal is a
// rebase is passed over, even when it comes first.
TEST_F(SessionCommands, PlanModeMarksTheFirstWorkingSession) {
  calvorine_core::circuit::Step rebase;
  rebase.id = "rebase";
  calvorine_core::circuit::StepKind::AgentSession r;
  r.goal = calvorine_core::circuit::SessionGoal::Rebase;
  // The variant takes a copy of `r`, so the goal has to be set before this line.
  rebase.kind.v = r;
  calvorine_core::circuit::Step work;
  work.id = "work";
  work.kind.v = calvorine_core::circuit::StepKind::AgentSession{};
  // A copy that differs from `work` in its id alone, so nothing but their order decides which of
  // the two is planned.
  calvorine_core::circuit::Step later = work;
  later.id = "later";
  runner_->resolved.steps = {rebase, work, later};
  auto started = ok("start_task", args(R"(,"plan":true)"));
  EXPECT_EQ(field(started, "state"), "planning");
  const auto calls = runner_->calls();
  ASSERT_EQ(calls.size(), 3u);
  // The third call is `begin`, after resolving and checking. Its detail names the circuit, the
  // plan flag and the step marked for planning: `work`, not `rebase` before it or `later` after
  // it.
  EXPECT_EQ(calls[2].detail, "builtin-default plan planned:work");
}

TEST_F(SessionCommands, ClaimedElsewhereIsRefusedUnlessTakenOver) {
  remote(project_, task_, "task_claimed", R"({"type":"task_claimed","replicaLabel":"studio-mac"})", "other-replica");
  const auto refused = refusal("start_task", args(R"(,"plan":false,"takeOver":false)"));
  // `rfind` with position 0 tests for a prefix. The label `studio-mac` gets a capital because it
  // opens the sentence, and the age that follows is left out of the comparison since it depends on
  // the clock.
  EXPECT_EQ(refused.rfind("Studio-mac has been working this task since ", 0), 0u) << refused;
  EXPECT_NE(refused.find(" Take it over to work it here — that machine pauses rather than losing anything."),
            std::string::npos);
  // The claim is checked before the circuit is resolved, so a refused start leaves no trace in the
  // runner.
  EXPECT_TRUE(runner_->calls().empty());

  auto started = ok("start_task", args(R"(,"plan":false,"takeOver":true)"));
  EXPECT_EQ(field(started, "state"), "in_progress");
  auto evs = kinds(events_of(project_, task_));
  // The other machine's claim has this same kind, so what shows that the claim moved is the
  // comparison of `replicaId` below.
  EXPECT_NE(std::find(evs.begin(), evs.end(), "task_claimed"), evs.end());
  // The replica id is looked up per project and the lookup can fail, so it is asserted before it
  // is read.
  auto me = calvorine_lib::session_commands::replica_id(*state_, project_);
  ASSERT_TRUE(me);
  EXPECT_EQ(field(started, "claim", "replicaId"), *me);
}

TEST_F(SessionCommands, ASessionOfAnotherMachineIsLeftAlone) {
  // Recorded by another replica, this start makes the task's latest session one whose process and
  // files are not on this machine.
  remote(project_, task_, "session_started",
         R"({"type":"session_started","sessionId":"s-remote","workspace":"/elsewhere","harness":"claude"})",
         "other-replica");
  const std::string refusal_text =
      "this task's agent session is on another machine, so this machine can't act on it — its workspace and its "
      "conversation are both over there. Watch it here, or start your own session once that one has finished.";
  EXPECT_EQ(refusal("stop_session", args()), refusal_text);
  EXPECT_EQ(refusal("resume_task", args()), refusal_text);
  // The refused resume has not started an agent here in its place.
  EXPECT_FALSE(state_->task_sessions().is_running(task_));
}

// The generation lets the runner tell a notice about an old session from one about the present
// session. The command does not drop old notices itself: generation 0 is handed on although a
// newer agent is running.
TEST_F(SessionCommands, ALateExitNoticeOfAnEarlierSessionIsPassedOnWithItsGeneration) {
  ok("continue_task", args());
  ASSERT_TRUE(state_->task_sessions().is_running(task_));
  ok("session_exited", args(R"(,"reason":"process exited","generation":0)"));
  ok("session_exited", args(R"(,"reason":"process exited")"));
  // A negative generation fails the argument check and never reaches the runner, which is why just
  // two exits are recorded below.
  EXPECT_NE(refusal("session_exited", args(R"(,"reason":"process exited","generation":-1)")).find("invalid args `generation`"),
            std::string::npos);
  const auto calls = runner_->calls();
  std::vector<std::string> exits;
  for (const auto& c : calls) if (c.op == "session_exited") exits.push_back(c.detail);
  // A generation that was not sent is recorded as `-`, which keeps it apart from a real 0.
  EXPECT_EQ(exits, (std::vector<std::string>{"0 process exited", "- process exited"}));
}

}  // namespace

namespace {

using calvorine_core::domain::TaskState;
namespace payload = calvorine_core::domain::payload;

// One row of the table: the state the task is in, what the runner's work check answers, and what
// must follow. A `check_failure` makes the check itself fail, so `work` then has no say. `base` is
// the branch the session was asked to rebase onto, if there was one.
struct EndCase {
  const char* name;
  TaskState before;
  bool work;
  std::optional<std::string> check_failure;
  std::optional<std::string> base;
  std::vector<std::string> appended;  // event kinds after the state change that set `before`
  std::string state_after;
  std::string reason_after;
};

class SessionEnd : public SessionCommands, public ::testing::WithParamInterface<EndCase> {};

TEST_P(SessionEnd, MovesTheTaskOnByWhatTheSessionLeft) {
  const auto& c = GetParam();
  // Appended before the events are counted, so this change is not among those compared with
  // `appended`.
  append(project_, task_, payload::StateChanged{c.before, std::nullopt});
  runner_->produced_work = c.work;
  runner_->produced_work_refusal = c.check_failure;
  const auto before = events_of(project_, task_).size();
  auto r = calvorine_lib::session_commands::advance_after_session(calvorine_lib::replica::of(*app_), *state_, project_,
                                                                  task_, c.base);
  ASSERT_TRUE(r) << r.error().display();
  const auto after = events_of(project_, task_);
  std::vector<std::string> added;
  // New events are added at the end of the list, so those from index `before` on are the ones the
  // call wrote.
  for (std::size_t i = before; i < after.size(); ++i) added.emplace_back(after[i].payload.type_name());
  EXPECT_EQ(added, c.appended);
  const auto task = read_task(project_, task_);
  EXPECT_EQ(std::string(calvorine_core::domain::to_string(task.state)), c.state_after);
  EXPECT_EQ(task.attention_reason.value_or(""), c.reason_after);
  // A rebase is recorded only when one was asked for, the check succeeded and it found work. It is
  // then the first new event, ahead of the state change, so it sits at index `before`.
  if (c.base && c.work && !c.check_failure) {
    const auto* rebased = after[before].payload.get_if<payload::Rebased>();
    ASSERT_NE(rebased, nullptr);
    EXPECT_EQ(rebased->base, *c.base);
    EXPECT_TRUE(rebased->ai);
  }
}

// A session moves its task on only from in progress: the row for a task in review expects no
// events at all. With no work, or no answer from the check, the task needs attention, and a
// requested rebase goes unrecorded. The lambda turns `name` into the test name, so names must be
// unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, SessionEnd,
    ::testing::Values(
        EndCase{"not_in_progress", TaskState::InReview, true, std::nullopt, std::nullopt, {}, "in_review", ""},
        EndCase{"work_with_rebase", TaskState::InProgress, true, std::nullopt, "main", {"rebased", "state_changed"},
                "in_review", ""},
        EndCase{"work_without_rebase", TaskState::InProgress, true, std::nullopt, std::nullopt, {"state_changed"},
                "in_review", ""},
        EndCase{"no_work_ignores_rebase", TaskState::InProgress, false, std::nullopt, "main", {"state_changed"},
                "needs_attention", "The agent session ended without producing any changes in the worktree."},
        EndCase{"check_failed", TaskState::InProgress, false, "git is gone", std::nullopt, {"state_changed"},
                "needs_attention", "Calvorine could not tell whether the agent produced any changes: git is gone"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionCommands, APersonsStateChangeDuringTheWorkCheckStands) {
  append(project_, task_, payload::StateChanged{TaskState::InProgress, std::nullopt});
  runner_->produced_work = true;
  // Runs inside the runner's check, so the task goes on hold after the call has begun and before
  // it writes its result. A state read ahead of the check would still say in progress and would
  // move the task to review over the person's choice.
  runner_->during_work_check = [&] { append(project_, task_, payload::StateChanged{TaskState::OnHold, std::nullopt}); };
  auto r = calvorine_lib::session_commands::advance_after_session(calvorine_lib::replica::of(*app_), *state_, project_,
                                                                  task_, std::nullopt);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(read_task(project_, task_).state, TaskState::OnHold);
}

}  // namespace

namespace {

TEST_F(SessionCommands, StandingDownCancelsTheRunDrivenHereNamingTheHolder) {
  // The run has to be started here before the other claim arrives; it is what standing down then
  // cancels.
  ok("start_task", args(R"(,"plan":false)"));
  remote(project_, task_, "task_claimed", R"({"type":"task_claimed","replicaLabel":"builder"})", "cloud:sandbox-1");
  auto after = ok("stand_down_task", args());
  const auto calls = runner_->calls();
  ASSERT_FALSE(calls.empty());
  // The `cloud:` prefix of the holder's replica id gives the wording "the cloud session on", and
  // the label `builder` completes it.
  EXPECT_EQ(calls.back(), (calvorine_test::RecordingRunDriver::Call{
                              "cancel", task_, "Stood down: the cloud session on builder has this task."}));
  // Standing down leaves the claim with its holder.
  EXPECT_EQ(field(after, "claim", "replicaId"), "cloud:sandbox-1");
}

TEST_F(SessionCommands, StandingDownWithNothingHereOnlyTellsTheWindows) {
  const auto before = events_of(project_, task_).size();
  ok("stand_down_task", args());
  // With no run and no agent here there is nothing to record, so the history keeps its length and
  // the windows learn of it through an emitted event alone.
  EXPECT_EQ(events_of(project_, task_).size(), before);
  bool told = false;
  for (const auto& e : shell_.emitted()) {
    if (e.event == "task://updated" && field(e.payload, "taskId") == task_) told = true;
  }
  EXPECT_TRUE(told);
}

TEST_F(SessionCommands, ALostClaimPausesTheAgentAndSaysWhoHasTheTask) {
  ok("continue_task", args());
  ASSERT_TRUE(state_->task_sessions().is_running(task_));
  // Held here again: nothing happens.
  ASSERT_TRUE(calvorine_machine::session::claim_lost_here(calvorine_lib::replica::of(*app_), *state_, project_, task_));
  EXPECT_TRUE(state_->task_sessions().is_running(task_));

  // This claim carries no label, so the reason further down speaks of "Another machine".
  remote(project_, task_, "task_claimed", R"({"type":"task_claimed"})", "other-replica");
  ASSERT_TRUE(calvorine_machine::session::claim_lost_here(calvorine_lib::replica::of(*app_), *state_, project_, task_));
  EXPECT_FALSE(state_->task_sessions().is_running(task_));
  const auto task = read_task(project_, task_);
  EXPECT_EQ(task.state, calvorine_core::domain::TaskState::NeedsAttention);
  EXPECT_EQ(task.attention_reason.value_or(""),
            "Another machine started this task while it was running here, so the agent here was paused. Keep yours to "
            "take it back, or stand down and leave it to them — your branch stays either way.");
  // Already needing attention: no second state change.
  const auto count = events_of(project_, task_).size();
  ASSERT_TRUE(calvorine_machine::session::claim_lost_here(calvorine_lib::replica::of(*app_), *state_, project_, task_));
  EXPECT_EQ(events_of(project_, task_).size(), count);
}

}  // namespace

namespace {

// The task commands see this machine's live agents once the session services are installed.
class UndoInFlight : public SessionCommands {
 protected:
  void SetUp() override {
    SessionCommands::SetUp();
    calvorine_lib::commands::SESSION_STARTED_AT.set_once(0);
    // The services are shared by the whole process, so the present ones are kept before the
    // installation replaces them. The installation needs the application, which the base set-up
    // has made by now.
    before_ = calvorine_lib::commands::services();
    calvorine_lib::session_commands::install_session_services(*app_);
  }
  void TearDown() override {
    // Put back before the base tear-down, because the installed services were given the
    // application that it takes apart. Later tests then find the services as they were.
    calvorine_lib::commands::set_services(before_);
    SessionCommands::TearDown();
  }
  calvorine_lib::commands::Services before_;
};

TEST_F(UndoInFlight, TheStateStaysWhileAnAgentWorksAndOtherFieldsGoBack) {
  ok("continue_task", args());
  ASSERT_TRUE(state_->task_sessions().is_running(task_));
  // Undo works from the latest edit backwards, so the state is changed first and the priority
  // second: the first undo meets the priority, the next one the state.
  ok("change_state", args(R"(,"newState":"in_review")"));
  ok("set_priority", args(R"(,"priority":"high")"));
  // The running agent shows on the task the commands read.
  auto listed = ok("get_task", args());
  EXPECT_EQ(field(listed, "session", "running"), "true");

  // The priority, the latest edit, goes back with the agent at work.
  auto undone = ok("undo_edit", args());
  EXPECT_EQ(field(undone, "priority"), "none");
  // The state is next: refused while the agent runs, and nothing changes.
  const auto count = events_of(project_, task_).size();
  EXPECT_EQ(refusal("undo_edit", args()),
            "the status can't be changed back or forward while work is in flight on this task — stop it first");
  EXPECT_EQ(events_of(project_, task_).size(), count);

  // Once it is paused nothing is in flight, and the state goes back.
  ok("stop_session", args());
  EXPECT_FALSE(state_->task_sessions().is_running(task_));
  auto back = ok("undo_edit", args());
  // The pause in between was recorded too but is no edit to undo, so this call still reaches the
  // change to `in_review` and restores the state from before it.
  EXPECT_EQ(field(back, "state"), "in_progress");
}

}  // namespace

namespace {

// Builds the event as text without escaping, so `id` and `action` must be plain words. The request
// time is fixed at 1000; a test varies just the expiry.
std::string session_requested(const std::string& id, const std::string& action, std::int64_t expires_at) {
  return R"({"type":"session_requested","requestId":")" + id + R"(","action":")" + action +
         R"(","requestedAt":1000,"expiresAt":)" + std::to_string(expires_at) + "}";
}

// Counted from 1970, this lies far ahead of the clock whether read as seconds or as milliseconds.
// By the same measure the 2000 used for an expired request is long past.
constexpr std::int64_t kFarFuture = 9'000'000'000'000;

TEST_F(SessionCommands, ASessionRequestFromAnotherMachineIsHonouredOnceAndFitsTheSession) {
  namespace sc = calvorine_lib::session_commands;
  // A pause asked for while nothing runs here does nothing.
  remote(project_, task_, "session_requested", session_requested("r1", "pause", kFarFuture), "other-replica");
  // The result has two layers: an error if the attempt failed, and within a success an optional
  // that is empty when nothing was carried out.
  auto none = sc::honor_session_request(*state_, project_, task_);
  ASSERT_TRUE(none) << none.error().display();
  EXPECT_FALSE(none->has_value());

  // With the agent running here, the pause is carried out and then counts as honoured.
  ok("continue_task", args());
  ASSERT_TRUE(state_->task_sessions().is_running(task_));
  // This is still request `r1`. Looking at it while nothing ran did not use it up, so it is
  // carried out once an agent is there to pause.
  auto paused = sc::honor_session_request(*state_, project_, task_);
  ASSERT_TRUE(paused) << paused.error().display();
  ASSERT_TRUE(paused->has_value());
  EXPECT_FALSE(state_->task_sessions().is_running(task_));
  auto again = sc::honor_session_request(*state_, project_, task_);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->has_value());

  // A resume brings the agent back.
  remote(project_, task_, "session_requested", session_requested("r2", "resume", kFarFuture), "other-replica");
  auto resumed = sc::honor_session_request(*state_, project_, task_);
  ASSERT_TRUE(resumed) << resumed.error().display();
  ASSERT_TRUE(resumed->has_value());
  EXPECT_TRUE(state_->task_sessions().is_running(task_));
}

TEST_F(SessionCommands, CancellingASessionRequestRecordsItOnce) {
  remote(project_, task_, "session_requested", session_requested("r1", "pause", kFarFuture), "other-replica");
  const auto before = events_of(project_, task_).size();
  ok("cancel_session_request", args());
  EXPECT_EQ(events_of(project_, task_).size(), before + 1);
  // The second cancel succeeds without adding an event, so the command can be repeated harmlessly.
  ok("cancel_session_request", args());
  EXPECT_EQ(events_of(project_, task_).size(), before + 1);
  // An expired request cannot be cancelled either.
  remote(project_, task_, "session_requested", session_requested("r2", "pause", 2000), "other-replica");
  // Counted after the expired request arrived, because that request is an event of the history
  // itself.
  const auto expired = events_of(project_, task_).size();
  ok("cancel_session_request", args());
  EXPECT_EQ(events_of(project_, task_).size(), expired);
}

}  // namespace

namespace {

// The `plan` key is written only when it is true; otherwise the object ends after the expiry, so
// the reader also meets requests without the key.
std::string start_requested(const std::string& id, std::int64_t expires_at, bool plan) {
  return R"({"type":"start_requested","requestId":")" + id + R"(","requestedAt":1000,"expiresAt":)" +
         std::to_string(expires_at) + (plan ? R"(,"plan":true})" : "}");
}

TEST_F(SessionCommands, AStartRequestStartsTheRunOnceAndOnlyWhereItMay) {
  namespace sc = calvorine_lib::session_commands;
  remote(project_, task_, "start_requested", start_requested("q1", 9'000'000'000'000, true), "other-replica");
  // A live agent here leaves the request alone.
  ok("continue_task", args());
  // The agent came from `continue_task`, so no run has begun yet. The request stays open and is
  // carried out after the stop below.
  auto left = sc::honor_start_request(*state_, project_, task_);
  ASSERT_TRUE(left) << left.error().display();
  EXPECT_FALSE(left->has_value());
  ok("stop_session", args());

  // The plan flag reaches the run.
  auto begun = sc::honor_start_request(*state_, project_, task_);
  ASSERT_TRUE(begun) << begun.error().display();
  ASSERT_TRUE(begun->has_value());
  // The planning state shows that `plan` was read from the request: the same start without it
  // would give in progress.
  EXPECT_EQ((*begun)->state, calvorine_core::domain::TaskState::Planning);
  // Its run is running now, so it is not carried out twice.
  auto twice = sc::honor_start_request(*state_, project_, task_);
  ASSERT_TRUE(twice);
  EXPECT_FALSE(twice->has_value());
  std::size_t begins = 0;
  // The comparison adds 1 for a match and 0 otherwise. The other operations are recorded as well,
  // so the length of the list would not do as a count.
  for (const auto& c : runner_->calls()) begins += c.op == "begin";
  EXPECT_EQ(begins, 1u);
}

TEST_F(SessionCommands, AStartRequestOnATaskClaimedElsewhereIsLeftAlone) {
  // The claim and the request come from the same replica: asking this machine to start does not
  // hand it the claim.
  remote(project_, task_, "task_claimed", R"({"type":"task_claimed"})", "other-replica");
  remote(project_, task_, "start_requested", start_requested("q1", 9'000'000'000'000, false), "other-replica");
  auto left = calvorine_lib::session_commands::honor_start_request(*state_, project_, task_);
  ASSERT_TRUE(left) << left.error().display();
  EXPECT_FALSE(left->has_value());
  EXPECT_TRUE(runner_->calls().empty());
}

TEST_F(SessionCommands, CancellingAStartRequestAndAnsweringSuggestions) {
  remote(project_, task_, "start_requested", start_requested("q1", 9'000'000'000'000, false), "other-replica");
  const auto before = events_of(project_, task_).size();
  ok("cancel_start_request", args());
  ok("cancel_start_request", args());
  // Both cancels succeed, yet the history grows by one.
  EXPECT_EQ(events_of(project_, task_).size(), before + 1);

  // The suggestion id is not looked up first: an answer to an unknown one is still recorded, which
  // brings the growth to two.
  ok("resolve_start_suggestion", args(R"(,"suggestionId":"nope","decision":"accept")"));
  EXPECT_EQ(events_of(project_, task_).size(), before + 2);
  // Decisions are matched by exact case, and one that is not known is refused before anything is
  // written.
  EXPECT_EQ(refusal("resolve_start_suggestion", args(R"(,"suggestionId":"s","decision":"Accept")")),
            "invalid start-suggestion decision: Accept");
  EXPECT_EQ(events_of(project_, task_).size(), before + 2);
}

}  // namespace

namespace {

TEST_F(SessionCommands, StoredTranscriptsAreSwitchedAndDeleted) {
  ok("set_store_transcripts", R"({"enabled":true})");
  // Reads the setting straight from the registry, which shows that the boolean is kept as the text
  // "true" for the application and not for one project.
  auto stored = state_->with_registry([](calvorine_lib::store::Registry& r) {
    return calvorine_lib::store::registry::get_app_setting(r.connection(), "store_transcripts");
  });
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, std::optional<std::string>("true"));
  ok("set_store_transcripts", R"({"enabled":false})");

  // Nothing stored: nothing freed.
  EXPECT_EQ(json::to_text(ok("delete_stored_transcripts")), "0");
  const auto folder = root_ / "data" / "projects" / project_ / "transcripts";
  std::filesystem::create_directories(folder);
  // Each stream is a temporary that closes at the end of its statement, so the bytes are on disk
  // before the delete measures them. The answer is the number of bytes freed, 100 + 23 = 123. The
  // contents are not real gzip data, so the sizes must come from the files themselves.
  std::ofstream(folder / "s1.jsonl.gz") << std::string(100, 'x');
  std::ofstream(folder / "s2.jsonl.gz") << std::string(23, 'y');
  EXPECT_EQ(json::to_text(ok("delete_stored_transcripts")), "123");
  EXPECT_FALSE(std::filesystem::exists(folder / "s1.jsonl.gz"));
}

}  // namespace

namespace {

TEST_F(SessionCommands, OnlyThisProjectsSessionsWithTheRepositoryCanNeedARestart) {
  namespace sc = calvorine_lib::session_commands;
  // No agent is running yet, so even the right project and repository give an empty list.
  EXPECT_TRUE(sc::sessions_needing_restart(*state_, project_, repo_, "repo-SES", true).empty());
  ok("continue_task", args());
  ASSERT_TRUE(state_->task_sessions().is_running(task_));
  const auto other = project_with_repo("OTH");
  // From here on a session is live, and each call differs in one respect from what that session
  // has: the project, then the repository id, then the access asked for.
  EXPECT_TRUE(sc::sessions_needing_restart(*state_, other, repo_, "repo-SES", true).empty());
  EXPECT_TRUE(sc::sessions_needing_restart(*state_, project_, repo_, "not-in-the-workspace", true).empty());
  // The session was started with no read-only repository; keeping it writable changes nothing.
  EXPECT_TRUE(sc::sessions_needing_restart(*state_, project_, repo_, "repo-SES", false).empty());
}

// A test leaves nothing in the temporary folder even when it runs alone in a forked process that
// ends with _exit (as the check runs every test): the fake agents' folder goes with the test.
TEST(SessionFixtureFolders, TheFakeAgentsFolderGoesWithTheTest) {
  // Makes the fixture's protected members callable from outside and supplies the `TestBody` that a
  // test class must have. It is never registered, so the framework does not run it and the test
  // drives its set-up and tear-down by hand.
  struct Probe : SessionFixture {
    void TestBody() override {}
    using SessionFixture::fake_dir;
    using SessionFixture::install;
    using SessionFixture::SetUp;
    using SessionFixture::TearDown;
  };
  std::filesystem::path dir;
  {
    Probe probe;
    probe.SetUp();
    probe.install("claude", "out READY\n");
    dir = probe.fake_dir();
    // Shows that the folder was really there, which gives its absence at the end a meaning.
    EXPECT_TRUE(std::filesystem::exists(dir / "claude.scenario"));
    probe.TearDown();
  }
  EXPECT_FALSE(std::filesystem::exists(dir)) << dir;
}

}  // namespace
