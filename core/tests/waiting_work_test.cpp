// The waiting-work questions asked after a pull, over task rows whose cached JSON each case writes
// by hand, and the plan decision question over a real task's JSON.
#include <gtest/gtest.h>

#include "domain/plan_records.h"
#include "json/source.h"
#include "json/write.h"
#include "ledger_fixture.h"
#include "store/events_tasks.h"
#include "store/waiting_work.h"

namespace calvorine_core::store {
namespace {

namespace ev = events;
using domain::SessionRequestAction;
using Ids = std::vector<std::string>;

class WaitingWork : public LedgerTest {
 protected:
  // A task_state row whose cached JSON is `data`.
  void put(const std::string& id, std::int64_t number, const std::string& data) {
    auto stmt = conn().prepare(
        "INSERT OR REPLACE INTO task_state (id, number, title, description, state, priority, created_at, updated_at, "
        "data) VALUES (?1, ?2, 't', '', 'todo', 'none', 0, 0, ?3)");
    ASSERT_TRUE(stmt) << stmt.error().display();
    ASSERT_TRUE(stmt->bind_all(id, number, data));
    ASSERT_TRUE(stmt->step());
  }
  // The replica id that plays this machine in the questions; replica-far plays another one.
  static constexpr const char* kMe = "replica-here";
};

TEST_F(WaitingWork, RunsDrivenHereIncludeAnUnknownStarter) {
  struct Case {
    const char* run;
    bool driven;
  };
  // Only a running run counts. A missing or empty startedBy is taken as this machine's, so the
  // first three cases are driven here, while a run started by replica-far or already completed is
  // not.
  const Case cases[] = {
      {R"({"status":"running"})", true},
      {R"({"status":"running","startedBy":""})", true},
      {R"({"status":"running","startedBy":"replica-here"})", true},
      {R"({"status":"running","startedBy":"replica-far"})", false},
      {R"({"status":"completed","startedBy":"replica-here"})", false},
      {"null", false},
  };
  Ids ids;
  Ids expected;
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "t" + std::to_string(++n);
    // The run text is spliced in without quotes, so the last case becomes "run":null, a task with
    // no run.
    put(id, n, std::string(R"({"id":")") + id + R"(","run":)" + c.run + "}");
    ids.push_back(id);
    if (c.driven) expected.push_back(id);
  }
  // An id without a row is passed over without an error, so the answer stays t1, t2, t3 in the
  // order asked.
  ids.push_back("no-such-task");
  EXPECT_EQ(*ev::runs_driven_by(conn(), kMe, ids), expected);
  // An id given twice is answered twice; no ids, no answer.
  EXPECT_EQ(*ev::runs_driven_by(conn(), kMe, {"t1", "t1"}), (Ids{"t1", "t1"}));
  EXPECT_TRUE(ev::runs_driven_by(conn(), kMe, {})->empty());
  // A present run without its status does not read.
  put("bad", 99, R"({"run":{"startedBy":"x"}})");
  // One unreadable row fails the whole question, although t1 alone was answered just above.
  auto bad = ev::runs_driven_by(conn(), kMe, {"t1", "bad"});
  ASSERT_FALSE(bad);
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(bad.error().display().rfind("serialization error: ", 0), 0u) << bad.error().display();
}

TEST_F(WaitingWork, StartRequestsThatCanStillBeHonoured) {
  // Left without its closing brace so that a case can add a field such as honoredRunId; the }} in
  // the cases closes the request and then the task.
  const std::string req = R"("startRequest":{"id":"r","requestedAt":0,"expiresAt":100,"canceled":false)";
  struct Case {
    const char* what;
    std::string data;
    std::int64_t now;
    bool actionable;
  };
  // The expiry itself is already too late: with expiresAt 100, the request holds at 99 and not at
  // 100. A stalled run does not stand in the way of a new start, whereas a running one does.
  const Case cases[] = {
      {"valid", "{\"state\":\"todo\"," + req + "}}", 99, true},
      {"at its expiry", "{\"state\":\"todo\"," + req + "}}", 100, false},
      {"done", "{\"state\":\"done\"," + req + "}}", 10, false},
      {"canceled task", "{\"state\":\"canceled\"," + req + "}}", 10, false},
      {"a running run", "{\"state\":\"todo\",\"run\":{\"status\":\"running\"}," + req + "}}", 10, false},
      {"a stalled run", "{\"state\":\"todo\",\"run\":{\"status\":\"stalled\"}," + req + "}}", 10, true},
      {"honoured", "{\"state\":\"todo\"," + req + ",\"honoredRunId\":\"run\"}}", 10, false},
      {"withdrawn", R"({"state":"todo","startRequest":{"id":"r","requestedAt":0,"expiresAt":100,"canceled":true}})",
       10, false},
      {"no request", R"({"state":"todo"})", 10, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string id = "s" + std::to_string(++n);
    put(id, n, c.data);
    // Rows of earlier cases stay in the table, but the question names one id, so each case is
    // judged alone.
    EXPECT_EQ(*ev::start_requests_actionable(conn(), {id}, c.now), c.actionable ? Ids{id} : Ids{});
  }
}

TEST_F(WaitingWork, SessionRequestsForThisMachinesSessions) {
  // Builds a task's JSON around a session request expiring at 100. The session argument is JSON
  // text, not a plain string, and an empty one leaves the field out altogether.
  auto data = [](const std::string& state, const std::string& session, const std::string& action, bool canceled) {
    std::string d = R"({"state":")" + state + "\"";
    if (!session.empty()) d += ",\"session\":" + session;
    d += R"(,"sessionRequest":{"id":"q","action":")" + action + R"(","requestedAt":0,"expiresAt":100,"canceled":)" +
         (canceled ? "true" : "false") + "}}";
    return d;
  };
  using Found = std::vector<std::pair<std::string, SessionRequestAction>>;
  struct Case {
    const char* what;
    std::string data;
    std::int64_t now;
    bool reported;
  };
  const std::string running_anywhere = R"({"running":true})";
  const std::string running_here = R"({"running":true,"replicaId":"replica-here"})";
  const std::string running_far = R"({"running":true,"replicaId":"replica-far"})";
  const std::string stopped = R"({"running":false,"replicaId":""})";
  // Pause needs a running session and resume a stopped one. An absent or empty replicaId counts as
  // this machine's, while a session recorded for replica-far is left to that machine. As with
  // start requests, 99 is in time and 100 is not.
  const Case cases[] = {
      {"pause a running session of no recorded machine", data("in_progress", running_anywhere, "pause", false), 10,
       true},
      {"pause a running session here", data("in_progress", running_here, "pause", false), 99, true},
      {"pause at expiry", data("in_progress", running_here, "pause", false), 100, false},
      {"pause another machine's session", data("in_progress", running_far, "pause", false), 10, false},
      {"pause a stopped session", data("in_progress", stopped, "pause", false), 10, false},
      {"pause withdrawn", data("in_progress", running_here, "pause", true), 10, false},
      {"resume a running session", data("in_progress", running_here, "resume", false), 10, false},
      {"resume a stopped session", data("in_progress", stopped, "resume", false), 10, true},
      {"resume on a canceled task", data("canceled", stopped, "resume", false), 10, false},
      {"no session", data("in_progress", "", "resume", false), 10, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string id = "q" + std::to_string(++n);
    put(id, n, c.data);
    const auto got = *ev::session_requests_actionable(conn(), {id}, kMe, c.now);
    if (!c.reported) {
      EXPECT_TRUE(got.empty());
      continue;
    }
    // The expected action is taken from the case's own JSON, so the table needs no column for it.
    // The quotes in the search keep it to a whole JSON string.
    const auto action = c.data.find("\"pause\"") != std::string::npos ? SessionRequestAction::Pause
                                                                         : SessionRequestAction::Resume;
    EXPECT_EQ(got, (Found{{id, action}}));
  }
}

TEST_F(WaitingWork, ClaimsLostWhileThisMachineStillWorks) {
  struct Case {
    const char* what;
    std::string data;
    bool lost;
  };
  const std::string far = R"("claim":{"replicaId":"replica-far","claimedAt":5})";
  const std::string mine = R"("claim":{"replicaId":"replica-here","claimedAt":5})";
  // A claim is lost only if another replica holds it while work goes on here; a task held here or
  // by nobody has lost nothing. Unlike runs_driven_by, a run with an empty startedBy does not
  // count as this machine's, yet a running session with an empty replicaId does.
  const Case cases[] = {
      {"my run still runs", "{" + far + R"(,"run":{"status":"running","startedBy":"replica-here"}})", true},
      {"a run of no recorded starter", "{" + far + R"(,"run":{"status":"running","startedBy":""}})", false},
      {"my run ended", "{" + far + R"(,"run":{"status":"completed","startedBy":"replica-here"}})", false},
      {"a running session of no recorded machine", "{" + far + R"(,"session":{"running":true,"replicaId":""}})",
       true},
      {"a stopped session", "{" + far + R"(,"session":{"running":false,"replicaId":""}})", false},
      {"the other machine's session", "{" + far + R"(,"session":{"running":true,"replicaId":"replica-far"}})",
       false},
      {"held here", "{" + mine + R"(,"run":{"status":"running","startedBy":"replica-here"}})", false},
      {"nobody holds it", R"({"run":{"status":"running","startedBy":"replica-here"}})", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string id = "c" + std::to_string(++n);
    put(id, n, c.data);
    EXPECT_EQ(*ev::claims_lost_by(conn(), kMe, {id}), c.lost ? Ids{id} : Ids{});
  }
}

TEST_F(WaitingWork, OpenStartSuggestionsByTaskNumberWithWhetherTheyAreDue) {
  const std::string open = R"({"id":"o","targetTaskId":"x","reason":"next","createdAt":1})";
  const std::string taken = R"({"id":"a","targetTaskId":"y","reason":"r","createdAt":1,"accepted":true})";
  // Rows go in with numbers 3, 1, 2, 4, 5, so getting early, late, done back shows ordering by
  // number: 1, 3, 4. The task resolved has only an accepted suggestion and none has no list, so
  // both are left out.
  put("late", 3, R"({"id":"late","state":"in_review","mergeCommits":[{"sha":"1"}],"startSuggestions":[)" + open + "]}");
  put("early", 1, R"({"id":"early","state":"in_progress","startSuggestions":[)" + taken + "," + open + "]}");
  put("resolved", 2, R"({"id":"resolved","state":"done","startSuggestions":[)" + taken + "]}");
  put("done", 4, R"({"id":"done","state":"done","startSuggestions":[)" + open + "]}");
  put("none", 5, R"({"id":"none","state":"todo"})");
  const auto got = ev::list_open_start_suggestions(conn());
  ASSERT_TRUE(got) << got.error().display();
  ASSERT_EQ(got->size(), 3u);
  EXPECT_EQ((*got)[0].task_id, "early");
  // The task early also carries an accepted suggestion, so a size of 1 shows that suggestions are
  // filtered within a task and not just whole tasks.
  ASSERT_EQ((*got)[0].suggestions.size(), 1u);
  EXPECT_EQ((*got)[0].suggestions[0].id, "o");
  EXPECT_FALSE((*got)[0].finished);
  EXPECT_EQ((*got)[1].task_id, "late");
  // The task late is still in_review, with a merge commit recorded, so finished covers more than
  // the done state.
  EXPECT_TRUE((*got)[1].finished);
  EXPECT_EQ((*got)[2].task_id, "done");
  EXPECT_TRUE((*got)[2].finished);
  // This row holds no suggestions, yet its missing id fails the whole answer instead of being
  // skipped.
  put("nameless", 6, R"({"state":"todo"})");
  EXPECT_FALSE(ev::list_open_start_suggestions(conn()));
}

TEST_F(WaitingWork, PlanDecisionRequestsOnTheProposedPlanOfAStoppedSessionHere) {
  auto made = ev::create_task(conn(), domain::Actor::user(), "Plan it", std::nullopt, std::nullopt, 10);
  ASSERT_TRUE(made) << made.error().display();
  const std::string id = made->task.id;
  // Takes the JSON of a task made through the event path, so each case changes only the fields
  // that matter here and the rest stays as the store wrote it.
  auto base_stmt = conn().prepare("SELECT data FROM task_state WHERE id = ?1");
  ASSERT_TRUE(base_stmt);
  ASSERT_TRUE(base_stmt->bind(1, id));
  ASSERT_TRUE(*base_stmt->step());
  const json::Value base = *json::parse(*base_stmt->column_text(0));
  auto rev = [](const std::string& rid, domain::PlanRevisionStatus status) {
    domain::PlanRevision r;
    r.id = rid;
    r.text = "p";
    r.status = status;
    return r;
  };
  // Copies base on each call, so no case sees another's changes. The session is always stopped and
  // the request always names r2 with expiry 100; state, revisions and replica are what vary.
  auto with = [&](const std::string& state, const std::vector<domain::PlanRevision>& revisions,
                  const std::string& replica) {
    json::Value v = base;
    v.set("state", json::Value(state));
    v.set("session", *json::parse(R"({"sessionId":"s","workspace":"/w","running":false,"replicaId":")" + replica +
                                  "\"}"));
    domain::PlanDecisionRequest request;
    request.id = "d";
    request.revision_id = "r2";
    request.expires_at = 100;
    v.set("planDecisionRequest", *json::parse(json::to_text(request)));
    v.set("planRevisions", *json::parse(json::to_text(revisions)));
    return json::to_text(v);
  };
  using S = domain::PlanRevisionStatus;
  struct Case {
    const char* what;
    std::string data;
    bool reported;
  };
  // In the first case r3 is newer but superseded, so the request for r2, still proposed, is
  // reported; its empty replicaId also counts as this machine's. Each later case breaks one
  // condition: the machine, the revision's status, the task's state, or the presence of any
  // revision.
  const Case cases[] = {
      {"the newest is superseded, the one before is the proposed request",
       with("planning", {rev("r2", S::Proposed), rev("r3", S::Superseded)}, ""), true},
      {"another machine's session", with("planning", {rev("r2", S::Proposed)}, "replica-far"), false},
      {"the requested plan was approved", with("planning", {rev("r2", S::Approved)}, kMe), false},
      {"not planning", with("in_progress", {rev("r2", S::Proposed)}, kMe), false},
      {"no revisions", with("planning", {}, kMe), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Replaces the created task's row each time, keeping its id and number in step with the JSON
    // copied from it.
    put(id, made->task.number, c.data);
    // Asked at 50, before the request's expiry of 100, so expiry never decides a case.
    const auto got = ev::plan_decision_requests_actionable(conn(), {id}, kMe, 50);
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(*got, c.reported ? Ids{id} : Ids{});
  }
}

}  // namespace
}  // namespace calvorine_core::store
