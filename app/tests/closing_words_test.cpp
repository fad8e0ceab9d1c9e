// The closing words of a task's last agent: which session speaks, which message counts, and how
// the words are cleaned and cut. Claude transcripts in a temporary configuration home.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app_state_fixture.h"
#include "domain/payloads/sessions_runs.h"
#include "handover/closing_words.h"
#include "harness/harness.h"
#include "json/codec.h"
#include "json/value.h"
#include "store/events.h"
#include "store/events_tasks.h"

namespace {

namespace events = calvorine_core::store::events;
namespace payload = calvorine_core::domain::payload;
namespace json = calvorine_core::json;
using calvorine_core::domain::Actor;
using calvorine_core::domain::EventPayload;
using calvorine_core::store::sqlite::Connection;
using calvorine_lib::handover::closing_words;

class ClosingWords : public calvorine_test::AppStateFixture {
 protected:
  void SetUp() override {
    AppStateFixture::SetUp();
    ::setenv("CLAUDE_CONFIG_DIR", (dir_ / "claude").c_str(), 1);
    project_ = add_project("Voyager", "VOQ", {});
    auto t = state_->with_ledger(project_, [](Connection& c) {
      return events::create_task(c, Actor::user(), "Talk", std::nullopt, std::nullopt, 1);
    });
    ASSERT_TRUE(t);
    task_ = t->task.id;
  }
  void TearDown() override {
    ::unsetenv("CLAUDE_CONFIG_DIR");
    AppStateFixture::TearDown();
  }
  void event(const EventPayload& p) {
    ASSERT_TRUE(state_->with_ledger(project_, [&](Connection& c) { return events::append_event(c, task_, Actor::user(), p, 2); }));
  }
  void started(const std::string& session, std::optional<std::string> harness = std::nullopt) {
    event(payload::SessionStarted{session, "/w", std::nullopt, std::move(harness)});
  }
  // One transcript line per (role, text); text "" means content that is one tool call.
  void transcript(const std::string& session, const std::vector<std::pair<std::string, std::string>>& messages) {
    const auto dir = dir_ / "claude" / "projects" / "-w";
    std::filesystem::create_directories(dir);
    std::ofstream out(dir / (session + ".jsonl"));
    for (const auto& [role, text] : messages) {
      json::Object message;
      message.emplace_back("role", json::Value(role));
      message.emplace_back("content", json::Value(text));
      json::Object line;
      line.emplace_back("type", json::Value(role));
      line.emplace_back("message", json::Value::object(std::move(message)));
      out << json::to_text(json::Value::object(std::move(line))) << "\n";
    }
  }
  std::optional<std::string> words() { return closing_words(*state_, project_, task_); }
  std::string project_, task_;
};

TEST_F(ClosingWords, TheNewestReadableAssistantMessageOfTheLatestSessionThatSaidAny) {
  EXPECT_EQ(words(), std::nullopt);  // no session at all
  started("s-1");
  transcript("s-1", {{"user", "Do it"}, {"assistant", "  Done:\n\n   first line  \n[tool: Bash]\nsecond\n"}, {"user", "thanks"}});
  EXPECT_EQ(words(), "Done:\n   first line\nsecond");

  // A later session that only called tools says nothing, so the earlier one still speaks.
  started("s-2");
  transcript("s-2", {{"assistant", "[tool: Edit]"}, {"user", "[tool result]"}});
  EXPECT_EQ(words(), "Done:\n   first line\nsecond");

  // Its newest assistant message is a tool mark: the one before it answers.
  transcript("s-2", {{"assistant", "Fixed the parser."}, {"assistant", "[tool: Bash]"}});
  EXPECT_EQ(words(), "Fixed the parser.");

  // A Codex session's transcript cannot be read yet: it says nothing, even with a file named after it.
  started("s-3", "codex");
  transcript("s-3", {{"assistant", "codex words"}});
  EXPECT_EQ(words(), "Fixed the parser.");
}

TEST_F(ClosingWords, LongWordsAreCutAtACharacterBoundary) {
  started("s-1");
  transcript("s-1", {{"assistant", std::string(599, 'a') + "\u00e9tail"}});
  EXPECT_EQ(words(), std::string(599, 'a') + "\u2026 [truncated]");
  EXPECT_EQ(calvorine_lib::handover::cut_text(std::string(600, 'b'), 600), std::string(600, 'b'));
  EXPECT_EQ(calvorine_lib::handover::cut_text(std::string(601, 'b'), 600), std::string(600, 'b') + "\u2026 [truncated]");
}

TEST_F(ClosingWords, SessionsInOrderOfFirstAppearanceAndTheirHarness) {
  started("a", "pi");
  event(payload::SessionIdAssigned{"b"});
  event(payload::SessionResumed{"a", std::nullopt});
  started("", std::nullopt);
  auto evs = state_->with_ledger(project_, [&](Connection& c) { return events::load_task_events(c, task_); });
  ASSERT_TRUE(evs);
  EXPECT_EQ(calvorine_lib::handover::session_ids_in_order(*evs), (std::vector<std::string>{"a", "b"}));
  using calvorine_machine::harness::HarnessId;
  EXPECT_EQ(calvorine_machine::harness::for_session(*evs, "a").id(), HarnessId::Pi);
  EXPECT_EQ(calvorine_machine::harness::for_session(*evs, "b").id(), HarnessId::Pi);  // the start before it
  EXPECT_EQ(calvorine_machine::harness::for_session(*evs, "zz").id(), HarnessId::Claude);
  EXPECT_EQ(calvorine_lib::handover::readable("x\r\n  [tool result]  \n[tool: ]\n  y  "), "x\n  y");
}

}  // namespace
