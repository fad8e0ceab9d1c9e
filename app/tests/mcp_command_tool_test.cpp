// The chat's run_command through the tool server's entry: the person is asked about exactly the
// command and its place (only a person may answer), an allowed command runs in the project's
// checkout with its output streamed and kept in the chat, a refused or unanswered one never runs,
// and without the application nothing is asked.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>

#include "chat/chat_store.h"
#include "json/source.h"
#include "tool_server/approval.h"
#include "mcp_fixture.h"
#include "session_commands/session_work.h"
#include "chat_runs/chat_command.h"

namespace calvorine_lib::mcp {
namespace {

namespace fs = std::filesystem;
namespace json = calvorine_core::json;
using calvorine_test::McpFixture;

// A call waits until its request is settled, so the tests that get a card start run() on another
// thread, wait for the card to be sent, and settle it from the test's own thread by the last
// request's id.
class McpCommandTool : public McpFixture {
 protected:
  void SetUp() override {
    McpFixture::SetUp();
    repo_ = dir_ / "checkout" / "api";
    fs::create_directories(repo_);
    project_ = add_project("VOQ", {repo_.string()});
    // A stored chat session is needed because a finished command is kept as one of its messages,
    // which the tests read back by this id.
    auto made = chat::create_session(project_);
    ASSERT_TRUE(made) << made.error().display();
    session_ = made->id;
  }
  // The chat's session id takes the scope's second field; is_waiting() and the stored messages go
  // by the same id.
  TaskScope chat_scope() const { return TaskScope{project_, session_, std::nullopt, SessionKind::Chat}; }
  std::expected<json::Value, StoreError> run(const std::string& arguments) {
    auto params = json::parse(R"({"name":"run_command","arguments":)" + arguments + "}");
    EXPECT_TRUE(params);
    return state_->call(chat_scope(), *params);
  }
  static std::string reply_text(const std::expected<json::Value, StoreError>& r) {
    if (!r) return "ERR: " + r.error().display();
    return r->find("content")->as_array()[0].find("text")->as_string();
  }
  // In the order sent, for all commands of the test so far.
  std::vector<std::string> phases() {
    std::vector<std::string> out;
    for (const auto& v : sent("chat://command")) out.push_back(v.find("phase")->as_string());
    return out;
  }

  fs::path repo_;
  std::string project_;
  std::string session_;
};

TEST_F(McpCommandTool, TheApprovedCommandRunsWhereItWasShownAndIsKept) {
  // Called in each test that needs it and not in SetUp, because the last test needs a state
  // without the application.
  attach_app();
  // The command leaves a file, which shows where it ran, and prints "made it", which shows that
  // its output is passed on. The blanks around it are there to be trimmed.
  auto ran = std::async(std::launch::async, [&] { return run(R"({"command":"  printf 'made %s' it > out.txt; cat out.txt  "})"); });
  ASSERT_TRUE(sent_reaches("tool://approval-request", 1));
  const json::Value card = sent("tool://approval-request").back();
  EXPECT_EQ(card.find("toolName")->as_string(), "mcp__calvorine__run_command");
  // The whole input is compared as text, so an added or renamed key would fail. The command has
  // lost its outer blanks: the person is shown the trimmed form.
  EXPECT_EQ(json::to_text(*card.find("toolInput")),
            json::to_text(json::Value::object({{"checkout", true},
                                               {"command", "printf 'made %s' it > out.txt; cat out.txt"},
                                               {"label", "api (your checkout)"}})));
  EXPECT_EQ(card.find("cwd")->as_string(), repo_.string());
  EXPECT_TRUE(card.find("humanOnly")->as_bool());
  EXPECT_FALSE(card.find("autoAcceptable")->as_bool());
  EXPECT_TRUE(card.find("crossTask")->is_null());
  EXPECT_TRUE(state_->is_waiting(session_));
  // A standing rule asked for is not kept: the next command is asked about again.
  ASSERT_TRUE(state_->resolve_pending(last_request_id(), ApprovalDecision::allow(true, false)));
  ASSERT_EQ(ran.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  const std::string reply = reply_text(ran.get());
  EXPECT_TRUE(reply.starts_with("Exit 0 in ")) << reply;
  // The seconds vary from run to run, so the reply is checked on both sides of the number: "Exit 0
  // in " before it and "s, in api" after it.
  EXPECT_NE(reply.find("s, in api (your checkout).\n\n--- output (tail) ---\nmade it"), std::string::npos) << reply;
  EXPECT_TRUE(fs::exists(repo_ / "out.txt"));
  EXPECT_FALSE(state_->is_waiting(session_));
  const auto seen = phases();
  // At least a start, one piece of output and an end; the output may come in several pieces, so
  // the count has no upper bound. Being fatal, it also keeps front() and back() off an empty list.
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.front(), "started");
  EXPECT_EQ(seen.back(), "finished");
  // Visits what lies between the first and the last: with four phases, i is 1 and 2.
  for (std::size_t i = 1; i + 1 < seen.size(); ++i) EXPECT_EQ(seen[i], "output");
  auto kept = chat::read_messages(project_, session_);
  ASSERT_TRUE(kept);
  ASSERT_EQ(kept->size(), 1u);
  EXPECT_EQ((*kept)[0].role, "command");
  ASSERT_TRUE((*kept)[0].command);
  EXPECT_EQ((*kept)[0].command->exit_code, 0);
  // The bare output is kept, without the exit line and the heading that the reply puts before it.
  EXPECT_EQ((*kept)[0].command->output, "made it");

  auto again = std::async(std::launch::async, [&] { return run(R"({"command":"true"})"); });
  // The count is cumulative, so 2 means a second card was sent: the standing rule in the first
  // answer did not settle this command.
  ASSERT_TRUE(sent_reaches("tool://approval-request", 2));
  ASSERT_TRUE(state_->resolve_pending(last_request_id(), ApprovalDecision::allow()));
  ASSERT_EQ(again.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_TRUE(reply_text(again.get()).starts_with("Exit 0 in ")) << "asked and ran";
}

TEST_F(McpCommandTool, ARefusedOrUnansweredCommandNeverRuns) {
  attach_app();
  // Expected for both endings. The agent reads the same words whether the person said no or never
  // answered, with the command and its place named.
  const std::string refusal =
      "ERR: the user was asked whether to run `touch ran.txt` in api (your checkout) and did not approve it, so it "
      "did not run. Do not run it again in another shape — say what you wanted it for, and let them decide what to do "
      "next.";
  auto denied = std::async(std::launch::async, [&] { return run(R"({"command":"touch ran.txt"})"); });
  ASSERT_TRUE(sent_reaches("tool://approval-request", 1));
  ASSERT_TRUE(state_->resolve_pending(last_request_id(), ApprovalDecision::deny()));
  ASSERT_EQ(denied.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(reply_text(denied.get()), refusal);

  auto unanswered = std::async(std::launch::async, [&] { return run(R"({"command":"touch ran.txt"})"); });
  ASSERT_TRUE(sent_reaches("tool://approval-request", 2));
  // This request gets no resolve_pending(); it ends unanswered, and the call still returns with
  // the refusal.
  ASSERT_TRUE(run_out(unanswered));
  EXPECT_EQ(reply_text(unanswered.get()), refusal);

  EXPECT_FALSE(fs::exists(repo_ / "ran.txt"));
  // Not even "started" is sent for a command that was not allowed.
  EXPECT_TRUE(phases().empty());
  // Both requests are announced as settled, the denied one and the unanswered one alike.
  EXPECT_EQ(sent("tool://approval-resolved").size(), 2u);
  auto kept = chat::read_messages(project_, session_);
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->empty());
}

// Stopping the chat's turn also stops the command the chat is running, though no turn ran.
TEST_F(McpCommandTool, StoppingTheChatTurnStopsItsCommand) {
  attach_app();
  // The sleep is twice the 60 seconds waited for below, so a future that is ready in time shows
  // the command was stopped and did not finish. Killing the sleep alone would let the shell go on
  // to `touch`, and late.txt would give that away.
  auto ran = std::async(std::launch::async, [&] { return run(R"({"command":"sleep 120; touch late.txt"})"); });
  ASSERT_TRUE(sent_reaches("tool://approval-request", 1));
  ASSERT_TRUE(state_->resolve_pending(last_request_id(), ApprovalDecision::allow()));
  // The stop has to come once the command is under way, so the test waits for its first message
  // before sending it.
  ASSERT_TRUE(sent_reaches("chat://command", 1));
  // The result speaks of a turn, and there was none, hence false; the command is stopped all the
  // same.
  EXPECT_FALSE(calvorine_lib::session_commands::stop_chat_turn(*app_state_, session_));
  ASSERT_EQ(ran.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  const std::string reply = reply_text(ran.get());
  EXPECT_FALSE(reply.starts_with("Exit 0 in ")) << reply;
  EXPECT_EQ(chat_command::running_count(), 0u);
  EXPECT_FALSE(fs::exists(repo_ / "late.txt"));
}

TEST_F(McpCommandTool, WithoutTheApplicationNothingIsAskedOrRun) {
  // Needs no second thread: with no card to answer, the refusal comes straight back.
  EXPECT_EQ(reply_text(run(R"({"command":"touch ran.txt"})")), "ERR: the app is not ready");
  // The asking step by itself also gives a negative answer, without waiting for anyone.
  EXPECT_FALSE(request_command_run(*state_, chat_scope(), "touch ran.txt", repo_.string(), "api", true));
  // Looks at everything emitted and not at one channel, so neither a card nor a command phase
  // could slip by.
  EXPECT_TRUE(shell_.emitted().empty());
  EXPECT_FALSE(fs::exists(repo_ / "ran.txt"));
}

}  // namespace
}  // namespace calvorine_lib::mcp
