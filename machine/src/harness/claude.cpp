/*
 * Turns the specs of interactive, headless, conversation and pop-out starts into claude's argument
 * lists, and reads back what the program prints: stream lines, tool calls and tool results. The
 * builders grow one flat word list whose order matters, because several options take every word up
 * to the next option and the prompt stands last, behind "--". The tool server gets onto a command
 * line through mcp_files, which checks token and address, writes the settings files and returns
 * their paths; run_env puts the same token into the environment. Session files and transcript
 * lines are left to the discovery functions and the transcript readers.
 */
#include "harness/claude.h"

#include "discovery/discovery.h"
#include "git/names.h"
#include "harness/claude_transcript.h"
#include "harness/lookups.h"
#include "harness/model_name.h"
#include "harness/tool_server.h"
#include "util/log.h"

namespace calvorine_machine::harness::claude {

namespace json = calvorine_core::json;
using Path = std::filesystem::path;

namespace {


std::string path_text(const Path& p) { return git::lossy_utf8(p.string()); }

using Words = std::vector<std::string>;

void append(Words& words, const Words& more) { words.insert(words.end(), more.begin(), more.end()); }

// The flag is repeated for each folder: {a, b} becomes "--add-dir a --add-dir b", and an empty
// list adds nothing.
void add_dirs(Words& words, const std::vector<Path>& dirs) {
  for (const auto& d : dirs) {
    words.emplace_back("--add-dir");
    words.push_back(path_text(d));
  }
}

// A missing value drops the flag as well, so the program keeps its own default; a present but
// empty string still adds both words.
void add_option(Words& words, std::string_view flag, const std::optional<std::string>& value) {
  if (!value) return;
  words.emplace_back(flag);
  words.push_back(*value);
}

// Which hook settings go with a start. None still allows the tool server itself, just without a
// "--settings" file.
enum class Hooks { Full, Chat, Observe, None };

// The paths of the two settings files of a start, or none: then the start gets no tool-server
// words at all (a program without the token could not use them anyway).
struct McpFiles {
  std::string config;
  // Unset for Hooks::None; add_mcp then leaves out "--settings".
  std::optional<std::string> settings;
};

// All or nothing: a missing url or token, a refused check or a failed write gives none, and the
// start goes on without the tool server instead of failing.
std::optional<McpFiles> mcp_files(const std::optional<std::string>& url, const std::optional<std::string>& token,
                                  Hooks hooks) {
  if (!url || !token) return std::nullopt;
  // run_env makes the same check, so a token refused here is not put into the environment either.
  if (!is_token_text(*token)) {
    calvorine_core::util::warn("claude: the tool-server token has characters it may not have; the tool server is left out");
    return std::nullopt;
  }
  const auto config = mcp_config(*url);
  if (!config) {
    calvorine_core::util::warn("claude: the tool-server address is not a loopback address; the tool server is left out");
    return std::nullopt;
  }
  // Staying none is right for Hooks::None. In the other cases the address has already passed the
  // loopback check in mcp_config, on which the hook texts depend too.
  std::optional<std::string> settings_text;
  switch (hooks) {
    case Hooks::Full: settings_text = hook_settings(*url); break;
    case Hooks::Chat: settings_text = chat_hook_settings(*url); break;
    case Hooks::Observe: settings_text = observe_hook_settings(*url); break;
    case Hooks::None: break;
  }
  const auto folder = settings_folder();
  if (!folder) return std::nullopt;
  const auto config_path = settings_file(*folder, "mcp", *config);
  if (!config_path) return std::nullopt;
  McpFiles out{path_text(*config_path), std::nullopt};
  if (settings_text) {
    const auto settings_path = settings_file(*folder, "settings", *settings_text);
    // Hooks that were asked for but cannot be written take the whole tool server with them, even
    // though the config file is already on disk: a start never gets the server while silently
    // lacking its hooks.
    if (!settings_path) return std::nullopt;
    out.settings = path_text(*settings_path);
  }
  return out;
}

// "--mcp-config" accepts several files, so another option has to come after these words, not a
// bare one; the callers go on with "--allowedTools".
void add_mcp(Words& words, const McpFiles& files) {
  words.emplace_back("--mcp-config");
  words.push_back(files.config);
  if (files.settings) {
    words.emplace_back("--settings");
    words.push_back(*files.settings);
  }
}

}  // namespace

// The token travels in the environment; the settings files only name the variable.
EnvPairs ClaudeHarness::run_env(const McpAccess& mcp) const {
  // The url is only tested for presence; whether it is a loopback address is decided in mcp_files.
  if (!mcp.url || !mcp.token || !is_token_text(*mcp.token)) return {};
  return {{std::string(kTokenEnv), *mcp.token}};
}
void ClaudeHarness::prepare() const {}
// interactive_argv tells the program which session id to use, so there is none to find out
// afterwards.
std::optional<std::string> ClaudeHarness::discover_session_id(const Path&, std::chrono::system_clock::time_point) const {
  return std::nullopt;
}

std::vector<std::string> ClaudeHarness::interactive_argv(const SessionSpec& spec) const {
  Words words;
  add_option(words, "--model", passable_model(spec.model));
  add_option(words, "--effort", spec.effort);
  // Leaves the user's own settings in force but not the repository's, and limits the MCP servers
  // to those of "--mcp-config".
  if (spec.ignore_project_settings) append(words, {"--setting-sources", "user", "--strict-mcp-config"});
  Words refused;
  if (spec.plan_mode && spec.skip_approvals) {
    // The session has to start in plan mode, so skipping is merely made available here; the flag
    // of the next branch would start with approvals already skipped.
    append(words, {"--permission-mode", "plan", "--allow-dangerously-skip-permissions"});
    append(refused, {"WebSearch", "WebFetch", "AskUserQuestion"});
  } else if (spec.skip_approvals) {
    words.emplace_back("--dangerously-skip-permissions");
    append(refused, WEB_TOOLS);
  } else {
    append(words, {"--permission-mode", spec.plan_mode ? "plan" : "auto"});
  }
  // One refusal list: the program's own edit tools and git writes are gone before any hook is asked.
  if (spec.read_only) append(refused, READ_ONLY_REFUSED);
  // The flag needs at least one word after it. Read-only with skipped approvals and no plan mode,
  // for example, gives WebSearch, WebFetch, Edit, Write, NotebookEdit and the two git writes, all
  // behind a single flag.
  if (!refused.empty()) {
    words.emplace_back("--disallowedTools");
    append(words, refused);
  }
  add_dirs(words, spec.add_dirs);
  add_dirs(words, spec.extra_dirs);
  // The git approvals hang on the tool server too: without its files no "--allowedTools" is
  // written, and git commands fall under the permission mode chosen above.
  if (auto files = mcp_files(spec.mcp.url, spec.mcp.token, Hooks::Full)) {
    add_mcp(words, *files);
    words.emplace_back("--allowedTools");
    append(words, TOOL_SERVER_TOOLS);
    append(words, spec.read_only ? READ_ONLY_GIT_TOOLS : GIT_TOOLS);
  }
  // Resuming wins over forking when both are set. A fork reads the history of fork_from but
  // continues under session_id, leaving the source session as it was.
  if (spec.resume) {
    append(words, {"--resume", spec.session_id});
  } else if (spec.fork_from) {
    append(words, {"--resume", *spec.fork_from, "--fork-session", "--session-id", spec.session_id});
  } else {
    append(words, {"--session-id", spec.session_id});
  }
  // "--" ends the options, so a prompt that begins with a dash is not taken for one. An empty
  // prompt is left out and the session opens waiting for input.
  if (!spec.prompt.empty()) append(words, {"--", spec.prompt});
  return words;
}

// Claude asks the application (through its hooks) for every permission it needs.
bool ClaudeHarness::reviews_own_approvals(const SessionSpec&) const { return false; }

std::vector<std::string> ClaudeHarness::headless_argv(const HeadlessSpec& spec) const {
  // With "--print", claude accepts the stream-json output only together with "--verbose". The
  // partial messages are what parse_stream_line turns into Delta and Tool events.
  Words words{"--print", "--output-format", "stream-json", "--verbose", "--include-partial-messages"};
  add_option(words, "--session-id", spec.session_id);
  add_option(words, "--model", passable_model(spec.model));
  add_option(words, "--effort", spec.effort);
  add_dirs(words, spec.dirs);
  // Gathered before writing the flag because web access does not depend on the tool server: either
  // one alone, or both, must end up behind one "--allowedTools".
  Words allowed;
  if (auto files = mcp_files(spec.mcp.url, spec.mcp.token, Hooks::Observe)) {
    add_mcp(words, *files);
    append(allowed, TOOL_SERVER_TOOLS);
    append(allowed, spec.read_only ? READ_ONLY_GIT_TOOLS : GIT_TOOLS);
  }
  if (spec.web) append(allowed, WEB_TOOLS);
  if (!allowed.empty()) {
    words.emplace_back("--allowedTools");
    append(words, allowed);
  }
  // Holds without the tool server as well, so a read-only run refuses the edit tools even when
  // mcp_files gave nothing.
  if (spec.read_only) {
    words.emplace_back("--disallowedTools");
    append(words, READ_ONLY_REFUSED);
  }
  // Here "--" also closes the tool list that may stand right before it; without it the prompt
  // would be read as one more tool name.
  append(words, {"--", spec.prompt});
  return words;
}

std::vector<std::string> ClaudeHarness::conversation_argv(const ConversationSpec& spec) const {
  Words words{"--print", "--output-format", "stream-json", "--verbose", "--include-partial-messages",
              "--disallowedTools"};
  // The words above end in "--disallowedTools", so a tool list must be the next thing appended.
  // no_builtin_tools outranks allow_bash: with both set, Bash is refused along with the rest.
  append(words, spec.no_builtin_tools ? ALL_BUILTIN_REFUSED : spec.allow_bash ? CHAT_GIT_REFUSED : CHAT_REFUSED);
  append(words, {"--permission-mode", "manual"});
  add_option(words, "--model", passable_model(spec.model));
  add_dirs(words, spec.dirs);
  if (auto files = mcp_files(spec.mcp.url, spec.mcp.token, spec.allow_bash ? Hooks::Chat : Hooks::Observe)) {
    add_mcp(words, *files);
    words.emplace_back("--allowedTools");
    // Git commands are not approved in advance, even when allow_bash leaves Bash usable; they come
    // under the manual permission mode.
    append(words, TOOL_SERVER_TOOLS);
  }
  if (spec.resume) append(words, {"--resume", spec.session_id});
  else append(words, {"--session-id", spec.session_id});
  append(words, {"--", spec.prompt});
  return words;
}

// The launcher that runs this line must give the program `run_env` of the same access.
std::vector<std::string> ClaudeHarness::pop_out_argv(const PopOutSpec& spec) const {
  // The program itself is the first word here, since this is a whole command line for a launcher;
  // the other builders return arguments alone.
  Words words{path_text(spec.program)};
  add_option(words, "--model", passable_model(spec.model));
  append(words, {"--permission-mode", "auto"});
  add_dirs(words, spec.dirs);
  if (auto files = mcp_files(spec.mcp_url, spec.mcp_token, Hooks::None)) add_mcp(words, *files);
  // Written whether or not the settings files exist, unlike in interactive_argv, so the git
  // commands are approved in both cases.
  words.emplace_back("--allowedTools");
  append(words, TOOL_SERVER_TOOLS);
  append(words, GIT_TOOLS);
  append(words, {"--resume", spec.session_id});
  if (spec.prompt && !spec.prompt->empty()) append(words, {"--", *spec.prompt});
  return words;
}

std::vector<SkillRoot> ClaudeHarness::skill_roots(const std::vector<Path>& repos,
                                                  const std::optional<Path>& home) const {
  std::vector<SkillRoot> out;
  // A given home replaces the default one. With neither, just the repositories' own folders are
  // returned.
  const std::optional<Path> base = home ? home : default_config_home();
  if (base) out.push_back(SkillRoot::folder(*base / "skills"));
  for (const auto& repo : repos) out.push_back(SkillRoot::folder(repo / ".claude" / "skills"));
  if (base) out.push_back(SkillRoot::tree(*base / "plugins" / "marketplaces", 6));
  return out;
}

std::string tool_result_text(const json::Value* content) {
  if (content == nullptr) return {};
  if (content->is_string()) return content->as_string();
  if (!content->is_array()) return {};
  std::string out;
  bool first = true;
  for (const auto& block : content->as_array()) {
    const auto* t = string_at(block, "text");
    if (t == nullptr) continue;
    // Parts without text, such as images, add no line break: "a", an image and "b" give "a\nb".
    // The flag, rather than a test for empty output, keeps the break after an empty first part.
    if (!first) out += '\n';
    out += *t;
    first = false;
  }
  return out;
}

std::optional<StreamEvent> ClaudeHarness::parse_stream_line(const json::Value& line) const {
  if (const auto* type = string_at(line, "type"); type != nullptr && *type == "result") {
    const auto* result = string_at(line, "result");
    // A result line without a text ends here and is not tried as a streaming event.
    if (result == nullptr) return std::nullopt;
    return StreamEvent{StreamEvent::Kind::Result, *result};
  }
  // Raw streaming events come wrapped in "event"; a bare event is read the same way.
  const json::Value* wrapped = line.find("event");
  const json::Value& event = wrapped != nullptr ? *wrapped : line;
  const auto* etype = string_at(event, "type");
  if (etype == nullptr) return std::nullopt;
  if (*etype == "content_block_delta") {
    // Deltas of other kinds, such as the pieces of a tool's input, carry no "text" and give no
    // event.
    const json::Value* delta = event.find("delta");
    const auto* text = delta != nullptr ? string_at(*delta, "text") : nullptr;
    if (text == nullptr) return std::nullopt;
    return StreamEvent{StreamEvent::Kind::Delta, *text};
  }
  if (*etype == "content_block_start") {
    const json::Value* block = event.find("content_block");
    if (block == nullptr) return std::nullopt;
    const auto* btype = string_at(*block, "type");
    const auto* name = string_at(*block, "name");
    if (btype == nullptr || *btype != "tool_use" || name == nullptr) return std::nullopt;
    // Announces the tool by name as soon as its block opens, before its input has streamed in;
    // parse_tool_details reads the input later from the complete message.
    return StreamEvent{StreamEvent::Kind::Tool, *name};
  }
  return std::nullopt;
}

// Calls stand in assistant messages and results in user messages. Both carry the call's id, by
// which a result can be matched to its call, and one line may yield several details.
std::vector<ToolDetail> ClaudeHarness::parse_tool_details(const json::Value& line) const {
  std::vector<ToolDetail> out;
  const auto* type = string_at(line, "type");
  if (type == nullptr || (*type != "assistant" && *type != "user")) return out;
  const json::Value* message = line.find("message");
  const json::Value* content = message != nullptr ? message->find("content") : nullptr;
  if (content == nullptr || !content->is_array()) return out;
  static const json::Value kNull;
  for (const auto& block : content->as_array()) {
    const auto* btype = string_at(block, "type");
    if (btype == nullptr) continue;
    if (*type == "assistant" && *btype == "tool_use") {
      const auto* id = string_at(block, "id");
      const auto* name = string_at(block, "name");
      const json::Value* input = block.find("input");
      const std::string tool = name != nullptr ? *name : std::string();
      // A call lacking its id, name or input is still reported, with empty strings or a null value
      // in their place.
      out.push_back(ToolDetail::call(id != nullptr ? *id : std::string(), tool,
                                     summarize_tool_input(tool, input != nullptr ? *input : kNull)));
    } else if (*type == "user" && *btype == "tool_result") {
      const auto* id = string_at(block, "tool_use_id");
      const json::Value* is_error = block.find("is_error");
      // Only a JSON true marks an error; a missing flag or one of another type counts as success.
      const bool error = is_error != nullptr && is_error->kind() == json::Kind::Bool && is_error->as_bool();
      out.push_back(ToolDetail::result(id != nullptr ? *id : std::string(),
                                       clip_tool_text(tool_result_text(block.find("content")), kToolResultLimit),
                                       error));
    }
  }
  return out;
}

bool ClaudeHarness::resume_lost(std::string_view text) const {
  // Rests on the wording of claude's own message: if that changes, a lost session is no longer
  // recognised.
  return text.find("No conversation found with session ID") != std::string_view::npos;
}

std::optional<Path> ClaudeHarness::live_transcript_path(std::string_view session_id) const {
  return discovery::claude_session_file_path(std::string(session_id));
}

std::vector<Path> ClaudeHarness::subagent_transcript_paths(std::string_view session_id) const {
  return discovery::claude_subagent_transcript_paths(std::string(session_id));
}

// The namespace must be spelled out: inside the class the bare name would find this method and
// call itself without end. The same goes for parse_transcript_line and sum_usage below.
std::optional<std::string> ClaudeHarness::line_cursor(std::string_view line) const { return claude::line_cursor(line); }

std::optional<store::transcripts::TranscriptMessage> ClaudeHarness::parse_transcript_line(std::string_view line) const {
  return claude::parse_transcript_line(line);
}

store::transcripts::UsageList ClaudeHarness::sum_usage(std::string_view text) const { return claude::sum_usage(text); }

}  // namespace calvorine_machine::harness::claude
