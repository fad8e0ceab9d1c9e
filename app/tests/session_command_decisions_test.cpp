// A person's answers through the command table: live start asks and tool approvals waiting in the
// tool server, start suggestions on a real ledger, and a window of a session's stored transcript.
#include <gtest/gtest.h>

#include "domain/payloads/coordination.h"
#include "domain/payloads/sessions_runs.h"
#include "domain/payloads/task_fields.h"
#include "tool_server/tool_state.h"
#include "tool_server/wait_clock.h"
#include "session_commands_fixture.h"
#include "session_store/transcript_archive.h"

namespace {

namespace json = calvorine_core::json;
namespace domain = calvorine_core::domain;
using calvorine_lib::mcp::ApprovalDecision;
using calvorine_lib::mcp::DecisionOptions;
using calvorine_lib::mcp::DecisionReceiver;

// Gives each test a project and a task. The task stands for the session that waits for a decision,
// or for the one whose ledger is read.
class Decisions : public calvorine_test::SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    project_ = project_with_repo("DEC");
    task_ = task(project_, "Holder");
  }
  // What the waiting side received, looked at without waiting.
  static std::optional<ApprovalDecision> received(DecisionReceiver& r) {
    // A wait of zero milliseconds only looks. An empty result does not tell whether the request is
    // still open or was closed, so tests check pending_count or answer again to find out.
    calvorine_lib::mcp::SteadyClock clock;
    return r.wait(clock, std::chrono::milliseconds(0));
  }
  // The text in rest is spliced in after the id and so must begin with a comma. The raw reply is
  // returned, so a command that fails shows up as a mismatch in the compared text.
  std::string answer(const std::string& command, const std::string& id, const std::string& rest) {
    return call(command, R"({"requestId":)" + quote(id) + rest + "}").json;
  }
  std::string project_;
  std::string task_;
};

TEST_F(Decisions, ApprovalWordsAndFlagsReachTheWaitingRequest) {
  struct Case {
    const char* command;
    const char* rest;  // decision and flags
    std::optional<ApprovalDecision> delivered;
  };
  // A null flag counts as false. A denial drops both flags even when they are sent as true, and
  // the start-request words accept and reject arrive as the same decisions as allow and deny.
  const Case cases[] = {
      {"resolve_tool_approval", R"(,"decision":"allow")", ApprovalDecision::allow(false, false)},
      {"resolve_tool_approval", R"(,"decision":"allow","rule":true,"auto":null)", ApprovalDecision::allow(true, false)},
      {"resolve_tool_approval", R"(,"decision":"allow","rule":true,"auto":true)", ApprovalDecision::allow(true, true)},
      {"resolve_tool_approval", R"(,"decision":"deny","rule":true,"auto":true)", ApprovalDecision::deny()},
      {"resolve_start_request", R"(,"decision":"accept")", ApprovalDecision::allow(false, false)},
      {"resolve_start_request", R"(,"decision":"reject")", ApprovalDecision::deny()},
  };
  auto mcp = state_->mcp();
  for (const auto& c : cases) {
    // Every case registers a request of its own, since an answer uses it up.
    auto [id, receiver] = mcp->register_pending(task_, DecisionOptions::RuleAndAuto);
    EXPECT_EQ(answer(c.command, id, c.rest), "true") << c.command << c.rest;
    EXPECT_EQ(received(receiver), c.delivered) << c.command << c.rest;
    // Answered once: a second window's answer finds nothing waiting.
    EXPECT_EQ(answer(c.command, id, c.rest), "false") << c.command << c.rest;
  }
  // An id that was never registered gets false and not a refusal, the same as one already
  // answered.
  EXPECT_EQ(answer("resolve_start_request", "task:99", R"(,"decision":"accept")"), "false");
  EXPECT_EQ(mcp->pending_count(), 0u);
}

// Each command has its own words: "accept" is refused for a tool approval and "allow" for a start
// request, though both would mean yes.
TEST_F(Decisions, WordsAreExactAndARefusedWordLeavesTheRequestWaiting) {
  struct Case {
    const char* command;
    const char* word;
    const char* refusal;
  };
  const Case cases[] = {
      {"resolve_tool_approval", "Allow", "invalid approval decision: Allow"},
      {"resolve_tool_approval", "", "invalid approval decision: "},
      {"resolve_tool_approval", "accept", "invalid approval decision: accept"},
      {"resolve_start_request", "Accept", "invalid start-request decision: Accept"},
      {"resolve_start_request", "allow", "invalid start-request decision: allow"},
  };
  auto mcp = state_->mcp();
  // One request serves all the cases, so a refused word that used it up would show in the count
  // and in the final deny.
  auto [id, receiver] = mcp->register_pending(task_, DecisionOptions::RuleAndAuto);
  for (const auto& c : cases) {
    EXPECT_EQ(refusal(c.command, R"({"requestId":)" + quote(id) + R"(,"decision":)" + quote(c.word) + "}"), c.refusal);
  }
  EXPECT_EQ(mcp->pending_count(), 1u);
  EXPECT_EQ(answer("resolve_tool_approval", id, R"(,"decision":"deny")"), "true");
  EXPECT_EQ(received(receiver), ApprovalDecision::deny());
}

// The request is registered as RuleOnly. Asking for "auto" is not cut down to a plain allow: the
// answer is false, nothing is delivered, and the same request can then be answered with "rule".
TEST_F(Decisions, AnAutomaticAllowARequestDoesNotAdmitKeepsItWaiting) {
  auto mcp = state_->mcp();
  auto [id, receiver] = mcp->register_pending(task_, DecisionOptions::RuleOnly);
  EXPECT_EQ(answer("resolve_tool_approval", id, R"(,"decision":"allow","auto":true)"), "false");
  EXPECT_EQ(mcp->pending_count(), 1u);
  EXPECT_EQ(answer("resolve_tool_approval", id, R"(,"decision":"allow","rule":true)"), "true");
  EXPECT_EQ(received(receiver), ApprovalDecision::allow(true, false));
}

TEST_F(Decisions, PendingSuggestionsAreThoseOfFinishedTasksWithAStartableTarget) {
  const std::string args = R"({"projectId":)" + quote(project_) + "}";
  EXPECT_EQ(json::to_text(ok("pending_start_suggestions", args)), "[]");

  const auto todo = task(project_, "Next step");
  const auto busy = task(project_, "Already going");
  append(project_, todo, domain::payload::StateChanged{domain::TaskState::Todo, std::nullopt});
  append(project_, busy, domain::payload::StateChanged{domain::TaskState::InProgress, std::nullopt});
  append(project_, task_, domain::payload::StartSuggested{"s1", todo, "it follows on"});
  append(project_, task_, domain::payload::StartSuggested{"s2", busy, "also"});
  append(project_, task_, domain::payload::StartSuggested{"s3", "no-such-task", "gone"});
  // The suggesting task is neither done nor merged yet: nothing is offered.
  EXPECT_EQ(json::to_text(ok("pending_start_suggestions", args)), "[]");

  // Nothing but the suggesting task's state changes here, so the list goes from empty to one entry
  // for that reason alone.
  append(project_, task_, domain::payload::StateChanged{domain::TaskState::Done, std::nullopt});
  // The reply is compared as text, which fixes the order of the keys as well as their values.
  EXPECT_EQ(call("pending_start_suggestions", args).json,
            R"([{"projectId":)" + quote(project_) + R"(,"taskId":)" + quote(task_) +
                R"(,"requestId":"s1","targetTaskId":)" + quote(todo) +
                R"(,"targetTaskTitle":"Next step","reason":"it follows on","deferred":true}])");

  // Accepting answers null and settles the suggestion: its target was startable a moment ago, yet
  // it is no longer listed.
  EXPECT_EQ(json::to_text(ok("resolve_start_suggestion", R"({"projectId":)" + quote(project_) + R"(,"taskId":)" +
                                                             quote(task_) + R"(,"suggestionId":"s1","decision":"accept"})")),
            "null");
  EXPECT_EQ(json::to_text(ok("pending_start_suggestions", args)), "[]");
}

TEST_F(Decisions, ATranscriptWindowIsReadWithTheSessionsOwnProgram) {
  namespace session_store = calvorine_machine::session_store;
  // pi's lines carry their cursor in "id"; the claude reader would find no message in them.
  auto line = [](const std::string& id, const std::string& text) {
    // The text is spliced in without escaping, so it must stay free of quotes.
    return R"({"type":"message","id":")" + id + R"(","message":{"role":"user","content":")" + text + "\"}}";
  };
  // The recorded start names the program, "pi", and this is what selects the reader for the
  // archive. It has to be on the ledger before a slice is asked for.
  append(project_, task_, domain::payload::SessionStarted{"s-pi", "/w", std::nullopt, std::string("pi")});
  // This must be the same data directory the state uses, or the command would not find the archive
  // written here.
  const calvorine_core::store::paths::DataDir data((root_ / "data").string());
  ASSERT_TRUE(session_store::transcripts::write_archive(
      data, project_, "s-pi", line("1", "a") + "\n" + line("2", "b") + "\n" + line("3", "c") + "\n"));
  auto slice = [&](const std::string& bounds, const std::string& session = "s-pi") {
    return call("transcript_slice", R"({"projectId":)" + quote(project_) + R"(,"taskId":)" + quote(task_) +
                                        R"(,"sessionId":)" + quote(session) + bounds + "}");
  };
  // The lower bound is exclusive and the upper one inclusive: from 1 to 3 gives messages 2 and 3.
  auto window = slice(R"(,"from":"1","to":"3")");
  ASSERT_TRUE(window.ok) << window.json;
  EXPECT_EQ(window.json, R"([{"uuid":"2","role":"user","text":"b","timestamp":null},)"
                         R"({"uuid":"3","role":"user","text":"c","timestamp":null}])");
  // A null "from" with no "to" leaves both ends open, so all three messages come back.
  auto all = slice(R"(,"from":null)");
  ASSERT_TRUE(all.ok) << all.json;
  EXPECT_EQ(json::parse(all.json)->as_array().size(), 3u);
  // A session with no copy on this machine answers an empty window.
  auto none = slice("", "s-elsewhere");
  ASSERT_TRUE(none.ok) << none.json;
  EXPECT_EQ(none.json, "[]");
}

}  // namespace

namespace {

// The chat has no turn running, so the command answers false, but its waiting approvals must still
// be closed or their waiter would hang on. The second request belongs to a task and shows that the
// cancelling is limited to the named session.
TEST_F(Decisions, StoppingAChatTurnThatEndedStillCancelsItsApprovals) {
  auto mcp = state_->mcp();
  auto [id, receiver] = mcp->register_pending("chat-1", DecisionOptions::RuleAndAuto);
  auto [other_id, other_receiver] = mcp->register_pending(task_, DecisionOptions::RuleAndAuto);
  EXPECT_EQ(json::to_text(ok("stop_chat_turn", R"({"sessionId":"chat-1"})")), "false");
  EXPECT_EQ(received(receiver), std::nullopt) << "the waiter wakes as closed";
  EXPECT_EQ(mcp->pending_count(), 1u) << "another session's request keeps waiting";
  // The cancelled id no longer takes an answer, while the task's request can still be allowed.
  EXPECT_EQ(answer("resolve_tool_approval", id, R"(,"decision":"allow")"), "false");
  EXPECT_EQ(answer("resolve_tool_approval", other_id, R"(,"decision":"allow")"), "true");
}

// Leaving out projectId and sending it as null are treated alike, and finding no review to stop is
// an answer and not an error.
TEST_F(Decisions, StoppingAnAiReviewThatDoesNotRunAnswersFalse) {
  EXPECT_EQ(json::to_text(ok("stop_ai_review", R"({"taskId":)" + quote(task_) + "}")), "false");
  EXPECT_EQ(json::to_text(ok("stop_ai_review", R"({"projectId":null,"taskId":)" + quote(task_) + "}")), "false");
}

}  // namespace
