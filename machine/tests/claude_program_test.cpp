// The Claude driver against a scripted stand-in for the claude program (first on PATH), with the
// real tool server listening and real curl running the hook commands of the settings file.
#include <gtest/gtest.h>

#include <future>

#include "agent/session/conversation.h"
#include "agent/session/harness_driver.h"
#include "agent/session/headless.h"
#include "agent/session/session_manager.h"
#include "agent_sandbox.h"
#include "harness/claude.h"
#include "harness/preflight.h"
#include "harness/quota_run.h"
#include "json/write.h"
#include "mcp/server.h"
#include "session_fixture.h"

namespace {

namespace json = calvorine_core::json;
namespace hs = calvorine_machine::harness;
namespace ss = calvorine_machine::agent::session;
namespace mcp = calvorine_machine::mcp;
using session_test::Emitted;
using session_test::RecordingHost;
using Words = std::vector<std::string>;

// The fixture looks for this value from both ends: the handler grants a scope for it alone,
// argv_of fails if it shows up in an argument, and the tests expect it in CALVORINE_TASK_TOKEN.
constexpr const char* kToken = "tok-Claude_42";

// Grants one scope to kToken and records every hook post and tool call.
class RecordingHandler : public mcp::Handler {
 public:
  std::optional<mcp::TaskScope> scope_for(const std::string& token) override {
    // A request with any other token gets no scope, and both call and hook need one, so a recorded
    // entry also shows that curl sent the right token.
    if (token != kToken) return std::nullopt;
    return mcp::TaskScope{"p", "t", std::nullopt, mcp::SessionKind::Coding};
  }
  json::Value tools(const mcp::TaskScope&) override { return json::Value(json::Array{}); }
  std::expected<json::Value, calvorine_core::store::StoreError> call(const mcp::TaskScope&,
                                                                     const json::Value& params) override {
    std::lock_guard lock(mu);
    // What is stored is the params object, not the whole JSON-RPC request, so tests compare
    // against name and arguments without the id or method.
    calls.push_back(params);
    return json::Value::object({{"content", json::Array{}}});
  }
  std::optional<json::Value> hook(const mcp::TaskScope&, std::string_view body) override {
    std::lock_guard lock(mu);
    hooks.emplace_back(body);
    return json::Value::object({{"decision", "allow"}});
  }
  std::string server_version() override { return "1"; }

  std::mutex mu;  // guards calls and hooks
  std::vector<json::Value> calls;
  std::vector<std::string> hooks;
};

// gtest builds a new fixture for each test, so the handler, host and manager start empty. That is
// what lets tests compare hooks() and calls() with exact lists.
class ClaudeProgram : public calvorine_test::AgentSandbox {
 protected:
  void SetUp() override {
    AgentSandbox::SetUp();
    auto listener = mcp::server::Listener::bind(0);
    // A fatal failure here makes gtest skip the test body but still run TearDown, which must
    // therefore cope with a manager that never started a session.
    ASSERT_TRUE(listener) << listener.error();
    url = "http://127.0.0.1:" + std::to_string(listener->port()) + "/mcp";
    // The listener is moved away here, so its port has to be read before this line. The fixture
    // keeps its own pointer to the handler to read the records later.
    mcp::server::serve(std::move(*listener), handler);
  }
  void TearDown() override {
    // Sessions end first because their programs use root_, which belongs to the base class, as
    // working directory and log directory.
    manager.kill_all();
    AgentSandbox::TearDown();
  }

  // The single logged run's argv, with the two settings paths checked and masked.
  Words argv_of(const json::Value& run) {
    Words words = strings(run, "argv");
    // Writing the bound as i + 1 keeps words[i + 1] in range and avoids the unsigned wrap that
    // size() - 1 would give on an empty argv.
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
      if (words[i] == "--mcp-config" || words[i] == "--settings") {
        // The check is EXPECT rather than ASSERT because a fatal assertion cannot be used in a
        // function that returns a value.
        EXPECT_EQ(std::filesystem::path(words[i + 1]).parent_path(), root_ / "data" / "claude");
        // The full paths lie under the sandbox root, so fixed placeholders let each test compare
        // the whole argv with a literal list.
        words[i + 1] = words[i] == "--mcp-config" ? "<mcp>" : "<settings>";
      }
    }
    // This is a substring search, so the token is also caught when it sits inside a longer
    // argument, such as a header or a piece of JSON.
    for (const auto& w : words) EXPECT_EQ(w.find(kToken), std::string::npos) << w;
    return words;
  }

  std::shared_ptr<RecordingHandler> handler = std::make_shared<RecordingHandler>();
  std::string url;
  std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
  ss::SessionManager manager;
  ss::HarnessDriver claude{hs::driver(hs::HarnessId::Claude)};

  std::vector<std::string> hooks() {
    // The list is copied while the lock is held, since the server may still be adding to it.
    // Callers then compare their copy without the lock.
    std::lock_guard lock(handler->mu);
    return handler->hooks;
  }
  std::vector<json::Value> calls() {
    std::lock_guard lock(handler->mu);
    return handler->calls;
  }
  bool output_has(const std::string& key, const std::string& text) {
    return host->wait_until([&](const std::vector<Emitted>& events) {
      // The search runs over the joined output of one session, so a text that arrives split across
      // two events still matches.
      return RecordingHost::joined(events, "session://output", key).find(text) != std::string::npos;
    });
  }
  std::optional<std::string> exit_reason(const std::string& key) {
    std::optional<std::string> found;
    // The result of the wait is not needed: if no exit event for this key turns up, found stays
    // empty and the caller's comparison with a reason fails.
    host->wait_until([&](const std::vector<Emitted>& events) {
      for (const auto& e : events) {
        if (e.event == "session://exit" && e.payload.find("taskId")->as_string() == key) {
          found = e.payload.find("reason")->as_string();
        }
      }
      return found.has_value();
    });
    return found;
  }
  // The login shell's environment is captured once per process and may come from another test's
  // sandbox; the run's own variables are applied after it, so the stand-in logs here.
  hs::RunConfig run() const {
    hs::RunConfig r;
    r.env = {{"FAKE_AGENT_DIR", root_.string()}};
    return r;
  }
  // Builds a fresh session with the tool server attached; key "i" gives session id "sess-i". Tests
  // adjust the returned value, for instance its prompt, resume or mcp_url, before they spawn it.
  ss::SessionLaunch launch(const std::string& key) {
    ss::SessionLaunch l;
    l.run = run();
    l.key = key;
    // The launch refers to the fixture's own driver, which must outlive the session. TearDown
    // kills the sessions while the fixture's members still exist.
    l.harness = &claude;
    l.session_id = "sess-" + key;
    l.cwd = root_;
    l.mcp_url = url;
    l.mcp_token = kToken;
    return l;
  }
};

const char* kPreToolUse = R"({"hook_event_name":"PreToolUse","session_id":"sess-i","tool_name":"Bash","tool_input":{"command":"ls"}})";
// The id 7 comes back in the reply, which is how the test recognises the answer to this call.
const char* kToolCall = R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"note_progress","arguments":{"x":1}}})";

TEST_F(ClaudeProgram, InteractiveSessionRunsHooksAndToolCallsWithTheTokenFromItsEnvironment) {
  // The script runs in order: banner, terminal size, one hook, one tool call, then an echo loop
  // that ends on "quit". The test waits for the output of each step before it goes on.
  install("claude", std::string("out Claude Code (stand-in)\nsize\nhook PreToolUse ") + kPreToolUse + "\nmcp " +
                        kToolCall + "\necho\n");
  auto l = launch("i");
  l.prompt = "start here";
  ASSERT_TRUE(manager.spawn(host, l).has_value());
  ASSERT_TRUE(output_has("i", "Claude Code (stand-in)"));
  // launch() sets no terminal size, so this is the size spawn gives a session that asks for none.
  ASSERT_TRUE(output_has("i", "size 40 120"));
  // curl's output is what claude reads as the hook's answer.
  ASSERT_TRUE(output_has("i", "hook reply: {\"decision\":\"allow\"}"));
  ASSERT_TRUE(output_has("i", "mcp reply: {\"id\":7,"));
  ASSERT_TRUE(manager.send_input("i", "hello\n").has_value());
  ASSERT_TRUE(output_has("i", "echo: hello"));
  ASSERT_TRUE(manager.send_input("i", "quit\n").has_value());
  // Besides checking the reason, this waits for the program to end, so the hooks, calls and log
  // read below are complete.
  EXPECT_EQ(exit_reason("i"), "process exited");

  EXPECT_EQ(hooks(), Words{kPreToolUse});
  const auto made = calls();
  ASSERT_EQ(made.size(), 1u);
  // The keys are in the JSON writer's order, not the order sent: kToolCall has name before
  // arguments.
  EXPECT_EQ(json::to_string(made[0]), R"({"arguments":{"x":1},"name":"note_progress"})");

  const auto logged = runs("claude");
  ASSERT_EQ(logged.size(), 1u);
  // The expected tools come from the driver's own lists, so adding a tool there needs no edit
  // here. What the test pins is the flag and the order, tool server tools before git tools.
  const Words tools = [] {
    Words w{"--allowedTools"};
    w.insert(w.end(), hs::claude::TOOL_SERVER_TOOLS.begin(), hs::claude::TOOL_SERVER_TOOLS.end());
    w.insert(w.end(), hs::claude::GIT_TOOLS.begin(), hs::claude::GIT_TOOLS.end());
    return w;
  }();
  Words want{"--permission-mode", "auto", "--mcp-config", "<mcp>", "--settings", "<settings>"};
  want.insert(want.end(), tools.begin(), tools.end());
  // By the usual convention "--" ends the options, so the prompt is neither taken for another
  // allowed tool nor, if it starts with a dash, for a flag.
  want.insert(want.end(), {"--session-id", "sess-i", "--", "start here"});
  EXPECT_EQ(argv_of(logged[0]), want);
  EXPECT_EQ(env_of(logged[0], "CALVORINE_TASK_TOKEN"), kToken);
}

TEST_F(ClaudeProgram, AResumedSessionThatIsGoneEndsAsConversationNotFound) {
  // Both this message and an exit follow the failed resume; the reason must reflect the message,
  // not the plain "process exited" of an ordinary end.
  install("claude", "out No conversation found with session ID: sess-r\nexit 1\n");
  auto l = launch("r");
  l.resume = true;
  // Only the URL is cleared and the token stays set in the launch. The checks below show that
  // without a URL the settings flags, the tool list and the token variable all disappear.
  l.mcp_url.reset();
  ASSERT_TRUE(manager.spawn(host, l).has_value());
  EXPECT_EQ(exit_reason("r"), "conversation not found");
  const auto logged = runs("claude");
  ASSERT_EQ(logged.size(), 1u);
  // Resuming swaps --session-id for --resume, and with no prompt there is no "--" either.
  EXPECT_EQ(argv_of(logged[0]), (Words{"--permission-mode", "auto", "--resume", "sess-r"}));
  EXPECT_EQ(env_of(logged[0], "CALVORINE_TASK_TOKEN"), std::nullopt);
}

TEST_F(ClaudeProgram, StopEndsAProgramThatIgnoresTerminateAndTheGrandchildItForked) {
  const auto pidfile = root_ / "grandchild.pid";
  // The order matters: "ready" is printed after the grandchild step, so once the test has seen it
  // the pid file can be read.
  install("claude", "ignore_term\ngrandchild " + pidfile.string() + "\nout ready\nhang\n");
  ASSERT_TRUE(manager.spawn(host, launch("k")).has_value());
  ASSERT_TRUE(output_has("k", "ready"));
  const pid_t grandchild = session_test::read_pid(pidfile);
  // Zero and negative numbers do not name a single process in kill(), so the later check needs a
  // real pid.
  ASSERT_GT(grandchild, 0);
  // The pid is taken before the kill, while the manager still has a live session to ask.
  const auto leader = manager.pid("k");
  ASSERT_TRUE(leader);
  ASSERT_TRUE(manager.kill("k"));
  EXPECT_TRUE(session_test::gone(static_cast<pid_t>(*leader)));
  // The grandchild is not the manager's direct child, so ending the leader alone would not be
  // enough to pass.
  EXPECT_TRUE(session_test::gone(grandchild));
}

TEST_F(ClaudeProgram, HeadlessRunReadsStreamLinesRunsObservingHooksAndKeepsTheErrorTail) {
  // Each out line is one JSON message on stdout and the err lines go to stderr. The program exits
  // with 1 although its result line says success, so the outcome has to carry both the cost and
  // the error tail.
  install("claude", std::string("hook PreToolUse ") + kPreToolUse + "\n" +
                        R"(out {"type":"system","subtype":"init","mcp_servers":[{"name":"calvorine","status":"connected"}]})" "\n"
                        R"(out {"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"Looking"}}})" "\n"
                        R"(out {"type":"assistant","message":{"content":[{"type":"tool_use","id":"tu1","name":"Bash","input":{"command":"git status"}}]}})" "\n"
                        R"(out {"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"tu1","content":"clean"}]}})" "\n"
                        R"(out {"type":"result","subtype":"success","is_error":false,"result":"done","total_cost_usd":0.25})" "\n"
                        "err first problem\nerr the real reason\nexit 1\n");
  auto registry = std::make_shared<ss::HeadlessRegistry>();
  // The callback holds its own reference to the promise, so a late call stays valid even if a
  // failed assertion has already ended the test.
  auto done = std::make_shared<std::promise<ss::HeadlessOutcome>>();
  // The run picks its own session id and reports it through the last callback; the expected argv
  // cannot be written without it.
  std::string chosen;
  auto started = ss::run_headless(
      host, claude, registry, "h", root_.string(), {"/extra"}, "review this", url, kToken, "review_eval", "sonnet",
      std::nullopt, run(), false, [done](ss::HeadlessOutcome o) { done->set_value(std::move(o)); },
      [&](std::string id) { chosen = std::move(id); });
  ASSERT_TRUE(started) << started.error().display();
  auto future = done->get_future();
  // The bounded wait turns a callback that never comes into a failure, where get() alone would
  // block forever.
  ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const auto outcome = future.get();
  // 0.25 has an exact binary form, so comparing doubles for equality works here.
  EXPECT_EQ(outcome.cost_usd, 0.25);
  EXPECT_NE(outcome.error_tail.find("first problem\nthe real reason"), std::string::npos) << outcome.error_tail;

  std::vector<std::string> seen;
  for (const auto& e : host->events()) {
    if (e.event != "session://headless-activity") continue;
    seen.push_back(e.payload.find("event")->as_string() + ":" + e.payload.find("value")->as_string());
  }
  // One entry each comes from the text delta, the command of the tool_use and the content of the
  // tool_result. The init and result lines add no activity.
  EXPECT_EQ(seen, (Words{"text:Looking", "tool_input:git status", "tool_output:clean"}));
  EXPECT_EQ(hooks(), Words{kPreToolUse});

  const auto logged = runs("claude");
  ASSERT_EQ(logged.size(), 1u);
  ASSERT_FALSE(chosen.empty());
  Words want{"--print", "--output-format", "stream-json", "--verbose", "--include-partial-messages", "--session-id",
             chosen, "--model", "sonnet", "--add-dir", "/extra", "--mcp-config", "<mcp>", "--settings", "<settings>",
             "--allowedTools"};
  want.insert(want.end(), hs::claude::TOOL_SERVER_TOOLS.begin(), hs::claude::TOOL_SERVER_TOOLS.end());
  want.insert(want.end(), hs::claude::READ_ONLY_GIT_TOOLS.begin(), hs::claude::READ_ONLY_GIT_TOOLS.end());
  // The refused tools follow the allowed ones as a second list, and the "--" after them keeps the
  // prompt out of it.
  want.emplace_back("--disallowedTools");
  want.insert(want.end(), hs::claude::READ_ONLY_REFUSED.begin(), hs::claude::READ_ONLY_REFUSED.end());
  want.insert(want.end(), {"--", "review this"});
  EXPECT_EQ(argv_of(logged[0]), want);
  EXPECT_EQ(env_of(logged[0], "CALVORINE_TASK_TOKEN"), kToken);
}

TEST_F(ClaudeProgram, ConversationTurnStreamsItsReplyUnderTheChatHooks) {
  // The deltas join to "Hello" while the result line says "Hello.", so the full stop tells the
  // streamed text from the final reply.
  install("claude", std::string("hook PermissionRequest ") + kPreToolUse + "\n" +
                        R"(out {"type":"stream_event","event":{"type":"content_block_delta","delta":{"text":"Hel"}}})" "\n"
                        R"(out {"type":"stream_event","event":{"type":"content_block_delta","delta":{"text":"lo"}}})" "\n"
                        R"(out {"type":"stream_event","event":{"type":"content_block_start","content_block":{"type":"tool_use","name":"Bash"}}})" "\n"
                        R"(out {"type":"result","result":"Hello."})" "\n");
  hs::ConversationSpec spec;
  spec.session_id = "chat-1";
  spec.prompt = "hi";
  // This is why the argv below has --resume chat-1 and no --session-id.
  spec.resume = true;
  spec.allow_bash = true;
  spec.mcp = {url, kToken};
  auto reply = std::make_shared<std::promise<ss::TurnReply>>();
  // The channel names the events the turn emits, and the loop below filters on those same strings,
  // so the two must change together.
  ss::TurnChannel channel{"c", "chat", "chat://output", "chat://status", "chat://done",
                          [reply](ss::TurnReply r) -> std::optional<std::string> {
                            reply->set_value(std::move(r));
                            return std::nullopt;
                          },
                          nullptr};
  auto started = ss::run_conversation_turn(host, claude, root_.string(), spec, run(), channel);
  ASSERT_TRUE(started) << started.error().display();
  auto future = reply->get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(future.get(), (ss::TurnReply{"Hello.", false}));
  std::string streamed;
  std::vector<std::string> status;
  for (const auto& e : host->events()) {
    if (e.event == "chat://output") streamed += e.payload.find("data")->as_string();
    if (e.event == "chat://status") status.push_back(e.payload.find("tool")->as_string());
  }
  EXPECT_EQ(streamed, "Hello");
  EXPECT_EQ(status, Words{"Bash"});
  // The chat settings register PermissionRequest; the observing ones would not.
  EXPECT_EQ(hooks(), Words{kPreToolUse});
  const auto logged = runs("claude");
  ASSERT_EQ(logged.size(), 1u);
  Words want{"--print", "--output-format", "stream-json", "--verbose", "--include-partial-messages",
             "--disallowedTools"};
  want.insert(want.end(), hs::claude::CHAT_GIT_REFUSED.begin(), hs::claude::CHAT_GIT_REFUSED.end());
  want.insert(want.end(), {"--permission-mode", "manual", "--mcp-config", "<mcp>", "--settings", "<settings>",
                           "--allowedTools", "mcp__calvorine__*", "--resume", "chat-1", "--", "hi"});
  EXPECT_EQ(argv_of(logged[0]), want);
}

TEST_F(ClaudeProgram, QuotaProbeWritesItsRequestAndReadsTheAnswer) {
  const auto& drv = hs::driver(hs::HarnessId::Claude);
  const auto probe = drv.quota_probe();
  // The probe is dereferenced in the case table and in the loop, so its absence has to stop the
  // test here.
  ASSERT_TRUE(probe);
  // A case with used set expects success with that percentage; otherwise error is the exact
  // message. A utilization of 37 must come out as one window with 37.0 percent used.
  struct Case {
    const char* answer;
    std::optional<double> used;
    std::string error;
  } cases[] = {
      {R"({"type":"control_response","response":{"subtype":"success","request_id":"calvorine-quota","response":{"rate_limits":{"five_hour":{"utilization":37}}}}})",
       37.0, ""},
      {R"({"type":"control_response","response":{"subtype":"error","error":"unknown subtype"}})", std::nullopt,
       std::string(probe->refusal)},
      {R"({"type":"system"})", std::nullopt,
       "Claude Code ran but never said what was left \u2014 it may be signed out, or on an account with no "
       "subscription limits."},
  };
  for (const auto& c : cases) {
    // Without this the second case would find two logged runs and fail the count below. On the
    // first pass there is nothing to remove, which is not an error.
    std::filesystem::remove(root_ / "claude.log");
    const auto program = install("claude", std::string("read_line\nout ") + c.answer + "\n");
    auto got = hs::probe_with(drv, program, *probe, run(), 1000, std::chrono::seconds(30));
    if (c.used) {
      ASSERT_TRUE(got) << got.error().display();
      ASSERT_EQ(got->windows.size(), 1u);
      EXPECT_EQ(got->windows[0].used_percent, *c.used);
      EXPECT_EQ(got->source, hs::quota::QuotaSource::Probe);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().display(), c.error);
    }
    const auto logged = runs("claude");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(strings(logged[0], "argv"), probe->args);
    EXPECT_EQ(strings(logged[0], "read"), Words{probe->stdin_text->substr(0, probe->stdin_text->size() - 1)});
  }
  // A program that never answers is killed by the watchdog; the reading loop ends with nothing.
  const auto silent = install("claude", "read_line\nhang\n");
  // The program hangs after reading, so the limit is what ends this call; 300 ms keeps the test
  // short where the cases above allow 30 seconds.
  auto got = hs::probe_with(drv, silent, *probe, run(), 1000, std::chrono::milliseconds(300));
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().display().find("Claude Code ran but never said what was left"), std::string::npos);
}

TEST_F(ClaudeProgram, TranscriptsTheProgramWroteAreFoundAndRead) {
  set("CLAUDE_CONFIG_DIR", (root_ / "cfg").string());
  // The folder name is unrelated to root_, the session's working directory, so the transcript has
  // to be found by its session id.
  const auto folder = root_ / "cfg" / "projects" / "-work-repo";
  const std::string a =
      R"({"uuid":"u1","type":"user","timestamp":"2026-12-27T10:00:00Z","message":{"role":"user","content":"fix it"}})";
  const std::string b =
      R"({"uuid":"u2","type":"assistant","message":{"id":"m1","model":"claude-opus","role":"assistant","content":[{"type":"text","text":"On it"},{"type":"tool_use","name":"Bash"}],"usage":{"input_tokens":10,"output_tokens":5,"cache_creation_input_tokens":0,"cache_read_input_tokens":100}}})";
  // This line has its own uuid but shares message id m1 and the same usage with the one before it:
  // a new line for the cursor, a repeat for the token count.
  const std::string c =
      R"({"uuid":"u3","type":"assistant","message":{"id":"m1","model":"claude-opus","role":"assistant","content":[{"type":"tool_use","name":"Read"}],"usage":{"input_tokens":10,"output_tokens":5,"cache_creation_input_tokens":0,"cache_read_input_tokens":100}}})";
  const std::string sub =
      R"({"uuid":"s1","type":"assistant","message":{"id":"m2","model":"claude-haiku","usage":{"input_tokens":1,"output_tokens":2,"cache_creation_input_tokens":3,"cache_read_input_tokens":4}}})";
  const auto file = folder / "sess-t.jsonl";
  // Each write adds one line, three to the session's transcript and one to a sub-agent file in a
  // folder named after the session.
  install("claude", "write " + file.string() + " " + a + "\nwrite " + file.string() + " " + b + "\nwrite " +
                        file.string() + " " + c + "\nwrite " + (folder / "sess-t" / "subagents" / "agent-1.jsonl").string() +
                        " " + sub + "\nout done\n");
  const auto& drv = hs::driver(hs::HarnessId::Claude);
  EXPECT_FALSE(drv.session_exists("sess-t"));
  ASSERT_TRUE(manager.spawn(host, launch("t")).has_value());
  // The lookups below need the finished files, so the test waits for the program to end first.
  EXPECT_EQ(exit_reason("t"), "process exited");

  EXPECT_TRUE(drv.session_exists("sess-t"));
  EXPECT_EQ(drv.live_transcript_path("sess-t"), file);
  EXPECT_FALSE(drv.session_exists("../sess-t"));
  const auto subs = drv.subagent_transcript_paths("sess-t");
  ASSERT_EQ(subs.size(), 1u);
  std::string text, line;
  std::ifstream in(file);
  std::optional<std::string> cursor;
  std::vector<std::string> roles;
  while (std::getline(in, line)) {
    // The last line that yields a cursor wins, which leaves u3 here.
    if (auto cur = drv.line_cursor(line)) cursor = cur;
    if (auto m = drv.parse_transcript_line(line)) roles.push_back(m->role + ":" + m->text);
    text += line + "\n";
  }
  EXPECT_EQ(cursor, "u3");
  // Text and tool uses of one message are joined by a newline, and a message with only a tool use
  // still gives an entry.
  EXPECT_EQ(roles, (Words{"user:fix it", "assistant:On it\n[tool: Bash]", "assistant:[tool: Read]"}));
  std::ifstream sub_in(subs[0]);
  std::getline(sub_in, line);
  // The repeated message counts once; the sub-agent's model comes after in first-seen order.
  const auto usage = drv.sum_usage(text + line);
  ASSERT_EQ(usage.size(), 2u);
  EXPECT_EQ(usage[0].first, "claude-opus");
  // Counting both m1 lines would give 20, 10, 0, 200. The four numbers are input, output, cache
  // creation and cache read tokens.
  EXPECT_EQ(usage[0].second, (calvorine_machine::store::transcripts::TokenUsage{10, 5, 0, 100}));
  EXPECT_EQ(usage[1].first, "claude-haiku");
  EXPECT_EQ(usage[1].second, (calvorine_machine::store::transcripts::TokenUsage{1, 2, 3, 4}));
}

TEST_F(ClaudeProgram, SignInStatusComesFromAuthStatusJson) {
  install("claude", R"(out {"loggedIn":true,"email":"dev@example.com","orgName":"Lab","subscriptionType":"max"})" "\n");
  const auto creds = hs::credentials_under(hs::driver(hs::HarnessId::Claude), run());
  // The email and organisation are merged into the display text, while the subscription type is
  // kept as a field of its own.
  EXPECT_EQ(creds, (hs::Credentials{true, "Signed in as dev@example.com (Lab)", "max"}));
  const auto logged = runs("claude");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(strings(logged[0], "argv"), (Words{"auth", "status", "--json"}));
}

}  // namespace
