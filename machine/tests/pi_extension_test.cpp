// The pi extension the application ships, run under node against a fake pi and a loopback hook
// endpoint: the read-only shell allow-list and the hook round trip of a tool call. Skipped when
// node is not installed.
#include <gtest/gtest.h>

#include <fstream>

#include "agent_sandbox.h"
#include "harness/pi/pi.h"
#include "json/codec.h"
#include "json/write.h"
#include "process/spawn.h"

namespace {

namespace json = calvorine_core::json;

constexpr std::string_view kDriver = R"JS(
import http from "node:http";
const [extension, answersText, flag, callsText] = process.argv.slice(2);
const answers = JSON.parse(answersText);
const seen = [];
const server = http.createServer((req, res) => {
  let body = "";
  req.on("data", (c) => (body += c));
  req.on("end", () => {
    seen.push({ auth: req.headers.authorization || "", body: JSON.parse(body) });
    res.end(answers.length ? answers.shift() : "");
  });
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
process.env.CALVORINE_HOOK_URL = `http://127.0.0.1:${server.address().port}/hook`;
process.env.CALVORINE_TASK_TOKEN = "tok";
const ext = (await import(extension)).default;
const handlers = {};
const pi = { registerFlag() {}, getFlag() { return flag; }, on(n, f) { handlers[n] = f; }, sendUserMessage() {} };
ext(pi);
const results = [];
for (const c of JSON.parse(callsText)) {
  results.push((await handlers.tool_call({ toolName: c.tool, input: c.input, toolCallId: "call-1" })) ?? null);
}
server.close();
console.log(JSON.stringify({ results, seen }));
)JS";

class PiExtension : public calvorine_test::AgentSandbox {
 protected:
  void SetUp() override {
    AgentSandbox::SetUp();
    node_ = calvorine_machine::discovery::cached_binary("node");
    if (!node_) GTEST_SKIP() << "node is not installed; the extension cannot be run here";
    std::ofstream(root_ / "calvorine.mjs") << calvorine_machine::harness::pi::extension_text();
    std::ofstream(root_ / "driver.mjs") << kDriver;
  }

  json::Value run(const std::string& answers, const std::string& flag, const std::string& calls) {
    calvorine_core::process::Command cmd;
    cmd.argv = {node_->string(), (root_ / "driver.mjs").string(), (root_ / "calvorine.mjs").string(), answers, flag,
                calls};
    cmd.unset = {"CALVORINE_MCP_URL"};
    auto out = calvorine_core::process::run(cmd);
    EXPECT_TRUE(out && out->success()) << (out ? out->err : out.error().message());
    auto v = json::from_text<json::Value>(out ? out->out : "");
    EXPECT_TRUE(v) << (out ? out->out : "");
    return v ? *v : json::Value();
  }

  std::optional<std::filesystem::path> node_;
};

std::string bash(const std::string& command) {
  std::string quoted;
  calvorine_core::json::write_string(quoted, command);
  return R"({"tool":"bash","input":{"command":)" + quoted + "}}";
}

TEST_F(PiExtension, ReadOnlyRunsKeepToTheirCommandPrefixes) {
  const std::string refusal =
      "This run may only run these commands, one at a time and without pipes or redirects: git log, git status.";
  struct Case {
    const char* command;
    bool allowed;
  } cases[] = {
      {"git status", true},
      {"  git log --oneline -5 ", true},
      {"git status; rm -rf x", false},
      {"git statusx", false},
      {"git log | sh", false},
      {"git log $(id)", false},
      {"git log --output=/tmp/x", false},
      {"git log --output /tmp/x", false},
      {"git log -o /tmp/x", false},
      {"git log --ext-diff", false},
      {"git log -c", false},
      {"git push", false},
  };
  std::string calls = "[";
  for (const auto& c : cases) calls += (calls.size() > 1 ? "," : "") + bash(c.command);
  calls += "]";
  const auto out = run("[]", "git log, git status,,", calls);
  const auto& results = out.find("results")->as_array();
  ASSERT_EQ(results.size(), std::size(cases));
  std::size_t allowed = 0;
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (cases[i].allowed) {
      EXPECT_TRUE(results[i].is_null()) << cases[i].command;
      ++allowed;
    } else {
      EXPECT_EQ(json::to_string(results[i]), R"({"block":true,"reason":")" + refusal + "\"}") << cases[i].command;
    }
  }
  // Only the allowed commands reach the hook endpoint.
  EXPECT_EQ(out.find("seen")->as_array().size(), allowed);
}

TEST_F(PiExtension, ToolCallsAskTheHookEndpoint) {
  const auto out = run(R"(["{\"hookSpecificOutput\":{\"permissionDecision\":\"deny\",\"permissionDecisionReason\":\"\"}}", "not json", "{}"])",
                       "", R"([{"tool":"bash","input":{"command":"rm x"}},{"tool":"read","input":{"path":"/f"}},{"tool":"find","input":5}])");
  const auto& results = out.find("results")->as_array();
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(json::to_string(results[0]), R"({"block":true,"reason":"Refused by Calvorine."})");
  EXPECT_TRUE(results[1].is_null()) << "an answer that is not JSON lets the call run";
  EXPECT_TRUE(results[2].is_null());
  const auto& seen = out.find("seen")->as_array();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].find("auth")->as_string(), "Bearer tok");
  const auto& read = *seen[1].find("body");
  EXPECT_EQ(read.find("hook_event_name")->as_string(), "PreToolUse");
  EXPECT_EQ(read.find("tool_name")->as_string(), "Read");
  EXPECT_EQ(json::to_string(*read.find("tool_input")), R"({"file_path":"/f","path":"/f"})");
  EXPECT_EQ(read.find("tool_use_id")->as_string(), "call-1");
  EXPECT_EQ(seen[2].find("body")->find("tool_name")->as_string(), "Glob");
  EXPECT_EQ(json::to_string(*seen[2].find("body")->find("tool_input")), "{}");
}

}  // namespace
