#include "agent/session/harness_driver.h"

#include <gtest/gtest.h>

#include <type_traits>

#include "json/codec.h"

namespace ss = calvorine_machine::agent::session;
namespace hs = calvorine_machine::harness;

namespace {

// One set of start records: the sessions speak the drivers' own.
static_assert(std::is_same_v<ss::SessionSpec, hs::SessionSpec>);
static_assert(std::is_same_v<ss::HeadlessSpec, hs::HeadlessSpec>);
static_assert(std::is_same_v<ss::ConversationSpec, hs::ConversationSpec>);
static_assert(std::is_same_v<ss::StreamItem, hs::StreamEvent>);
static_assert(std::is_same_v<ss::ToolDetail, hs::ToolDetail>);

TEST(SessionHarnessDriver, StartRecordsReachTheDriverWhole) {
  ss::SessionSpec s;
  s.session_id = "sid";
  s.fork_from = "old";
  s.prompt = "go";
  s.model = "m";
  s.effort = "high";
  s.add_dirs = {"/a"};
  s.extra_dirs = {"/ro"};
  s.plan_mode = true;
  s.skip_approvals = true;
  s.ignore_project_settings = true;
  const hs::Harness& claude = hs::driver(hs::HarnessId::Claude);
  ss::HarnessDriver d(claude);
  EXPECT_EQ(d.interactive_argv(s),
            (std::vector<std::string>{"--model", "m", "--effort", "high", "--setting-sources", "user",
                                      "--strict-mcp-config", "--permission-mode", "plan",
                                      "--allow-dangerously-skip-permissions", "--disallowedTools", "WebSearch",
                                      "WebFetch", "AskUserQuestion", "--add-dir", "/a", "--add-dir", "/ro", "--resume",
                                      "old", "--fork-session", "--session-id", "sid", "--", "go"}));
}

TEST(SessionHarnessDriver, AnswersThroughTheWrappedDriver) {
  auto line = calvorine_core::json::from_text<calvorine_core::json::Value>(
      R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"t","name":"Bash","input":{"command":"ls"}}]}})");
  ASSERT_TRUE(line);
  for (auto id : {hs::HarnessId::Claude, hs::HarnessId::Codex, hs::HarnessId::Pi}) {
    const hs::Harness& h = hs::driver(id);
    ss::HarnessDriver d(h);
    EXPECT_EQ(d.cli_name(), std::string(h.cli_name()));
    EXPECT_EQ(d.caller_chosen_session_id(), h.capabilities().caller_chosen_session_id);
    EXPECT_EQ(d.native_sandbox(), h.capabilities().native_sandbox);
    ss::HeadlessSpec spec;
    spec.prompt = "hello";
    EXPECT_EQ(d.headless_argv(spec), h.headless_argv(spec));
    EXPECT_EQ(d.parse_tool_details(*line), h.parse_tool_details(*line));
    EXPECT_EQ(d.parse_stream_line(*line), h.parse_stream_line(*line));
  }
}

}  // namespace
