// The closing words the runner quotes when an agent step ends with nothing done: an agent that hands
// in through its status tool writes its summary after that call, so the words are read once its turn
// has ended. The scripted fake agent as claude, its transcript written by the test.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "handover/closing_words.h"
#include "json/codec.h"
#include "json/value.h"
#include "lib/replica.h"
#include "mcp/hooks.h"
#include "replica/replica.h"
#include "session_commands_fixture.h"

namespace {

namespace hooks = calvorine_machine::mcp::hooks;
namespace json = calvorine_core::json;

class ClosingWordsAfterHandIn : public calvorine_test::SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    install("claude", "out READY\nhang\n");
    project_ = project_with_repo("CWT");
    task_ = task(project_, "Look at the parser");
    run_waits_at_an_agent_step();
  }
  void TearDown() override {
    (void)hooks::take_finish_signalled(task_);
    SessionFixture::TearDown();
  }
  std::string args() const { return R"({"projectId":)" + quote(project_) + R"(,"taskId":)" + quote(task_) + "}"; }
  // The session's transcript where claude keeps it, one assistant line per text.
  void transcript(const std::string& session, const std::vector<std::string>& said) {
    const auto dir = root_ / "home" / ".claude" / "projects" / "-w";
    std::filesystem::create_directories(dir);
    std::ofstream out(dir / (session + ".jsonl"));
    for (const auto& text : said) {
      json::Object message;
      message.emplace_back("role", json::Value("assistant"));
      message.emplace_back("content", json::Value(text));
      json::Object line;
      line.emplace_back("type", json::Value("assistant"));
      line.emplace_back("message", json::Value::object(std::move(message)));
      out << json::to_text(json::Value::object(std::move(line))) << "\n";
    }
  }
  std::string project_;
  std::string task_;
};

TEST_F(ClosingWordsAfterHandIn, TheSummaryWrittenAfterTheHandInIsQuoted) {
  ok("start_task", R"({"projectId":)" + quote(project_) + R"(,"taskId":)" + quote(task_) + R"(,"plan":false})");
  const auto launched = ok("continue_task", args());
  const auto* s = launched.find("session");
  ASSERT_TRUE(s != nullptr && s->is_object());
  const std::string session = s->find("sessionId")->as_string();
  ASSERT_TRUE(state_->task_sessions().is_running(task_));

  const std::string before = "Let me look at the parser.";
  const std::string summary = "Nothing to change: the parser already handles empty input.";
  transcript(session, {before});
  // The agent's status tool has handed its work in; its turn goes on to the summary, and the
  // turn's end (its Stop) takes the signal.
  hooks::note_finish_signalled(task_);
  std::thread turn([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    transcript(session, {before, summary});
    (void)hooks::take_finish_signalled(task_);
  });
  const auto words = calvorine_lib::replica::of(*app_)->closing_words(project_, task_);
  turn.join();
  EXPECT_EQ(words, summary);

  // With the program gone nothing more can be written, so nothing is waited for.
  hooks::note_finish_signalled(task_);
  ok("stop_session", args());
  ASSERT_FALSE(state_->task_sessions().is_running(task_));
  const auto asked = std::chrono::steady_clock::now();
  const auto after_stop =
      calvorine_lib::handover::closing_words_after_turn(*state_, project_, task_, std::chrono::seconds(20));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
  EXPECT_EQ(after_stop, summary);
}

}  // namespace
