#include <gtest/gtest.h>

#include "harness/claude.h"
#include "json/codec.h"

namespace {

using namespace calvorine_machine::harness;
namespace json = calvorine_core::json;
using Kind = StreamEvent::Kind;

const Harness& drv() { return driver(HarnessId::Claude); }

json::Value parsed(std::string_view text) {
  auto v = json::from_text<json::Value>(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

TEST(ClaudeStream, LinesBecomeEvents) {
  struct Case {
    const char* line;
    std::optional<StreamEvent> event;
  } cases[] = {
      {R"({"type":"result","result":"done"})", StreamEvent{Kind::Result, "done"}},
      {R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"he"}}})",
       StreamEvent{Kind::Delta, "he"}},
      {R"({"type":"stream_event","event":{"type":"content_block_start","content_block":{"type":"tool_use","name":"Bash"}}})",
       StreamEvent{Kind::Tool, "Bash"}},
      {R"({"type":"stream_event","event":{"type":"content_block_start","content_block":{"type":"text"}}})", std::nullopt},
      {R"({"type":"assistant","message":{}})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(drv().parse_stream_line(parsed(c.line)), c.event) << c.line;
}

TEST(ClaudeStream, ToolCallsAndResults) {
  EXPECT_EQ(drv().parse_tool_details(parsed(
                R"({"type":"assistant","message":{"content":[{"type":"text","text":"x"},{"type":"tool_use","id":"t1","name":"Read","input":{"file_path":"/a"}},{"type":"tool_use","id":"t2","name":"Grep","input":{"pattern":"p","path":"src"}}]}})")),
            (std::vector<ToolDetail>{ToolDetail::call("t1", "Read", "/a"), ToolDetail::call("t2", "Grep", "p  in src")}));
  EXPECT_EQ(drv().parse_tool_details(parsed(
                R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"t1","content":[{"type":"text","text":"out"}],"is_error":true},{"type":"tool_result","tool_use_id":"t2","content":"plain","is_error":"true"}]}})")),
            (std::vector<ToolDetail>{ToolDetail::result("t1", "out", true), ToolDetail::result("t2", "plain", false)}));
  EXPECT_TRUE(drv().parse_tool_details(parsed(R"({"type":"result"})")).empty());
}

TEST(ClaudeDriver, ResumeLostAndOwnApprovals) {
  EXPECT_FALSE(drv().resume_lost("No conversation found with session"));
  EXPECT_TRUE(drv().resume_lost("Error: No conversation found with session ID: abc\n"));
  EXPECT_FALSE(driver(HarnessId::Codex).resume_lost("No conversation found with session ID"));
  SessionSpec s;
  EXPECT_FALSE(drv().reviews_own_approvals(s));
  EXPECT_FALSE(driver(HarnessId::Pi).reviews_own_approvals(s));
  EXPECT_TRUE(driver(HarnessId::Codex).reviews_own_approvals(s));
  EXPECT_TRUE(drv().run_env(McpAccess{"http://127.0.0.1:1/mcp", "t"}).empty());
}

}  // namespace
