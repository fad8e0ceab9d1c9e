// The review commands through the command table: changes requested, review comments and their
// status on tasks and initiatives, the review queue, stopping a review run, the review circuits
// and rebuilding a project's projections.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "circuit/circuit.h"
#include "circuit_engine/review.h"
#include "state/common.h"
#include "domain/event.h"
#include "domain/payloads/commits_checks.h"
#include "domain/payloads/initiative_definition.h"
#include "domain/payloads/notes.h"
#include "domain/payloads/plans_reviews.h"
#include "domain/payloads/sessions_runs.h"
#include "domain/payloads/task_fields.h"
#include "recording_run_driver.h"
#include "review_fixture.h"
#include "registry/circuits.h"

namespace calvorine_test {
namespace {

namespace domain = calvorine_core::domain;
namespace payload = calvorine_core::domain::payload;
namespace events = calvorine_core::store::events;
using calvorine_core::circuit::StepKind;
using domain::Actor;

// Builds a straight three-step circuit, begin to s1 to done, whose middle step kind is the sole
// variable part. The tests rely on that: AgentEval in the middle makes a review circuit and
// AgentSession does not.
calvorine_core::circuit::Circuit circuit_of(std::string id, StepKind middle) {
  calvorine_core::circuit::Circuit c;
  c.id = std::move(id);
  // Reads c.id rather than the id parameter, which was moved from on the line above and no longer
  // holds a usable value.
  c.name = "Circuit " + c.id;
  c.steps = {{.id = "begin", .name = "Begin", .kind = StepKind::Start{}},
             {.id = "s1", .name = "Middle", .kind = std::move(middle)},
             {.id = "done", .name = "Done", .kind = StepKind::End{}}};
  c.edges = {{"e1", "begin", "out", "s1"}, {"e2", "s1", "out", "done"}};
  return c;
}

// Adds request builders, event helpers and queue readers to the shared review fixture. The
// builders read project_ and task_ at the time of the call, so a test can point them at another
// task by reassigning task_.
class ReviewCommentCommandsTest : public ReviewFixture {
 protected:
  // rest is raw JSON spliced in before the closing brace, so it must be empty or begin with a
  // comma. For example, rest `,"body":"b"` gives an object with projectId, taskId and body.
  std::string args(const std::string& rest = "") const {
    return R"({"projectId":)" + quote(project_) + R"(,"taskId":)" + quote(task_) + rest + "}";
  }
  std::string initiative_args(const std::string& id, const std::string& rest) const {
    return R"({"projectId":)" + quote(project_) + R"(,"initiativeId":)" + quote(id) + rest + "}";
  }
  // Writes an event straight to the ledger, past the command table, so that a test can choose its
  // time and actor. Queue tests need this because waitingSince, the verdict time and the staleness
  // of checks depend on when or in what order events come.
  void append_at(const std::string& task_id, domain::EventPayload p, std::int64_t at, Actor actor = Actor::user()) {
    auto r = state_->with_ledger(project_, [&](calvorine_core::store::sqlite::Connection& c) {
      return events::append_event(c, task_id, actor, p, at);
    });
    // A fatal assertion leaves just this helper, not the test that called it, so after a failed
    // append the test runs on and later expectations may fail too.
    ASSERT_TRUE(r) << r.error().display();
  }
  // Walks the task's events from the newest back and returns a copy of the first review comment
  // found. With none it records a non-fatal failure and returns an empty payload, since gtest's
  // fatal assertions cannot be used in a function that returns a value.
  payload::ReviewCommentAdded last_comment(const std::string& task_id) {
    const auto all = events_of(project_, task_id);
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
      if (const auto* c = it->payload.get_if<payload::ReviewCommentAdded>()) return *c;
    }
    ADD_FAILURE() << "no review comment on " << task_id;
    return {};
  }
  // Runs the command anew on each call, so every use sees the events appended just before it.
  std::vector<json::Value> queue() { return ok("review_queue", R"({"projectId":)" + quote(project_) + "}").as_array(); }
  // The returned pointer points into rows, so the caller must keep that vector alive and unchanged
  // while using it. Null means the task has no row.
  const json::Value* row_of(const std::vector<json::Value>& rows, const std::string& task_id) {
    for (const auto& r : rows) {
      if (text_of(r, "taskId") == task_id) return &r;
    }
    return nullptr;
  }

};

// Sends three comments that need normalising and checks the recorded event against the expected
// fields, then sends one whose top-level fields must come through untouched.
TEST_F(ReviewCommentCommandsTest, AReviewCommentKeepsWhatItSaysAndNormalisesItsPlaces) {
  struct Case {
    const char* what;
    std::string rest;
    std::optional<domain::ReviewSeverity> severity;
    domain::ReviewCommentKind kind;
    std::vector<domain::ReviewRange> ranges;
    std::string body;
  };
  // In the last case four ranges go in and three come out. The blank file vanishes, a.cpp 10 to 4
  // loses its end, b.cpp 3 to 7 stays whole, and c.cpp 5 to 5 also loses its end, because an end
  // equal to the start adds nothing. The body of two spaces must still be accepted.
  const Case cases[] = {
      {"a question drops its severity", R"(,"body":"Why?","kind":"question","severity":"blocker")", std::nullopt,
       domain::ReviewCommentKind::Question, {}, "Why?"},
      {"no kind is a change with its severity", R"(,"body":"Fix","severity":"nit")", domain::ReviewSeverity::Nit,
       domain::ReviewCommentKind::Change, {}, "Fix"},
      {"blank files dropped, end lines before the line dropped, files trimmed",
       R"(,"body":"  ","ranges":[{"file":"  ","line":1},{"file":" a.cpp ","line":10,"endLine":4},)"
       R"({"file":"b.cpp","line":3,"endLine":7},{"file":"c.cpp","line":5,"endLine":5}])",
       std::nullopt, domain::ReviewCommentKind::Change,
       {{"a.cpp", 10, std::nullopt}, {"b.cpp", 3, 7}, {"c.cpp", 5, std::nullopt}}, "  "},
  };
  std::vector<std::string> ids;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const json::Value answer = ok("add_review_comment", args(c.rest));
    EXPECT_EQ(text_of(answer, "id"), task_);
    const auto added = last_comment(task_);
    EXPECT_EQ(added.body, c.body);  // the body as sent, an empty-looking one too
    EXPECT_EQ(added.severity, c.severity);
    EXPECT_EQ(added.kind, c.kind);
    EXPECT_EQ(added.ranges, c.ranges);
    // The requests carry neither title nor reviewer, so both must stay unset rather than be filled
    // with a default.
    EXPECT_EQ(added.title, std::nullopt);
    EXPECT_EQ(added.reviewer, std::nullopt);
    // 36 characters is the length of a UUID written with its hyphens.
    EXPECT_EQ(added.comment_id.size(), 36u);
    ids.push_back(added.comment_id);
    // The page reads the fresh id from the answered task.
    const auto& findings = answer.find("reviewFindings")->as_array();
    EXPECT_TRUE(std::any_of(findings.begin(), findings.end(),
                            [&](const json::Value& f) { return text_of(f, "commentId") == added.comment_id; }));
  }
  // Sorting comes first because std::unique compares neighbours only; equal ids that were not
  // adjacent would go unnoticed.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end()) << "every comment gets an id of its own";

  // File, lines, case claim and slice pass through as sent.
  ok("add_review_comment", args(R"(,"body":"b","file":"x.h","line":2,"endLine":1,)"
                                R"("caseClaim":{"caseRevision":"r1","evidenceIndex":3},"slice":{"taskId":"t2"})"));
  const auto through = last_comment(task_);
  EXPECT_EQ(through.file, "x.h");
  EXPECT_EQ(through.line, 2u);
  EXPECT_EQ(through.end_line, 1u);
  // Fatal, because the next lines dereference the optional.
  ASSERT_TRUE(through.case_claim);
  EXPECT_EQ(through.case_claim->case_revision, "r1");
  EXPECT_EQ(through.case_claim->evidence_index, 3u);
  ASSERT_TRUE(through.slice);
  EXPECT_EQ(through.slice->task_id, "t2");
}

// Checks the newest event after each command, then shows that a bad status value and an unknown
// task are both refused without adding to the task's stream.
TEST_F(ReviewCommentCommandsTest, RequestChangesAndCommentStatusAreRecordedAsTheUser) {
  const json::Value sent_back = ok("request_changes", args());
  EXPECT_EQ(text_of(sent_back, "state"), "changes_requested");
  const auto after_request = events_of(project_, task_);
  const auto* state = after_request.back().payload.get_if<payload::StateChanged>();
  ASSERT_NE(state, nullptr);
  // No reason was sent, so none may be recorded; an empty string would fail here.
  EXPECT_EQ(state->reason, std::nullopt);
  EXPECT_EQ(after_request.back().actor, Actor::user());

  // The comment id is not checked against the task's comments.
  const json::Value status = ok("set_review_comment_status", args(R"(,"commentId":"no-such","status":"dismissed")"));
  EXPECT_EQ(text_of(status, "id"), task_);
  const auto after_status = events_of(project_, task_);
  const auto* changed = after_status.back().payload.get_if<payload::ReviewCommentStatusChanged>();
  ASSERT_NE(changed, nullptr);
  EXPECT_EQ(changed->comment_id, "no-such");
  EXPECT_EQ(changed->status, domain::ReviewCommentStatus::Dismissed);

  // Taken after the two successful commands, so the comparison at the end covers just the two
  // refused calls.
  const auto count = events_of(project_, task_).size();
  const std::string bad = refusal("set_review_comment_status", args(R"(,"commentId":"c","status":"closed")"));
  // Compares the beginning alone, since the text after the colon carries the details of the parse
  // failure.
  EXPECT_TRUE(bad.starts_with("invalid args `status` for command `set_review_comment_status`: ")) << bad;
  EXPECT_EQ(refusal("request_changes", R"({"projectId":)" + quote(project_) + R"(,"taskId":"nope"})"),
            "task not found: nope");
  EXPECT_EQ(events_of(project_, task_).size(), count);  // refusals record nothing
}

// Initiative comments are stricter than task comments: the body must have words in it, the
// initiative must be known, and a status change must name an existing finding. The refusals run
// first, so the project stream can be checked for emptiness before anything is accepted.
TEST_F(ReviewCommentCommandsTest, InitiativeCommentsNeedWordsAndAKnownFinding) {
  // Known only from the task that names it: no initiative_created on the project stream yet.
  append_at(task_, payload::InitiativeChanged{std::string("Faster parse")}, 50);
  // The id is the prefix plus the name in lower case: "Faster parse" becomes "initiative:faster
  // parse".
  const std::string id = "initiative:faster parse";
  EXPECT_EQ(refusal("add_initiative_review_comment", initiative_args(id, R"(,"body":" \n ")")),
            "a finding needs something said");
  EXPECT_EQ(refusal("add_initiative_review_comment", initiative_args("nope", R"(,"body":"x")")),
            "no initiative has the id nope");
  // This gets as far as looking for the finding, which shows that the initiative is already
  // accepted as known although it has no creation event.
  EXPECT_EQ(refusal("set_initiative_review_comment_status", initiative_args(id, R"(,"commentId":"c9","status":"open")")),
            "no finding c9 on this Initiative");
  // Refused calls must not leave a creation event behind either.
  EXPECT_TRUE(events_of(project_, "__project__").empty());
  // The same blank body on a task is accepted.
  EXPECT_TRUE(call("add_review_comment", args(R"(,"body":" \n ")")).ok);

  // The answer is the initiative's list of findings, not a task as with add_review_comment.
  const json::Value added = ok("add_initiative_review_comment",
                               initiative_args(id, R"(,"body":"  Too slow  ","kind":"question","severity":"blocker",)"
                                                   R"("ranges":[{"file":" p.cpp ","line":9,"endLine":2}])"));
  ASSERT_EQ(added.as_array().size(), 1u);
  const std::string comment = text_of(added.as_array()[0], "commentId");
  const auto stream = events_of(project_, "__project__");
  ASSERT_EQ(stream.size(), 2u);
  EXPECT_NE(stream[0].payload.get_if<payload::InitiativeCreated>(), nullptr);  // recorded first
  const auto* c = stream[1].payload.get_if<payload::InitiativeReviewCommentAdded>();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->comment_id, comment);
  // Trimmed here, whereas a task comment keeps its body exactly as sent.
  EXPECT_EQ(c->body, "Too slow");
  // The request asked for a blocker, but a question carries no severity, the same rule as on
  // tasks.
  EXPECT_EQ(c->severity, std::nullopt);
  EXPECT_EQ(c->ranges, (std::vector<domain::ReviewRange>{{"p.cpp", 9, std::nullopt}}));

  const json::Value resolved = ok("set_initiative_review_comment_status",
                                  initiative_args(id, R"(,"commentId":)" + quote(comment) + R"(,"status":"addressed")"));
  EXPECT_EQ(text_of(resolved.as_array()[0], "status"), "addressed");
  ok("add_initiative_review_comment", initiative_args(id, R"(,"body":"second")"));
  // The four are the creation, the first comment, its status change and the second comment. A
  // second creation event would make five.
  EXPECT_EQ(events_of(project_, "__project__").size(), 4u);  // created once only
}

// Compares the raw JSON text, not parsed values, so that the order of keys and the presence of
// explicit nulls are part of the check.
TEST_F(ReviewCommentCommandsTest, AQueueRowHasEveryKeyInOrderAndNullsForWhatIsMissing) {
  const std::string p = R"({"projectId":)" + quote(project_) + "}";
  EXPECT_EQ(ok("review_queue", p), json::Value(json::Array{}));
  append_at(task_, payload::StateChanged{domain::TaskState::InReview, std::nullopt}, 5000);
  const auto rows = call("review_queue", p);
  ASSERT_TRUE(rows.ok) << rows.json;
  // Read back from the task rather than assumed, so the test does not depend on how many tasks the
  // fixture creates.
  const auto number = read_task(project_, task_).number;
  EXPECT_EQ(rows.json, "[{\"taskId\":" + quote(task_) + ",\"number\":" + std::to_string(number) +
                           ",\"title\":\"Review me\",\"state\":\"in_review\",\"waitingSince\":5000,\"findings\":0,"
                           "\"feedback\":0,\"verdict\":null,\"commits\":0,\"filesTouched\":0,\"failingChecks\":[]}]");
}

// Builds one task history in time order and checks each figure of its queue row, then appends
// further events and reads the row again. Order matters throughout: commits make earlier checks
// stale, and a verdict counts the commits after it.
TEST_F(ReviewCommentCommandsTest, TheQueueCountsFindingsVerdictsCommitsAndChecks) {
  const Actor agent = Actor::agent("reviewer-1");
  // Before review, an agent's note does not count as feedback.
  append_at(task_, payload::CommentAdded{"n0", "early", std::nullopt}, 100, agent);
  append_at(task_, payload::StateChanged{domain::TaskState::InReview, std::nullopt}, 1000);
  append_at(task_, payload::CommentAdded{"n1", "note", std::nullopt}, 1100, agent);
  payload::ReviewCommentAdded loose;
  loose.comment_id = "c1";
  loose.body = "anchored";
  loose.file = "a.cpp";
  append_at(task_, loose, 1200, agent);
  loose.comment_id = "c2";
  // Clears the file, so c1 is the one comment in this history with a place in the code. The copies
  // made from loose later on, r1 and u1, have no file either.
  loose.file = std::nullopt;
  append_at(task_, loose, 1300, agent);
  payload::ReviewCommentAdded by_run = loose;
  by_run.comment_id = "r1";
  by_run.reviewer = domain::ReviewerTag{.name = "panel", .run_id = std::string("RUN")};
  append_at(task_, by_run, 1400, agent);
  loose.comment_id = "u1";  // a person's comment joins no verdict
  append_at(task_, loose, 1450, Actor::user());
  // This verdict has no reviewer tag. It takes the agent comments that name no run, c1 and c2, and
  // leaves out r1, which belongs to RUN, and u1, which a person wrote.
  payload::ReviewVerdictSubmitted verdict;
  verdict.verdict_id = "v1";
  verdict.verdict = domain::ReviewVerdict::Fail;
  verdict.summary = "  two problems ";
  // The padding here and the blank not_checked are deliberate: the row must show the summary
  // trimmed and notChecked as null.
  verdict.not_checked = "   ";
  append_at(task_, verdict, 1500, agent);
  // A circuit step's verdict is not the task's.
  payload::ReviewVerdictSubmitted step = verdict;
  step.verdict = domain::ReviewVerdict::Pass;
  // What sets this verdict apart is step_run_id. The later run verdict has the same run id without
  // it, and that one does replace the task's verdict.
  step.reviewer = domain::ReviewerTag{.name = "step", .run_id = std::string("RUN"), .step_run_id = std::string("S")};
  append_at(task_, step, 1550, agent);
  append_at(task_, payload::ReviewCommentStatusChanged{"c1", domain::ReviewCommentStatus::Addressed}, 1600);
  payload::CheckRecorded check;
  check.name = "unit";
  check.repo = "api";
  check.exit_code = 1;
  append_at(task_, check, 1700);
  check.name = "lint";
  check.repo = "web";
  check.exit_code = 0;
  // An exit code of 0 together with a timeout, followed by a check with no exit code at all, puts
  // different kinds of result into the web repository before its commit.
  check.timed_out = true;
  append_at(task_, check, 1710);
  check.name = "fmt";
  check.exit_code = std::nullopt;
  check.timed_out = false;
  append_at(task_, check, 1720);
  payload::CommitRecorded commit;
  commit.repo = "api";
  commit.sha = "abc";
  commit.files = {"a.cpp", "b.cpp"};
  append_at(task_, commit, 1800);
  // The sha stays "abc", so the two commits differ in repository and files but not in sha, and
  // must still count as two. Likewise a.cpp counts once for each repository.
  commit.repo = "web";
  commit.files = {"a.cpp"};
  append_at(task_, commit, 1810);
  check.repo = "web";
  check.name = "e2e";
  check.exit_code = 2;
  append_at(task_, check, 1820);

  const auto rows = queue();
  ASSERT_EQ(rows.size(), 1u);
  const json::Value& row = rows[0];
  EXPECT_EQ(json::to_string(*row.find("findings")), "1");
  EXPECT_EQ(json::to_string(*row.find("feedback")), "5");  // four review comments and one note in review
  EXPECT_EQ(json::to_string(*row.find("commits")), "2");
  EXPECT_EQ(json::to_string(*row.find("filesTouched")), "3");  // api/a.cpp, api/b.cpp, web/a.cpp
  // unit (api) and lint and fmt (web) went stale with their repository's commit; e2e came after.
  EXPECT_EQ(json::to_string(*row.find("failingChecks")), R"(["e2e"])");
  // Two findings are c1 and c2; one is unresolved because c1 was addressed at 1600. Both commits,
  // at 1800 and 1810, come after the verdict at 1500, so commitsSince is 2.
  EXPECT_EQ(*row.find("verdict"),
            *json::parse(R"({"verdict":"fail","summary":"two problems","notChecked":null,"at":1500,"findings":2,)"
                         R"("unresolved":1,"commitsSince":2})"));

  // A verdict of the run covers exactly the run's comments; the loose list was taken already.
  payload::ReviewVerdictSubmitted run_verdict = verdict;
  run_verdict.verdict = domain::ReviewVerdict::Pass;
  run_verdict.not_checked = " the migration ";
  run_verdict.reviewer = domain::ReviewerTag{.name = "panel", .run_id = std::string("RUN")};
  append_at(task_, run_verdict, 1900, agent);
  // Copies the value out, because the vector returned by queue() is gone once this statement ends.
  // The run's verdict now counts r1 alone, and no commit follows 1900.
  const json::Value after = *queue()[0].find("verdict");
  EXPECT_EQ(after, *json::parse(R"({"verdict":"pass","summary":"two problems","notChecked":"the migration",)"
                                R"("at":1900,"findings":1,"unresolved":1,"commitsSince":0})"));
  // Dismissing settles a finding just as addressing does, and reopening it brings the count back,
  // so the latest status decides.
  append_at(task_, payload::ReviewCommentStatusChanged{"r1", domain::ReviewCommentStatus::Dismissed}, 1950);
  EXPECT_EQ(json::to_string(*queue()[0].find("verdict")->find("unresolved")), "0");
  append_at(task_, payload::ReviewCommentStatusChanged{"r1", domain::ReviewCommentStatus::Open}, 1960);
  EXPECT_EQ(json::to_string(*queue()[0].find("verdict")->find("unresolved")), "1");

  // A new entry into review restarts the count of agent notes.
  append_at(task_, payload::StateChanged{domain::TaskState::InReview, std::nullopt}, 2000);
  // The agent note from 1100 falls out while the four review comments stay: 5 becomes 4.
  EXPECT_EQ(json::to_string(*queue()[0].find("feedback")), "4");
}

// The oldest wait comes first. task_ entered review at 1000 but changed state at 9000, so it must
// sort last; counting from its first entry would put it at the top. The task in progress has the
// earliest time of all, 500, and must not appear.
TEST_F(ReviewCommentCommandsTest, TheQueueWaitsSinceTheCurrentStateAndBreaksTiesByNumber) {
  const std::string second = task(project_, "Second");
  const std::string third = task(project_, "Third");
  const std::string outside = task(project_, "Not in review");
  append_at(task_, payload::StateChanged{domain::TaskState::InReview, std::nullopt}, 1000);
  append_at(task_, payload::StateChanged{domain::TaskState::ChangesRequested, std::nullopt}, 9000);
  // Appended before second on purpose: with equal times, an order by insertion would put third
  // first and fail the test.
  append_at(third, payload::StateChanged{domain::TaskState::InReview, std::nullopt}, 3000);
  append_at(second, payload::StateChanged{domain::TaskState::InReview, std::nullopt}, 3000);
  append_at(outside, payload::StateChanged{domain::TaskState::InProgress, std::nullopt}, 500);
  const auto rows = queue();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(text_of(rows[0], "taskId"), second);  // same millisecond: the lower number first
  EXPECT_EQ(text_of(rows[1], "taskId"), third);
  EXPECT_EQ(text_of(rows[2], "taskId"), task_);
  EXPECT_EQ(json::to_string(*rows[2].find("waitingSince")), "9000");
  EXPECT_EQ(text_of(rows[2], "state"), "changes_requested");
  EXPECT_EQ(row_of(rows, outside), nullptr);
}

// Each case gets a task of its own and one of three setups: no run, a run appended here, or a run
// inserted as coming from another machine. The runner must be called in the last case alone.
TEST_F(ReviewCommentCommandsTest, CancellingAReviewRunStopsOnlyARunningOneStartedHere) {
  struct Case {
    const char* what;
    std::string replica;  // "" starts it here
    bool finish;
    std::string refusal;  // "" stops it
  };
  const Case cases[] = {
      {"no review run", "-", false, "no review is running on this task"},
      {"a finished run", "", true, "no review is running on this task"},
      {"another machine's run", "another-machine", false,
       "this review is running on another machine, and only that machine can stop it"},
      {"a run started here", "", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Reassigns the fixture's task so that args() addresses this case's task, and no run from an
    // earlier case can affect the result.
    task_ = task(project_, c.what);
    if (c.replica != "-") {
      payload::ReviewRunStarted started;
      started.run_id = "V1";
      started.circuit_id = "review";
      started.circuit = calvorine_core::circuit::CircuitCopy(circuit_of("review", StepKind::AgentEval{}));
      if (c.replica.empty()) {
        append_at(task_, started, 3000);
      } else {
        // The event is built by hand because append_at has no way to name another replica, and the
        // replica id is what marks the run as started elsewhere.
        domain::Event remote;
        remote.id = domain::Event::new_id();
        remote.task_id = task_;
        // The next free place in the task's stream: with two events already there, this one is
        // number 3.
        remote.seq = static_cast<std::int64_t>(events_of(project_, task_).size()) + 1;
        // One second ahead of the current time, with the timestamp below taken from the same clock
        // value so that the two agree.
        remote.hlc = domain::Hlc{calvorine_lib::commands::now_millis() + 1000, 0};
        remote.replica_id = c.replica;
        remote.actor = Actor::user();
        remote.timestamp = remote.hlc.wall;
        remote.payload = started;
        auto r = state_->with_ledger(project_, [&](calvorine_core::store::sqlite::Connection& conn) {
          return events::insert_remote_events(conn, {remote});
        });
        ASSERT_TRUE(r) << r.error().display();
      }
    }
    // The run id must match the one started above, or the finish would belong to some other run.
    if (c.finish) append_at(task_, payload::RunFinished{"V1", calvorine_core::circuit::RunOutcome::Success, {}}, 4000);
    // The runner keeps its calls across the cases, so each case measures growth from here instead
    // of an absolute count.
    const auto before = runner_->calls().size();
    if (c.refusal.empty()) {
      EXPECT_EQ(text_of(ok("cancel_review_run", args()), "id"), task_);
      ASSERT_EQ(runner_->calls().size(), before + 1);
      // Checks the task and the reason handed to the driver too, not merely that some call was
      // made.
      EXPECT_EQ(runner_->calls().back(), (RecordingRunDriver::Call{"cancel_review_lane", task_, "stopped by the user"}));
    } else {
      EXPECT_EQ(refusal("cancel_review_run", args()), c.refusal);
      EXPECT_EQ(runner_->calls().size(), before);  // a refusal stops nothing
    }
  }
  EXPECT_EQ(refusal("cancel_review_run", R"({"projectId":)" + quote(project_) + R"(,"taskId":"gone"})"),
            "task not found: gone");
}

// Saves two circuits for the project that differ in their middle step kind, then checks which of
// them the command lists.
TEST_F(ReviewCommentCommandsTest, OnlyReviewCircuitsAreListed) {
  auto review = circuit_of("my-review", StepKind::AgentEval{});
  review.project_id = project_;
  auto working = circuit_of("my-work", StepKind::AgentSession{});
  working.project_id = project_;
  auto saved = state_->with_registry([&](calvorine_lib::store::Registry& reg) -> calvorine_core::store::Result<void> {
    // Returns early if the first save fails, so its error is the one reported below.
    CV_TRY_VOID(calvorine_lib::store::circuits::save(reg.connection(), review, 10));
    return calvorine_lib::store::circuits::save(reg.connection(), working, 10);
  });
  ASSERT_TRUE(saved) << saved.error().display();
  // Confirms the two samples really fall on either side of the rule; otherwise the checks on the
  // list would prove nothing.
  ASSERT_TRUE(calvorine_core::circuit_engine::review::is_review_circuit(review));
  ASSERT_FALSE(calvorine_core::circuit_engine::review::is_review_circuit(working));
  const auto listed = ok("list_review_circuits", R"({"projectId":)" + quote(project_) + "}").as_array();
  std::vector<std::string> ids;
  for (const auto& c : listed) ids.push_back(text_of(c, "id"));
  // Looks for the id instead of comparing the whole list, so other review circuits may be listed
  // beside it.
  EXPECT_NE(std::find(ids.begin(), ids.end(), "my-review"), ids.end());
  EXPECT_EQ(std::find(ids.begin(), ids.end(), "my-work"), ids.end());
  for (const auto& c : listed) {
    // Parses each answered circuit back into the domain type, which shows that the JSON is a
    // complete circuit and lets the same rule be applied to every entry.
    auto back = json::from_text<calvorine_core::circuit::Circuit>(json::to_string(c));
    ASSERT_TRUE(back) << json::to_string(c);
    EXPECT_TRUE(calvorine_core::circuit_engine::review::is_review_circuit(*back)) << text_of(c, "id");
  }
}

// Overwrites the stored projections, rebuilds, and expects title and state to return. With the
// stored data gone, the values can come just from the events.
TEST_F(ReviewCommentCommandsTest, RebuildingProjectionsRestoresTheTaskFromItsEvents) {
  ok("request_changes", args());
  // Taken after request_changes, so the log holds a state change and the rebuild has to restore
  // more than the task's initial state.
  const auto before = events_of(project_, task_);
  auto broken = state_->with_ledger(
      project_, [&](calvorine_core::store::sqlite::Connection& c) -> calvorine_core::store::Result<void> {
        // Without a WHERE clause this blanks every row of the projection table, while the events
        // stay as they were.
        CV_TRY_VOID(c.exec("UPDATE task_state SET data = '{}'"));
        return {};
      });
  ASSERT_TRUE(broken);
  const std::string p = R"({"projectId":)" + quote(project_) + "}";
  EXPECT_EQ(call("rebuild_projections", p).json, "null");
  EXPECT_EQ(events_of(project_, task_), before);  // the events themselves are untouched
  const auto task = read_task(project_, task_);
  EXPECT_EQ(task.title, "Review me");
  EXPECT_EQ(task.state, domain::TaskState::ChangesRequested);
  // An id shaped like a relative path gets the ordinary refusal for an unknown project.
  EXPECT_EQ(refusal("rebuild_projections", R"({"projectId":"../x"})"), "project not found: ../x");
}

}  // namespace
}  // namespace calvorine_test
