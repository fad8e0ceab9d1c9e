// The review-agent and Review-session commands through the command table: what is active on a
// task and stopping it all, ending one session, its terminal, the reader's view and the listing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>

#include "agent/session/headless.h"
#include "circuit/circuit.h"
#include "state/common.h"
#include "domain/event.h"
#include "domain/payloads/sessions_runs.h"
#include "tool_server/review_sessions.h"
#include "tool_server/tool_state.h"
#include "recording_run_driver.h"
#include "review_fixture.h"
#include "store/events.h"
#include "registry/registry.h"

namespace calvorine_test {
namespace {

namespace app_review = calvorine_lib::mcp::review;
namespace mr = calvorine_machine::mcp::review;
namespace payload = calvorine_core::domain::payload;
using calvorine_core::domain::ChangesSubject;

// A runner whose review-lane cancel fails, for the stop that must end there.
class RefusingLaneRunner : public RecordingRunDriver {
 public:
  // The base class is called first so that the attempt is still recorded. Its result is dropped
  // because the error below takes its place.
  sc::Result<void> cancel_review_lane(const sc::ReplicaHandle& r, const std::string& p, const std::string& t,
                                      const std::string& reason) override {
    (void)RecordingRunDriver::cancel_review_lane(r, p, t, reason);
    return std::unexpected(sc::StoreError::other("the lane is wedged"));
  }
};

// One agent step between start and end. The edge out of `s1` leaves by `changes`. The circuit is
// copied into the event that starts a review run, so the run needs no stored definition.
calvorine_core::circuit::Circuit review_circuit() {
  using calvorine_core::circuit::StepKind;
  calvorine_core::circuit::Circuit c;
  c.id = "review";
  c.name = "Review";
  c.steps = {{.id = "begin", .name = "Begin", .kind = StepKind::Start{}},
             {.id = "s1", .name = "Read", .kind = StepKind::AgentSession{}},
             {.id = "done", .name = "Done", .kind = StepKind::End{}}};
  c.edges = {{"e1", "begin", "out", "s1"}, {"e2", "s1", "changes", "done"}};
  return c;
}

// Puts the three kinds of review agent on `task_` without starting a program: Review sessions
// through `open_session`, a review run through `start_review_run`, and headless reviews that the
// tests insert themselves. The commands then find them in the same registries and ledger a real
// start would use. The helpers read `task_` when called, so a test may point it at another task
// first.
class ReviewCommandsTest : public ReviewFixture {
 protected:
  // Returns the live registry by reference, so what a test inserts is what the commands see.
  app_review::ReviewSessions& registry() { return *app_review::sessions_of(state_->mcp()); }
  // A live session on the task, as its start leaves it: its entry, its token and its folder.
  std::string open_session(std::int64_t started_at, const ChangesSubject& subject) {
    const std::string id = calvorine_core::domain::Event::new_id();
    auto binding = std::make_shared<mr::ReviewBinding>();
    binding->subject = subject;
    binding->session = id;
    binding->project = project_;
    binding->title = "ALP-1 \"Review me\"";
    mr::BoundRepo repo;
    repo.repo = "api";
    repo.branch = "task/1";
    repo.base = "main";
    repo.tip = "abc";
    binding->repos = {repo};
    app_review::ReviewEntry e;
    e.binding = binding;
    e.started_at = started_at;
    // Token, scope and folder are all built from the id, so a test that holds the id can check
    // each of them after the session has ended.
    e.token = "tok-" + id;
    e.model = "opus";
    registry().insert(id, e);
    state_->mcp()->register_token(e.token, {project_, "review:" + id, std::nullopt,
                                            calvorine_machine::mcp::SessionKind::Review});
    // Real folders, with a subfolder named after the bound repository, so that the tests can see
    // whether stopping removes them.
    std::filesystem::create_directories(folder_of(id) / "api");
    return id;
  }
  std::string open_session(std::int64_t started_at = 1) {
    return open_session(started_at, ChangesSubject{ChangesSubject::Task{task_}});
  }
  std::filesystem::path folder_of(const std::string& id) {
    return std::filesystem::path(*calvorine_lib::store::registry::data_dir()) / "review-worktrees" / id;
  }
  // An empty `replica` appends the event as this machine's own. Any other name builds the event by
  // hand and inserts it as one received from that machine, because `append` takes no replica. The
  // run id is `V1` in both cases, which is the id a finishing event must name.
  void start_review_run(const std::string& replica) {
    payload::ReviewRunStarted started;
    started.run_id = "V1";
    started.circuit_id = "review";
    started.circuit = calvorine_core::circuit::CircuitCopy(review_circuit());
    if (replica.empty()) {
      append(project_, task_, started);
      return;
    }
    calvorine_core::domain::Event remote;
    remote.id = calvorine_core::domain::Event::new_id();
    remote.task_id = task_;
    // One past the events the task has already, so it continues the sequence.
    remote.seq = static_cast<std::int64_t>(events_of(project_, task_).size()) + 1;
    // A second ahead of the clock, so it sorts after everything written here so far.
    remote.hlc = calvorine_core::domain::Hlc{calvorine_lib::commands::now_millis() + 1000, 0};
    remote.replica_id = replica;
    remote.actor = calvorine_core::domain::Actor::user();
    remote.timestamp = remote.hlc.wall;
    remote.payload = started;
    auto r = state_->with_ledger(project_, [&](calvorine_core::store::sqlite::Connection& c) {
      return calvorine_core::store::events::insert_remote_events(c, {remote});
    });
    ASSERT_TRUE(r) << r.error().display();
    // The insert can succeed as a whole and still list refused events, so both are checked.
    // Otherwise a refused event would look just like a run that does not count.
    ASSERT_TRUE(r->refused.empty());
  }
  std::string task_args() const { return R"({"projectId":)" + quote(project_) + R"(,"taskId":)" + quote(task_) + "}"; }

};

TEST_F(ReviewCommandsTest, ATaskWithNothingActiveAnswersNothingAndStoppingChangesNothing) {
  // Both commands answer in this shape: the stop reports what it found, so with nothing active the
  // two texts are equal.
  const std::string none = R"({"sessions":0,"run":false,"headless":false})";
  EXPECT_EQ(call("review_agents_on_task", task_args()).json, none);
  EXPECT_EQ(call("stop_review_agents", task_args()).json, none);
  // With no run to cancel, the runner must not be called at all.
  EXPECT_TRUE(runner_->calls().empty());
  const std::string unknown = R"({"projectId":)" + quote(project_) + R"(,"taskId":"nope"})";
  EXPECT_EQ(refusal("review_agents_on_task", unknown), "task not found: nope");
  EXPECT_EQ(refusal("stop_review_agents", unknown), "task not found: nope");
}

// The case from another machine differs from the first one just in its replica, so that alone must
// turn the answer to false.
TEST_F(ReviewCommandsTest, TheReviewRunCountsOnlyWhileRunningAndStartedHere) {
  struct Case {
    const char* what;
    std::string replica;  // "" appends here
    bool finish;
    bool run;
  };
  const Case cases[] = {
      {"started here and running", "", false, true},
      {"started here and finished", "", true, false},
      {"started by another machine", "another-machine", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh task for each case, as a run left on the previous one would change the answer.
    task_ = task(project_, c.what);
    start_review_run(c.replica);
    if (c.finish) append(project_, task_, payload::RunFinished{"V1", calvorine_core::circuit::RunOutcome::Success, {}});
    // The runner keeps its calls over all cases, so each case compares with the count before it.
    const auto before = runner_->calls().size();
    EXPECT_EQ(ok("review_agents_on_task", task_args()).find("run")->as_bool(), c.run);
    // The stop answers with the state before it acted, so it must agree with the query above it.
    EXPECT_EQ(ok("stop_review_agents", task_args()).find("run")->as_bool(), c.run);
    const auto calls = runner_->calls();
    if (c.run) {
      ASSERT_EQ(calls.size(), before + 1);
      // The reason is passed on to the runner with the cancel, and it is compared as well.
      EXPECT_EQ(calls.back(), (RecordingRunDriver::Call{"cancel_review_lane", task_, "the task finished"}));
    } else {
      EXPECT_EQ(calls.size(), before);
    }
  }
}

TEST_F(ReviewCommandsTest, StoppingEndsTheTasksSessionsAndAnswersWhatWasActiveBefore) {
  const std::string first = open_session(5);
  const std::string second = open_session(3);
  // Uses the task's own id as an initiative id. Matching by id alone would count and end this
  // session too, giving 3 instead of 2.
  const std::string elsewhere = open_session(1, ChangesSubject{ChangesSubject::Initiative{task_}});
  EXPECT_EQ(ok("review_agents_on_task", task_args()).find("sessions")->as_u64(), 2u);
  EXPECT_EQ(ok("stop_review_agents", task_args()).find("sessions")->as_u64(), 2u);
  // The first stop reported the 2 it ended; a second one finds none left.
  EXPECT_EQ(ok("stop_review_agents", task_args()).find("sessions")->as_u64(), 0u);
  EXPECT_FALSE(registry().get(first));
  EXPECT_FALSE(registry().get(second));
  EXPECT_TRUE(registry().get(elsewhere));
  // Their tokens no longer open the tool server, and their worktrees are gone.
  EXPECT_FALSE(state_->mcp()->scope_for("tok-" + first));
  EXPECT_TRUE(state_->mcp()->scope_for("tok-" + elsewhere));
  EXPECT_FALSE(std::filesystem::exists(folder_of(second)));
  EXPECT_TRUE(std::filesystem::exists(folder_of(elsewhere)));
  int ended = 0;
  for (const auto& e : shell_.emitted()) {
    if (e.event != "review-session://ended") continue;
    ++ended;
    EXPECT_EQ(text_of(e.payload, "reason"), "task finished");
    EXPECT_EQ(text_of(e.payload, "projectId"), project_);
    EXPECT_EQ(*e.payload.find("subject"), calvorine_core::domain::to_value(ChangesSubject{ChangesSubject::Task{task_}}));
  }
  // One event for each session ended: none for the initiative's session and none from the second
  // stop.
  EXPECT_EQ(ended, 2);
}

TEST_F(ReviewCommandsTest, StoppingAHeadlessReviewRevokesItsToken) {
  calvorine_machine::agent::session::HeadlessRun run;
  // A headless review is found by its key, the task id, together with its kind.
  run.key = task_;
  run.kind = "ai_review";
  run.token = "headless-token";
  // The flag is shared through the pointer, so the test can watch it through its own `run` after
  // handing the entry over.
  run.stop = std::make_shared<std::atomic<bool>>(false);
  state_->headless().insert(run);
  // The token is registered separately from the run, so stopping has two things to undo: the run
  // and the access its token gives.
  state_->mcp()->register_token("headless-token", {project_, task_, std::nullopt,
                                                   calvorine_machine::mcp::SessionKind::ReviewEval});
  EXPECT_TRUE(ok("review_agents_on_task", task_args()).find("headless")->as_bool());
  EXPECT_TRUE(ok("stop_review_agents", task_args()).find("headless")->as_bool());
  EXPECT_TRUE(run.stop->load());
  EXPECT_FALSE(state_->mcp()->scope_for("headless-token"));
  EXPECT_FALSE(ok("review_agents_on_task", task_args()).find("headless")->as_bool());
}

TEST_F(ReviewCommandsTest, AFailedLaneCancelIsTheAnswerAndLeavesTheHeadlessReviewRunning) {
  auto refusing = std::make_shared<RefusingLaneRunner>();
  // Replaces the fixture's runner, so the stop below reaches the one that fails.
  calvorine_lib::session_commands::install_run_driver(refusing);
  const std::string id = open_session();
  // The run has to be started here and still running, or the stop would not call the runner and
  // could not fail.
  start_review_run("");
  calvorine_machine::agent::session::HeadlessRun run;
  run.key = task_;
  run.kind = "ai_review";
  run.stop = std::make_shared<std::atomic<bool>>(false);
  state_->headless().insert(run);
  // The runner's own message is the whole answer; no partial summary is returned.
  EXPECT_EQ(refusal("stop_review_agents", task_args()), "the lane is wedged");
  EXPECT_FALSE(registry().get(id));  // ended before the cancel
  // The stop goes through sessions, then the run, then the headless review, and ends at the first
  // failure. The flag is untouched, and the entry stays for a later stop to find.
  EXPECT_FALSE(run.stop->load());
  EXPECT_TRUE(state_->headless().is_running(task_, "ai_review"));
}

TEST_F(ReviewCommandsTest, StoppingOneSessionAnswersTrueThenFalse) {
  const std::string id = open_session();
  const std::string args = R"({"id":)" + quote(id) + "}";
  EXPECT_TRUE(ok("stop_review_session", args).as_bool());
  // Stopping a session that has already ended is no error; false tells the caller that there was
  // nothing to stop.
  EXPECT_FALSE(ok("stop_review_session", args).as_bool());
  EXPECT_FALSE(std::filesystem::exists(folder_of(id)));
  ASSERT_FALSE(shell_.emitted().empty());
  EXPECT_EQ(shell_.emitted().back().event, "review-session://ended");
  // A different reason from the `task finished` sent when the task's sessions are stopped
  // together.
  EXPECT_EQ(text_of(shell_.emitted().back().payload, "reason"), "stopped");
  EXPECT_EQ(text_of(shell_.emitted().back().payload, "id"), id);
}

// Reading and resizing tolerate a session that is gone, with empty text and null. Input is
// refused, so typed text is not lost without notice.
TEST_F(ReviewCommandsTest, TheTerminalOfAnUnknownSessionAnswersAsOfNone) {
  EXPECT_EQ(ok("review_session_output", R"({"id":"nobody"})").as_string(), "");
  EXPECT_TRUE(ok("review_session_resize", R"({"id":"nobody","rows":40,"cols":120})").is_null());
  EXPECT_EQ(refusal("review_session_input", R"({"id":"nobody","data":"ls\r"})"), "no running session for nobody");
  // Too large for 16 bits (at most 65535), negative, fractional and a string. The arguments are
  // checked before the session is looked up, or these calls would answer null like the resize
  // above.
  for (const char* rows : {"70000", "-1", "1.5", "\"40\""}) {
    const std::string args = std::string(R"({"id":"nobody","rows":)") + rows + R"(,"cols":80})";
    // `rfind` with position 0 finds the text at the very start or not at all, so this checks the
    // prefix and leaves the detail after it open.
    EXPECT_EQ(refusal("review_session_resize", args).rfind("invalid args `rows` for command `review_session_resize`", 0),
              0u)
        << rows;
  }
  EXPECT_EQ(refusal("review_session_resize", R"({"id":"nobody","rows":40})"),
            "invalid args `cols` for command `review_session_resize`: command review_session_resize missing required "
            "key cols");
}

TEST_F(ReviewCommandsTest, TheReadersViewIsKeptForALiveSessionOnly) {
  EXPECT_FALSE(ok("set_review_session_context", R"({"id":"nobody","context":{}})").as_bool());
  const std::string id = open_session();
  const std::string with_probe =
      R"({"id":)" + quote(id) + R"(,"context":{"file":"a.ts","probe":{"key":"k","name":"Cache"}}})";
  EXPECT_TRUE(ok("set_review_session_context", with_probe).as_bool());
  // The same view is sent twice on purpose: the probe must be kept once, which the size check
  // below confirms.
  EXPECT_TRUE(ok("set_review_session_context", with_probe).as_bool());
  auto entry = registry().get(id);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->probes.size(), 1u);
  EXPECT_EQ(entry->context.file, "a.ts");
  // A new view replaces the old one whole, so an empty object also clears the file instead of
  // leaving it.
  EXPECT_TRUE(ok("set_review_session_context", R"({"id":)" + quote(id) + R"(,"context":{}})").as_bool());
  EXPECT_EQ(registry().get(id)->context, mr::ReviewContext{});
  // A range that gives just a `line` does not decode, so the call is refused as a bad argument
  // even though the session is live.
  EXPECT_EQ(refusal("set_review_session_context", R"({"id":)" + quote(id) + R"(,"context":{"ranges":[{"line":1}]}})")
                .rfind("invalid args `context`", 0),
            0u);
}

TEST_F(ReviewCommandsTest, SessionsOfASubjectAreListedOldestFirstWithTheirInfo) {
  // The same JSON text serves as the argument and inside the expected answers, so the subject must
  // come back exactly as it was sent.
  const auto subject = json::to_text(ChangesSubject{ChangesSubject::Task{task_}});
  const std::string args = R"({"projectId":)" + quote(project_) + R"(,"subject":)" + subject + "}";
  EXPECT_EQ(call("review_sessions_for", args).json, "[]");
  // Opened newest first, so returning them in order of insertion would fail.
  const std::string later = open_session(9);
  const std::string earlier = open_session(2);
  const std::string tied = open_session(2);
  // Builds the expected entry as text, with keys in order. `started` is text so that it lands as a
  // bare number, and the title keeps its backslashes because it is compared in its JSON form.
  auto info = [&](const std::string& id, const char* started) {
    return R"({"id":")" + id + R"(","projectId":")" + project_ + R"(","subject":)" + subject +
           R"(,"title":"ALP-1 \"Review me\"","harness":"claude","harnessName":"Claude Code","model":"opus",)"
           R"("effort":null,"config":null,"startedAt":)" + started +
           R"(,"repos":[{"name":"api","branch":"task/1","base":"main","tip":"abc"}],"verdict":null})";
  };
  // `std::minmax` returns references to its arguments, which is fine for these named strings but
  // would dangle with temporaries. The ids are generated, so which of the two comes first is
  // worked out here and not assumed.
  const auto& [first, second] = std::minmax(earlier, tied);  // equal times go by id
  const auto answer = call("review_sessions_for", args);
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.json, "[" + info(first, "2") + "," + info(second, "2") + "," + info(later, "9") + "]");
}

}  // namespace
}  // namespace calvorine_test
