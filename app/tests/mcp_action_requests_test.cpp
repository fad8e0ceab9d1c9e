// An agent asking to run a project action: `run_action` parks an ask (parameters filled in, the
// windows told, a notification shown) and never runs anything; `action_run_status` reads the ask
// as the user leaves it: pending, denied, launched and running, or finished.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "actions/registry_ops.h"
#include "actions/requests.h"
#include "json/write.h"
#include "mcp_fixture.h"
#include "registry/actions.h"
#include "registry/registry.h"
#include "util/clock.h"

namespace calvorine_test {
namespace {

namespace json = calvorine_core::json;
namespace registry = calvorine_lib::store::registry;
namespace acts = calvorine_lib::store::actions;
namespace ops = calvorine_lib::actions;
using calvorine_machine::mcp::SessionKind;
using calvorine_machine::mcp::TaskScope;

class ActionRequests : public McpFixture {
 protected:
  void SetUp() override {
    // The base fixture has to be set up before the app is attached and the project and action are
    // declared. The action comes last because it needs the project's id.
    McpFixture::SetUp();
    attach_app();
    project_ = add_project("VOQ", {"/src/web", "/src/api"});
    // One parameter has a default and the other is required without one, so the tests can tell a
    // filled-in value from a missing one.
    deploy_ = declare(R"({"name":"deploy","repo":"api","command":"make deploy ENV={{env}} TAG={{tag}}",
                          "parameters":[{"name":"env","default":"staging"},{"name":"tag","required":true}]})");
    // Tests count notifications from zero, whatever the set-up caused.
    shell_.notifications.clear();
  }
  TaskScope chat() const { return TaskScope{project_, "chat-1", std::nullopt, SessionKind::Chat}; }
  std::string declare(const std::string& arguments) {
    // rfind with position 0 only looks at the start of the answer, so this fails just when the
    // answer begins with "ERR".
    EXPECT_NE(call(chat(), "upsert_action", arguments).rfind("ERR", 0), 0u) << arguments;
    auto reg = registry::open();
    EXPECT_TRUE(reg);
    auto all = acts::list(reg->connection(), project_);
    EXPECT_TRUE(all && !all->empty());
    // Takes the last listed action as the one declared. The returned id is used only for deploy,
    // which is the project's single action at that point. The check is repeated because a failed
    // EXPECT does not stop the function.
    return all && !all->empty() ? all->back().id : std::string();
  }
  // The request id the answer of `run_action` names.
  static std::string request_id_of(const std::string& answer) {
    const std::string mark = "request_id ";
    const auto at = answer.find(mark);
    // An answer without the mark, such as an error, gives an empty id, which callers can assert
    // on.
    if (at == std::string::npos) return {};
    const auto from = at + mark.size();
    // The id runs up to the next space, so the answer must not put punctuation directly after it.
    return answer.substr(from, answer.find(' ', from) - from);
  }
  // A run of the deploy action, recorded as started (and ended when `exit_code` or a flag is given).
  acts::ActionRun record_run(const std::string& id, std::int64_t started_at, bool finished,
                             std::optional<std::int32_t> exit_code, bool timed_out = false) {
    // Writes the run through the same recording functions as the app, because the status tool
    // reads the stored row and not the object returned here.
    acts::ActionRun run;
    run.id = id;
    run.action_id = deploy_;
    run.action_name = "deploy";
    run.repo = "/src/api";
    run.command = "make deploy";
    run.requested_by = "agent";
    run.started_at = started_at;
    EXPECT_TRUE(ops::record_run_start(*app_state_, project_, run));
    if (finished) {
      // The end lies 3'000 ms after the start, which is why every finished case reads "in 3s".
      ops::FinishedRun end{id, deploy_, started_at + 3'000, exit_code, timed_out, false, "line 1\nboom\n"};
      EXPECT_TRUE(ops::record_run_end(*app_state_, end));
    }
    // This is the run as it started. Its id is what links the ask to the stored row, where the
    // ending is found.
    return run;
  }
  std::string project_;
  std::string deploy_;
};

TEST_F(ActionRequests, AnAskFillsTheCommandAndRunsNothing) {
  struct Case {
    std::string arguments;
    std::string want_command;
    std::string want_branch_text;
  };
  // The name matches without regard to case and blanks around it; a non-text parameter value is
  // not passed on, so the default stands; values are trimmed; a blank branch is dropped.
  const std::vector<Case> cases{
      {R"({"name":" DEPLOY ","params":{"env":3,"tag":"v1"}})", "make deploy ENV='staging' TAG='v1'", ""},
      {R"({"name":"deploy","params":{"env":" prod ","tag":"v2","other":"x"},"branch":" release "})",
       "make deploy ENV='prod' TAG='v2'", " on release"},
      {R"({"name":"deploy","params":{"tag":"v3"},"branch":"  "})", "make deploy ENV='staging' TAG='v3'", ""},
  };
  for (const Case& c : cases) {
    const std::string answer = call(chat(), "run_action", c.arguments);
    const std::string id = request_id_of(answer);
    // Stops here if no id was found, since the status call below would then report a different
    // error.
    ASSERT_FALSE(id.empty()) << answer;
    EXPECT_EQ(answer, "The user has been asked to approve running \"deploy\" (`" + c.want_command + "`)" +
                          c.want_branch_text +
                          ". Nothing runs until they answer in the Actions hub. Poll action_run_status with "
                          "request_id " + id + " to learn the answer \u2014 and say plainly that it is pending, not done.")
        << c.arguments;
    EXPECT_EQ(call(chat(), "action_run_status", R"({"request_id":")" + id + R"("})"),
              "Still pending \u2014 the user has not answered the ask to run \"deploy\" yet.");
  }
  // Each ask is shown to the windows and in a notification, and nothing ran.
  const auto asks = sent("actions://request");
  ASSERT_EQ(asks.size(), 3u);
  // The second ask is the one with a branch and an undeclared parameter, so it shows the most.
  EXPECT_EQ(asks[1].find("projectId")->as_string(), project_);
  const json::Value* request = asks[1].find("request");
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(request->find("branch")->as_string(), "release");
  // The request keeps the parameters as the agent sent them, with the blanks around "prod" and the
  // unknown "other". Trimming and quoting happen only in the command, which has ENV='prod'.
  EXPECT_EQ(json::to_string(*request->find("params")), R"({"env":" prod ","other":"x","tag":"v2"})");
  EXPECT_EQ(json::to_string(*request->find("status")), R"({"kind":"pending"})");
  // A branch of blanks reaches the windows as null, not as an empty text.
  EXPECT_TRUE(asks[2].find("request")->find("branch")->is_null());
  ASSERT_EQ(shell_.notifications.size(), 3u);
  EXPECT_EQ(shell_.notifications[0].first, "Run \"deploy\"?");
  EXPECT_EQ(shell_.notifications[0].second, "An agent asked to run an action. Approve or deny it in the Actions hub.");
  auto reg = registry::open();
  ASSERT_TRUE(reg);
  // Reads the stored runs directly, so a run that was started without any announcement would also
  // be noticed.
  auto runs = acts::list_runs(reg->connection(), project_, deploy_, 10);
  ASSERT_TRUE(runs);
  EXPECT_TRUE(runs->empty());
  // Repeated asks for the same action are kept apart, each with its own id.
  EXPECT_EQ(ops::pending_requests(project_).size(), 3u);
}

TEST_F(ActionRequests, AnAskThatCannotBeMadeIsRefused) {
  // A second action makes the error for an unknown name show how it lists several.
  declare(R"({"name":"Lint","repo":"web","command":"make lint"})");
  struct Case {
    std::string arguments;
    std::string want;
  };
  // The unknown name is quoted back with its blanks, although matching ignores blanks at the ends.
  // Parameters given as a text instead of an object count as none, so the required tag is missing.
  const std::vector<Case> cases{
      {"{}", "ERR: missing required argument: name"},
      {R"({"name":5})", "ERR: missing required argument: name"},
      {R"({"name":" Deploy it "})",
       "ERR: no action named \" Deploy it \" is declared; the declared actions are: deploy, Lint"},
      // The required parameter has no default: it must be given, and given not blank.
      {R"({"name":"deploy"})", "ERR: the parameter \"tag\" is required and has no value"},
      {R"({"name":"deploy","params":{"tag":"   "}})", "ERR: the parameter \"tag\" is required and has no value"},
      {R"({"name":"deploy","params":"tag=v1"})", "ERR: the parameter \"tag\" is required and has no value"},
  };
  for (const Case& c : cases) EXPECT_EQ(call(chat(), "run_action", c.arguments), c.want) << c.arguments;
  // A refused ask must leave no trace: nothing sent to the windows and nothing waiting for an
  // answer.
  EXPECT_TRUE(sent("actions://request").empty());
  EXPECT_TRUE(ops::pending_requests(project_).empty());
  EXPECT_EQ(call(chat(), "action_run_status", R"({"request_id":"nope"})"),
            "ERR: no request with that id \u2014 it may predate an app restart, in which case it was never answered");
  EXPECT_EQ(call(chat(), "action_run_status", "{}"), "ERR: missing required argument: request_id");
}

TEST_F(ActionRequests, AnInteractiveActionWarnsThatItWaitsForTheUser) {
  declare(R"({"name":"Release","repo":"web","command":"./release","interactive":true})");
  const std::string answer = call(chat(), "run_action", R"({"name":"release"})");
  const std::string tail =
      "\n\nThis action is interactive: it will ask questions while it runs, in a terminal in the hub, and only the "
      "user can answer them. Expect it to sit at \"running\" for as long as it takes them to \u2014 that is not it "
      "hanging.";
  // Must stop the test when the answer is too short, because the subtraction below is unsigned and
  // would wrap, and substr would then throw.
  ASSERT_GE(answer.size(), tail.size());
  EXPECT_EQ(answer.substr(answer.size() - tail.size()), tail);
  // The warning must depend on the action: deploy is not interactive, so its answer does not
  // contain the word.
  EXPECT_EQ(call(chat(), "run_action", R"({"name":"deploy","params":{"tag":"v1"}})").find("interactive"),
            std::string::npos);
}

TEST_F(ActionRequests, TheStatusFollowsTheUsersAnswer) {
  const auto ask = [&] { return request_id_of(call(chat(), "run_action", R"({"name":"deploy","params":{"tag":"v9"}})")); };
  const auto status = [&](const std::string& id) {
    return call(chat(), "action_run_status", R"({"request_id":")" + id + R"("})");
  };
  // Read once for the whole table, so the running cases are placed relative to this moment.
  const std::int64_t now = calvorine_core::util::wall_ms();
  struct Case {
    std::string name;
    // Stands in for the launch after approval. The run it returns gives the ask the id under which
    // the status is looked up later.
    std::function<ops::OpResult<acts::ActionRun>(const ops::ActionRequest&)> launch;
    std::string want;
  };
  // The order in which an ending is judged shows here: a run that timed out says so even with exit
  // code 0, and one without an exit code failed to start. The output tail is added to every ending
  // but success. The last case returns an id that was never recorded, so there is no row to read.
  const std::vector<Case> cases{
      {"failed", [&](const ops::ActionRequest&) { return ops::OpResult<acts::ActionRun>(record_run("11111111-1111-4111-8111-111111111111", 1'000, true, 2)); },
       "deploy \u2014 failed (exit 2) in 3s\n\n--- output tail ---\nline 1\nboom\n"},
      {"succeeded", [&](const ops::ActionRequest&) { return ops::OpResult<acts::ActionRun>(record_run("22222222-2222-4222-8222-222222222222", 1'000, true, 0)); },
       "deploy \u2014 succeeded in 3s"},
      {"timed out", [&](const ops::ActionRequest&) { return ops::OpResult<acts::ActionRun>(record_run("33333333-3333-4333-8333-333333333333", 1'000, true, 0, true)); },
       "deploy \u2014 timed out in 3s\n\n--- output tail ---\nline 1\nboom\n"},
      {"no exit code", [&](const ops::ActionRequest&) { return ops::OpResult<acts::ActionRun>(record_run("44444444-4444-4444-8444-444444444444", 1'000, true, std::nullopt)); },
       "deploy \u2014 failed to start in 3s\n\n--- output tail ---\nline 1\nboom\n"},
      // A start in the future reads as no time at all; one from 7.2 s ago as 7 s.
      {"running", [&](const ops::ActionRequest&) { return ops::OpResult<acts::ActionRun>(record_run("55555555-5555-4555-8555-555555555555", now + 60'000, false, std::nullopt)); },
       "Approved and running \u2014 \"deploy\" started 0s ago."},
      {"running a while", [&](const ops::ActionRequest&) { return ops::OpResult<acts::ActionRun>(record_run("66666666-6666-4666-8666-666666666666", now - 7'200, false, std::nullopt)); },
       "Approved and running \u2014 \"deploy\" started 7s ago."},
      {"row gone", [&](const ops::ActionRequest&) { acts::ActionRun r; r.id = "77777777-7777-4777-8777-777777777777"; return ops::OpResult<acts::ActionRun>(r); },
       "Approved and launched as run 77777777-7777-4777-8777-777777777777, but the run row could not be read back."},
  };
  for (const Case& c : cases) {
    const std::string id = ask();
    auto resolved = ops::resolve_request(*app_, id, true, c.launch);
    ASSERT_TRUE(resolved) << c.name << ": " << resolved.error().display();
    // There are two layers: the outer result says whether the answer was accepted, the inner one
    // holds the run, which exists only after an approval.
    ASSERT_TRUE(resolved->has_value()) << c.name;
    EXPECT_EQ(status(id), c.want) << c.name;
  }

  // Denied: the status says so, and the ask is answered once only.
  const std::string denied = ask();
  // A denial launches nothing, so no launch function is needed.
  auto none = ops::resolve_request(*app_, denied, false, nullptr);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  EXPECT_EQ(status(denied), "Denied \u2014 the user declined to run \"deploy\". Do not retry without being asked to.");
  // The denial is announced on the same event as the ask, now with its new status, so the latest
  // message is the one to read.
  const auto last = sent("actions://request").back();
  EXPECT_EQ(json::to_string(*last.find("request")->find("status")), R"({"kind":"denied"})");
  // Neither a second approval nor a second denial may go through, and the launch function fails
  // the test if it is called at all.
  for (bool approved : {true, false}) {
    auto again = ops::resolve_request(*app_, denied, approved, [](const ops::ActionRequest&) {
      ADD_FAILURE() << "an answered ask started a run";
      return ops::OpResult<acts::ActionRun>(acts::ActionRun{});
    });
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().display(), "that request has already been answered");
  }
  // An id that was never given out has its own error, distinct from an ask that has been answered.
  auto gone = ops::resolve_request(*app_, "nope", false, nullptr);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().display(), "that request is gone");
  // Answered asks leave the pending list, although their status could still be read above.
  EXPECT_TRUE(ops::pending_requests(project_).empty());
}

TEST_F(ActionRequests, ARefusedLaunchLeavesTheAskPending) {
  const std::string id = request_id_of(call(chat(), "run_action", R"({"name":"deploy","params":{"tag":"v1"}})"));
  // Counted before the attempt, because the ask itself has already been announced.
  const std::size_t told = sent("actions://request").size();
  auto refused = ops::resolve_request(*app_, id, true, [](const ops::ActionRequest& r) -> ops::OpResult<acts::ActionRun> {
    // The launch receives the command already filled in, so what runs is the text the user was
    // shown.
    EXPECT_EQ(r.command, "make deploy ENV='staging' TAG='v1'");
    return std::unexpected(calvorine_core::store::StoreError::other("deploy is already running in api"));
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "deploy is already running in api");
  // A failed launch changes nothing about the ask, so the windows hear nothing new and the user
  // can answer it again.
  EXPECT_EQ(sent("actions://request").size(), told);
  EXPECT_EQ(call(chat(), "action_run_status", R"({"request_id":")" + id + R"("})"),
            "Still pending \u2014 the user has not answered the ask to run \"deploy\" yet.");
  ASSERT_EQ(ops::pending_requests(project_).size(), 1u);
  // Another project's asks are not listed with this one's.
  EXPECT_TRUE(ops::pending_requests("another-project").empty());
}

TEST_F(ActionRequests, OnlyAChatSessionMayAskToRunAnAction) {
  // A real task of the project, so that the scope is valid and only the kind of session can be the
  // cause of the refusal.
  const std::string own = add_task(project_);
  for (SessionKind kind : {SessionKind::Planning, SessionKind::Full, SessionKind::Coding, SessionKind::Global}) {
    const TaskScope s{project_, own, std::nullopt, kind};
    const std::string kind_name(calvorine_machine::mcp::to_string(kind));
    for (const char* name : {"run_action", "action_run_status"}) {
      // The arguments satisfy both tools at once, name and parameters for one and the request id
      // for the other, so a missing argument cannot be what gets refused.
      EXPECT_EQ(call(s, name, R"({"name":"deploy","params":{"tag":"v1"},"request_id":"x"})"),
                std::string("ERR: tool '") + name + "' is not available to a " + kind_name + " session");
    }
  }
  EXPECT_TRUE(sent("actions://request").empty());
}

}  // namespace
}  // namespace calvorine_test
