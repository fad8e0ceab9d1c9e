#include "harness/claude_transcript.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "domain/actor.h"
#include "domain/payloads/sessions_runs.h"
#include "session_store/usage.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "data_dir/transcripts.h"

namespace calvorine_machine::harness::claude {
namespace {

namespace fs = std::filesystem;
namespace json = calvorine_core::json;
namespace events = calvorine_core::store::events;
namespace payload = calvorine_core::domain::payload;
namespace transcripts = store::transcripts;
namespace usage = session_store::usage;
using calvorine_core::domain::Actor;
using calvorine_core::store::paths::DataDir;
using transcripts::TokenUsage;
using transcripts::TranscriptMessage;
using transcripts::UsageList;

// ---- One transcript line ------------------------------------------------------------------------

TEST(ClaudeTranscriptLine, GivesTheMessageAndCursorOfEachLine) {
  struct Case {
    const char* line;
    std::optional<TranscriptMessage> message;
    std::optional<std::string> cursor;
  };
  const std::vector<Case> cases = {
      {R"({"uuid":"u-1","type":"user","timestamp":"2026-03-01T10:00:00.000Z","message":{"role":"user","content":"hello"}})",
       TranscriptMessage{"u-1", "user", "hello", "2026-03-01T10:00:00.000Z"}, "u-1"},
      // No message: the role comes from "type" and the text is empty.
      {R"({"uuid":"u-2","type":"user"})", TranscriptMessage{"u-2", "user", "", std::nullopt}, "u-2"},
      // Neither message nor type; a uuid that is not a text gives no uuid and no cursor.
      {R"({"uuid":7,"timestamp":12})", TranscriptMessage{std::nullopt, "unknown", "", std::nullopt}, std::nullopt},
      {R"({})", TranscriptMessage{std::nullopt, "unknown", "", std::nullopt}, std::nullopt},
      // A role that is not a text falls back to "type"; content of another shape is no text.
      {R"({"type":"assistant","message":{"role":5,"content":{"text":"x"}}})",
       TranscriptMessage{std::nullopt, "assistant", "", std::nullopt}, std::nullopt},
      // The message's role wins over the line's type.
      {R"({"type":"user","message":{"role":"assistant","content":"hi"}})",
       TranscriptMessage{std::nullopt, "assistant", "hi", std::nullopt}, std::nullopt},
      // Blocks: texts, tools named or not, results; other blocks and text blocks without a text add nothing.
      {R"({"uuid":"u-3","message":{"role":"assistant","content":[{"type":"text","text":"first"},{"type":"tool_use"},)"
       R"({"type":"tool_result","content":"ignored"},{"type":"image"},{"type":"text"},{"text":"no type"},)"
       R"({"type":"tool_use","name":"Bash","input":{}},{"type":"text","text":"last"}]}})",
       TranscriptMessage{"u-3", "assistant", "first\n[tool: tool]\n[tool result]\n[tool: Bash]\nlast", std::nullopt},
       "u-3"},
      {R"({"message":{"content":[{"type":"tool_use","name":7},{"type":"tool_result"}]}})",
       TranscriptMessage{std::nullopt, "unknown", "[tool: tool]\n[tool result]", std::nullopt}, std::nullopt},
      {R"({"message":{"role":"user","content":[]}})", TranscriptMessage{std::nullopt, "user", "", std::nullopt},
       std::nullopt},
      // Not JSON, or JSON followed by more text: nothing at all.
      {"not json", std::nullopt, std::nullopt},
      {R"({"uuid":"u-4"} trailing)", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_transcript_line(c.line), c.message) << c.line;
    EXPECT_EQ(line_cursor(c.line), c.cursor) << c.line;
  }
}

// ---- Usage over transcripts ---------------------------------------------------------------------

TEST(ClaudeTranscriptUsage, SumsEachModelInFirstSeenOrderAndCountsEachMessageOnce) {
  const std::string text =
      R"({"type":"assistant","uuid":"l1","message":{"id":"msg_1","model":"claude-opus-4","usage":{"input_tokens":100,"output_tokens":20,"cache_creation_input_tokens":300,"cache_read_input_tokens":4000}}})"
      "\n"
      // The same message again (Claude writes one line per content block): counted once.
      R"({"type":"assistant","uuid":"l2","message":{"id":"msg_1","model":"claude-opus-4","usage":{"input_tokens":100,"output_tokens":20,"cache_creation_input_tokens":300,"cache_read_input_tokens":4000}}})"
      "\r\n"
      "not json at all\n"
      "\n"
      "   \t  \n"
      R"({"type":"user","uuid":"l3","message":{"role":"user","content":"no usage here"}})"
      "\n"
      R"({"type":"assistant","message":{"id":"msg_zero","model":"claude-haiku-4","usage":{"input_tokens":0,"output_tokens":0}}})"
      "\n"
      // Counts that are negative, fractional or texts count as 0; the others still add up.
      "  "
      R"({"type":"assistant","message":{"id":"msg_2","model":"claude-haiku-4","usage":{"input_tokens":-5,"output_tokens":7,"cache_creation_input_tokens":1.5,"cache_read_input_tokens":"9"}}})"
      "  \n"
      // No message id: the line's uuid is the key, so the repeat is skipped.
      R"({"uuid":"l4","message":{"model":"claude-opus-4","usage":{"input_tokens":1,"output_tokens":2}}})"
      "\n"
      R"({"uuid":"l4","message":{"model":"claude-opus-4","usage":{"input_tokens":1,"output_tokens":2}}})"
      "\n"
      // Neither id nor uuid: every such line counts; no model name is "unknown".
      R"({"message":{"usage":{"output_tokens":10}}})"
      "\n"
      R"({"message":{"model":3,"usage":{"output_tokens":10}}})"
      "\n"
      // A message id seen earlier counts once even under another model.
      R"({"message":{"id":"msg_2","model":"claude-opus-4","usage":{"input_tokens":1000}}})"
      "\n"
      R"({"message":{"id":"msg_3","model":"claude-haiku-4","usage":{"input_tokens":50,"cache_read_input_tokens":5}}})";

  const UsageList expected = {
      {"claude-opus-4", TokenUsage{101, 22, 300, 4000}},
      {"claude-haiku-4", TokenUsage{50, 7, 0, 5}},
      {"unknown", TokenUsage{0, 20, 0, 0}},
  };
  EXPECT_EQ(sum_usage(text), expected);
}

TEST(ClaudeTranscriptUsage, TextWithoutUsableLinesCountsNothing) {
  EXPECT_TRUE(sum_usage("").empty());
  EXPECT_TRUE(sum_usage("\n\r\n{\n[1,2]\n\"usage\"\n").empty());
  EXPECT_TRUE(sum_usage(R"({"usage":{"input_tokens":5}})").empty());  // usage outside a message
  EXPECT_TRUE(sum_usage(R"({"message":{"usage":7}})").empty());
  EXPECT_TRUE(sum_usage(R"({"message":"text"})").empty());
}

// ---- A Claude session's transcripts in a task's usage -------------------------------------------

constexpr const char* kProject = "3f1c9d2e-5b7a-4c8d-9e0f-1a2b3c4d5e6f";

void write_text(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

std::string assistant_line(const std::string& id, const std::string& model, std::uint64_t in, std::uint64_t out,
                           std::uint64_t write, std::uint64_t read) {
  return R"({"type":"assistant","message":{"id":")" + id + R"(","model":")" + model +
         R"(","usage":{"input_tokens":)" + std::to_string(in) + R"(,"output_tokens":)" + std::to_string(out) +
         R"(,"cache_creation_input_tokens":)" + std::to_string(write) + R"(,"cache_read_input_tokens":)" +
         std::to_string(read) + "}}}";
}

class ClaudeSessionUsage : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "calvorine-claude-usage-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    if (const char* old = std::getenv("CLAUDE_CONFIG_DIR")) saved_env_ = old;
    ASSERT_EQ(::setenv("CLAUDE_CONFIG_DIR", (root_ / "claude-home").c_str(), 1), 0);
    auto conn = events::open_in(data(), kProject);
    ASSERT_TRUE(conn) << conn.error().display();
    conn_.emplace(std::move(*conn));
  }
  void TearDown() override {
    conn_.reset();
    if (saved_env_) {
      ::setenv("CLAUDE_CONFIG_DIR", saved_env_->c_str(), 1);
    } else {
      ::unsetenv("CLAUDE_CONFIG_DIR");
    }
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  DataDir data() const { return DataDir(root_ / "data"); }
  fs::path claude_project() const { return root_ / "claude-home" / "projects" / "-work-repo"; }
  fs::path usage_file(const std::string& session) const {
    return root_ / "data" / "projects" / kProject / "usage" / (session + ".json");
  }
  std::string new_task() {
    auto t = events::create_task(*conn_, Actor::user(), "A task", std::nullopt, std::nullopt, 1000);
    EXPECT_TRUE(t) << t.error().display();
    return t ? t->task.id : std::string();
  }
  void start(const std::string& task, const std::string& session, std::optional<std::string> harness) {
    payload::SessionStarted s;
    s.session_id = session;
    s.workspace = "/work/repo";
    s.harness = std::move(harness);
    auto e = events::append_event(*conn_, task, Actor::system(), s, 2000 + ++clock_);
    ASSERT_TRUE(e) << e.error().display();
  }

  fs::path root_;
  std::optional<std::string> saved_env_;
  std::optional<calvorine_core::store::sqlite::Connection> conn_;
  int clock_ = 0;
};

TEST_F(ClaudeSessionUsage, TaskUsageCountsTheLiveAndSubAgentTranscriptsOfClaudeSessionsOnly) {
  const std::string task = new_task();
  start(task, "s-claude", std::nullopt);
  start(task, "s-codex", "codex");

  // The live file ends without a line feed: the sub-agent's first line must still be read on its own.
  write_text(claude_project() / "s-claude.jsonl",
             assistant_line("msg_1", "claude-opus-4", 1000, 200, 400, 3000) + "\n" +
                 assistant_line("msg_1", "claude-opus-4", 1000, 200, 400, 3000) + "\n" +
                 assistant_line("msg_2", "claude-opus-4", 10, 5, 0, 0));
  write_text(claude_project() / "s-claude" / "subagents" / "agent-a.jsonl",
             assistant_line("msg_3", "claude-haiku-4", 1000, 1000, 0, 0) + "\n");
  // A file in the Claude home under a Codex session's id is not that session's transcript.
  write_text(claude_project() / "s-codex.jsonl", assistant_line("msg_9", "claude-sonnet-4", 5000, 0, 0, 0) + "\n");
  // A smaller stored reading of a model gives way to the transcript's count.
  ASSERT_TRUE(transcripts::record_usage(data(), kProject, "s-claude", {{"claude-opus-4", TokenUsage{1, 1, 1, 1}}}));

  auto u = usage::task_usage(*conn_, data(), kProject, task);
  ASSERT_TRUE(u) << u.error().display();
  ASSERT_EQ(u->by_model.size(), 2u) << json::to_text(*u);
  // Opus: 5 and 25 dollars per million, cache writes at 1.25 and reads at 0.1 times the input price.
  EXPECT_EQ(u->by_model[0].model, "claude-opus-4");
  EXPECT_EQ(u->by_model[0].input_tokens, 1010u);
  EXPECT_EQ(u->by_model[0].output_tokens, 205u);
  EXPECT_EQ(u->by_model[0].cache_creation_tokens, 400u);
  EXPECT_EQ(u->by_model[0].cache_read_tokens, 3000u);
  EXPECT_NEAR(u->by_model[0].cost_usd, 0.00505 + 0.005125 + 0.0025 + 0.0015, 1e-12);
  EXPECT_EQ(u->by_model[1], (usage::ModelUsage{"claude-haiku-4", 1000, 1000, 0, 0, 0.006}));
  EXPECT_EQ(u->input_tokens, 2010u);
  EXPECT_EQ(u->output_tokens, 1205u);
  EXPECT_NEAR(u->total_cost_usd, 0.014175 + 0.006, 1e-12);

  // Recording stores the count, so it outlives the transcripts.
  ASSERT_TRUE(usage::record_all(*conn_, data(), kProject));
  EXPECT_FALSE(fs::exists(usage_file("s-codex")));
  const UsageList recorded = {{"claude-opus-4", TokenUsage{1010, 205, 400, 3000}},
                              {"claude-haiku-4", TokenUsage{1000, 1000, 0, 0}}};
  EXPECT_EQ(transcripts::read_usage(data(), kProject, "s-claude"), recorded);
  fs::remove_all(root_ / "claude-home");
  auto after = usage::task_usage(*conn_, data(), kProject, task);
  ASSERT_TRUE(after);
  EXPECT_EQ(*after, *u);
}

}  // namespace
}  // namespace calvorine_machine::harness::claude
