// Questions to a person: what a pending request admits, the request ids and their closing (revoke
// and cancel wake every waiter), and the approval flow of a permission request — approve, deny,
// time out on the manual clock, revoke while waiting — with the rules remembered, the cards shown
// and the decisions recorded on the task.
#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>

#include "domain/payloads/sessions_runs.h"
#include "json/codec.h"
#include "json/source.h"
#include "tool_server/approval.h"
#include "mcp_fixture.h"

namespace calvorine_lib::mcp {
namespace {

namespace json = calvorine_core::json;
using calvorine_core::domain::ToolCallDecision;
using calvorine_core::domain::payload::ToolCallResolved;
using calvorine_test::McpFixture;

// Defaults to a coding session, the kind whose decisions are recorded on the task; the tests pass
// `Chat` where rules and records must not be kept.
TaskScope scope(std::string project, std::string task, SessionKind kind = SessionKind::Coding) {
  return TaskScope{std::move(project), std::move(task), std::nullopt, kind};
}

// The first argument of `allow` asks to remember the rule, the second to accept automatically from
// then on. What a request accepts decides whether an answer is taken as it is, reduced or refused.
TEST(McpPending, ResolvingAdmitsOnlyWhatTheRequestAccepts) {
  using D = ApprovalDecision;
  struct Case {
    DecisionOptions accepts;
    D decision;
    bool taken;                    // resolve_pending's answer
    std::optional<D> delivered;   // what the waiter sees; none: still pending
  };
  // Under `Neither`, `allow(true, false)` is taken but delivered as `allow(false, false)`: the
  // wish to remember is dropped and the call still goes ahead. A wish for automatic acceptance is
  // not reduced in this way; under `RuleOnly` and `Neither` it refuses the answer. A denial is
  // taken as it is.
  const Case cases[] = {
      {DecisionOptions::RuleAndAuto, D::allow(true, true), true, D::allow(true, true)},
      {DecisionOptions::RuleAndAuto, D::deny(), true, D::deny()},
      {DecisionOptions::RuleOnly, D::allow(true, false), true, D::allow(true, false)},
      {DecisionOptions::RuleOnly, D::allow(false, true), false, std::nullopt},
      {DecisionOptions::Neither, D::allow(true, false), true, D::allow(false, false)},
      {DecisionOptions::Neither, D::allow(true, true), false, std::nullopt},
      {DecisionOptions::Neither, D::deny(), true, D::deny()},
  };
  ManualClock clock;
  for (const Case& c : cases) {
    // A new state for each row, so the count of 1 for a refused answer can only come from that
    // row's own request.
    McpState s;
    auto [id, receiver] = s.register_pending("t1", c.accepts);
    EXPECT_EQ(s.resolve_pending(id, c.decision), c.taken);
    if (c.delivered) {
      // The decision was delivered before the wait begins, so a wait of zero seconds on a clock
      // that nobody moves is enough to read it.
      EXPECT_EQ(receiver.wait(clock, std::chrono::seconds(0)), c.delivered);
      EXPECT_FALSE(s.resolve_pending(id, c.decision));  // the second answer finds nothing
    } else {
      EXPECT_EQ(s.pending_count(), 1u);  // the interface may ask again
    }
  }
}

TEST(McpPending, IdsCountUpAndClosingWakesEveryWaiterOfThatTaskOnly) {
  McpState s;
  ManualClock clock;
  // The task ids are chosen so that one is a prefix of the other: closing "ab" by comparing the
  // start of request ids would also close "abc:3".
  auto [a1, ra1] = s.register_pending("ab", DecisionOptions::RuleAndAuto);
  auto [a2, ra2] = s.register_pending("ab", DecisionOptions::Neither);
  auto [c1, rc1] = s.register_pending("abc", DecisionOptions::RuleAndAuto);
  EXPECT_EQ(a1, "ab:1");
  EXPECT_EQ(a2, "ab:2");
  // The number is counted across all tasks, not per task, so the first request of "abc" gets 3.
  EXPECT_EQ(c1, "abc:3");

  // Waiters blocked on the real clock wake at once when their entries go.
  auto w1 = std::async(std::launch::async, [&, r = std::move(ra1)]() mutable { return r.wait(*steady_clock(), kApprovalWait); });
  // The receiver is moved into the lambda, so the waiting thread owns it and nothing else can wait
  // on it.
  auto w2 = std::async(std::launch::async, [&, r = std::move(ra2)]() mutable { return r.wait(*steady_clock(), kApprovalWait); });
  // The threads may or may not have begun to wait by now. Both orders must give the same result,
  // since a closed request also ends a wait that starts later.
  s.revoke_task("ab");
  ASSERT_EQ(w1.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  ASSERT_EQ(w2.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(w1.get(), std::nullopt);
  EXPECT_EQ(w2.get(), std::nullopt);
  // Only the request of "abc" is left, and the next lines show that it can still be answered and
  // read.
  EXPECT_EQ(s.pending_count(), 1u);
  EXPECT_TRUE(s.resolve_pending(c1, ApprovalDecision::deny()));
  EXPECT_EQ(rc1.wait(clock, std::chrono::seconds(0)), ApprovalDecision::deny());

  auto [d1, rd1] = s.register_pending("t9", DecisionOptions::RuleAndAuto);
  s.cancel_pending("t9");
  // The request is closed before anyone waits, and this clock is never moved, so the wait has to
  // notice the closing by itself; otherwise it would not return.
  EXPECT_EQ(rd1.wait(clock, kApprovalWait), std::nullopt);
  EXPECT_FALSE(s.resolve_pending(d1, ApprovalDecision::allow()));
}

TEST(McpPending, AnAnswerAfterTheWaiterGaveUpIsRefused) {
  McpState s;
  ManualClock clock;
  auto [id, receiver] = s.register_pending("t1", DecisionOptions::RuleAndAuto);
  // Waits on the manual clock in a thread of its own, because the test has to move that clock
  // while the wait is running.
  auto waiting = std::async(std::launch::async, [&] { return receiver.wait(clock, kApprovalWait); });
  // The waiter may start its wait only after a first move of the clock.
  for (int i = 0; i < 4000 && waiting.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready; ++i) {
    // Each step covers the full waiting time, so a single one made after the wait has begun ends
    // it. Steps made before that do not count, hence the loop, which gives up after 4000 rounds of
    // 5 ms, about 20 seconds.
    clock.advance(kApprovalWait);
  }
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(waiting.get(), std::nullopt);
  // Giving up removes the request, so a late answer is reported as not taken instead of seeming to
  // have worked.
  EXPECT_FALSE(s.resolve_pending(id, ApprovalDecision::allow()));
}

// First checks which rules a call is turned into, then how remembered rules are compared with
// those of a later call.
TEST(McpRules, ACallStandsForTheseRules) {
  struct Case {
    const char* tool;
    const char* input;
    std::vector<std::string> rules;
  };
  // A Bash call stands for its first word: "  git push origin main" loses its leading blanks and
  // gives `Bash(git:*)`, and a command without a word gives no rule. An editing tool stands for
  // all four editing tools whatever its input, even null. Other tools stand for their bare name.
  const Case cases[] = {
      {"Bash", R"({"command":"  git push origin main"})", {"Bash(git:*)"}},
      {"Bash", R"({"command":"   "})", {}},
      {"Bash", R"({})", {}},
      {"Write", R"({"file_path":"/x"})", {"Edit", "Write", "MultiEdit", "NotebookEdit"}},
      {"NotebookEdit", "null", {"Edit", "Write", "MultiEdit", "NotebookEdit"}},
      {"WebFetch", R"({"url":"https://x"})", {"WebFetch"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    std::vector<std::string> texts;
    for (const auto& r : permission_rules(c.tool, *json::parse(c.input))) texts.push_back(r.text());
    EXPECT_EQ(texts, c.rules);
  }
  // A grant matches only the same rule text: bare names and specifiers do not cross.
  McpState s;
  s.grant("t1", "Bash(git:*)");
  s.grant("t2", "Bash");
  EXPECT_TRUE(s.is_granted("t1", "Bash", *json::parse(R"({"command":"git status"})")));
  EXPECT_FALSE(s.is_granted("t1", "Bash", *json::parse(R"({"command":"rm -rf x"})")));
  // A bare "Bash" was remembered for t2, but this call stands for `Bash(git:*)`. The texts differ,
  // so the bare name does not work as a wildcard.
  EXPECT_FALSE(s.is_granted("t2", "Bash", *json::parse(R"({"command":"git status"})")));
  // An empty command has no rules at all. It must count as not granted, which a plain test that
  // all its rules are remembered would get wrong, being true for an empty list.
  EXPECT_FALSE(s.is_granted("t1", "Bash", *json::parse(R"({"command":""})")));
  // Revoking a task also forgets its remembered rules, besides closing its open requests.
  s.revoke_task("t1");
  EXPECT_FALSE(s.is_granted("t1", "Bash", *json::parse(R"({"command":"git status"})")));
}

// `request_approval` blocks until it is answered, so each test starts it through `ask`, acts as
// the person through `resolve_pending`, and collects the reply with `done`.
class McpApprovalFlow : public McpFixture {
 protected:
  void SetUp() override {
    McpFixture::SetUp();
    attach_app();
    project_ = add_project();
    task_ = add_task(project_);
  }
  // Runs the approval of `tool` on a thread of its own; answers once its card is shown.
  std::future<std::optional<json::Value>> ask(const TaskScope& sc, const std::string& tool, const char* input,
                                              const char* post = "{}") {
    // Counted before the thread starts; counting later could already include the new card, and the
    // wait below would then look for one that never comes.
    const std::size_t cards = sent("tool://approval-request").size();
    // Scope, tool and parsed JSON are copied into the lambda, because the thread goes on after
    // `ask` has returned and its parameters are gone. Only the fixture itself is shared, through
    // `this`.
    auto f = std::async(std::launch::async, [this, sc, tool, in = *json::parse(input), p = *json::parse(post)] {
      return request_approval(*state_, sc, tool, in, p);
    });
    EXPECT_TRUE(sent_reaches("tool://approval-request", cards + 1));
    return f;
  }
  // Reports a reply that is not there within 20 seconds. `get` empties the future, so call this
  // once for each `ask`. An empty optional means the request ended without a decision.
  static std::optional<json::Value> done(std::future<std::optional<json::Value>>& f) {
    EXPECT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    return f.get();
  }
  // Reads the decisions back from what was recorded on the task, in order, so the tests check the
  // lasting record and not the reply to the agent.
  std::vector<ToolCallDecision> decisions() {
    std::vector<ToolCallDecision> out;
    for (const auto& p : payloads<ToolCallResolved>(project_, task_)) out.push_back(p.decision);
    return out;
  }
  std::string project_;
  std::string task_;
};

TEST_F(McpApprovalFlow, ApproveDenyTimeOutAndRevokeWhileWaiting) {
  const TaskScope sc = scope(project_, task_);
  const char* input = R"({"url":"https://example.org"})";

  // The `j` delimiter is needed because the rule text contains a closing bracket followed by a
  // quote, which would end a plain raw string too early.
  auto once = ask(sc, "WebFetch", input, R"j({"cwd":"/w","permission_rule":{"rule":"WebFetch(domain:x)"}})j");
  EXPECT_TRUE(state_->is_waiting(task_));
  const json::Value card = sent("tool://approval-request").back();
  // Directory and rule come from the last argument of `ask`, not from the tool's input. The whole
  // card is compared, so a new field must be added here too.
  EXPECT_EQ(json::to_text(card),
            json::to_text(json::Value::object({{"autoAcceptable", true},
                                               {"chat", false},
                                               {"crossTask", nullptr},
                                               {"cwd", "/w"},
                                               {"humanOnly", false},
                                               {"projectId", project_},
                                               {"requestId", task_ + ":1"},
                                               {"rule", "WebFetch(domain:x)"},
                                               {"taskId", task_},
                                               {"toolInput", *json::parse(input)},
                                               {"toolName", "WebFetch"}})));
  ASSERT_TRUE(state_->resolve_pending(last_request_id(), ApprovalDecision::allow()));
  auto reply = done(once);
  ASSERT_TRUE(reply);
  EXPECT_EQ(json::to_text(*reply), json::to_text(allow_response(std::nullopt)));
  EXPECT_FALSE(state_->is_waiting(task_));

  auto denied = ask(sc, "WebFetch", input);
  ASSERT_TRUE(state_->resolve_pending(last_request_id(), ApprovalDecision::deny()));
  reply = done(denied);
  ASSERT_TRUE(reply);
  EXPECT_EQ(json::to_text(*reply), json::to_text(deny_response()));

  auto unanswered = ask(sc, "WebFetch", input);
  // Kept before the wait runs out, so that the same request can be answered too late below.
  const std::string late = last_request_id();
  ASSERT_TRUE(run_out(unanswered));
  EXPECT_EQ(done(unanswered), std::nullopt);
  EXPECT_FALSE(state_->resolve_pending(late, ApprovalDecision::allow()));

  auto revoked = ask(sc, "WebFetch", input);
  state_->revoke_task(task_);
  EXPECT_EQ(done(revoked), std::nullopt);
  EXPECT_EQ(state_->pending_count(), 0u);

  // Only the answered ones are on the task; every card was closed and the mark is off.
  EXPECT_EQ(decisions(), (std::vector{ToolCallDecision::UserAccepted, ToolCallDecision::Denied}));
  EXPECT_EQ(sent("tool://approval-resolved").size(), 4u);
  const auto marks = sent("session://permission-state");
  // Four requests, each switching the waiting mark on and then off, give eight events, and the
  // last one must say off. The timed out and the revoked request have to clear the mark just like
  // the answered ones.
  ASSERT_EQ(marks.size(), 8u);
  EXPECT_EQ(json::to_text(marks.back()), json::to_text(json::Value::object({{"projectId", project_},
                                                                             {"reason", "tool-approval"},
                                                                             {"taskId", task_},
                                                                             {"waiting", false}})));
  EXPECT_FALSE(state_->is_waiting(task_));
}

TEST_F(McpApprovalFlow, AllowAlwaysRemembersTheRulesAndHandsThemBackWhereKept) {
  const TaskScope sc = scope(project_, task_);
  auto f = ask(sc, "Write", R"({"file_path":"/w/a.txt"})");
  // Both flags are set: the first makes the rules be remembered, the second makes the decision be
  // recorded as `AutoAccepted`, where a plain allow is recorded as `UserAccepted`.
  ASSERT_TRUE(state_->resolve_pending(last_request_id(), ApprovalDecision::allow(true, true)));
  auto reply = done(f);
  ASSERT_TRUE(reply);
  const bool keeps = state_->session_harness(task_).capabilities().session_allow_rules;
  ASSERT_TRUE(keeps) << "the default program keeps session rules";
  // Built from a null input on purpose: the four editing rules do not depend on the file, so they
  // must equal those of the call for /w/a.txt.
  std::vector<PermissionRule> four = permission_rules("Write", json::Value());
  EXPECT_EQ(json::to_text(*reply), json::to_text(allow_response(add_session_allow_rules(four))));
  // Later edits of the session are covered, and recorded as accepted by themselves.
  EXPECT_TRUE(state_->is_granted(task_, "Edit", json::Value()));
  EXPECT_EQ(decisions(), (std::vector{ToolCallDecision::AutoAccepted}));

  // A program that keeps no session rules gets none back, but the rule is still remembered.
  const std::string other = add_task(project_, "Other");
  // Set before the request is made, since the session's program decides whether the reply carries
  // rules.
  state_->set_session_harness(other, HarnessId::Codex);
  ASSERT_FALSE(state_->session_harness(other).capabilities().session_allow_rules);
  auto g = ask(scope(project_, other), "Bash", R"({"command":"git status"})");
  ASSERT_TRUE(state_->resolve_pending(last_request_id(), ApprovalDecision::allow(true)));
  reply = done(g);
  ASSERT_TRUE(reply);
  EXPECT_EQ(json::to_text(*reply), json::to_text(allow_response(std::nullopt)));
  // Approved for "git status" and asked for "git log": both stand for `Bash(git:*)`, so the second
  // is covered.
  EXPECT_TRUE(state_->is_granted(other, "Bash", *json::parse(R"({"command":"git log"})")));

  // Allowing always a command with no word remembers nothing and hands nothing back.
  auto h = ask(sc, "Bash", R"({"command":""})");
  ASSERT_TRUE(state_->resolve_pending(last_request_id(), ApprovalDecision::allow(true)));
  reply = done(h);
  ASSERT_TRUE(reply);
  EXPECT_EQ(json::to_text(*reply), json::to_text(allow_response(std::nullopt)));
  EXPECT_FALSE(state_->is_granted(task_, "Bash", *json::parse(R"({"command":""})")));
}

TEST_F(McpApprovalFlow, ChatSessionsAskOnlyAPersonKeepNoRuleAndRecordNothing) {
  const TaskScope chat = scope(project_, task_, SessionKind::Chat);
  auto f = ask(chat, "WebFetch", "{}");
  const json::Value card = sent("tool://approval-request").back();
  EXPECT_EQ(json::to_text(*card.find("humanOnly")), "true");
  // The card and the state must agree: what is shown here as not acceptable automatically is also
  // refused by `resolve_pending` below.
  EXPECT_EQ(json::to_text(*card.find("autoAcceptable")), "false");
  EXPECT_EQ(json::to_text(*card.find("chat")), "true");
  // The interface may not accept it by itself; a person's allow-always becomes a plain allow.
  EXPECT_FALSE(state_->resolve_pending(last_request_id(), ApprovalDecision::allow(true, true)));
  // The refused answer left the request open, so the same id can be answered again. This one is
  // taken, but without its wish to remember, as the reply and the grant check show.
  ASSERT_TRUE(state_->resolve_pending(last_request_id(), ApprovalDecision::allow(true)));
  auto reply = done(f);
  ASSERT_TRUE(reply);
  EXPECT_EQ(json::to_text(*reply), json::to_text(allow_response(std::nullopt)));
  EXPECT_FALSE(state_->is_granted(task_, "WebFetch", json::Value()));
  EXPECT_TRUE(decisions().empty());
}

TEST_F(McpApprovalFlow, ALostDecisionRecordIsReportedNotSilent) {
  // The project's ledger cannot be opened: the decision still answers the agent.
  const TaskScope lost = scope("not-a-project", "t-lost");
  testing::internal::CaptureStderr();
  record_tool_call_resolution(*state_, lost, "WebFetch", ToolCallDecision::UserAccepted);
  const std::string err = testing::internal::GetCapturedStderr();
  // Only the start of the warning is compared, because the cause follows the colon and depends on
  // how opening the ledger failed.
  EXPECT_NE(err.find("warning: could not record the decision on WebFetch for task t-lost: "), std::string::npos)
      << err;
  // Kinds that record nothing say nothing either.
  testing::internal::CaptureStderr();
  // The same unusable project as before, with only the session kind changed, so the silence comes
  // from the kind and not from a ledger that happened to open.
  record_tool_call_resolution(*state_, scope("not-a-project", "t-lost", SessionKind::Chat), "WebFetch",
                              ToolCallDecision::Denied);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace calvorine_lib::mcp
