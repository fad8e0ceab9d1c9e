// Start records are written with designated fields; the rest keep their defaults on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "agent_sandbox.h"
#include "harness/claude.h"
#include "harness/lookups.h"
#include "harness/quota_run.h"
#include "json/codec.h"
#include "json/write.h"

namespace {

using namespace calvorine_machine::harness;
namespace claude = calvorine_machine::harness::claude;
namespace json = calvorine_core::json;
using Kind = StreamEvent::Kind;
using Words = std::vector<std::string>;

// The tests go through the common driver interface where they can and use the claude namespace
// only for its own helpers and word lists.
const Harness& drv() { return driver(HarnessId::Claude); }

// A text that doesn't parse fails the test but still yields an empty value, so the caller can go
// on without checking.
json::Value parsed(std::string_view text) {
  auto v = json::from_text<json::Value>(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

// Puts the lists one after another in the order given, which matters because whole command lines
// are compared word by word.
Words join(std::initializer_list<Words> parts) {
  Words out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Reads the bytes unchanged. A file that can't be opened gives an empty text, which then fails the
// comparison with the expected one.
std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

const char* kUrl = "http://127.0.0.1:4100/mcp";
// The token uses both marks, dash and underscore, that is_token_text accepts besides letters and
// digits.
const McpAccess kMcp{"http://127.0.0.1:4100/mcp", "tok-EN_9"};

// The hook commands and settings, written out by hand as claude must read them.
std::string hook_json(int curl, int claude_wait) {
  // curl takes the hook's input from standard input and the header from descriptor 3, fed by the
  // here-document. The shell fills in the variable there, so the token is in neither the settings
  // text nor curl's arguments. The \n and \" in the raw string are JSON escapes, not line breaks
  // in this text.
  return R"({"command":"curl -s --max-time )" + std::to_string(curl) +
         R"( -X POST -K /dev/fd/3 --data-binary @- http://127.0.0.1:4100/hook 3<<CALVORINE_HOOK\nheader = \"Authorization: Bearer ${CALVORINE_TASK_TOKEN}\"\nCALVORINE_HOOK","timeout":)" +
         std::to_string(claude_wait) + R"(,"type":"command"})";
}
// Wraps one hook in the list of groups that an event takes.
std::string group(const std::string& hook) { return "[{\"hooks\":[" + hook + "]}]"; }
const std::string kWait = hook_json(600, 600);
// curl gives up after 10 seconds, before the 15 that claude allows the hook.
const std::string kQuick = hook_json(10, 15);
// The variable's name stands in the file as it is. The value comes from the environment that
// run_env supplies.
const std::string kMcpConfig =
    R"({"mcpServers":{"calvorine":{"headers":{"Authorization":"Bearer ${CALVORINE_TASK_TOKEN}"},"type":"http","url":"http://127.0.0.1:4100/mcp"}}})";
// Watching needs no answer from the other side, so the three events use the short hook.
const std::string kObserve = "{\"hooks\":{\"PreToolUse\":" + group(kQuick) + ",\"SubagentStart\":" + group(kQuick) +
                             ",\"SubagentStop\":" + group(kQuick) + "}}";
// Here the tool events use the long hook, which leaves up to 600 seconds for an answer, while the
// subagent events stay short.
const std::string kChat = "{\"hooks\":{\"PermissionRequest\":" + group(kWait) + ",\"PreToolUse\":" + group(kWait) +
                          ",\"SubagentStart\":" + group(kQuick) + ",\"SubagentStop\":" + group(kQuick) + "}}";
// Events stand in alphabetical order, as the exact comparison needs. PermissionDenied and the two
// subagent events use the short hook and the others the long one.
const std::string kFull = "{\"hooks\":{\"Notification\":" + group(kWait) + ",\"PermissionDenied\":" + group(kQuick) +
                          ",\"PermissionRequest\":" + group(kWait) + ",\"PostToolUse\":" + group(kWait) +
                          ",\"PreToolUse\":" + group(kWait) + ",\"Stop\":" + group(kWait) +
                          ",\"SubagentStart\":" + group(kQuick) + ",\"SubagentStop\":" + group(kQuick) +
                          ",\"UserPromptSubmit\":" + group(kWait) + "}}";

TEST(ClaudeSettings, TextsAreExactAndStable) {
  EXPECT_EQ(claude::mcp_config(kUrl), kMcpConfig);
  EXPECT_EQ(claude::observe_hook_settings(kUrl), kObserve);
  EXPECT_EQ(claude::chat_hook_settings(kUrl), kChat);
  EXPECT_EQ(claude::hook_settings(kUrl), kFull);
  // The same input must give the same bytes, or equal settings could not share one file.
  EXPECT_EQ(claude::hook_settings(kUrl), claude::hook_settings(kUrl));
  // An endpoint without "/mcp" keeps its whole text before "/hook".
  auto odd = claude::observe_hook_settings("http://127.0.0.1:4100/x");
  ASSERT_TRUE(odd);
  // Only a final "/mcp" is replaced by "/hook"; here "/x" stays and gives "/x/hook".
  EXPECT_NE(odd->find("@- http://127.0.0.1:4100/x/hook 3<<"), std::string::npos);
}

// The address goes into a shell command inside the hook, so a builder returns nothing unless the
// address has the expected form: plain http, the loopback address in numbers, a port, and no
// character that means something to a shell.
TEST(ClaudeSettings, RefusesWhatCouldBreakOutOfAShellLine) {
  for (const char* url : {"http://localhost:4100/mcp", "http://127.0.0.1/mcp", "http://127.0.0.1:4100/mcp;rm -rf ~",
                          "http://127.0.0.1:4100/m'cp", "https://127.0.0.1:4100/mcp", ""}) {
    EXPECT_FALSE(claude::mcp_config(url)) << url;
    EXPECT_FALSE(claude::hook_settings(url)) << url;
    EXPECT_FALSE(claude::quick_hook(url)) << url;
  }
  // The rule is narrower than shell quoting needs: even a dot is refused, and so is an empty
  // token.
  struct Case {
    const char* token;
    bool ok;
  } tokens[] = {{"abc-DEF_123", true}, {"", false}, {"a b", false}, {"a$b", false}, {"a\"b", false},
                {"a.b", false},        {"a\nb", false}};
  for (const auto& c : tokens) EXPECT_EQ(claude::is_token_text(c.token), c.ok) << c.token;
}

// Compares whole command lines although the settings paths in them differ from run to run.
// masked() checks the files behind the paths and then puts fixed words in their place, so the
// tables can spell out each line in full.
class ClaudeLines : public calvorine_test::AgentSandbox {
 protected:
  // The argv with the two settings paths checked (private file, expected text) and replaced by
  // "<mcp>" and "<settings>".
  Words masked(Words words, const std::optional<std::string>& settings_text) {
    // Stops one word early because each flag is followed by its path, so a flag in last place is
    // not read past the end.
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
      const bool mcp = words[i] == "--mcp-config";
      const bool settings = words[i] == "--settings";
      if (!mcp && !settings) continue;
      const std::string path = words[i + 1];
      struct stat st {};
      EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
      // Only the owner may read or write the file, and below only the owner may enter its folder.
      EXPECT_EQ(st.st_mode & 0777, 0600u) << path;
      struct stat dir {};
      EXPECT_EQ(::stat(std::filesystem::path(path).parent_path().c_str(), &dir), 0);
      EXPECT_EQ(dir.st_mode & 0777, 0700u);
      EXPECT_EQ(std::filesystem::path(path).parent_path(), root_ / "data" / "claude");
      EXPECT_EQ(file_text(path), mcp ? kMcpConfig : settings_text.value_or("<none>")) << words[i];
      words[i + 1] = mcp ? "<mcp>" : "<settings>";
    }
    // Looks through every word, so the token can't slip into a command line in any place, not just
    // next to the flags checked above.
    for (const auto& w : words) EXPECT_EQ(w.find(*kMcp.token), std::string::npos) << w;
    return words;
  }
};

TEST_F(ClaudeLines, Interactive) {
  // The order of the two lists is part of the expected line.
  const Words tools = join({{"--allowedTools"}, claude::TOOL_SERVER_TOOLS, claude::GIT_TOOLS});
  struct Case {
    const char* name;
    // Fields not named keep their defaults, so each case shows just the settings that shape its
    // line.
    SessionSpec spec;
    // The expected words leave out the program's name. Plan mode with skipped approvals uses the
    // "allow" form of the flag and also refuses AskUserQuestion; skipping alone uses the direct
    // form. A fork needs the old id after --resume and the new one after --session-id, while a
    // resume uses the session's own id and ignores the fork.
    Words words;
  } cases[] = {
      {"plain, empty prompt: no --",
       {.session_id = "s1"},
       {"--permission-mode", "auto", "--session-id", "s1"}},
      {"everything",
       {.session_id = "s1", .add_dirs = {"/w/a"}, .extra_dirs = {"/w/ro"}, .prompt = "go", .model = "opus",
        .effort = "high", .mcp = kMcp, .plan_mode = true, .ignore_project_settings = true},
       join({{"--model", "opus", "--effort", "high", "--setting-sources", "user", "--strict-mcp-config",
              "--permission-mode", "plan", "--add-dir", "/w/a", "--add-dir", "/w/ro", "--mcp-config", "<mcp>",
              "--settings", "<settings>"},
             tools,
             {"--session-id", "s1", "--", "go"}})},
      {"plan and skip",
       {.session_id = "s1", .plan_mode = true, .skip_approvals = true},
       {"--permission-mode", "plan", "--allow-dangerously-skip-permissions", "--disallowedTools", "WebSearch",
        "WebFetch", "AskUserQuestion", "--session-id", "s1"}},
      {"skip only",
       {.session_id = "s1", .skip_approvals = true},
       {"--dangerously-skip-permissions", "--disallowedTools", "WebSearch", "WebFetch", "--session-id", "s1"}},
      {"resume wins over fork",
       {.session_id = "s1", .fork_from = "old", .resume = true},
       {"--permission-mode", "auto", "--resume", "s1"}},
      {"fork",
       {.session_id = "s1", .fork_from = "old"},
       {"--permission-mode", "auto", "--resume", "old", "--fork-session", "--session-id", "s1"}},
      {"url without token: no tool server",
       {.session_id = "s1", .mcp = {kUrl, std::nullopt}},
       {"--permission-mode", "auto", "--session-id", "s1"}},
      {"token that could break a line: no tool server",
       {.session_id = "s1", .mcp = {kUrl, "t'; rm"}},
       {"--permission-mode", "auto", "--session-id", "s1"}},
      {"read-only: edit tools and git writes refused, only reading git allowed",
       {.session_id = "s1", .mcp = kMcp, .read_only = true},
       join({{"--permission-mode", "auto", "--disallowedTools"}, claude::READ_ONLY_REFUSED,
             {"--mcp-config", "<mcp>", "--settings", "<settings>", "--allowedTools"}, claude::TOOL_SERVER_TOOLS,
             claude::READ_ONLY_GIT_TOOLS, {"--session-id", "s1"}})},
      {"read-only and skip: one refusal list",
       {.session_id = "s1", .skip_approvals = true, .read_only = true},
       join({{"--dangerously-skip-permissions", "--disallowedTools"}, claude::WEB_TOOLS, claude::READ_ONLY_REFUSED,
             {"--session-id", "s1"}})},
  };
  // An interactive session with a tool server gets the full set of hooks.
  for (const auto& c : cases) EXPECT_EQ(masked(drv().interactive_argv(c.spec), kFull), c.words) << c.name;
}

TEST_F(ClaudeLines, Headless) {
  // These words open each headless line. The prompt closes it after "--", even when empty, so a
  // prompt that begins with a dash isn't read as a flag and the tool lists before it have a clear
  // end.
  const Words head{"--print", "--output-format", "stream-json", "--verbose", "--include-partial-messages"};
  struct Case {
    const char* name;
    HeadlessSpec spec;
    // A tool server needs both an address and a token. With a token alone, the web tools are still
    // allowed but no settings files are named.
    Words words;
  } cases[] = {
      {"empty prompt still ends with --", {}, join({head, {"--", ""}})},
      {"everything",
       {.dirs = {"/w/a"}, .prompt = "p", .model = "sonnet", .effort = "low", .mcp = kMcp, .session_id = "h1",
        .web = true},
       join({head,
             {"--session-id", "h1", "--model", "sonnet", "--effort", "low", "--add-dir", "/w/a", "--mcp-config",
              "<mcp>", "--settings", "<settings>", "--allowedTools"},
             claude::TOOL_SERVER_TOOLS, claude::GIT_TOOLS, claude::WEB_TOOLS, {"--", "p"}})},
      {"read-only with the tool server",
       {.prompt = "p", .mcp = kMcp, .read_only = true},
       join({head, {"--mcp-config", "<mcp>", "--settings", "<settings>", "--allowedTools"},
             claude::TOOL_SERVER_TOOLS, claude::READ_ONLY_GIT_TOOLS, {"--disallowedTools"},
             claude::READ_ONLY_REFUSED, {"--", "p"}})},
      {"read-only without it",
       {.prompt = "p", .read_only = true},
       join({head, {"--disallowedTools"}, claude::READ_ONLY_REFUSED, {"--", "p"}})},
      {"token only, web: only the web tools",
       {.prompt = "p", .mcp = {std::nullopt, "tok"}, .web = true},
       join({head, {"--allowedTools", "WebSearch", "WebFetch", "--", "p"}})},
  };
  // Headless runs get only the observing hooks, whatever the case asks for.
  for (const auto& c : cases) EXPECT_EQ(masked(drv().headless_argv(c.spec), kObserve), c.words) << c.name;
}

TEST_F(ClaudeLines, Conversation) {
  // Ends with the flag itself, so the refusal list of each case must follow directly.
  const Words head{"--print", "--output-format", "stream-json", "--verbose", "--include-partial-messages",
                   "--disallowedTools"};
  // The conversation allows the tool server by one pattern, where the other lines list its tools
  // by name.
  const Words tail_mcp{"--mcp-config", "<mcp>", "--settings", "<settings>", "--allowedTools", "mcp__calvorine__*"};
  struct Case {
    const char* name;
    ConversationSpec spec;
    // The hooks depend on the spec: allow_bash brings the chat hooks, and without it the observing
    // ones are used.
    std::string settings;
    Words words;
  } cases[] = {
      {"quick ask, new",
       {.session_id = "c1", .prompt = "", .mcp = kMcp},
       kObserve,
       join({head, claude::CHAT_REFUSED, {"--permission-mode", "manual"}, tail_mcp, {"--session-id", "c1", "--", ""}})},
      {"chat with git, resumed",
       {.dirs = {"/w"}, .session_id = "c1", .prompt = "hi", .mcp = kMcp, .model = "opus", .resume = true,
        .allow_bash = true},
       kChat,
       join({head, claude::CHAT_GIT_REFUSED, {"--permission-mode", "manual", "--model", "opus", "--add-dir", "/w"},
             tail_mcp, {"--resume", "c1", "--", "hi"}})},
      {"design turn with git still refuses all ten and gets the chat hooks",
       {.session_id = "c1", .prompt = "x", .mcp = kMcp, .no_builtin_tools = true, .allow_bash = true},
       kChat,
       join({head, claude::ALL_BUILTIN_REFUSED, {"--permission-mode", "manual"}, tail_mcp,
             {"--session-id", "c1", "--", "x"}})},
      {"no token: no tool server",
       {.session_id = "c1", .prompt = "x", .mcp = {kUrl, std::nullopt}},
       kObserve,
       join({head, claude::CHAT_REFUSED, {"--permission-mode", "manual", "--session-id", "c1", "--", "x"}})},
  };
  for (const auto& c : cases) EXPECT_EQ(masked(drv().conversation_argv(c.spec), c.settings), c.words) << c.name;
  // Pins the size, so a tool added to or dropped from the list must be a deliberate change here
  // too.
  EXPECT_EQ(claude::ALL_BUILTIN_REFUSED.size(), 10u);
}

TEST_F(ClaudeLines, PopOut) {
  const Words tools = join({{"--allowedTools"}, claude::TOOL_SERVER_TOOLS, claude::GIT_TOOLS});
  // Unlike the other specs, this one carries the program, which becomes the first word of the
  // line, and holds address and token as separate fields.
  PopOutSpec spec{.program = "/opt/bin/claude", .session_id = "s1", .dirs = {"/w"}, .mcp_url = kUrl,
                  .mcp_token = *kMcp.token, .model = "opus", .prompt = ""};
  const Words base = join({{"/opt/bin/claude", "--model", "opus", "--permission-mode", "auto", "--add-dir", "/w",
                            "--mcp-config", "<mcp>"},
                           tools, {"--resume", "s1"}});
  // No settings text is passed, because a popped-out session names the tool server but no hooks.
  EXPECT_EQ(masked(drv().pop_out_argv(spec), std::nullopt), base);
  spec.prompt = "more";
  // An empty prompt adds nothing, not even the "--", unlike in a headless line.
  EXPECT_EQ(masked(drv().pop_out_argv(spec), std::nullopt), join({base, {"--", "more"}}));
  // Equal texts share one file.
  EXPECT_EQ(drv().pop_out_argv(spec), drv().pop_out_argv(spec));
}

TEST_F(ClaudeLines, TheTokenTravelsOnlyInTheEnvironment) {
  // The only way the token reaches the process. Its name matches the variable written in the
  // settings files.
  EXPECT_EQ(drv().run_env(kMcp), (EnvPairs{{"CALVORINE_TASK_TOKEN", *kMcp.token}}));
  // Without an address, or with a token that is_token_text refuses, there is no tool server and so
  // no variable to set.
  EXPECT_TRUE(drv().run_env(McpAccess{std::nullopt, "tok"}).empty());
  EXPECT_TRUE(drv().run_env(McpAccess{kUrl, "bad token"}).empty());
}

TEST_F(ClaudeLines, AStaleOrWidenedFileIsRewritten) {
  auto folder = claude::settings_folder();
  ASSERT_TRUE(folder);
  auto first = claude::settings_file(*folder, "mcp", "{\"a\":1}");
  ASSERT_TRUE(first);
  // The stream closes at once, so the changed text is on disk before the second call looks at the
  // file.
  std::ofstream(*first) << "tampered";
  ::chmod(first->c_str(), 0644);
  auto again = claude::settings_file(*folder, "mcp", "{\"a\":1}");
  ASSERT_TRUE(again);
  // Folder, name and text are the same, so the path must be too. The text and the mode are then
  // checked separately, since an existing file at that path proves neither.
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(file_text(again->string()), "{\"a\":1}");
  struct stat st {};
  ASSERT_EQ(::stat(again->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ClaudeLines, SkillRootsAndConfigHome) {
  set("CLAUDE_CONFIG_DIR", (root_ / "cfg").string());
  const std::vector<std::filesystem::path> repos{"/r1", "/r2"};
  // The order is the config home's own skills, then the repositories as given, then the plugin
  // tree.
  EXPECT_EQ(drv().skill_roots(repos, std::nullopt),
            (std::vector<SkillRoot>{SkillRoot::folder(root_ / "cfg" / "skills"),
                                    SkillRoot::folder("/r1/.claude/skills"), SkillRoot::folder("/r2/.claude/skills"),
                                    SkillRoot::tree(root_ / "cfg" / "plugins" / "marketplaces", 6)}));
  // A config home passed in wins over the variable, which is still set at this point.
  EXPECT_EQ(drv().skill_roots({}, std::filesystem::path("/h")),
            (std::vector<SkillRoot>{SkillRoot::folder("/h/skills"), SkillRoot::tree("/h/plugins/marketplaces", 6)}));
  // An empty variable is passed over.
  set("CLAUDE_CONFIG_DIR", "");
  // Falls back to the folder in the sandbox's home instead of building paths from an empty text.
  EXPECT_EQ(drv().default_config_home(), root_ / "home" / ".claude");
}

TEST(ClaudeStream, LinesBecomeEvents) {
  struct Case {
    const char* line;
    // None means that the line is understood but gives nothing to show. A result line uses only
    // its own text, even with a delta nested in it. A delta counts both inside a stream event and
    // at the top level, but only if it carries text. A tool start counts even when the tool's name
    // is empty.
    std::optional<StreamEvent> event;
  } cases[] = {
      {R"({"type":"result","result":"done"})", StreamEvent{Kind::Result, "done"}},
      {R"({"type":"result","event":{"type":"content_block_delta","delta":{"text":"x"}}})", std::nullopt},
      {R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"he"}}})",
       StreamEvent{Kind::Delta, "he"}},
      {R"({"type":"content_block_delta","delta":{"text":"top"}})", StreamEvent{Kind::Delta, "top"}},
      {R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"partial_json":"{"}}})", std::nullopt},
      {R"({"type":"stream_event","event":{"type":"content_block_start","content_block":{"type":"tool_use","name":"Bash"}}})",
       StreamEvent{Kind::Tool, "Bash"}},
      {R"({"type":"stream_event","event":{"type":"content_block_start","content_block":{"type":"tool_use","name":""}}})",
       StreamEvent{Kind::Tool, ""}},
      {R"({"type":"stream_event","event":{"type":"content_block_start","content_block":{"type":"text"}}})", std::nullopt},
      {R"({"type":"assistant","message":{}})", std::nullopt},
      {R"({"type":"rate_limit_event"})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(drv().parse_stream_line(parsed(c.line)), c.event) << c.line;
}

TEST(ClaudeStream, ToolCallsAndResults) {
  // An assistant line gives only calls, so the tool result in it is passed over. The detail is a
  // short text made from the input: the path for Read, and pattern and folder for Grep.
  EXPECT_EQ(drv().parse_tool_details(parsed(
                R"({"type":"assistant","message":{"content":[{"type":"text","text":"x"},{"type":"tool_use","id":"t1","name":"Read","input":{"file_path":"/a"}},{"type":"tool_use","id":"t2","name":"Grep","input":{"pattern":"p","path":"src"}},{"type":"tool_result","tool_use_id":"t0"}]}})")),
            (std::vector<ToolDetail>{ToolDetail::call("t1", "Read", "/a"), ToolDetail::call("t2", "Grep", "p  in src")}));
  // A user line gives only results. Text parts are joined by a line break and the image is
  // skipped, and is_error counts only as a JSON true, so the string "true" reads as no error.
  EXPECT_EQ(drv().parse_tool_details(parsed(
                R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"t1","content":[{"type":"text","text":"a"},{"type":"image"},{"type":"text","text":"b"}],"is_error":true},{"type":"tool_result","tool_use_id":"t2","content":"plain","is_error":"true"},{"type":"tool_use","id":"u"}]}})")),
            (std::vector<ToolDetail>{ToolDetail::result("t1", "a\nb", true), ToolDetail::result("t2", "plain", false)}));
  EXPECT_TRUE(drv().parse_tool_details(parsed(R"({"type":"result"})")).empty());
  // A long result is cut on a character boundary with the note of what was left out.
  std::string long_text(3999, 'a');
  // The two bytes of the accented letter are the 4000th and 4001st, so a cut at 4000 would split
  // it. The cut must step back to 3999.
  long_text += "\xC3\xA9\nmore\nlines   ";
  json::Value line = json::Value::object(
      {{"type", "user"},
       {"message", json::Value::object({{"content", json::Array{json::Value::object(
                                                        {{"type", "tool_result"}, {"content", long_text}})}}})}});
  auto details = drv().parse_tool_details(line);
  // The block has no tool_use_id and must still give one detail. The check also guards the index
  // below.
  ASSERT_EQ(details.size(), 1u);
  EXPECT_EQ(details[0].text, clip_tool_text(long_text, 4000));
  EXPECT_TRUE(details[0].text.starts_with(std::string(3999, 'a') + "\n")) << details[0].text.substr(3990);
}

TEST(ClaudeDriver, ResumeLostAndOwnApprovals) {
  const std::string marker = "No conversation found with session ID";
  // Makes sure that the 36 characters used below are the marker without just its last letter.
  ASSERT_EQ(marker.size(), 37u);
  EXPECT_TRUE(drv().resume_lost(marker));
  EXPECT_FALSE(drv().resume_lost(marker.substr(0, 36)));
  EXPECT_TRUE(drv().resume_lost("Error: No conversation found with session ID: abc\n"));
  // The match depends on upper and lower case, but not on what stands before or after the marker.
  EXPECT_FALSE(drv().resume_lost("no conversation found with session id"));
  EXPECT_FALSE(driver(HarnessId::Codex).resume_lost(marker));
  SessionSpec s;
  // A session with default settings leaves approvals to someone else.
  EXPECT_FALSE(drv().reviews_own_approvals(s));
}

TEST(ClaudeQuota, StreamReadings) {
  auto q = drv().read_quota(
      parsed(R"({"type":"rate_limit_event","rate_limit_info":{"isUsingOverage":true,"unifiedWindows":{"seven_day":{"utilization":1.7,"resetsAt":-5},"five_hour":{"utilization":0.42,"resetsAt":1700000000},"three_day":{"utilization":0.1,"resetsAt":1.5},"nope":{"utilization":"x"}}}})"),
      77);
  ASSERT_TRUE(q);
  // Four windows go in and three come out: one whose utilization isn't a number is dropped.
  ASSERT_EQ(q->windows.size(), 3u);
  // The stream gives a fraction and seconds, and the window holds percent and milliseconds: 0.42
  // becomes 42.0 and 1700000000 is multiplied by 1000. This window comes first although the line
  // names it second.
  EXPECT_EQ(q->windows[0], (quota::QuotaWindow{"five_hour", "5-hour limit", 42.0, 1'700'000'000'000}));
  // 1.7 would be 170 percent and is capped at 100. A negative reset time is dropped, but the
  // window stays.
  EXPECT_EQ(q->windows[1], (quota::QuotaWindow{"seven_day", "Weekly limit", 100.0, std::nullopt}));
  EXPECT_EQ(q->windows[2].id, "three_day");
  // 1.5 isn't a whole number of seconds, so no reset time is kept.
  EXPECT_EQ(q->windows[2].resets_at, std::nullopt);
  // The time of the reading is the one passed in, not one taken from the line.
  EXPECT_EQ(q->observed_at, 77);
  EXPECT_EQ(q->source, quota::QuotaSource::Stream);
  EXPECT_EQ(q->plan, std::nullopt);
  EXPECT_EQ(q->note, "Past the plan's limit \u2014 further requests bill as overage.");

  // Lines with no usable window give no reading at all, including an array where an object belongs
  // and a type that isn't text.
  for (const char* none : {R"({"type":"rate_limit_event","rate_limit_info":{"isUsingOverage":false,"unifiedWindows":[]}})",
                           R"({"type":"rate_limit_event","rate_limit_info":{"unifiedWindows":{"a":{}}}})",
                           R"({"type":"assistant"})", R"({"type":5})",
                           R"({"type":"control_response","response":{"subtype":"error","error":"unknown"}})",
                           R"({"type":"control_response","response":{"subtype":"success","response":{"rate_limits":{}}}})"}) {
    EXPECT_FALSE(drv().read_quota(parsed(none), 1)) << none;
  }
  auto no_note = drv().read_quota(
      parsed(R"({"type":"rate_limit_event","rate_limit_info":{"isUsingOverage":false,"unifiedWindows":{"five_hour":{"utilization":0}}}})"), 1);
  // A utilization of zero is a real reading, not a missing one.
  ASSERT_TRUE(no_note);
  EXPECT_EQ(no_note->note, std::nullopt);
}

TEST(ClaudeQuota, ProbeAnswers) {
  auto q = drv().read_quota(
      parsed(R"({"type":"control_response","response":{"subtype":"success","response":{"subscription_type":" max ","rate_limits":{"five_hour":{"utilization":250,"resets_at":"2026-12-27T10:30:00.250+01:00"},"extra_usage":{"is_enabled":true,"utilization":12.5},"model_scoped":[{"display_name":"Opus","utilization":30.5,"resets_at":"bad"},{"utilization":3}]}}}})"),
      5);
  ASSERT_TRUE(q);
  // The second model entry has no display name and is left out, and extra_usage feeds the note
  // instead of becoming a window.
  ASSERT_EQ(q->windows.size(), 2u);
  // A probe answer is already in percent, unlike the stream, so 250 is capped at 100 without being
  // multiplied. The reset time is 09:30 UTC once the offset of one hour is taken off.
  EXPECT_EQ(q->windows[0], (quota::QuotaWindow{"five_hour", "5-hour limit", 100.0, 1'798'363'800'250}));
  // A date that can't be read costs only the reset time.
  EXPECT_EQ(q->windows[1], (quota::QuotaWindow{"model_scoped:Opus", "Weekly Opus limit", 30.5, std::nullopt}));
  // 12.5 is rounded up to 13.
  EXPECT_EQ(q->note, "Usage credits are on \u2014 13% of the monthly limit spent.");
  // The plan is kept with its spaces, but one made only of spaces counts as none, as the loop
  // below checks.
  EXPECT_EQ(q->plan, " max ");

  struct Case {
    const char* extra;
    std::optional<std::string> note;
  } notes[] = {
      {R"({"is_enabled":false,"utilization":50})", std::nullopt},
      {R"({"is_enabled":true})", "Usage credits are on, so going past the plan bills as credits."},
  };
  // Credits that are switched off give no note even with a utilization, and credits without one
  // get the sentence that has no number.
  for (const auto& c : notes) {
    auto r = drv().read_quota(parsed(std::string(R"({"type":"control_response","response":{"subtype":"success","response":{"subscription_type":"   ","rate_limits":{"seven_day":{"utilization":1},"extra_usage":)") +
                                     c.extra + "}}}}"),
                              5);
    ASSERT_TRUE(r) << c.extra;
    EXPECT_EQ(r->note, c.note) << c.extra;
    EXPECT_EQ(r->plan, std::nullopt);
  }

  auto probe = drv().quota_probe();
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->args, (Words{"--print", "--input-format", "stream-json", "--output-format", "stream-json",
                                "--verbose", "--strict-mcp-config"}));
  // The request is one line, and the line break at its end completes it for a reader that works
  // line by line.
  EXPECT_EQ(probe->stdin_text,
            "{\"request\":{\"skip_behaviors\":true,\"subtype\":\"get_usage\"},\"request_id\":\"calvorine-quota\",\"type\":"
            "\"control_request\"}\n");
  EXPECT_FALSE(probe->done);
  // Checked first because the lines below call it.
  ASSERT_TRUE(probe->refused);
  EXPECT_TRUE(probe->refused(parsed(R"({"type":"control_response","response":{"subtype":"error"}})")));
  EXPECT_FALSE(probe->refused(parsed(R"({"type":"control_response","response":{"subtype":"success"}})")));
  // The subtype alone isn't enough: the line must also be a control response.
  EXPECT_FALSE(probe->refused(parsed(R"({"type":"result","response":{"subtype":"error"}})")));
  EXPECT_FALSE(drv().quota_at_rest(1));
}

TEST(ClaudeQuota, DateTimes) {
  struct Case {
    const char* text;
    // None marks a text that must be refused: a date that doesn't exist, a missing zone, an hour
    // past the day or anything after the zone. A small z and a space in place of the T are
    // accepted. The offset is subtracted, so midnight at -00:30 is 00:30 UTC.
    std::optional<std::int64_t> ms;
  } cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2024-02-29T12:00:00z", 1'709'208'000'000},
      {"2026-12-27T10:30:00.25+01:00", 1'798'363'800'250},
      {"2000-01-01 00:00:00-00:30", 946'686'600'000},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"2026-12-27T10:30:00", std::nullopt},
      {"2026-12-27T25:00:00Z", std::nullopt},
      {"2026-12-27T10:30:00Zjunk", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(claude::rfc3339_ms(c.text), c.ms) << c.text;
}

TEST(ClaudeAuth, StatusSentences) {
  struct Case {
    const char* out;
    const char* err;
    // Holds whether the user is signed in, the sentence to show, and the plan. The first is empty
    // when the answer doesn't say, which differs from false.
    Credentials want;
  } cases[] = {
      {"", "", {std::nullopt, "Couldn't read `claude auth status` \u2014 this Claude Code may be too old to report it.", std::nullopt}},
      {"", "  error: unknown command 'auth'\nmore", {std::nullopt, "Couldn't read `claude auth status`: error: unknown command 'auth'", std::nullopt}},
      {R"({"loggedIn":true})", "", {true, "Signed in as this machine", std::nullopt}},
      {R"({"loggedIn":true,"email":"a@b.c","authMethod":"oauth","orgName":"Org","subscriptionType":"  pro "})", "",
       {true, "Signed in as a@b.c (Org)", "pro"}},
      {R"({"loggedIn":true,"authMethod":"api_key","orgName":"","subscriptionType":"  "})", "", {true, "Signed in as api_key", std::nullopt}},
      {R"({"loggedIn":false,"email":"a@b.c","subscriptionType":"pro"})", "",
       {false, "Not signed in. Signing in opens your browser; an ANTHROPIC_API_KEY in your shell works too.", std::nullopt}},
      {R"({"loggedIn":"yes"})", "", {std::nullopt, "`claude auth status` didn't say whether you're signed in.", std::nullopt}},
  };
  for (const auto& c : cases) {
    // The sentence names the email if there is one, else the sign-in method, else the machine, and
    // adds the organisation only if it isn't empty. The plan is trimmed, and dropped when blank or
    // signed out. When there is no output, the first line of the error text explains why.
    EXPECT_EQ(drv().read_auth_status(AuthProbe{c.out, c.err, true}), c.want) << c.out << c.err;
  }
  EXPECT_EQ(drv().auth_status_argv(), (Words{"auth", "status", "--json"}));
}

}  // namespace
