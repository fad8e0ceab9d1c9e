// The push guard's hook side on real checkouts: a push into a guarded repository (or a worktree of
// it) waits for a person — allowed it runs rewritten, declined or unanswered it is refused — while
// commands that push nowhere guarded pass without a card.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "agent/push_guard.h"
#include "domain/payloads/sessions_runs.h"
#include "json/codec.h"
#include "json/source.h"
#include "tool_server/push_gate.h"
#include "mcp_fixture.h"
#include "process/spawn.h"

namespace calvorine_lib::mcp {
namespace {

namespace json = calvorine_core::json;
namespace fs = std::filesystem;
namespace payload = calvorine_core::domain::payload;
using calvorine_core::domain::ToolCallDecision;
using calvorine_test::McpFixture;

// Runs one real git command in `dir`. The author and committer come from the environment, so a
// commit needs no identity from the machine's git config. The function returns void because
// ASSERT_TRUE needs that, and a failure leaves this helper, not the caller. The message is git's
// stderr when git ran and failed, or the spawn error when it could not be started.
void push_git(const fs::path& dir, std::vector<std::string> args) {
  calvorine_core::process::Command cmd;
  cmd.argv = {"git", "-C", dir.string()};
  cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
  cmd.env = {{"GIT_AUTHOR_NAME", "t"}, {"GIT_AUTHOR_EMAIL", "t@t"}, {"GIT_COMMITTER_NAME", "t"},
             {"GIT_COMMITTER_EMAIL", "t@t"}};
  auto out = calvorine_core::process::run(cmd);
  ASSERT_TRUE(out && out->success()) << (out ? out->err : out.error().display());
}

// Holds two real repositories of one project, with the guard flag set on `guarded_` alone, plus a
// worktree of `guarded_` that the project does not list. Each test can then vary the directory and
// the command while the guard setting stays the same.
class McpPushGate : public McpFixture {
 protected:
  void SetUp() override {
    McpFixture::SetUp();
    attach_app();
    guarded_ = dir_ / "guarded";
    open_ = dir_ / "open";
    for (const fs::path& r : {guarded_, open_}) {
      fs::create_directories(r);
      push_git(r, {"init", "-q", "-b", "main"});
      push_git(r, {"commit", "-q", "--allow-empty", "-m", "first"});
    }
    // Needs the empty first commit made above, because the new branch `task` has to start from
    // one. The worktree lies beside the repository, so its path alone does not lead back to
    // `guarded_`.
    push_git(guarded_, {"worktree", "add", "-q", (dir_ / "wt").string(), "-b", "task"});
    project_ = add_project("PGD", {guarded_.string(), open_.string()});
    task_ = add_task(project_);
    // The row is found by its exact path text, so this string has to be the one passed to
    // add_project.
    sql("UPDATE project_repos SET push_guard = 1 WHERE path = '" + guarded_.string() + "'");
  }
  // Builds a PreToolUse hook body. `cwd` decides which repository a plain `git push` is for, and
  // `description` is there so a test can see whether the other input fields survive the rewriting
  // of the command.
  std::string bash(const std::string& command, const fs::path& cwd) {
    return json::to_text(json::Value::object(
        {{"hook_event_name", "PreToolUse"},
         {"tool_name", "Bash"},
         {"cwd", cwd.string()},
         {"tool_input", json::Value::object({{"command", command}, {"description", "push it"}})}}));
  }
  // Starts the gate on its own thread, since it blocks until the request is settled, and returns
  // once its card is out, so the caller can answer at once. The cards are counted before the
  // launch: with two sent already it waits for the third, and an older card cannot pass for the
  // new one. A caller has to settle the request, as the future's destructor waits for the thread.
  std::future<std::optional<json::Value>> gate(const std::string& body, SessionKind kind = SessionKind::Coding) {
    const TaskScope sc{project_, task_, std::nullopt, kind};
    const std::size_t cards = sent("tool://approval-request").size();
    auto f = std::async(std::launch::async, [this, sc, body] { return push_guard_gate(*state_, sc, *json::parse(body)); });
    EXPECT_TRUE(sent_reaches("tool://approval-request", cards + 1));
    return f;
  }
  // The time limit only reports a gate that hangs: `get` still blocks after a failed expectation,
  // until the gate returns.
  static std::optional<json::Value> done(std::future<std::optional<json::Value>>& f) {
    EXPECT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    return f.get();
  }
  // Reads back what was recorded on the task, in recorded order, so a test can compare the whole
  // history and not just the latest decision.
  std::vector<ToolCallDecision> decisions() {
    std::vector<ToolCallDecision> out;
    for (const auto& p : payloads<payload::ToolCallResolved>(project_, task_)) out.push_back(p.decision);
    return out;
  }
  fs::path guarded_;
  fs::path open_;
  std::string project_;
  std::string task_;
};

TEST_F(McpPushGate, PushesThatNeedNoApprovalPassWithoutACard) {
  const TaskScope sc{project_, task_, std::nullopt, SessionKind::Coding};
  // Three ways to need no approval: a guarded directory without a push, a push from the unguarded
  // repository, and a body with neither `cwd` nor `tool_input`. An empty result means the hook has
  // nothing to say. The gate is called on the test's own thread here because no answer is expected
  // to be needed.
  for (const std::string& body : {bash("git status && git commit -m x", guarded_), bash("git push origin main", open_),
                                  std::string(R"({"hook_event_name":"PreToolUse","tool_name":"Bash"})")}) {
    EXPECT_FALSE(push_guard_gate(*state_, sc, *json::parse(body))) << body;
  }
  EXPECT_TRUE(sent("tool://approval-request").empty());
}

TEST_F(McpPushGate, AllowDeclineAndNobodyAnswering) {
  // Run from `open_`, the first push goes nowhere guarded and the second does so only after the
  // `cd`. The gate has to follow the directory through the command to ask at all.
  const std::string command = "git push origin main && cd " + guarded_.string() + " && git push origin main";
  // A push from a worktree of the guarded repository asks too, once for the whole command.
  auto allowed = gate(bash("git push origin task", dir_ / "wt"));
  const json::Value card = sent("tool://approval-request").back();
  EXPECT_EQ(card.find("rule")->as_string(), std::string(kPushGuardRule));
  // Compared as JSON text, so the boolean true passes and the string "true", which would keep its
  // quotes, does not.
  EXPECT_EQ(json::to_text(*card.find("humanOnly")), "true");
  EXPECT_TRUE(state_->resolve_pending(last_request_id(), ApprovalDecision::allow(true)));
  auto reply = done(allowed);
  ASSERT_TRUE(reply);
  const json::Value* out = reply->find("hookSpecificOutput");
  ASSERT_TRUE(out);
  EXPECT_EQ(out->find("permissionDecision")->as_string(), "allow");
  EXPECT_EQ(out->find("permissionDecisionReason")->as_string(), std::string(kPushApproved));
  // The reply carries the whole tool input and not just the changed command: the command is the
  // approved form of the original text, and `description` comes back as it was sent.
  EXPECT_EQ(json::to_text(*out->find("updatedInput")),
            json::to_text(json::Value::object(
                {{"command", calvorine_machine::agent::push_guard::approved_command("git push origin task")},
                 {"description", "push it"}})));

  auto declined = gate(bash(command, open_));
  EXPECT_TRUE(state_->resolve_pending(last_request_id(), ApprovalDecision::deny()));
  reply = done(declined);
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, pre_tool_refusal(std::string(kPushDeclined)));

  auto unanswered = gate(bash("git push", guarded_));
  // Ends the wait without a decision. The refusal then has its own text, so the agent can tell
  // silence from a person saying no.
  ASSERT_TRUE(run_out(unanswered));
  reply = done(unanswered);
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, pre_tool_refusal(std::string(kPushNobodyAnswered)));
  // Three cards but two decisions: the unanswered request leaves no record on the task. The count
  // also shows that the declined command, with its two pushes, raised one card.
  EXPECT_EQ(decisions(), (std::vector{ToolCallDecision::UserAccepted, ToolCallDecision::Denied}));
  EXPECT_EQ(sent("tool://approval-request").size(), 3u);

  // In a chat session an approved push goes through but nothing is recorded on the task.
  auto chat = gate(bash("git push", guarded_), SessionKind::Chat);
  EXPECT_TRUE(state_->resolve_pending(last_request_id(), ApprovalDecision::allow()));
  EXPECT_TRUE(done(chat));
  EXPECT_EQ(decisions().size(), 2u);
}

}  // namespace
}  // namespace calvorine_lib::mcp
