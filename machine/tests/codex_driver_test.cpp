/*
 * Pins how the Codex driver turns session settings into command words and environment pairs, and
 * how it reads back what Codex prints and stores. Most tests are tables of inputs and exact
 * expected values run through one shared driver, so the order of words matters as much as their
 * presence. The later part writes session files with chosen folders and modification times into a
 * sandbox, then checks which of them are found by date, folder, id or age. Sign-in text and rate
 * limits are checked from literal samples, and the limits also from stored files.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <ctime>
#include <fstream>

#include "agent_sandbox.h"
#include "harness/codex/codex.h"
#include "json/codec.h"
#include "json/write.h"

namespace {

using namespace calvorine_machine::harness;
namespace store = calvorine_machine::store;
namespace json = calvorine_core::json;
using Words = std::vector<std::string>;
using Kind = StreamEvent::Kind;

// Built on first use and shared by the tests as a const object, so a case cannot change the driver
// for the next one.
const codex::CodexHarness& codex_drv() {
  static const codex::CodexHarness d;
  return d;
}

// A sample that does not parse is recorded as a failure and replaced by a default value, so the
// remaining cases of a table still run.
json::Value parsed_json(std::string_view text) {
  auto v = json::from_text<json::Value>(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

// The words below carry the address and the name of the environment variable that holds the token,
// not the token itself. The inner quotes belong to the words, because the values are read as TOML.
const McpAccess kCodexMcp{"http://127.0.0.1:4100/mcp", "tok"};
const Words kMcpWords{"-c", "mcp_servers.calvorine.url=\"http://127.0.0.1:4100/mcp\"", "-c",
                      "mcp_servers.calvorine.bearer_token_env_var=\"CALVORINE_TASK_TOKEN\"", "-c",
                      "mcp_servers.calvorine.default_tools_approval_mode=\"approve\""};

// Flattens groups of words in order, so that the shared tool server words can stand in the middle
// of an expected command.
Words joined_words(std::initializer_list<Words> parts) {
  Words out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(CodexCommandLines, InteractiveApprovalWordsFollowPlanModeReadOnlyAndSkipping) {
  struct Case {
    bool plan, read_only, skip;
    Words words;
  } cases[] = {
      {true, false, true, {"--sandbox", "read-only", "--ask-for-approval", "never"}},
      {true, false, false, {"--sandbox", "read-only", "--ask-for-approval", "on-request"}},
      {false, false, true, {"--dangerously-bypass-approvals-and-sandbox"}},
      {false, false, false, {"--approve-for-me"}},
      // A read-only session never gets out of the program's sandbox, not even when skipping approvals.
      {false, true, false, {"--sandbox", "read-only", "--ask-for-approval", "on-request"}},
      {false, true, true, {"--sandbox", "read-only", "--ask-for-approval", "never"}},
  };
  // Plan mode and a read-only session give the same words: the sandbox stays read-only and
  // skipping only turns the approval policy from on-request to never. The bypass flag needs both
  // of them off and skipping on.
  for (const auto& c : cases) {
    SessionSpec s;
    s.session_id = "s1";
    s.plan_mode = c.plan;
    s.read_only = c.read_only;
    s.skip_approvals = c.skip;
    EXPECT_EQ(codex_drv().interactive_argv(s), joined_words({{"--no-alt-screen"}, c.words}))
        << c.plan << c.read_only << c.skip;
    // True for just one row of the table, the one whose words are --approve-for-me.
    EXPECT_EQ(codex_drv().reviews_own_approvals(s), !c.plan && !c.read_only && !c.skip);
  }
}

TEST(CodexCommandLines, InteractiveResumeModelEffortDirsToolServerAndPrompt) {
  SessionSpec s;
  s.session_id = "abc";
  s.resume = true;
  // The resume words come before the flags. Without a prompt there is no closing "--" either.
  EXPECT_EQ(codex_drv().interactive_argv(s), (Words{"resume", "abc", "--no-alt-screen", "--approve-for-me"}));

  s.resume = false;
  s.model = "gpt-5";
  s.effort = "high";
  s.add_dirs = {"/w/a", "/w/b"};
  // These folders must not show up in the expected command below; only add_dirs become --add-dir
  // words.
  s.extra_dirs = {"/never"};
  s.mcp = kCodexMcp;
  // The prompt goes last, behind "--", so that a prompt starting with a dash is not taken for an
  // option.
  s.prompt = "go";
  EXPECT_EQ(codex_drv().interactive_argv(s),
            joined_words({{"--no-alt-screen", "--approve-for-me", "--model", "gpt-5", "-c", "model_reasoning_effort=high",
                   "--add-dir", "/w/a", "--add-dir", "/w/b"},
                  kMcpWords,
                  {"--", "go"}}));

  // An effort alone, a model alone.
  SessionSpec e;
  e.effort = "low";
  EXPECT_EQ(codex_drv().interactive_argv(e), (Words{"--no-alt-screen", "--approve-for-me", "-c", "model_reasoning_effort=low"}));
  SessionSpec m;
  m.model = "o3";
  EXPECT_EQ(codex_drv().interactive_argv(m), (Words{"--no-alt-screen", "--approve-for-me", "--model", "o3"}));
}

TEST(CodexCommandLines, ToolServerWordsNeedBothAddressAndToken) {
  const McpAccess no_token{"http://127.0.0.1:4100/mcp", std::nullopt};
  SessionSpec s;
  s.mcp = no_token;
  EXPECT_EQ(codex_drv().interactive_argv(s), (Words{"--no-alt-screen", "--approve-for-me"}));
  HeadlessSpec h;
  h.mcp = no_token;
  // Unlike an interactive session, a headless run always passes a prompt, so an unset one appears
  // as an empty last word.
  EXPECT_EQ(codex_drv().headless_argv(h), (Words{"exec", "--json", "--sandbox", "read-only", "--", ""}));
  ConversationSpec c;
  c.mcp = no_token;
  c.resume = true;
  c.session_id = "t";
  // A conversation sets its sandbox through a -c override in place of the --sandbox flag, and the
  // resume words follow the options here, just ahead of the prompt.
  EXPECT_EQ(codex_drv().conversation_argv(c),
            (Words{"exec", "--json", "-c", "sandbox_mode=\"read-only\"", "--skip-git-repo-check", "resume", "t", "--", ""}));
  // The hook address is still handed over, without a token pair.
  EXPECT_EQ(codex_drv().run_env(no_token), (EnvPairs{{"CALVORINE_HOOK_URL", "http://127.0.0.1:4100/hook"}}));
}

TEST(CodexCommandLines, TextSplicedIntoTomlMustBeTheApplicationsOwn) {
  EXPECT_EQ(codex::mcp_config_args("http://127.0.0.1:4100/mcp"), kMcpWords);
  // A quote and a line feed could close the TOML string and add a setting of their own. Another
  // host, a missing port, a port that is not all digits and an empty address are refused too, and
  // each refusal gives no words at all rather than a repaired address.
  for (const char* url : {"http://127.0.0.1:4100/mcp\"\nsandbox_mode=\"danger-full-access",
                          "https://example.com/mcp", "http://127.0.0.1/mcp", "http://127.0.0.1:80x/mcp", ""}) {
    EXPECT_TRUE(codex::mcp_config_args(url).empty()) << url;
  }
  // Letters, digits, underscores, hyphens and dots pass. A quote or a line feed makes the whole
  // effort disappear, since the value is placed in the setting without quotes around it.
  EXPECT_EQ(codex::effort_args(std::string("x_high-1.0")), (Words{"-c", "model_reasoning_effort=x_high-1.0"}));
  EXPECT_TRUE(codex::effort_args(std::string("high\"\nsandbox_mode=\"danger")).empty());
  EXPECT_TRUE(codex::effort_args(std::nullopt).empty());
}

TEST(CodexCommandLines, HeadlessConversationAndPopOut) {
  HeadlessSpec h;
  h.dirs = {"/r"};
  h.model = "m";
  h.effort = "minimal";
  h.mcp = kCodexMcp;
  h.web = true;
  // A headless run starts afresh, so a session id in its settings must leave no trace in the
  // words.
  h.session_id = "ignored";
  h.prompt = "p";
  EXPECT_EQ(codex_drv().headless_argv(h),
            joined_words({{"exec", "--json", "--sandbox", "read-only", "--model", "m", "-c", "model_reasoning_effort=minimal",
                   "--add-dir", "/r"},
                  kMcpWords,
                  {"-c", "web_search=\"live\"", "--", "p"}}));
  // Eleven characters up to the equals sign and six for the quoted value: the quotes are part of
  // the word and the backslashes are not.
  EXPECT_EQ(std::string("web_search=\"live\"").size(), 17u);

  ConversationSpec c;
  c.dirs = {"/r"};
  c.session_id = "t";
  c.prompt = "hi";
  c.mcp = kCodexMcp;
  c.model = "m";
  EXPECT_EQ(codex_drv().conversation_argv(c),
            joined_words({{"exec", "--json", "-c", "sandbox_mode=\"read-only\"", "--skip-git-repo-check", "--model", "m"},
                  kMcpWords,
                  {"--add-dir", "/r", "--", "hi"}}));
  // Without built-in tools the folders are left out, while the prompt keeps its place at the end.
  c.no_builtin_tools = true;
  const Words bare = codex_drv().conversation_argv(c);
  EXPECT_EQ(bare.back(), "hi");
  EXPECT_EQ(std::count(bare.begin(), bare.end(), "--add-dir"), 0);
  c.no_builtin_tools = false;
  // Resuming drops the folders as well. The tools are switched back on first, so that resuming
  // alone accounts for the result.
  c.resume = true;
  const Words resumed = codex_drv().conversation_argv(c);
  EXPECT_EQ(std::count(resumed.begin(), resumed.end(), "--add-dir"), 0);

  // The pop-out command is a whole command line, so it begins with the program. An empty prompt
  // adds neither "--" nor an empty word here, in contrast to the headless form.
  PopOutSpec p;
  p.program = "/opt/codex";
  p.session_id = "s";
  p.dirs = {"/r"};
  p.mcp_url = "http://127.0.0.1:4100/mcp";
  p.mcp_token = "secret";
  p.prompt = "";
  const Words pop = codex_drv().pop_out_argv(p);
  EXPECT_EQ(pop, joined_words({{"/opt/codex", "resume", "s", "--approve-for-me", "--add-dir", "/r"}, kMcpWords}));
  EXPECT_EQ(std::count(pop.begin(), pop.end(), "secret"), 0) << "the token travels in the environment";
  p.prompt = "more";
  EXPECT_EQ(codex_drv().pop_out_argv(p).back(), "more");
}

TEST(CodexCommandLines, HookAddressBesideTheToolServer) {
  struct Case {
    const char* url;
    const char* hook;
  } cases[] = {
      {"http://127.0.0.1:1/mcp", "http://127.0.0.1:1/hook"},
      {"http://127.0.0.1:1/mcp/", "http://127.0.0.1:1/mcp//hook"},
      {"mcp", "mcp/hook"},
      {"/mcp", "/hook"},
  };
  // An ending of exactly "/mcp" is replaced by "/hook"; to any other address "/hook" is simply
  // appended. That is why the trailing slash in the second row leaves "/mcp//hook", and why a bare
  // "mcp" keeps its text.
  for (const auto& c : cases) {
    EXPECT_EQ(codex_drv().run_env(McpAccess{c.url, "t"}),
              (EnvPairs{{"CALVORINE_TASK_TOKEN", "t"}, {"CALVORINE_HOOK_URL", c.hook}}))
        << c.url;
  }
  // With neither address nor token there is nothing to hand over, not even an empty variable.
  EXPECT_TRUE(codex_drv().run_env(McpAccess{}).empty());
}

// ---- stream -----------------------------------------------------------------------------------

TEST(CodexStream, LinesBecomeEvents) {
  struct Case {
    const char* line;
    std::optional<StreamEvent> event;
  } cases[] = {
      {R"({"type":"thread.started","thread_id":"T1"})", StreamEvent{Kind::SessionId, "T1"}},
      {R"({"type":"thread.started","thread_id":7})", std::nullopt},
      {R"({"type":"turn.failed","error":{"message":"{\"error\":{\"message\":\"inner\"}}"}})", StreamEvent{Kind::Error, "inner"}},
      {R"({"type":"turn.failed","error":{"message":"plain"}})", StreamEvent{Kind::Error, "plain"}},
      {R"({"type":"item.started","item":{"type":"agent_message","text":"x"}})", std::nullopt},
      {R"({"type":"item.completed","item":{"type":"agent_message","text":"x"}})", StreamEvent{Kind::Message, "x"}},
      {R"({"type":"item.started","item":{"type":"mcp_tool_call"}})", StreamEvent{Kind::Tool, "mcp"}},
      {R"({"type":"item.completed","item":{"type":"mcp_tool_call","tool":"note"}})", StreamEvent{Kind::Tool, "note"}},
      {R"({"type":"item.started","item":{"type":"command_execution"}})", StreamEvent{Kind::Tool, "Bash"}},
      {R"({"type":"item.completed","item":{"type":"command_execution"}})", StreamEvent{Kind::Tool, "Bash"}},
      {R"({"type":"item.completed","item":{"type":"file_change"}})", StreamEvent{Kind::Tool, "apply_patch"}},
      {R"({"type":"item.completed","item":{"type":"reasoning"}})", std::nullopt},
      {R"({"type":"turn.completed"})", std::nullopt},
      {R"({"thread_id":"T"})", std::nullopt},
  };
  // Commands and tool server calls give an event both when they start and when they complete,
  // whereas a message counts only once complete. A failed turn whose message is itself JSON is
  // unwrapped to the inner text, and one in plain text is passed on unchanged. A tool server call
  // without a tool name is shown as "mcp".
  for (const auto& c : cases) EXPECT_EQ(codex_drv().parse_stream_line(parsed_json(c.line)), c.event) << c.line;
}

TEST(CodexStream, ToolDetailsOnStartAndCompletion) {
  using D = ToolDetail;
  // A start gives the call and a completion gives the result, joined by the item's id. A file
  // change is the exception: its start gives nothing and its completion gives the call. Paths
  // taken from an object come out sorted, while those from an array keep their order and entries
  // without a path are skipped.
  struct Case {
    const char* line;
    std::vector<D> details;
  } cases[] = {
      {R"({"type":"item.started","item":{"id":"i1","type":"mcp_tool_call","arguments":{"query":"q"}}})",
       {D::call("i1", "mcp", R"({"query":"q"})")}},
      {R"({"type":"item.started","item":{"id":"i2","type":"command_execution","command":"ls -l"}})",
       {D::call("i2", "Bash", "ls -l")}},
      {R"({"type":"item.completed","item":{"id":"i3","type":"file_change","changes":{"b.txt":{},"a.txt":{}}}})",
       {D::call("i3", "apply_patch", "a.txt\nb.txt")}},
      {R"({"type":"item.completed","item":{"id":"i4","type":"file_change","changes":[{"path":"z"},{"nopath":1},{"path":"y"}]}})",
       {D::call("i4", "apply_patch", "z\ny")}},
      {R"({"type":"item.completed","item":{"id":"i5","type":"mcp_tool_call","error":null,"result":{"k":1},"status":"completed"}})",
       {D::result("i5", R"({"k":1})", false)}},
      {R"({"type":"item.completed","item":{"id":"i6","type":"mcp_tool_call","error":null,"result":{"k":1},"status":"failed"}})",
       {D::result("i6", R"({"k":1})", true)}},
      {R"({"type":"item.completed","item":{"id":"i7","type":"mcp_tool_call","error":{"message":"bad"}}})",
       {D::result("i7", R"({"message":"bad"})", true)}},
      {R"({"type":"item.completed","item":{"id":"i8","type":"command_execution","aggregated_output":"out","exit_code":0,"status":"failed"}})",
       {D::result("i8", "out", true)}},
      {R"({"type":"item.completed","item":{"id":"i9","type":"command_execution","exit_code":2,"status":"completed"}})",
       {D::result("i9", "", true)}},
      {R"({"type":"item.completed","item":{"id":"i10","type":"command_execution","exit_code":0,"status":"completed"}})",
       {D::result("i10", "", false)}},
      {R"({"type":"item.completed","item":{"type":"command_execution","exit_code":1.5,"status":"completed"}})",
       {D::result("", "", false)}},
      {R"({"type":"item.started","item":{"id":"x","type":"file_change"}})", {}},
      {R"({"type":"item.completed","item":{"id":"x","type":"agent_message","text":"t"}})", {}},
      {R"({"type":"turn.started"})", {}},
  };
  // One sign of failure is enough: an error that is not null, a failed status, or an exit code
  // other than 0. Thus i8 fails despite exit code 0, and i9 fails despite its completed status. An
  // exit code of 1.5 is no whole number and does not count as a failure.
  for (const auto& c : cases) EXPECT_EQ(codex_drv().parse_tool_details(parsed_json(c.line)), c.details) << c.line;
}

// ---- transcripts --------------------------------------------------------------------------------

TEST(CodexTranscripts, CursorIsTheDigestOfTheTrimmedLine) {
  // The cursor is a digest of the line's text, so the same line gives the same cursor each time it
  // is read.
  const auto a = codex_drv().line_cursor(R"({"a":1})");
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, "sha256:015abd7f5cc57a2dd94b7590f04ad8084273905ee33ec5cebeae62276a97f862");
  // White space around the line is cut before hashing, so indentation or a line feed does not
  // change the cursor. A line that is blank, broken or followed by a second value has no cursor.
  EXPECT_EQ(codex_drv().line_cursor("  {\"a\":1}\t\n"), a);
  EXPECT_EQ(codex_drv().line_cursor("   "), std::nullopt);
  EXPECT_EQ(codex_drv().line_cursor("not json"), std::nullopt);
  EXPECT_EQ(codex_drv().line_cursor("{\"a\":1} {}"), std::nullopt);
  EXPECT_EQ(codex_drv().line_cursor("{\"a\":[1,}"), std::nullopt);
  // Well formed but not JSON as a parse reads it.
  for (const std::string& line : {std::string(R"({"a":"\udc00"})"), std::string("{\"a\":\"\xc3\"}"),
                                 std::string(R"({"a":-1e400})"), std::string(130, '[') + std::string(130, ']')}) {
    // In turn: half of a surrogate pair, a UTF-8 sequence cut short, a number beyond the range of
    // a double, and 130 nested arrays. Each must fail here just as it does in a full parse, or a
    // line could have a cursor but no readable content.
    EXPECT_EQ(codex_drv().line_cursor(line), std::nullopt) << line;
  }
}

TEST(CodexTranscripts, LinesBecomeMessages) {
  struct Case {
    const char* line;
    std::optional<std::pair<std::string, std::string>> message;
  } cases[] = {
      {R"({"timestamp":"t","payload":{"type":"user_message","message":"hello"}})", {{"user", "hello"}}},
      {R"({"payload":{"type":"agent_message","message":7}})", {{"assistant", ""}}},
      {R"({"payload":{"type":"exec_command_end","command":["bash","-lc","ls"]}})", {{"assistant", "[tool: Bash] ls"}}},
      {R"({"payload":{"type":"exec_command_end","command":"  "}})", {{"assistant", "[tool: Bash]"}}},
      {R"({"payload":{"type":"item_completed","item":{"type":"FileChange","changes":{"b":1,"a":2}}}})",
       {{"assistant", "[tool: apply_patch] a, b"}}},
      {R"({"payload":{"type":"item_completed","item":{"type":"userMessage","content":[{"text":"a"},{"x":1},{"text":"b"}]}}})",
       {{"user", "a\nb"}}},
      {R"({"payload":{"type":"item_completed","item":{"type":"mcp_tool_call"}}})", {{"assistant", "[tool: mcp]"}}},
      {R"({"payload":{"type":"item_completed","item":{"type":"Agent_Message","text":"done"}}})", {{"assistant", "done"}}},
      {R"({"payload":{"type":"item_completed","item":{"type":"reasoning"}}})", std::nullopt},
      {R"({"payload":{"type":"item_completed"}})", std::nullopt},
      {R"({"payload":{"type":"token_count"}})", std::nullopt},
      {"nope", std::nullopt},
  };
  // Item types match whatever their case and underscores, as FileChange, userMessage and
  // Agent_Message show. For the command list only the last word is displayed, and a blank command
  // leaves the bare tool label. A message that is not a text still gives a message, with empty
  // text.
  for (const auto& c : cases) {
    const auto m = codex_drv().parse_transcript_line(c.line);
    // Presence is asserted first, because both sides are dereferenced below.
    ASSERT_EQ(m.has_value(), c.message.has_value()) << c.line;
    if (!m) continue;
    EXPECT_EQ(m->role, c.message->first) << c.line;
    EXPECT_EQ(m->text, c.message->second) << c.line;
    // The line's cursor doubles as the message's id.
    EXPECT_EQ(m->uuid, codex_drv().line_cursor(c.line));
  }
  EXPECT_EQ(codex_drv().parse_transcript_line(cases[0].line)->timestamp, "t");
}

// Takes input, cached, written and output, while TokenUsage lists input, output, written and
// cached. The input figure includes the cached and written tokens, which the reader has to
// subtract.
std::string token_line(std::uint64_t input, std::uint64_t cached, std::uint64_t written, std::uint64_t output) {
  return R"({"payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":)" + std::to_string(input) +
         R"(,"cached_input_tokens":)" + std::to_string(cached) + R"(,"cache_write_input_tokens":)" +
         std::to_string(written) + R"(,"output_tokens":)" + std::to_string(output) + "}}}}\n";
}

TEST(CodexTranscripts, UsageCountsIncreasesOfTheRunningTotals) {
  using store::transcripts::TokenUsage;
  // For gpt-a the totals 100, 150 and 150 add 100, 50 and 0. The model changes with the turn
  // context, and later increases go to gpt-b. Its first line gives 40 - 10 - 5 = 25 fresh input.
  // The last line raises output from 3 to 100 and so adds 97, while its lower cached and written
  // counts take nothing away. The garbage line between them is passed over.
  const std::string text = R"({"type":"session_meta","payload":{"model":"gpt-a"}})"
                           "\n" +
                           token_line(100, 0, 0, 0) + token_line(150, 0, 0, 0) + token_line(150, 0, 0, 0) +
                           R"({"type":"turn_context","payload":{"model":"gpt-b"}})"
                           "\r\n" +
                           token_line(40, 10, 5, 3) + "garbage\n" + token_line(5, 9, 0, 100);
  const auto usage = codex_drv().sum_usage(text);
  ASSERT_EQ(usage.size(), 2u);
  EXPECT_EQ(usage[0], (std::pair<std::string, TokenUsage>{"gpt-a", TokenUsage{150, 0, 0, 0}}));
  // A smaller total is a restart (25 fresh + 3 + 5 + 10 < 150), counted whole; then input 5 under
  // cached 9 gives a fresh input of 0, not a wrap-around, and the cached count only falls.
  EXPECT_EQ(usage[1], (std::pair<std::string, TokenUsage>{"gpt-b", TokenUsage{25, 100, 5, 10}}));
  // Totals that never rise above zero leave no entry, and tokens counted before a model is named
  // go to "unknown".
  EXPECT_TRUE(codex_drv().sum_usage(token_line(0, 0, 0, 0)).empty());
  EXPECT_EQ(codex_drv().sum_usage(token_line(1, 0, 0, 0))[0].first, "unknown");
}

// ---- session files ------------------------------------------------------------------------------

class CodexFiles : public calvorine_test::AgentSandbox {
 protected:
  std::filesystem::path sessions() const { return root_ / "codex-home" / "sessions"; }

  // Writes one session file below the given folder. The date in the file name is fixed and may
  // disagree with the folder, so a test steers the search through the folder and the modification
  // time alone.
  std::filesystem::path rollout(const std::string& dated, const std::string& id, const std::string& text,
                                std::time_t mtime) {
    const auto dir = sessions() / dated;
    std::filesystem::create_directories(dir);
    const auto file = dir / ("rollout-2024-01-31T10-00-00-" + id + ".jsonl");
    // The temporary stream closes at the end of this statement. The time has to be set after that,
    // since a later write would replace it with the current one.
    std::ofstream(file) << text;
    const utimbuf times{mtime, mtime};
    ::utime(file.c_str(), &times);
    return file;
  }

  // The folder is put into the JSON without escaping, so its path must hold no quotes or
  // backslashes.
  static std::string meta(const std::string& id, const std::filesystem::path& cwd) {
    return R"({"type":"session_meta","payload":{"id":")" + id + R"(","cwd":")" + cwd.string() + "\"}}\n";
  }
};

// Builds a point in UTC, so the cut-offs do not shift with the machine's time zone.
std::chrono::system_clock::time_point utc(int y, unsigned m, unsigned d, int hh, int mm, int ss) {
  using namespace std::chrono;
  return sys_days(year(y) / month(m) / day(d)) + hours(hh) + minutes(mm) + seconds(ss);
}

TEST_F(CodexFiles, DatedFoldersArePrunedWithADaysSlack) {
  // The file was modified just now, so its age cannot exclude it from the cut-offs in 2024; only
  // the folder's date can.
  const auto file = rollout("2024/01/31", "id1", "{}\n", std::time(nullptr));
  const auto undated = rollout("notes", "id2", "{}\n", 2'051'222'400);  // in 2035
  // Counts this one file, because the undated one is in the result as well.
  const auto found_at = [&](std::chrono::system_clock::time_point cut) {
    auto files = codex::walk_dated(sessions(), 4, cut, {});
    return std::count(files.begin(), files.end(), file) == 1;
  };
  // The folder's day ends at midnight on 1 February, and a day of slack moves that to midnight on
  // 2 February. A cut-off an hour before that keeps the folder and one a second after it drops it.
  EXPECT_TRUE(found_at(utc(2024, 2, 1, 23, 0, 0)));
  EXPECT_FALSE(found_at(utc(2024, 2, 2, 0, 0, 1)));
  // A folder that is no number is walked whatever the cut-off.
  EXPECT_EQ(codex::walk_dated(sessions(), 4, utc(2030, 1, 1, 0, 0, 0), {}), std::vector<std::filesystem::path>{undated});
  EXPECT_TRUE(codex::walk_dated(sessions(), 0, std::nullopt, {}).empty()) << "no folder levels to descend";
}

TEST_F(CodexFiles, FilesOlderThanTheCutOffAreSkippedWithASecondsSlack) {
  const std::time_t t = 1'900'000'000;
  // The folder name is no number, so the modification time alone decides. A cut-off one second
  // later than the file still keeps it, and two seconds later does not.
  const auto file = rollout("x", "kept", "{}\n", t);
  const auto cut = std::chrono::system_clock::from_time_t(t + 1);
  EXPECT_EQ(codex::walk_dated(sessions(), 4, cut, {}), std::vector<std::filesystem::path>{file});
  EXPECT_TRUE(codex::walk_dated(sessions(), 4, cut + std::chrono::seconds(1), {}).empty());
}

TEST_F(CodexFiles, DiscoveryPicksTheLatestSessionOfTheFolder) {
  const auto work = root_ / "work";
  std::filesystem::create_directories(work);
  const std::time_t now = std::time(nullptr);
  rollout("2099/01/01", "older", meta("older", work), now - 10);
  // The path is written with a "." inside it and must still match the plain folder, so comparing
  // the raw text would not be enough.
  rollout("2099/01/02", "newer", meta("newer", root_ / "." / "work"), now - 5);
  rollout("2099/01/03", "elsewhere", meta("elsewhere", root_), now);
  // As new as the newest file and with the right folder, yet passed over, because its session line
  // comes fifth, after four other lines. The search looks for it only near the start of a file.
  rollout("2099/01/04", "late", "{}\n{}\n{}\n{}\n" + meta("late", work), now);
  const auto started = std::chrono::system_clock::from_time_t(now - 100);
  // "newer" wins over "older" by its modification time, 5 seconds ago against 10. The file for
  // another folder is more recent than both but does not match.
  EXPECT_EQ(codex_drv().discover_session_id(work, started), "newer");
  EXPECT_EQ(codex_drv().discover_session_id(root_ / "nowhere", started), std::nullopt);
}

TEST_F(CodexFiles, LiveTranscriptIsFoundByItsIdEnding) {
  const auto file = rollout("2024/05/06", "0199-abc", "{}\n", std::time(nullptr));
  EXPECT_EQ(codex_drv().live_transcript_path("0199-abc"), file);
  EXPECT_TRUE(codex_drv().session_exists("0199-abc"));
  // The id must fill the name up to its extension, so a shortened id finds nothing even though the
  // name contains it.
  EXPECT_FALSE(codex_drv().session_exists("0199-ab"));
  // An empty id would fit the ending of any name, so it has to be turned away.
  EXPECT_EQ(codex_drv().live_transcript_path(""), std::nullopt);
}

TEST_F(CodexFiles, SkillRootsIgnoreTheConfigurationHome) {
  const std::vector<std::filesystem::path> repos{"/r1", "/r2"};
  const auto home = root_ / "codex-home";
  // The order is part of the expectation: the user's own skills, then each repo in the order
  // given, then the plugin tree, which is searched to a limited depth.
  const std::vector<SkillRoot> want{SkillRoot::folder(home / "skills"), SkillRoot::folder("/r1/.codex/skills"),
                                    SkillRoot::folder("/r2/.codex/skills"), SkillRoot::tree(home / "plugins", 6)};
  EXPECT_EQ(codex_drv().skill_roots(repos, std::nullopt), want);
  EXPECT_EQ(codex_drv().skill_roots(repos, std::filesystem::path("/other")), want);
}

// ---- sign-in and rate limits --------------------------------------------------------------------

TEST(CodexSignIn, StatusTextDecidesTheState) {
  struct Case {
    const char* out;
    const char* err;
    bool success;
    std::optional<bool> signed_in;
    const char* detail;
  } cases[] = {
      {"", "Error: NOT Logged In", false, false,
       "Not signed in. Signing in opens your browser; an OPENAI_API_KEY in your shell works too."},
      {"Logged in using ChatGPT\nmore", "", true, true, "Logged in using ChatGPT"},
      {"Logged in using ChatGPT", "", false, std::nullopt, "Couldn't read `codex login status`: Logged in using ChatGPT"},
      {"", "", false, std::nullopt, "`codex login status` said nothing \u2014 this Codex may be too old to report it."},
  };
  // Signed out is recognised whatever the letter case, and on the error stream too. When the
  // command fails with other text, or says nothing, the state stays unset rather than false, so an
  // unreadable answer is not shown as signed out. On success only the first line becomes the
  // detail.
  for (const auto& c : cases) {
    const auto cred = codex_drv().read_auth_status(AuthProbe{c.out, c.err, c.success});
    EXPECT_EQ(cred.signed_in, c.signed_in) << c.out << c.err;
    EXPECT_EQ(cred.detail, c.detail);
    EXPECT_EQ(cred.plan, std::nullopt);
  }
}

TEST(CodexRateLimits, WindowsPlanAndNotes) {
  // Percentages are held between 0 and 100, so 130 becomes 100 and -5 becomes 0. Reset times
  // arrive in seconds and are kept in milliseconds, and a reset at 0 means none. A window of 300
  // minutes is labelled as 5 hours, and one without a length falls back to its position. Keys are
  // accepted in both spellings, and the plan is trimmed.
  const auto q = codex::read_rate_limits(
      parsed_json(R"({"payload":{"rate_limits":{"primary":{"used_percent":130,"window_minutes":300,"resets_at":1700000000},)"
             R"("secondary":{"usedPercent":-5,"resets_at":0},"plan_type":"  plus ","credits":{"unlimited":true,"balance":3}}}})"),
      42, quota::QuotaSource::AtRest);
  ASSERT_TRUE(q);
  ASSERT_EQ(q->windows.size(), 2u);
  EXPECT_EQ(q->windows[0], (quota::QuotaWindow{"primary", "5-hour limit", 100.0, 1'700'000'000'000}));
  EXPECT_EQ(q->windows[1], (quota::QuotaWindow{"secondary", "Secondary", 0.0, std::nullopt}));
  EXPECT_EQ(q->observed_at, 42);
  EXPECT_EQ(q->source, quota::QuotaSource::AtRest);
  EXPECT_EQ(q->plan, "plus");
  EXPECT_EQ(q->note, "Credits are unlimited on this account.");

  struct Note {
    const char* limits;
    std::optional<std::string> note;
  } notes[] = {
      {R"("credits":{"hasCredits":true,"balance":" 12.5 "})", "Credits available past the limit: 12.5."},
      {R"("credits":{"has_credits":true,"balance":25})", "Credits available past the limit: 25."},
      {R"("credits":{"has_credits":true})", "Credits are available past the limit."},
      {R"("credits":{"has_credits":false,"balance":1})", std::nullopt},
  };
  // The balance may be a text, which is trimmed, or a number, and without one the note is worded
  // more loosely. A balance alone is not enough: when has_credits is false there is no note.
  for (const auto& n : notes) {
    const std::string line = std::string(R"({"rate_limits":{"primary":{"used_percent":1},)") + n.limits + "}}";
    const auto r = codex::read_rate_limits(parsed_json(line), 0, quota::QuotaSource::Stream);
    ASSERT_TRUE(r) << line;
    EXPECT_EQ(r->note, n.note) << line;
  }
  // A probe's answer nests the limits under a result and counts the free resets beside them, so
  // the two sentences are joined into one note. A missing primary window does not prevent the
  // secondary from being read.
  const auto probe = codex::read_rate_limits(
      parsed_json(R"({"result":{"rateLimits":{"secondary":{"used_percent":5},"credits":{"has_credits":true}},)"
             R"("rateLimitResetCredits":{"availableCount":3}}})"),
      0, quota::QuotaSource::Probe);
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->windows.size(), 1u);
  EXPECT_EQ(probe->note, "Credits are available past the limit. 3 free limit resets available in Codex.");
  // Credits without a usage window are no reading at all.
  EXPECT_EQ(codex::read_rate_limits(parsed_json(R"({"rate_limits":{"credits":{"unlimited":true}}})"), 0,
                                    quota::QuotaSource::Stream),
            std::nullopt);
  // Limits read through the driver from a live line are marked as coming from the stream.
  EXPECT_EQ(codex_drv().read_quota(parsed_json(R"({"rate_limits":{"primary":{"used_percent":1}}})"), 9)->source,
            quota::QuotaSource::Stream);
}

TEST_F(CodexFiles, AtRestReadsTheNewestRecentFileFromItsEnd) {
  const std::time_t now = std::time(nullptr);
  const std::string limits = R"({"payload":{"rate_limits":{"primary":{"used_percent":10}}}})";
  const std::string other = R"({"payload":{"rate_limits":{"primary":{"used_percent":70}}}})";
  // The old file lies two seconds beyond 691,200 seconds, which is eight days. The folder names
  // are no dates, so the modification times alone rank the three files.
  rollout("a", "old", limits + "\n", now - 691'200 - 2);
  // The last line has no limits, so the reader must go on to the line before it instead of giving
  // up on this file or turning to "mid".
  rollout("b", "new", other + "\n" + R"({"payload":{"type":"token_count"}})" + "\n", now - 60);
  rollout("c", "mid", limits + "\n", now - 600);
  const auto q = codex::quota_at_rest_in(sessions(), static_cast<std::int64_t>(now) * 1000, codex::kAtRestAge);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->windows[0].used_percent, 70.0) << "the second-to-last line of the newest file";
  // The reading is as old as the file it came from: its modification time in milliseconds, not the
  // moment of the call.
  EXPECT_EQ(q->observed_at, static_cast<std::int64_t>(now - 60) * 1000);
  EXPECT_EQ(q->source, quota::QuotaSource::AtRest);
  // Only the file older than the span remains when the span is shorter than the newer ones' age.
  EXPECT_EQ(codex::quota_at_rest_in(sessions(), static_cast<std::int64_t>(now) * 1000, std::chrono::seconds(10)),
            std::nullopt);
}

}  // namespace
