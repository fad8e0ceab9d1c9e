// The pi extension the application ships, run under node against a fake pi and a loopback hook
// endpoint: the read-only shell allow-list, the hook round trip of a tool call and the turn's end.
// Skipped when node is not installed.
#include <gtest/gtest.h>

#include <fstream>

#include "agent_sandbox.h"
#include "harness/pi/pi.h"
#include "json/codec.h"
#include "json/write.h"
#include "process/spawn.h"

namespace {

namespace json = calvorine_core::json;

// Plays both neighbours of the extension. A server on a free port records each post and replies
// with the next canned answer, or an empty body once they run out; a fake pi collects the
// handlers. The address and token are put in the environment before the extension is loaded. Calls
// are awaited one by one, so answers and calls pair up in order. A handler that returns nothing is
// printed as null, meaning the call may run. The fake getFlag gives the same text for any flag
// name.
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

// Fires pi's run events at the extension in order, then lets the posts it did not wait for land.
constexpr std::string_view kLifecycle = R"JS(
import http from "node:http";
const [extension, answersText, eventsText, ended] = process.argv.slice(2);
const answers = JSON.parse(answersText);
const seen = [];
const server = http.createServer((req, res) => {
  let body = "";
  req.on("data", (c) => (body += c));
  req.on("end", () => {
    seen.push(JSON.parse(body));
    res.end(answers.length ? answers.shift() : "");
  });
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
process.env.CALVORINE_HOOK_URL = `http://127.0.0.1:${server.address().port}/hook`;
process.env.CALVORINE_TASK_TOKEN = "tok";
const ext = (await import(extension)).default;
const handlers = {};
const sent = [];
const pi = { registerFlag() {}, getFlag() { return ""; }, on(n, f) { handlers[n] = f; },
  sendUserMessage(text, options) {
    // pi refuses once its session is over, as a `pi -p` run's is when its last run ends.
    if (ended === "ended") throw new Error("This extension ctx is stale");
    sent.push({ text, options });
  } };
await ext(pi);
for (const e of JSON.parse(eventsText)) {
  // A pi without the event has no one to tell it to.
  if (e.type === "agent_settled" && !e.known) continue;
  if (handlers[e.type]) await handlers[e.type](e, {});
  await new Promise((r) => setTimeout(r, 100));
}
await new Promise((r) => setTimeout(r, 300));
server.close();
console.log(JSON.stringify({ seen, sent }));
)JS";

// Starts a session under the extension with the given "calvorine-tools" flag, pi's active tools
// being the tool server's; prints what the extension made active (null: it left them alone).
constexpr std::string_view kTools = R"JS(
const [extension, toolsFlag] = process.argv.slice(2);
const ext = (await import(extension)).default;
const handlers = {};
let active = null;
const pi = { registerFlag() {}, getFlag(name) { return name === "calvorine-tools" ? toolsFlag : ""; },
  on(n, f) { handlers[n] = f; }, sendUserMessage() {},
  getActiveTools() { return ["submit_plan", "get_task", "read"]; }, setActiveTools(names) { active = names; } };
await ext(pi);
await handlers.session_start({}, {});
console.log(JSON.stringify({ active }));
)JS";

// Writes the extension and the three node scripts into the sandbox. Each helper starts a new node
// process, so no handler or state carries over from one run to the next, and reads the one JSON
// value the script prints.
class PiExtension : public calvorine_test::AgentSandbox {
 protected:
  void SetUp() override {
    // Has to come first, since the files below are written under the sandbox's root_.
    AgentSandbox::SetUp();
    node_ = calvorine_machine::discovery::cached_binary("node");
    // Skipping returns from SetUp, and gtest then does not run the test body, so the helpers can
    // dereference node_ without a check.
    if (!node_) GTEST_SKIP() << "node is not installed; the extension cannot be run here";
    // The ".mjs" ending makes node load the text as an ES module. The driver installs the same
    // text under a ".ts" name, so it has to stay plain JavaScript without type syntax for this to
    // work.
    std::ofstream(root_ / "calvorine.mjs") << calvorine_machine::harness::pi::extension_text();
    std::ofstream(root_ / "driver.mjs") << kDriver;
    std::ofstream(root_ / "lifecycle.mjs") << kLifecycle;
    std::ofstream(root_ / "tools.mjs") << kTools;
  }

  // Runs the session start script and returns its "active" list. The words after the script are
  // read by position, so the extension comes first and the flag second.
  json::Value run_tools(const std::string& flag) {
    calvorine_core::process::Command cmd;
    cmd.argv = {node_->string(), (root_ / "tools.mjs").string(), (root_ / "calvorine.mjs").string(), flag};
    // Keeps addresses from the surrounding environment away from the extension, which matters when
    // the tests are themselves run from a session of the application. This script has no server of
    // its own to put in their place.
    cmd.unset = {"CALVORINE_MCP_URL", "CALVORINE_HOOK_URL"};
    auto out = calvorine_core::process::run(cmd);
    // Covers both ways to fail: the process could not be run, which gives an error, or it ended
    // badly, in which case its error output is shown.
    EXPECT_TRUE(out && out->success()) << (out ? out->err : out.error().message());
    // After a failed run this parses an empty text, which adds a second failure and leads to the
    // default value below instead of a crash here.
    auto v = json::from_text<json::Value>(out ? out->out : "");
    EXPECT_TRUE(v) << (out ? out->out : "");
    return v ? *v : json::Value();
  }

  // Sends pi's run events through the extension. answers is a JSON array of raw response bodies,
  // and events an array of event objects. With session "ended" the fake pi throws when it is
  // handed a message. Each entry of "seen" is the posted body itself.
  json::Value run_events(const std::string& answers, const std::string& events, const std::string& session = "open") {
    calvorine_core::process::Command cmd;
    cmd.argv = {node_->string(), (root_ / "lifecycle.mjs").string(), (root_ / "calvorine.mjs").string(), answers,
                events, session};
    // The hook address needs no clearing here, because the script sets its own before it loads the
    // extension.
    cmd.unset = {"CALVORINE_MCP_URL"};
    auto out = calvorine_core::process::run(cmd);
    EXPECT_TRUE(out && out->success()) << (out ? out->err : out.error().message());
    auto v = json::from_text<json::Value>(out ? out->out : "");
    EXPECT_TRUE(v) << (out ? out->out : "");
    return v ? *v : json::Value();
  }

  // Sends tool calls through the extension under one flag text. Here an entry of "seen" holds the
  // authorization header and the body side by side, unlike in run_events.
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

  // Found in SetUp and present whenever a test body runs.
  std::optional<std::filesystem::path> node_;
};

// Makes one entry of the calls array for run(). write_string adds the quotes and escapes the
// command, so the text around it has none: git status becomes
// {"tool":"bash","input":{"command":"git status"}}.
std::string bash(const std::string& command) {
  std::string quoted;
  calvorine_core::json::write_string(quoted, command);
  return R"({"tool":"bash","input":{"command":)" + quoted + "}}";
}

// A planning session is started without pi's own tools; the extension gives it the reading ones
// beside the tool server's, which stay.
TEST_F(PiExtension, ARunGetsPisOwnToolsItIsGivenBesideTheToolServers) {
  struct Case {
    const char* flag;
    const char* active;
  } cases[] = {
      {"read,grep,find,ls", R"(["submit_plan","get_task","read","grep","find","ls"])"},
      {" grep , ,ls", R"(["submit_plan","get_task","read","grep","ls"])"},
      {"", "null"},
  };
  // The fake pi starts with submit_plan, get_task and read active. A "read" in the flag is
  // therefore not added twice, blanks around names and empty names are dropped, and an empty flag
  // leaves the active tools untouched, printed as null.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flag);
    const auto out = run_tools(c.flag);
    const auto* active = out.find("active");
    // Tells a missing key from a null value: "active" is there even when it is null, and the line
    // below prints it as such.
    ASSERT_NE(active, nullptr);
    EXPECT_EQ(json::to_string(*active), c.active);
  }
}

TEST_F(PiExtension, ReadOnlyRunsKeepToTheirCommandPrefixes) {
  // The refusal lists the prefixes as the extension understood them. The flag passed below has
  // stray blanks and empty entries, and neither shows up here.
  const std::string refusal =
      "This run may only run these commands, one at a time and without pipes or redirects: git log, git status.";
  // A prefix has to end where a word ends, so "git statusx" is refused. Beginning with an allowed
  // prefix is not enough either: chaining, pipes, substitution and options such as --output or
  // --ext-diff, which write a file or start another program, are refused as well.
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
  // The size is above 1 once something follows the opening bracket, so a comma goes before each
  // call but the first.
  for (const auto& c : cases) calls += (calls.size() > 1 ? "," : "") + bash(c.command);
  calls += "]";
  // With no canned answers the endpoint replies with an empty body, which does not block, so a
  // refusal here can come only from the prefix check.
  const auto out = run("[]", "git log, git status,,", calls);
  const auto& results = out.find("results")->as_array();
  // Results are matched to cases by index, so the loop needs equal lengths.
  ASSERT_EQ(results.size(), std::size(cases));
  std::size_t allowed = 0;
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (cases[i].allowed) {
      // Null means the extension raised no objection to the call.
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
  // The three answers are taken in order: a denial with an empty reason, a text that is not JSON,
  // and an object that decides nothing. The flag is empty, so no prefix check keeps "rm x" from
  // reaching the endpoint.
  const auto out = run(R"(["{\"hookSpecificOutput\":{\"permissionDecision\":\"deny\",\"permissionDecisionReason\":\"\"}}", "not json", "{}"])",
                       "", R"([{"tool":"bash","input":{"command":"rm x"}},{"tool":"read","input":{"path":"/f"}},{"tool":"find","input":5}])");
  const auto& results = out.find("results")->as_array();
  ASSERT_EQ(results.size(), 3u);
  // The empty reason is replaced by a fixed text, so pi still has something to show.
  EXPECT_EQ(json::to_string(results[0]), R"({"block":true,"reason":"Refused by Calvorine."})");
  EXPECT_TRUE(results[1].is_null()) << "an answer that is not JSON lets the call run";
  EXPECT_TRUE(results[2].is_null());
  const auto& seen = out.find("seen")->as_array();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].find("auth")->as_string(), "Bearer tok");
  const auto& read = *seen[1].find("body");
  EXPECT_EQ(read.find("hook_event_name")->as_string(), "PreToolUse");
  EXPECT_EQ(read.find("tool_name")->as_string(), "Read");
  // The file path is posted under both names, the same shape claude_shaped_input gives on the C++
  // side.
  EXPECT_EQ(json::to_string(*read.find("tool_input")), R"({"file_path":"/f","path":"/f"})");
  EXPECT_EQ(read.find("tool_use_id")->as_string(), "call-1");
  EXPECT_EQ(seen[2].find("body")->find("tool_name")->as_string(), "Glob");
  // An input that is not an object, here the number 5, is posted as an empty object.
  EXPECT_EQ(json::to_string(*seen[2].find("body")->find("tool_input")), "{}");
}

// pi ends a run with "agent_end"; only some versions tell when it has settled as well. Either
// way the hook endpoint hears the turn's end once a run, and not while pi may still retry a
// failed request.
TEST_F(PiExtension, TheTurnsEndIsPostedOnceARun) {
  const std::string start = R"({"type":"agent_start"})";
  // Builds the event that ends a run. stop and text are pasted in unescaped, so they must not
  // contain quotes or backslashes.
  const auto end = [](const char* stop, const char* text) {
    return std::string(R"({"type":"agent_end","messages":[{"role":"user","content":"go"},{"role":"assistant","stopReason":")") +
           stop + R"(","content":[{"type":"text","text":")" + text + R"("}]}]})";
  };
  // "known" is for the script, which skips this event without it, as a pi that lacks the event
  // would.
  const std::string settled = R"({"type":"agent_settled","known":true,"aborted":false})";
  struct Case {
    const char* name;
    std::string events;
    std::vector<std::pair<std::string, bool>> stops;  // the last assistant text and whether aborted
  };
  // A run that ends in an error posts nothing by itself, as a retry may follow. Either a new start
  // leads to the real end, or the settled event confirms that pi gave up, and then the stop has an
  // empty text. A settled event after a normal end must not bring a second post.
  const Case cases[] = {
      {"a pi that only ends its runs", "[" + start + "," + end("stop", "All done.") + "]", {{"All done.", false}}},
      {"stopped by the person", "[" + start + "," + end("aborted", "Half") + "]", {{"Half", true}}},
      {"a failed request, retried, then answered",
       "[" + start + "," + end("error", "") + "," + start + "," + end("stop", "Done at last.") + "]",
       {{"Done at last.", false}}},
      {"a pi that also says it settled",
       "[" + start + "," + end("stop", "All done.") + "," + settled + "]", {{"All done.", false}}},
      {"settled after pi gave up on a failed request", "[" + start + "," + end("error", "") + "," + settled + "]",
       {{"", false}}},
      {"two runs", "[" + start + "," + end("stop", "One.") + "," + start + "," + end("stop", "Two.") + "]",
       {{"One.", false}, {"Two.", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = run_events("[]", c.events);
    const auto* seen = out.find("seen");
    ASSERT_TRUE(seen != nullptr && seen->is_array());
    // The whole list is compared, so a missing stop, a doubled one and a wrong order all fail.
    std::vector<std::pair<std::string, bool>> stops;
    for (const auto& post : seen->as_array()) {
      // Other kinds of posts may arrive as well and do not count here.
      if (post.find("hook_event_name")->as_string() != "Stop") continue;
      stops.emplace_back(post.find("last_assistant_message")->as_string(), post.find("aborted")->as_bool());
    }
    EXPECT_EQ(stops, c.stops);
  }
}

TEST_F(PiExtension, ABlockedTurnEndIsSentToPiAsItsNextMessage) {
  // Holds a single answer, so any further post would get an empty body and not be blocked again.
  const std::string block = R"(["{\"decision\":\"block\",\"reason\":\"Keep going: the task is not in review.\"}"])";
  const std::string run =
      R"([{"type":"agent_start"},{"type":"agent_end","messages":[{"role":"assistant","stopReason":"stop","content":[{"type":"text","text":"Done."}]}]}])";
  const auto out = run_events(block, run);
  const auto& sent = out.find("sent")->as_array();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].find("text")->as_string(), "Keep going: the task is not in review.");
  // The reason is queued as a follow-up to the run that is ending, not sent as a plain message.
  EXPECT_EQ(json::to_string(*sent[0].find("options")), R"({"deliverAs":"followUp"})");
  // pi has ended its session by the time the answer comes: the extension lets it end in peace.
  const auto late = run_events(block, run, "ended");
  // The end was still posted once, but the fake pi threw before recording a message. run_events
  // also expects node to exit with success, so the extension has to catch that error itself.
  EXPECT_EQ(late.find("seen")->as_array().size(), 1u);
  EXPECT_TRUE(late.find("sent")->as_array().empty());
}

}  // namespace
