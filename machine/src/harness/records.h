// The records the agent-program interface exchanges: what a driver declares about its program, what
// it reads back from it, and the inputs of its command-line builders. Plain values; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/codec.h"

namespace calvorine_machine::harness {

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

// What an agent program supports; JSON has all fourteen keys, in this order, always.
struct Capabilities {
  bool caller_chosen_session_id = false;
  bool gui_approvals = false;
  bool plan_mode = false;
  bool tool_allowlist = false;
  bool session_allow_rules = false;
  bool hook_additional_context = false;
  bool subagents = false;
  // Read-only repositories are then fenced by the program itself, not by the application.
  bool native_sandbox = false;
  bool builtin_auto_mode = false;
  bool streaming_deltas = false;
  bool chat_git = false;
  // An agent configuration may give the program a configuration home of its own.
  bool config_home = false;
  bool reports_sub_agents = false;
  bool fork_session = false;
  bool operator==(const Capabilities&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(Capabilities)

// How a planning agent hands its finished plan over: the program's own plan tool, or the tool server's.
enum class PlanTool : std::uint8_t { ExitPlanMode, SubmitPlan };

enum class ModelVendor : std::uint8_t { Anthropic, OpenAI };
CALVORINE_JSON_ENUM(ModelVendor, "anthropic", "openai")

// One way to install a program. JSON {"id","label","command","requires"}; "requires" is "" for nothing.
struct InstallMethod {
  std::string id;
  std::string label;
  std::string command;
  std::string prerequisite;  // `requires` is a keyword
  bool operator==(const InstallMethod&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(InstallMethod)

// A short model name the program accepts. JSON {"id","label","description"}.
struct ModelAlias {
  std::string id;
  std::string label;
  std::string description;
  bool operator==(const ModelAlias&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(ModelAlias)

// A reasoning-effort level. JSON {"id","label"}.
struct EffortLevel {
  std::string id;
  std::string label;
  bool operator==(const EffortLevel&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(EffortLevel)

// A program's sign-in state: signed in, out, or unknown (none). JSON writes all three keys, in order.
struct Credentials {
  std::optional<bool> signed_in;
  std::string detail;
  std::optional<std::string> plan;
  bool operator==(const Credentials&) const = default;

  // These credentials with the plan replaced by `plan_name` trimmed, or by none when it is blank.
  Credentials on_plan(const std::optional<std::string>& plan_name) const;
};
CALVORINE_JSON_RECORD_CODEC(Credentials)

// What the sign-in status command printed, each stream decoded and trimmed. Lives for one call.
struct AuthProbe {
  std::string_view stdout_text;
  std::string_view stderr_text;
  bool success = false;

  // The first line of the output (of the error text when the output is empty), trimmed.
  std::string summary() const;
};

// One tool use read from a stream or transcript line: a call (id, name, summary) or a result
// (id, text, is_error).
struct ToolDetail {
  enum class Kind : std::uint8_t { Call, Result };
  Kind kind = Kind::Call;
  std::string id;
  std::string name;     // calls
  std::string summary;  // calls: the input summarised and cut at 2000 bytes
  std::string text;     // results: cut at 4000 bytes
  bool is_error = false;  // results

  static ToolDetail call(std::string id, std::string name, std::string summary) {
    return ToolDetail{Kind::Call, std::move(id), std::move(name), std::move(summary), {}, false};
  }
  static ToolDetail result(std::string id, std::string text, bool is_error) {
    return ToolDetail{Kind::Result, std::move(id), {}, {}, std::move(text), is_error};
  }
  bool operator==(const ToolDetail&) const = default;
};

// What one parsed stream line means to the session manager.
struct StreamEvent {
  enum class Kind : std::uint8_t { SessionId, Delta, Message, Tool, Result, Error };
  Kind kind;
  std::string text;
  bool operator==(const StreamEvent&) const = default;
};

// How a started program reaches the tool server: its "/mcp" address and the task's bearer token.
struct McpAccess {
  std::optional<std::string> url;
  std::optional<std::string> token;
  bool operator==(const McpAccess&) const = default;
};

// An interactive session in a pseudo-terminal.
struct SessionSpec {
  std::string session_id;
  std::vector<std::filesystem::path> add_dirs;
  std::vector<std::filesystem::path> extra_dirs;  // only the Claude driver passes them
  std::string prompt;                             // empty: none
  std::optional<std::string> fork_from;
  std::optional<std::string> model;
  std::optional<std::string> effort;
  McpAccess mcp;
  bool resume = false;
  bool plan_mode = false;
  bool skip_approvals = false;
  bool ignore_project_settings = false;
  // The agent may change no file and make no commit (a reader of someone else's work).
  bool read_only = false;
};

// A headless run with piped stream output.
struct HeadlessSpec {
  std::vector<std::filesystem::path> dirs;
  std::string prompt;
  std::optional<std::string> model;
  std::optional<std::string> effort;
  McpAccess mcp;
  std::optional<std::string> session_id;  // none: a run without a kept session
  bool web = false;
  bool read_only = false;
};

// One resumable turn of a headless conversation; it has no effort.
struct ConversationSpec {
  std::vector<std::filesystem::path> dirs;
  std::string session_id;
  std::string prompt;
  McpAccess mcp;
  std::optional<std::string> model;
  bool no_builtin_tools = false;
  bool resume = false;
  bool allow_bash = false;  // only the Claude driver reads it
};

// A session continued in the user's own terminal; `program` is the first word of the command line.
struct PopOutSpec {
  std::filesystem::path program;
  std::string session_id;
  std::vector<std::filesystem::path> dirs;
  std::string mcp_url;
  std::string mcp_token;
  std::optional<std::string> model;
  std::optional<std::string> prompt;  // empty counts as none
};

// One place a program looks for skills: a folder whose entries are skill folders, or a tree
// searched for "SKILL.md" files to a depth.
struct SkillRoot {
  enum class Kind : std::uint8_t { Folder, Tree };
  Kind kind = Kind::Folder;
  std::filesystem::path dir;
  unsigned depth = 0;  // trees only

  static SkillRoot folder(std::filesystem::path dir) { return SkillRoot{Kind::Folder, std::move(dir), 0}; }
  static SkillRoot tree(std::filesystem::path dir, unsigned depth) {
    return SkillRoot{Kind::Tree, std::move(dir), depth};
  }
  bool operator==(const SkillRoot&) const = default;
};

}  // namespace calvorine_machine::harness
