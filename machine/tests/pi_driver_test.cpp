/*
 * Checks what the pi driver gives to pi and what it reads back: the words for each kind of run,
 * the environment, the extension file on disk, and the parsing of stream lines, transcripts and
 * the model listing. Argument lists are mostly compared whole, so the order of words and any extra
 * word count as much as their content. Tests that touch files use a sandbox fixture whose root_
 * stands for the application's data and pi's own folder, while the plain readers are tested
 * without it. The driver itself is one shared const object, and the tests differ in the specs and
 * text they pass to it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "agent_sandbox.h"
#include "discovery/discovery.h"
#include "harness/pi/pi.h"
#include "json/codec.h"
#include "json/write.h"

namespace {

using namespace calvorine_machine::harness;
namespace store = calvorine_machine::store;
namespace json = calvorine_core::json;
using Words = std::vector<std::string>;
using Kind = StreamEvent::Kind;

// Built on the first call and then shared by the tests, so no expectation may count on a fresh
// driver.
const pi::PiHarness& drv() {
  static const pi::PiHarness d;
  return d;
}

// Text that does not parse is recorded as a failure and replaced by a default value, so the
// calling test goes on instead of dereferencing an empty result.
json::Value parsed(std::string_view text) {
  auto v = json::from_text<json::Value>(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

// Builds the expected words from the sandbox's paths, so a test spells out only what is particular
// to its case.
class PiFiles : public calvorine_test::AgentSandbox {
 protected:
  Words ext() const { return {"-e", (root_ / "data" / "pi" / "calvorine.ts").string()}; }
  // Takes the folder from discovery, as the expected path has to follow the sandbox. Id "S" gives
  // a path ending in calvorine/calvorine_S.jsonl, and element 1 of the pair is that path, which
  // the fork and folder checks use alone.
  static Words session(const std::string& id) {
    const auto dir = calvorine_machine::discovery::pi_sessions_dir();
    EXPECT_TRUE(dir);
    return {"--session", (*dir / "calvorine" / ("calvorine_" + id + ".jsonl")).string()};
  }
  // Flattens the groups in the order given, since the lists are compared word by word.
  static Words join(std::initializer_list<Words> parts) {
    Words out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  }
};

TEST_F(PiFiles, InteractiveSessions) {
  SessionSpec s;
  s.session_id = "S";
  // Neither the extra folder nor the tool server's address and token may appear among the words:
  // the list expected below holds just the extension and the session file.
  s.add_dirs = {"/ignored"};
  s.mcp = McpAccess{"http://127.0.0.1:1/mcp", "secret"};
  EXPECT_EQ(drv().interactive_argv(s), join({ext(), session("S")}));
  // pi writes the session file itself; its folder must be there.
  EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(session("S")[1]).parent_path()));

  // A fork names the parent's session file by its path, not its bare id, and still passes the new
  // session's own file beside it.
  s.fork_from = "P";
  EXPECT_EQ(drv().interactive_argv(s), join({ext(), session("S"), {"--fork", session("P")[1]}}));
  // Resuming wins over forking: fork_from is still "P" here, yet the --fork pair is gone.
  s.resume = true;
  EXPECT_EQ(drv().interactive_argv(s), join({ext(), session("S")}));

  s.resume = false;
  s.fork_from.reset();
  s.ignore_project_settings = true;
  s.plan_mode = true;
  // A model of nothing but blanks is dropped along with its flag, while an empty effort is still
  // passed, as an empty word after --thinking. The project settings switch adds no word of its
  // own.
  s.model = "   ";
  s.effort = "";
  s.prompt = "hi";
  // pi's own reading tools come through the extension: a `--tools` list would hide the tool
  // server's tools, `submit_plan` among them.
  EXPECT_EQ(drv().interactive_argv(s),
            join({ext(), session("S"), {"--no-builtin-tools", "--calvorine-tools", "read,grep,find,ls", "--thinking", "", "hi"}}));
  EXPECT_FALSE(drv().reviews_own_approvals(s));

  // A reader of someone else's work is started like any other session: no tool list hides the
  // review tools from it.
  SessionSpec r;
  r.session_id = "S";
  r.read_only = true;
  EXPECT_EQ(drv().interactive_argv(r), join({ext(), session("S")}));
  // For an interactive session it is plan mode that brings in the tool words. With read_only alone
  // the list above was that of an ordinary session.
  r.plan_mode = true;
  EXPECT_EQ(drv().interactive_argv(r), join({ext(), session("S"), {"--no-builtin-tools", "--calvorine-tools", "read,grep,find,ls"}}));
  // The count compares whole words, so "--calvorine-tools" is not taken for "--tools".
  for (const SessionSpec& any : {s, r}) {
    const Words words = drv().interactive_argv(any);
    EXPECT_EQ(std::count(words.begin(), words.end(), "--tools"), 0);
  }
}

// pi has no end-of-options word and reads "@name" as a file to attach; an id joins a file path.
TEST_F(PiFiles, PromptsAndIdsCannotBecomeOptionsFilesOrPaths) {
  SessionSpec s;
  s.session_id = "S";
  // A prompt that begins with "-" or "@" gets one space in front, which makes it plain text to pi.
  // The same characters further in do no harm, so "fix -x and @y" goes through unchanged.
  for (const auto& [prompt, word] : std::vector<std::pair<std::string, std::string>>{
           {"--help", " --help"}, {"-e /tmp/evil.ts", " -e /tmp/evil.ts"}, {"@/etc/passwd", " @/etc/passwd"},
           {"fix -x and @y", "fix -x and @y"}}) {
    s.prompt = prompt;
    // The prompt is the last word of both lists, so looking at back() is enough.
    EXPECT_EQ(drv().interactive_argv(s).back(), word) << prompt;
    ConversationSpec c;
    c.session_id = "C";
    c.prompt = prompt;
    EXPECT_EQ(drv().conversation_argv(c).back(), word) << prompt;
  }
  // An id that is empty, holds a slash or is ".." never becomes part of a path: the session runs
  // with --no-session instead.
  for (const std::string id : {"../../x", "a/b", "", ".."}) {
    s.session_id = id;
    // With the prompt cleared, the expected list also shows that an interactive start adds no
    // empty word at its end.
    s.prompt.clear();
    EXPECT_EQ(drv().interactive_argv(s), join({ext(), {"--no-session"}})) << id;
  }
}

TEST_F(PiFiles, HeadlessConversationAndPopOut) {
  HeadlessSpec h;
  h.read_only = true;
  h.model = "openai/gpt";
  h.effort = "high";
  // Without a session id the run gets --no-session. The empty prompt still closes the list as an
  // empty word, unlike in an interactive start.
  EXPECT_EQ(drv().headless_argv(h),
            join({ext(),
                  {"--mode", "json", "-p", "--no-session", "--no-builtin-tools", "--calvorine-tools",
                   "read,grep,find,ls,bash", "--calvorine-bash", "git log,git status,git diff,git show", "--model",
                   "openai/gpt", "--thinking", "high", ""}}));
  // A headless run that may write gets the same tool names as a reading one. What it gains is two
  // more shell prefixes, git add and git commit.
  h.read_only = false;
  h.session_id = "K";
  // An unset model or effort takes its flag away with it, which differs from an effort that is set
  // but empty.
  h.model.reset();
  h.effort.reset();
  h.prompt = "p";
  EXPECT_EQ(drv().headless_argv(h),
            join({ext(), {"--mode", "json", "-p"}, session("K"),
                  {"--no-builtin-tools", "--calvorine-tools", "read,grep,find,ls,bash", "--calvorine-bash",
                   "git log,git status,git diff,git show,git add,git commit", "p"}}));

  ConversationSpec c;
  c.session_id = "C";
  c.model = "m";
  c.prompt = "q";
  EXPECT_EQ(drv().conversation_argv(c),
            join({ext(), {"--mode", "json", "-p"}, session("C"),
                  {"--no-builtin-tools", "--calvorine-tools", "read,grep,find,ls", "--model", "m", "q"}}));
  // The flag is there even without this field, so setting the field must not add it a second time.
  // What it takes away is the list of reading tools, as the table in the next test shows.
  c.no_builtin_tools = true;
  const Words bare = drv().conversation_argv(c);
  EXPECT_EQ(std::count(bare.begin(), bare.end(), "--no-builtin-tools"), 1);
  EXPECT_EQ(std::count(bare.begin(), bare.end(), "--thinking"), 0);

  PopOutSpec p;
  p.program = "/bin/pi";
  p.session_id = "S";
  // The token is given but must not be among the words, since process listings can show a
  // command's arguments.
  p.mcp_token = "secret";
  p.prompt = "";
  const Words pop = drv().pop_out_argv(p);
  // A pop-out list starts with the program, where the other lists checked here start with the
  // extension. The empty prompt adds nothing.
  EXPECT_EQ(pop, join({{"/bin/pi"}, ext(), session("S")}));
  EXPECT_EQ(std::count(pop.begin(), pop.end(), "secret"), 0);
}

// pi's `--tools` list hides every tool it does not name, the tool server's among them: no run kind
// may pass it, and each kind that may not write gets exactly its reading tools (and git's reading
// commands where it has a shell) through the extension instead.
TEST_F(PiFiles, NoRunKindHidesTheToolServersToolsAndReadersKeepTheirPromise) {
  const McpAccess mcp{"http://127.0.0.1:1/mcp", "secret"};
  SessionSpec plan;
  plan.session_id = "S";
  plan.plan_mode = true;
  plan.mcp = mcp;
  // Specs that belong together are copied from one another and differ in one field: plan and work
  // in plan_mode, asking and committing in read_only, chat and review in no_builtin_tools.
  SessionSpec work = plan;
  work.plan_mode = false;
  HeadlessSpec asking;
  asking.mcp = mcp;
  asking.read_only = true;
  HeadlessSpec committing = asking;
  committing.read_only = false;
  ConversationSpec chat;
  chat.session_id = "C";
  chat.mcp = mcp;
  ConversationSpec quick;  // a quick ask has no tool server
  quick.session_id = "Q";
  ConversationSpec review = chat;
  review.no_builtin_tools = true;
  PopOutSpec pop;
  pop.program = "/bin/pi";
  pop.session_id = "S";

  const std::string reading = "read,grep,find,ls";
  const std::string shell = "read,grep,find,ls,bash";
  const std::string git_reads = "git log,git status,git diff,git show";
  // One row per run kind. An empty own_tools or bash_prefixes means the matching flag has to be
  // absent, and kind is there to name the row when a check fails.
  const struct Case {
    const char* kind;
    Words words;
    bool no_builtin;
    std::optional<std::string> own_tools;
    std::optional<std::string> bash_prefixes;
  } cases[] = {
      {"planning session", drv().interactive_argv(plan), true, reading, std::nullopt},
      {"working session", drv().interactive_argv(work), false, std::nullopt, std::nullopt},
      {"read-only headless turn", drv().headless_argv(asking), true, shell, git_reads},
      {"committing headless turn", drv().headless_argv(committing), true, shell, git_reads + ",git add,git commit"},
      {"chat turn", drv().conversation_argv(chat), true, reading, std::nullopt},
      {"quick ask without a tool server", drv().conversation_argv(quick), true, reading, std::nullopt},
      {"tool-server-only turn", drv().conversation_argv(review), true, std::nullopt, std::nullopt},
      {"pop-out", drv().pop_out_argv(pop), false, std::nullopt, std::nullopt},
  };
  // Gives the word that follows a flag. A flag standing last counts as absent, which keeps the
  // lookup from reading past the end.
  const auto after = [](const Words& words, const std::string& flag) -> std::optional<std::string> {
    const auto it = std::find(words.begin(), words.end(), flag);
    if (it == words.end() || it + 1 == words.end()) return std::nullopt;
    return *(it + 1);
  };
  for (const auto& c : cases) {
    EXPECT_EQ(std::count(c.words.begin(), c.words.end(), "--tools"), 0) << c.kind;
    // Counting, rather than searching, also catches a flag that is passed twice.
    EXPECT_EQ(std::count(c.words.begin(), c.words.end(), "--no-builtin-tools"), c.no_builtin ? 1 : 0) << c.kind;
    EXPECT_EQ(after(c.words, "--calvorine-tools"), c.own_tools) << c.kind;
    EXPECT_EQ(after(c.words, "--calvorine-bash"), c.bash_prefixes) << c.kind;
  }
}

TEST_F(PiFiles, ExtensionIsRewrittenOnlyWhenItDiffers) {
  const auto path = pi::install_extension();
  ASSERT_TRUE(path) << path.error().display();
  // Opens the file anew on each call, so it shows what is on disk at that moment.
  const auto read = [&] {
    std::ifstream in(*path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  };
  EXPECT_EQ(read(), pi::extension_text());
  const auto first = std::filesystem::last_write_time(*path);
  // The time is moved back an hour because a rewrite would set it to now. With the original time,
  // a quick rewrite could go unnoticed on a file system with coarse time stamps.
  std::filesystem::last_write_time(*path, first - std::chrono::hours(1));
  ASSERT_TRUE(pi::install_extension());
  EXPECT_EQ(std::filesystem::last_write_time(*path), first - std::chrono::hours(1)) << "an identical file is not written";
  // The stream is a temporary that closes at the end of the statement, so the edit is on disk
  // before prepare() runs. That call has to restore the shipped text.
  std::ofstream(*path, std::ios::app) << "// edited\n";
  drv().prepare();
  EXPECT_EQ(read(), pi::extension_text());
}

TEST(PiEnvironment, ToolServerHookAndToken) {
  // The hook address is made from the tool server's by replacing the "/mcp" at its end with
  // "/hook".
  EXPECT_EQ(drv().run_env(McpAccess{"http://127.0.0.1:9/mcp", "t"}),
            (EnvPairs{{"CALVORINE_MCP_URL", "http://127.0.0.1:9/mcp"},
                      {"CALVORINE_HOOK_URL", "http://127.0.0.1:9/hook"},
                      {"CALVORINE_TASK_TOKEN", "t"}}));
  // Only an exact "/mcp" ending is cut off. "x/mcp/" ends in a slash, so "/hook" is added to the
  // whole of it, which gives the double slash. Without a token its variable is left out.
  EXPECT_EQ(drv().run_env(McpAccess{"x/mcp/", std::nullopt}),
            (EnvPairs{{"CALVORINE_MCP_URL", "x/mcp/"}, {"CALVORINE_HOOK_URL", "x/mcp//hook"}}));
  // Without an address both address variables are left out, and the token is still passed.
  EXPECT_EQ(drv().run_env(McpAccess{std::nullopt, "t"}), (EnvPairs{{"CALVORINE_TASK_TOKEN", "t"}}));
}

TEST(PiReaders, ModelIdAndToolNames) {
  // Provider and model are joined with a slash. An empty model gives "unknown" whatever the
  // provider, and a missing provider leaves the model alone.
  EXPECT_EQ(pi::model_id(parsed(R"({"provider":"openai","model":"gpt"})")), "openai/gpt");
  EXPECT_EQ(pi::model_id(parsed(R"({"provider":"openai","model":""})")), "unknown");
  EXPECT_EQ(pi::model_id(parsed(R"({"model":"gpt"})")), "gpt");
  // pi's tool names are translated where a counterpart is known, and other names pass through as
  // they are.
  EXPECT_EQ(pi::tool_name("find"), "Glob");
  EXPECT_EQ(pi::tool_name("web"), "web");
  EXPECT_EQ(pi::claude_shaped_input(nullptr), json::Value());
  const json::Value only_path = parsed(R"({"path":"a"})");
  const json::Value both = parsed(R"({"path":"a","file_path":"b"})");
  // "path" is copied to "file_path" and also kept, but a "file_path" already present is not
  // overwritten: "b" survives in the second case.
  EXPECT_EQ(json::to_string(pi::claude_shaped_input(&only_path)), R"({"file_path":"a","path":"a"})");
  EXPECT_EQ(json::to_string(pi::claude_shaped_input(&both)), R"({"file_path":"b","path":"a"})");
}

TEST(PiStream, LinesBecomeEvents) {
  // An empty event means the line yields nothing, which is not a failure.
  struct Case {
    const char* line;
    std::optional<StreamEvent> event;
  } cases[] = {
      {R"({"type":"session","id":"S"})", StreamEvent{Kind::SessionId, "S"}},
      {R"({"type":"message_update","assistantMessageEvent":{"type":"text_delta","delta":"he"}})", StreamEvent{Kind::Delta, "he"}},
      {R"({"type":"message_update","assistantMessageEvent":{"type":"thinking_delta","delta":"x"}})", std::nullopt},
      {R"({"type":"tool_execution_start"})", StreamEvent{Kind::Tool, "tool"}},
      {R"({"type":"tool_execution_start","toolName":"bash"})", StreamEvent{Kind::Tool, "Bash"}},
      {R"({"type":"agent_end","messages":[{"role":"assistant","content":"x","stopReason":"aborted"}]})", std::nullopt},
      {R"({"type":"agent_end","messages":[{"role":"assistant","stopReason":"error"}]})",
       StreamEvent{Kind::Error, "pi stopped with an error."}},
      {R"({"type":"agent_end","messages":[{"role":"assistant","content":[{"type":"text","text":"a"},{"type":"text","text":"b"}]},{"role":"user","content":"u"}]})",
       StreamEvent{Kind::Result, "ab"}},
      {R"({"type":"agent_end","messages":[{"role":"user","content":"u"}]})", std::nullopt},
      {R"({"type":5})", std::nullopt},
  };
  // A tool start without a name still becomes an event, called "tool". An aborted end is silent,
  // while one that failed without a message gets a fixed text. A result joins the assistant's text
  // parts, "a" and "b" to "ab", even when a user message comes after them.
  for (const auto& c : cases) EXPECT_EQ(drv().parse_stream_line(parsed(c.line)), c.event) << c.line;

  EXPECT_EQ(drv().parse_tool_details(parsed(R"({"type":"tool_execution_start","toolCallId":"c","toolName":"read","args":{"path":"/f"}})")),
            (std::vector<ToolDetail>{ToolDetail::call("c", "Read", "/f")}));
  // A missing call id becomes an empty string. The error mark counts only as a JSON boolean, so
  // the string "true" reads as no error.
  EXPECT_EQ(drv().parse_tool_details(parsed(R"({"type":"tool_execution_end","toolName":"bash","result":{"content":[{"type":"text","text":"o"}]},"isError":"true"})")),
            (std::vector<ToolDetail>{ToolDetail::result("", "o", false)}));
  // An end without a result still gives a detail with empty text, so the failure is not lost.
  EXPECT_EQ(drv().parse_tool_details(parsed(R"({"type":"tool_execution_end","isError":true})")),
            (std::vector<ToolDetail>{ToolDetail::result("", "", true)}));
  EXPECT_TRUE(drv().parse_tool_details(parsed(R"({"type":"agent_end"})")).empty());
}

TEST(PiTranscripts, MessagesCursorsAndUsage) {
  const char* user = R"({"type":"message","id":"u1","timestamp":"t","message":{"role":"user","content":[{"type":"text","text":"hi"}]}})";
  const auto m = drv().parse_transcript_line(user);
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, (store::transcripts::TranscriptMessage{"u1", "user", "hi", "t"}));
  EXPECT_EQ(drv().line_cursor(user), "u1");
  // The cursor is the string under the outermost "id"; one inside a nested object is ignored. For
  // a repeated key the last one decides, even when it is unusable: "a" followed by 7 gives no
  // cursor.
  struct Cursor {
    std::string line;
    std::optional<std::string> cursor;
  } cursors[] = {
      {R"(  {"id":"a","x":[1,{"id":"inner"}]}  )", "a"},
      {R"({"id":"a","id":"b"})", "b"},
      {R"({"id":"a","id":7})", std::nullopt},
      {R"({"id":7})", std::nullopt},
      {R"({"x":1})", std::nullopt},
      {R"(["id","a"])", std::nullopt},
      {R"({"id":"a"} trailing)", std::nullopt},
      {R"({"id":"a",)", std::nullopt},
      // Not JSON as a parse reads it, however well formed: no cursor, even with the id before the fault.
      {R"({"id":"a","x":"\ud800"})", std::nullopt},
      {"{\"id\":\"a\",\"x\":\"\xff\"}", std::nullopt},
      {R"({"id":"a","n":1e999})", std::nullopt},
      {R"({"id":"a","x":)" + std::string(200, '[') + std::string(200, ']') + "}", std::nullopt},
  };
  for (const auto& c : cursors) EXPECT_EQ(drv().line_cursor(c.line), c.cursor) << c.line;
  // A message with nothing to show as text gives no message at all, not one with empty text.
  EXPECT_EQ(drv().parse_transcript_line(R"({"type":"message","message":{"role":"user","content":[{"type":"image"}]}})"),
            std::nullopt);
  const auto tool = drv().parse_transcript_line(
      R"({"type":"message","message":{"role":"assistant","content":[{"type":"toolCall","name":"bash","arguments":{"command":"ls"}},{"type":"toolCall","name":"x"}]}})");
  ASSERT_TRUE(tool);
  // Each tool call becomes a line of its own, with the translated name and, where there is one,
  // its command. The second call has no arguments, so nothing follows its bracket.
  EXPECT_EQ(tool->text, "[tool: Bash] ls\n[tool: x]");
  // A line without an id is still a message; it just has no uuid.
  EXPECT_EQ(tool->uuid, std::nullopt);

  const std::string text =
      std::string(R"({"type":"message","message":{"role":"assistant","provider":"p","model":"a","usage":{"input":1,"output":2,"cacheWrite":3,"cacheRead":4}}})") +
      "\r\n" + R"({"type":"message","message":{"role":"assistant","model":"b","usage":{"input":0}}})" + "\n" +
      R"({"type":"message","message":{"role":"assistant","model":"c","usage":{"input":-1,"output":5}}})" + "\n" +
      R"({"type":"message","message":{"role":"user","model":"d","usage":{"input":9}}})" + "\n" +
      R"({"type":"message","message":{"role":"assistant","provider":"p","model":"a","usage":{"input":10}}})" + "\n";
  using store::transcripts::TokenUsage;
  // The two "p/a" lines add up, input 1 + 10 = 11, though the first ends in "\r\n". Model b used
  // nothing and is left out, c's input of -1 counts as 0, and the user line is ignored. Entries
  // keep the order of first appearance, so "p/a" comes before "c".
  EXPECT_EQ(drv().sum_usage(text), (store::transcripts::UsageList{{"p/a", TokenUsage{11, 2, 3, 4}}, {"c", TokenUsage{0, 5, 0, 0}}}));
}

TEST(PiSignIn, ListingDecidesTheState) {
  // Rows count only after the header line that starts with "provider", so the title above it is
  // skipped. "lonely" has no second column: it is a provider but gives no model, and openai is
  // listed once for its two rows.
  const char* listing = "Available models\n  provider   model      ctx\nopenai gpt-5 200k\nanthropic opus\nopenai o3\nlonely\n";
  EXPECT_EQ(pi::listed_models(listing), (Words{"openai/gpt-5", "anthropic/opus", "openai/o3"}));
  EXPECT_EQ(pi::listed_providers(listing), (Words{"openai", "anthropic", "lonely"}));
  // Without the header no row can be trusted to be a model.
  EXPECT_TRUE(pi::listed_models("openai gpt\n").empty());
  EXPECT_EQ(pi::listed_providers("provider\none\ntwo\n"), (Words{"one", "two"}));
  EXPECT_TRUE(pi::listed_models("provider\none\ntwo\n").empty());

  EXPECT_EQ(drv().read_auth_status(AuthProbe{listing, "", true}), (Credentials{true, "Models from openai, anthropic, lonely", std::nullopt}));
  // The notice outweighs the models listed beside it. Comparing with false also demands a definite
  // answer, as an empty signed_in would not be equal to it.
  EXPECT_EQ(drv().read_auth_status(AuthProbe{listing, "No Models Available", true}).signed_in, false);
  // A failed command leaves the sign-in state unknown instead of false, and only the first line of
  // its error text goes into the detail.
  EXPECT_EQ(drv().read_auth_status(AuthProbe{"", "boom\nmore", false}),
            (Credentials{std::nullopt, "Couldn't read `pi --list-models`: boom", std::nullopt}));
  EXPECT_EQ(drv().read_auth_status(AuthProbe{"", "", false}).detail, "`pi --list-models` said nothing.");
}

TEST_F(PiFiles, LiveTranscriptOneFolderDeep) {
  const auto sessions = root_ / "pi-agent" / "sessions";
  std::filesystem::create_directories(sessions / "--work--" / "deeper");
  // The search goes by the id at the end of the file name, whatever stands before the underscore.
  std::ofstream(sessions / "--work--" / "2024_S1.jsonl") << "{}";
  std::ofstream(sessions / "--work--" / "deeper" / "2024_S2.jsonl") << "{}";
  EXPECT_EQ(drv().live_transcript_path("S1"), sessions / "--work--" / "2024_S1.jsonl");
  EXPECT_EQ(drv().live_transcript_path("S2"), std::nullopt) << "two folders below is not searched";
  // An empty id names no session, so no file may match it.
  EXPECT_EQ(drv().live_transcript_path(""), std::nullopt);
  // The file a session started by the driver writes is found by the same search.
  SessionSpec s;
  s.session_id = "S3";
  // Without a prompt or options the session file's path is the last word. Building the words also
  // creates its folder, so the stream below can open the file.
  const std::filesystem::path named = drv().interactive_argv(s).back();
  std::ofstream(named) << "{}";
  EXPECT_EQ(drv().live_transcript_path("S3"), named);
  // The second path adds no root: the result is the skills folder under pi's own directory and
  // then the one inside the project "/r".
  EXPECT_EQ(drv().skill_roots({"/r"}, std::filesystem::path("/ignored")),
            (std::vector<SkillRoot>{SkillRoot::tree(root_ / "pi-agent" / "skills", 2), SkillRoot::tree("/r/.pi/skills", 2)}));
}

}  // namespace
