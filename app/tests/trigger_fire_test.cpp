// Firing triggers through the service with the recording circuit runner: standing tasks and their
// refusals, tasks made from templates (arguments filled once, parked when the run cannot begin),
// overlap, the pause switch, a gone project, action outcomes, a "Run now" round trip through the
// trigger board, and the scheduler thread on a clock of the test's.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "domain/payloads/notes.h"
#include "domain/payloads/project_level.h"
#include "env_vars.h"
#include "recording_run_driver.h"
#include "desktop_replica/desktop.h"
#include "session_commands/session_work.h"
#include "registry/members.h"
#include "registry/templates.h"
#include "registry/triggers.h"
#include "task_commands_fixture.h"
#include "trigger_board/board.h"
#include "triggers/fire.h"
#include "triggers/publishing.h"
#include "triggers/registry_ops.h"
#include "triggers/service.h"

namespace calvorine_test {
namespace {

namespace trig = calvorine_machine::trigger;
namespace tr = calvorine_lib::triggers;
using trig::FireCause;
using trig::FireStatus;

// 2025-03-10 09:00 UTC, a Monday.
constexpr std::int64_t kNine = 1'741'597'200'000;

// Swaps the installed run driver for a recording one, so a fire goes through the real checks and
// task changes while the test reads which driver calls were made. Helpers that build a trigger do
// not store it; a test calls save() when the service has to find it by id.
class TriggerFire : public TaskCommandsTest {
 protected:
  void SetUp() override {
    TaskCommandsTest::SetUp();
    runner_ = std::make_shared<RecordingRunDriver>();
    // The driver is shared by the whole process. The replaced one is kept so that TearDown can put
    // it back for later tests.
    previous_ = calvorine_lib::session_commands::install_run_driver(runner_);
    // A run of this circuit stays running: it waits for a person, and needs no agent program.
    runner_->resolved = circuit_of(calvorine_core::circuit::StepKind::WaitForUser{});
  }
  // Builds a start step joined to one step of the given kind. That kind decides what a run needs:
  // waiting for a person needs no program, an agent session does.
  template <class K>
  static calvorine_core::circuit::Circuit circuit_of(K kind) {
    calvorine_core::circuit::Circuit c;
    c.id = "c1";
    c.name = "Solo";
    calvorine_core::circuit::Step start;
    start.id = "start";
    start.kind.v = calvorine_core::circuit::StepKind::Start{};
    calvorine_core::circuit::Step work;
    work.id = "work";
    work.kind.v = std::move(kind);
    c.steps = {start, work};
    c.edges = {calvorine_core::circuit::Edge{"e1", "start", "out", "work"}};
    return c;
  }
  void TearDown() override {
    // The scheduler is stopped first, because its thread could otherwise still fire through the
    // driver and the application while they are being taken down. This runs after every test,
    // including those that never started it.
    tr::stop_scheduler();
    calvorine_lib::session_commands::install_run_driver(previous_);
    TaskCommandsTest::TearDown();
  }

  // The name is built from the id, which is why messages in the tests speak of "Nightly s" or
  // "Nightly m".
  trig::Trigger standing(const std::string& id, const std::string& task_id) {
    trig::Trigger t;
    t.id = id;
    t.project_id = project_;
    t.name = "Nightly " + id;
    t.target.v = trig::TriggerTarget::StartTask{task_id};
    return t;
  }
  // Starts from standing() for the shared fields and then replaces the target, so the empty task
  // id is not kept.
  trig::Trigger making(const std::string& id, const std::string& template_id) {
    trig::Trigger t = standing(id, "");
    t.target.v = trig::TriggerTarget::MakeTask{template_id};
    return t;
  }
  // Writes straight to the store and not through the save_trigger command. That lets a test store
  // a trigger whose project does not exist, and adds nothing to the event counts.
  void save(const trig::Trigger& t) {
    auto saved = calvorine_lib::store::triggers::save(reg_->connection(), t, 10);
    ASSERT_TRUE(saved) << saved.error().display();
  }
  // A template whose title names a parameter and a fire value; its description quotes a value.
  calvorine_lib::store::templates::TaskTemplate research_template() {
    auto t = json::from_text<calvorine_lib::store::templates::TaskTemplate>(
        R"({"id":"tpl","name":"Research","parameters":[{"name":"topic","default":"rust"}],
      "task":{"title":"{{topic}} on {{weekday}}","description":"from {{commit}}"},"subtasks":[]})");
    EXPECT_TRUE(t) << t.error().message();
    return t ? *t : calvorine_lib::store::templates::TaskTemplate{};
  }
  void save_template(const calvorine_lib::store::templates::TaskTemplate& t) {
    auto saved = calvorine_lib::store::templates::save(reg_->connection(), t, 10);
    ASSERT_TRUE(saved) << saved.error().display();
  }
  // Leaves template, arguments, values, due slot and last task unset. A trigger that makes tasks
  // needs template_ filled in by the test; without it the fire reads as one whose template was
  // deleted.
  tr::fire::FireInput input(const trig::Trigger& t) {
    tr::fire::FireInput in;
    in.trigger = t;
    in.fired_at = kNine;
    in.cause = FireCause::Manual;
    return in;
  }
  // Calls the firing step beneath the service, so there is no lookup by id and the test itself
  // supplies what that lookup would have found.
  trig::TriggerFire fire(const tr::fire::FireInput& in) {
    return tr::fire::fire(calvorine_lib::replica::of(*app_), in);
  }
  calvorine_core::domain::Task task(const std::string& id) {
    auto t = state_->with_ledger(project_, [&](calvorine_core::store::sqlite::Connection& c) {
      return calvorine_core::store::events::get_task(c, id);
    });
    EXPECT_TRUE(t) << t.error().display();
    return t ? *t : calvorine_core::domain::Task{};
  }
  // Takes the comment bodies from the task's event log in order, so a test can check both their
  // wording and how many there are.
  std::vector<std::string> comments(const std::string& task_id) {
    std::vector<std::string> out;
    for (const auto& e : events_of(task_id)) {
      if (const auto* c = e.payload.get_if<calvorine_core::domain::payload::CommentAdded>()) out.push_back(c->body);
    }
    return out;
  }
  int emitted(const std::string& event) {
    int n = 0;
    for (const auto& e : shell_.emitted()) n += e.event == event;
    return n;
  }
  // Inserts an event as if it had arrived from another replica. Its sequence number follows the
  // events already in the stream, and author stays empty for an event that no known user signed.
  void remote(const std::string& stream, const std::string& type, const std::string& payload_json,
              const std::string& replica, std::optional<std::string> author = std::nullopt) {
    calvorine_core::store::events::RawEvent raw;
    raw.id = calvorine_core::domain::Event::new_id();
    raw.task_id = stream;
    raw.seq = static_cast<std::int64_t>(events_of(stream).size()) + 1;
    raw.type = type;
    raw.actor = R"({"kind":"system"})";
    raw.timestamp = 5000 + raw.seq;
    raw.payload = payload_json;
    // Far ahead of the present time in milliseconds and growing with seq, so later remote events
    // also carry later stamps.
    raw.hlc_wall = 9'000'000'000'000 + raw.seq;
    raw.replica_id = replica;
    raw.author_user_id = std::move(author);
    auto r = state_->with_ledger(project_, [&](calvorine_core::store::sqlite::Connection& c) {
      return calvorine_core::store::events::insert_remote_raw(c, {raw});
    });
    ASSERT_TRUE(r) << r.error().display();
    // The insert can succeed as a whole and still refuse single events, so both are checked;
    // otherwise a malformed payload would surface as a puzzling failure further on.
    ASSERT_TRUE(r->refused.empty()) << type;
  }

  std::shared_ptr<RecordingRunDriver> runner_;
  std::shared_ptr<calvorine_lib::session_commands::RunDriver> previous_;
};

TEST_F(TriggerFire, AStandingTaskStartsWithItsProvenanceAndTheHostIsTold) {
  const auto id = new_task("Nightly build");
  auto in = input(standing("s", id));
  in.cause = FireCause::Schedule;
  // The slot was 90 seconds before the fire, the fire is 90,000 ms late, and one slot is covered.
  // The record repeats the slot and the count but leaves out a delay this small.
  in.due = trig::schedule::Due{kNine - 90'000, 90'000, 1};
  // Creating the task may already have woken sync, so growth is compared and not a fixed number.
  const auto wakes_before = sync_wakes.size();
  const auto record = fire(in);
  EXPECT_EQ(record.status, FireStatus::Started) << record.reason.value_or("");
  EXPECT_EQ(record.task_id, std::optional<std::string>(id));
  EXPECT_EQ(record.task_number, std::optional<std::int64_t>(1));
  EXPECT_EQ(record.task_title, std::optional<std::string>("Nightly build"));
  EXPECT_EQ(record.slot, std::optional<std::int64_t>(kNine - 90'000));
  EXPECT_EQ(record.slots, 1u);
  EXPECT_EQ(record.late_by, std::nullopt);  // 90 s is on time
  EXPECT_TRUE(record.values.empty());
  // Checks come before the start: the circuit is resolved and found runnable before begin is
  // called.
  ASSERT_EQ(runner_->ops(), (std::vector<std::string>{"resolve_circuit", "ensure_runnable", "begin"}));
  EXPECT_EQ(comments(id), (std::vector<std::string>{trig::provenance(in.trigger, in.cause, in.due)}));
  EXPECT_GT(sync_wakes.size(), wakes_before);

  // The run it began is still going: the next fire is skipped whatever allowOverlap says.
  in.trigger.allow_overlap = true;
  // The running task is also the last fire's task, so the reason says "from the last fire".
  // Without last_task the same situation reads just "is still running", as the next test shows.
  in.last_task = id;
  // Just over two minutes is recorded as late, where 90 seconds was not.
  in.due = trig::schedule::Due{kNine, 120'001, 1};
  const auto again = fire(in);
  EXPECT_EQ(again.status, FireStatus::Skipped);
  EXPECT_EQ(again.reason, std::optional<std::string>("VOQ-1 from the last fire is still running"));
  EXPECT_EQ(again.late_by, std::optional<std::int64_t>(120'001));
}

// Tasks are numbered as they are created, so done, canceled, running, held and parked are VOQ-1 to
// VOQ-5. Adding a task in between shifts the numbers in the expected reasons.
TEST_F(TriggerFire, StandingTasksThatCannotStartAreRefusedInTheirOwnWords) {
  const auto done = new_task("Done one");
  ok("change_state", "{" + PT(done) + ",\"newState\":\"done\"}");
  const auto canceled = new_task("Canceled one");
  ok("change_state", "{" + PT(canceled) + ",\"newState\":\"canceled\"}");
  const auto running = new_task("Running one");
  // Started by a real fire, because the circuit's waiting step keeps the run going while the cases
  // below are tried.
  ASSERT_EQ(fire(input(standing("r", running))).status, FireStatus::Started);
  const auto held = new_task("Held one");
  // The claim comes from another replica, so as far as this machine can tell the task belongs
  // elsewhere.
  remote(held, "task_claimed", R"({"type":"task_claimed","replicaLabel":"studio-mac"})", "other-replica");
  const auto parked = new_task("Parked one");
  ok("change_state", "{" + PT(parked) + ",\"newState\":\"on_hold\"}");

  struct Case {
    std::string task;
    FireStatus status;
    std::string reason;
  };
  // A busy task gives Skipped, since a later fire may succeed, while missing, finished or claimed
  // tasks give Failed. On hold does not block a start, so the last case has no reason text.
  const std::vector<Case> cases = {
      {"no-such-task", FireStatus::Failed, "the Task it starts no longer exists"},
      {done, FireStatus::Failed, "VOQ-1 is Done \u2014 a Trigger starts a standing Task again, not a finished one"},
      {canceled, FireStatus::Failed,
       "VOQ-2 is Canceled \u2014 a Trigger starts a standing Task again, not a finished one"},
      {running, FireStatus::Skipped, "VOQ-3 is still running"},
      {held, FireStatus::Failed, "another machine holds VOQ-4, so this one won't start it"},
      {parked, FireStatus::Started, ""},
  };
  for (const auto& c : cases) {
    const auto record = fire(input(standing("s", c.task)));
    EXPECT_EQ(record.status, c.status) << c.task;
    EXPECT_EQ(record.reason.value_or(""), c.reason) << c.task;
  }
  // Refusals leave no sentence on the task.
  EXPECT_TRUE(comments(done).empty());
}

TEST_F(TriggerFire, AMadeTaskFillsItsArgumentsOnceAndIsParkedWhenItsRunCannotBegin) {
  auto in = input(making("m", "tpl"));
  in.template_ = research_template();
  in.trigger.arguments = {{"topic", "stored"}};
  // The argument of this fire beats the stored one. Its placeholder is filled from the values,
  // giving "Monday news", and the title "{{topic}} on {{weekday}}" becomes "Monday news on
  // Monday".
  in.arguments = {{"topic", "{{weekday}} news"}};
  // A value that reads like a placeholder is text, never scanned again.
  in.values = {{"weekday", "Monday"}, {"commit", "{{topic}}"}};
  // Makes the driver refuse at begin, which comes after the task has been created. The record is
  // therefore Failed and still carries a task id.
  runner_->begin_refusal = "the workspace could not be made";
  const auto record = fire(in);
  EXPECT_EQ(record.status, FireStatus::Failed);
  EXPECT_EQ(record.reason, std::optional<std::string>("couldn't start it: the workspace could not be made"));
  ASSERT_TRUE(record.task_id);
  EXPECT_EQ(record.task_title, std::optional<std::string>("Monday news on Monday"));
  // The record keeps the fire's values together with the arguments after filling, so it shows what
  // the task was really made from.
  EXPECT_EQ(record.values, (json::StringMap{{"commit", "{{topic}}"}, {"topic", "Monday news"}, {"weekday", "Monday"}}));
  const auto made = task(*record.task_id);
  // commit was replaced by the text "{{topic}}" and left at that. A second scan would have turned
  // it into "from Monday news".
  EXPECT_EQ(made.description, "from {{topic}}");
  EXPECT_EQ(made.state, calvorine_core::domain::TaskState::NeedsAttention);
  EXPECT_EQ(comments(made.id).size(), 1u);
  // The move to NeedsAttention has to be the last event, and it carries the reason, so the failure
  // adds no second comment to the task.
  const auto evs = events_of(made.id);
  const auto* moved = evs.back().payload.get_if<calvorine_core::domain::payload::StateChanged>();
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(moved->reason, std::optional<std::string>("The Trigger \"Nightly m\" made this task but " + *record.reason));
}

TEST_F(TriggerFire, OverlapOfMadeTasksFollowsAllowOverlap) {
  auto in = input(making("m", "tpl"));
  in.template_ = research_template();
  // The run waits for a person and never ends by itself, so the first task is still running for
  // each fire that follows.
  const auto first = fire(in);
  ASSERT_EQ(first.status, FireStatus::Started) << first.reason.value_or("");
  in.last_task = first.task_id;
  const auto refused = fire(in);
  EXPECT_EQ(refused.status, FireStatus::Skipped);
  EXPECT_EQ(refused.reason, std::optional<std::string>("VOQ-1 from the last fire is still running"));
  // The overlap is found before a task is made, so a skipped fire leaves no unused task behind.
  EXPECT_EQ(refused.task_id, std::nullopt);
  // Each fire makes a task of its own, so allowing overlap lets two run side by side. A standing
  // task is a single task, and there the same switch has no effect.
  in.trigger.allow_overlap = true;
  const auto second = fire(in);
  EXPECT_EQ(second.status, FireStatus::Started);
  EXPECT_NE(second.task_id, first.task_id);
  // A last task that was deleted skips the check.
  in.trigger.allow_overlap = false;
  // Overlap is forbidden again, so this start is down to the last task being impossible to find.
  in.last_task = "deleted-task";
  EXPECT_EQ(fire(in).status, FireStatus::Started);

  in.template_.reset();
  const auto gone = fire(in);
  EXPECT_EQ(gone.reason, std::optional<std::string>("the template it makes Tasks from has been deleted"));
}

TEST_F(TriggerFire, ACircuitWithAgentStepsNeedsItsAgentProgram) {
  const auto id = new_task("Agent work");
  // The recording driver resolves to a circuit with an agent step, so the start now depends on a
  // program being found on PATH.
  runner_->resolved = circuit_of(calvorine_core::circuit::StepKind::AgentSession{});
  calvorine_machine::test_env::Env env;
  env.set("PATH", dir_.string());  // no agent program anywhere, until the test ends
  const auto record = fire(input(standing("s", id)));
  EXPECT_EQ(record.status, FireStatus::Failed);
  EXPECT_TRUE(record.reason && record.reason->starts_with("couldn't start it: the `claude` CLI was not found.")) << *record.reason;
  // A standing task keeps its state.
  EXPECT_NE(task(id).state, calvorine_core::domain::TaskState::NeedsAttention);
}

TEST_F(TriggerFire, TheServiceKeepsEveryFireAndHonoursThePauseSwitchOnlyForScheduleAndAction) {
  const auto id = new_task("Standing");
  save(standing("s", id));
  EXPECT_EQ(refused("run_trigger_now", R"({"triggerId":"nope"})"), "that trigger no longer exists");

  // Written directly to the settings table, so the set_triggers_paused command adds no events to
  // the counts below.
  exec("INSERT OR REPLACE INTO app_settings (key, value) VALUES ('triggers_paused', 'true')");
  // The call succeeds although the fire is skipped: the outcome is in the record, and an error
  // would mean the fire could not be handled at all.
  auto held = tr::fire_by_id(*app_, *state_, "s", FireCause::Schedule, {}, {}, std::nullopt);
  ASSERT_TRUE(held) << held.error().display();
  EXPECT_EQ(held->status, FireStatus::Skipped);
  EXPECT_EQ(held->reason, std::optional<std::string>("Triggers are paused"));
  // A skipped fire is announced like a started one, since it too adds an entry to the history.
  EXPECT_EQ(emitted("triggers://fired"), 1);
  EXPECT_EQ(emitted("triggers://updated"), 1);
  EXPECT_TRUE(runner_->ops().empty());

  // By hand it fires while paused, and the answer is the record.
  const auto wakes = sync_wakes.size();
  auto manual = ok("run_trigger_now", R"({"triggerId":"s"})");
  EXPECT_EQ(manual.find("status")->as_string(), "started");
  EXPECT_EQ(manual.find("cause")->as_string(), "manual");
  EXPECT_GT(sync_wakes.size(), wakes);
  auto history = tr::fire_history(*state_, project_, std::string("s"), 10);
  ASSERT_TRUE(history);
  // The paused scheduled fire and the manual one: skipping does not keep a fire out of the
  // history.
  EXPECT_EQ(history->size(), 2u);

  // A project that is gone fails the fire with a record; nothing is started.
  trig::Trigger orphan = standing("o", id);
  orphan.project_id = "gone-project";
  save(orphan);
  // The trigger can still be looked up although its project cannot, so the result is a kept record
  // with status Failed and not an error.
  auto lost = tr::fire_by_id(*app_, *state_, "o", FireCause::Manual, {}, {}, std::nullopt);
  ASSERT_TRUE(lost) << lost.error().display();
  EXPECT_EQ(lost->status, FireStatus::Failed);
  EXPECT_EQ(lost->reason, std::optional<std::string>("its Project is no longer on this machine"));
}

// Turns finished action runs into facts and asks, for each of the three settings, whether a
// trigger waiting on that outcome would fire.
TEST(TriggerActionOutcome, WhichTriggersAFinishedRunFires) {
  using trig::ActionOutcome;
  struct Case {
    const char* what;
    std::optional<std::int32_t> exit_code;
    bool timed_out, stopped, finished;
    bool success, failure, either;
  };
  // Exit code 0 is not enough for success: a run that timed out counts as a failure despite it,
  // and so does one without an exit code. A stopped run is neither success nor failure, yet it
  // still satisfies Either, so Either is wider than the other two together.
  const std::vector<Case> cases = {
      {"exit 0", 0, false, false, true, true, false, true},
      {"exit 1", 1, false, false, true, false, true, true},
      {"timed out", 0, true, false, true, false, true, true},
      {"stopped", 0, false, true, true, false, false, true},
      {"no exit code", std::nullopt, false, false, true, false, true, true},
  };
  for (const auto& c : cases) {
    calvorine_lib::store::actions::ActionRun run;
    run.exit_code = c.exit_code;
    run.timed_out = c.timed_out;
    run.stopped = c.stopped;
    if (c.finished) run.finished_at = 5;
    const auto facts = tr::facts_of(run);
    EXPECT_EQ(tr::fires_on(facts, ActionOutcome::Success), c.success) << c.what;
    EXPECT_EQ(tr::fires_on(facts, ActionOutcome::Failure), c.failure) << c.what;
    EXPECT_EQ(tr::fires_on(facts, ActionOutcome::Either), c.either) << c.what;
  }
}

// Sets up a project linked to a cloud project with one known member, plus a stored trigger, so run
// requests from another device can be accepted or refused by who sent them.
class TriggerRunNow : public TriggerFire {
 protected:
  void SetUp() override {
    TriggerFire::SetUp();
    exec("UPDATE projects SET cloud_project_id = 'cp-1', cloud_server_url = 'https://cloud.example' WHERE id = '" +
         project_ + "'");
    // member-1 is the sole entry of a complete listing, which makes the id "stranger" used below a
    // non-member and not merely someone unknown so far.
    auto listed = calvorine_lib::store::members::refresh(
        reg_->connection(), "cp-1", {{"member-1", "ann@example.com", std::string("Ann"), "member", 1}}, 1,
        calvorine_lib::store::members::Listing::Complete);
    ASSERT_TRUE(listed) << listed.error().display();
    task_ = new_task("Standing");
    save(standing("s", task_));
    // A request names the replica that should carry it out, so the tests need this ledger's own id
    // to address it.
    auto me = state_->with_ledger(project_, [](calvorine_core::store::sqlite::Connection& c) {
      return calvorine_core::store::events::ensure_replica_id(c);
    });
    ASSERT_TRUE(me);
    me_ = *me;
  }
  // Puts a run request for trigger s on the project's stream, as if sent by the replica "phone".
  // by becomes the event's author, which is what membership is judged on. The expiry is an hour
  // after the real clock, because the service is driven with the real time here and not with
  // kNine.
  void ask(const std::string& request_id, const std::optional<std::string>& by) {
    const auto far = calvorine_lib::commands::now_millis() + 3'600'000;
    remote(std::string(calvorine_core::domain::kProjectStream), "trigger_run_requested",
           R"({"type":"trigger_run_requested","requestId":")" + request_id +
               R"(","triggerId":"s","triggerName":"Nightly s","owner":")" + me_ + R"(","requestedAt":1,"expiresAt":)" +
               std::to_string(far) + "}",
           "phone", by);
  }
  // Reads the four kinds of board event and returns what they add up to, so requests and their
  // answers appear joined.
  calvorine_core::trigger_board::TriggerBoards board() {
    auto b = state_->with_ledger(project_, [](calvorine_core::store::sqlite::Connection& c) {
      return calvorine_core::trigger_board::load_types(
          c, {calvorine_core::trigger_board::kPublished, calvorine_core::trigger_board::kRequested,
              calvorine_core::trigger_board::kCanceled, calvorine_core::trigger_board::kAnswered});
    });
    EXPECT_TRUE(b) << b.error().display();
    return b ? *b : calvorine_core::trigger_board::TriggerBoards{};
  }
  std::string task_;
  std::string me_;
};

TEST_F(TriggerRunNow, AMembersRequestFiresOnTheNextPassIsAnsweredOnceAndTheBoardIsPublished) {
  ask("q1", "member-1");
  // One pass both answers the waiting request and publishes this machine's board, as the checks on
  // requests and machines below show.
  ASSERT_TRUE(tr::tick(*app_, *state_, calvorine_lib::commands::now_millis()));
  auto b = board();
  ASSERT_EQ(b.requests.size(), 1u);
  ASSERT_TRUE(b.requests[0].answer);
  EXPECT_EQ(b.requests[0].answer->status, "started");
  EXPECT_EQ(b.requests[0].answer->task_id, std::optional<std::string>(task_));
  ASSERT_EQ(b.machines.size(), 1u);
  EXPECT_EQ(b.machines[0].replica_id, me_);
  ASSERT_EQ(b.machines[0].triggers.size(), 1u);
  ASSERT_TRUE(b.machines[0].triggers[0].last_fire);
  EXPECT_EQ(b.machines[0].triggers[0].last_fire->cause, "companion");

  // Answered: a second call changes nothing.
  const auto begins = runner_->ops().size();
  ASSERT_TRUE(tr::honor_trigger_run_request(*app_, *state_, project_, "q1"));
  EXPECT_EQ(runner_->ops().size(), begins);
  EXPECT_EQ(board().requests[0].answer->answered_at, b.requests[0].answer->answered_at);
}

TEST_F(TriggerRunNow, RequestsThatMayNotStartWorkHereAreRefusedWithTheirReason) {
  // The refusals are read on another device, so they name this machine; the expected texts are
  // built from the same name.
  const std::string name = tr::machine_name();
  struct Case {
    const char* what;
    std::optional<std::string> by;
    std::function<void()> before;
    std::string reason;
  };
  // The cases run in order and build on each other. "paused" saves the trigger switched on again
  // after the case before it, and "deleted" runs while the pause is still set, so its reason shows
  // that a missing trigger is reported ahead of the pause.
  const std::vector<Case> cases = {
      {"no author", std::nullopt, [] {}, name + " runs Triggers only for current members of this Project"},
      {"a stranger", std::string("stranger"), [] {}, name + " runs Triggers only for current members of this Project"},
      {"switched off", std::string("member-1"),
       [this] {
         auto t = standing("s", task_);
         t.enabled = false;
         save(t);
       },
       "the Trigger \u201cNightly s\u201d is switched off on " + name},
      {"paused", std::string("member-1"),
       [this] {
         save(standing("s", task_));
         exec("INSERT OR REPLACE INTO app_settings (key, value) VALUES ('triggers_paused', 'true')");
       },
       "Triggers are paused on " + name},
      {"deleted", std::string("member-1"), [this] { exec("DELETE FROM triggers WHERE id = 's'"); },
       name + " no longer has the Trigger \u201cNightly s\u201d"},
  };
  int n = 0;
  for (const auto& c : cases) {
    c.before();
    const std::string id = "q" + std::to_string(n);
    ask(id, c.by);
    ASSERT_TRUE(tr::honor_trigger_run_request(*app_, *state_, project_, id)) << c.what;
    const auto b = board();
    // Earlier requests stay on the board, so the request of case n is found at index n.
    ASSERT_EQ(b.requests.size(), static_cast<std::size_t>(n + 1));
    const auto& answer = b.requests[static_cast<std::size_t>(n)].answer;
    ASSERT_TRUE(answer) << c.what;
    // A pause gives "failed" here, unlike a scheduled fire, which is recorded as Skipped: the
    // person who asked gets a definite answer.
    EXPECT_EQ(answer->status, "failed") << c.what;
    EXPECT_EQ(answer->reason, std::optional<std::string>(c.reason)) << c.what;
    ++n;
  }
  // Checked once after the loop, so it covers each refusal: none of them reached the driver.
  EXPECT_TRUE(runner_->ops().empty());
}

// The loop's clock: a fixed now; the first wait passes at once, later ones hold until stopped and
// count, so the test knows a pass has ended.
class StepClock : public tr::SchedulerClock {
 public:
  explicit StepClock(std::int64_t now) : now_(now) {}
  // Never moves, so the slot that is due does not depend on when the test runs.
  std::int64_t now_ms() override { return now_; }
  // Called on the scheduler's thread with the loop's own mutex, condition and stop flag. False
  // means carry on with a pass, true means the loop was told to stop.
  bool wait(std::int64_t, std::mutex& mu, std::condition_variable& cv, const bool& stop) override {
    {
      std::lock_guard lock(seen_mu);
      ++waits;
    }
    seen.notify_all();
    if (waits == 1) return false;
    std::unique_lock lock(mu);
    // The flag is tested before sleeping as well as after each wake, so a stop that arrives ahead
    // of this wait is not missed.
    cv.wait(lock, [&] { return stop; });
    return true;
  }
  // The second wait starts once the first pass is over, so waits > 1 means one pass has ended.
  // After 60 seconds it gives up and returns false, so a stuck loop fails the test and does not
  // hang it.
  bool wait_for_passes(int passes) {
    std::unique_lock lock(seen_mu);
    return seen.wait_for(lock, std::chrono::seconds(60), [&] { return waits > passes; });
  }
  std::mutex seen_mu;  // guards waits
  std::condition_variable seen;
  int waits = 0;

 private:
  std::int64_t now_;
};

TEST_F(TriggerFire, TheSchedulerThreadFiresADueTriggerAndStopsCleanly) {
  const auto id = new_task("Standing");
  trig::Trigger t = standing("s", id);
  t.source.v = trig::TriggerSource::Schedule{"every day at 9am", "Europe/Berlin"};
  save(t);
  // Moves the arming to 07:00 UTC. With the clock at 09:00 UTC, the one slot in between is 08:00
  // UTC, so exactly one fire is due.
  exec("UPDATE triggers SET armed_at = " + std::to_string(kNine - 7'200'000) + " WHERE id = 's'");
  StepClock clock(kNine);
  tr::spawn_scheduler(*app_, clock);
  ASSERT_TRUE(clock.wait_for_passes(1));
  // Stopped before the history is read, so no further pass can add to it, and before clock, which
  // the thread waits on, goes out of scope.
  tr::stop_scheduler();
  auto history = tr::fire_history(*state_, project_, std::string("s"), 10);
  ASSERT_TRUE(history);
  ASSERT_EQ(history->size(), 1u);
  EXPECT_EQ((*history)[0].cause, FireCause::Schedule);
  EXPECT_EQ((*history)[0].status, FireStatus::Started);
  // 09:00 in Berlin is 08:00 UTC: the slot an hour before the pass.
  EXPECT_EQ((*history)[0].slot, std::optional<std::int64_t>(kNine - 3'600'000));
}

}  // namespace
}  // namespace calvorine_test
