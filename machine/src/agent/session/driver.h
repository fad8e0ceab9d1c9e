// What the session manager, the headless runs and the conversation turns need of an agent
// program's driver: its program, its argument lists, its environment and its stream reading.
// Drivers are stateless and live for the whole run; callable from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "harness/run_config.h"
#include "json/value.h"

namespace calvorine_machine::agent::session {

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

// How a started program reaches the tool server.
struct McpAccess {
  std::optional<std::string> url;
  std::optional<std::string> token;
  bool operator==(const McpAccess&) const = default;
};

// An interactive start.
struct SessionSpec {
  std::string session_id;
  bool resume = false;
  std::optional<std::string> fork_from;
  std::string prompt;
  std::optional<std::string> model;
  std::optional<std::string> effort;
  std::vector<std::string> add_dirs;
  std::vector<std::string> read_only_dirs;
  McpAccess mcp;
  bool plan = false;
  bool skip_permissions = false;
  bool user_settings_only = false;
  bool operator==(const SessionSpec&) const = default;
};

// A headless run with stream-JSON output.
struct HeadlessSpec {
  std::string prompt;
  std::string session_id;
  std::optional<std::string> model;
  std::optional<std::string> effort;
  std::vector<std::string> add_dirs;
  McpAccess mcp;
  bool allow_web = false;
  bool read_only = false;
  bool operator==(const HeadlessSpec&) const = default;
};

// One turn of a conversation the program keeps itself.
struct ConversationSpec {
  std::string session_id;
  std::string prompt;
  std::optional<std::string> model;
  std::optional<std::string> effort;
  McpAccess mcp;
  bool operator==(const ConversationSpec&) const = default;
};

// What one stream-JSON line means to a caller.
struct StreamItem {
  enum class Kind { SessionId, TextDelta, Message, ToolUse, Result, Error };
  Kind kind;
  std::string text;
  bool operator==(const StreamItem&) const = default;
};

// A tool call's input or its result, read from one stream line.
struct ToolInput {
  std::string id;
  std::string name;
  std::string summary;
  bool operator==(const ToolInput&) const = default;
};
struct ToolOutput {
  std::string tool_use_id;
  std::string text;
  bool is_error = false;
  bool operator==(const ToolOutput&) const = default;
};
using ToolDetail = std::variant<ToolInput, ToolOutput>;

// The slice of an agent program's driver that starting and reading a program needs. The full
// driver interface satisfies it through a thin adapter.
class AgentDriver {
 public:
  virtual ~AgentDriver() = default;
  // The program's name, used in "the `{}` CLI was not found. {}".
  virtual std::string cli_name() const = 0;
  virtual std::string install_hint() const = 0;
  // None when the program cannot be found on this machine.
  virtual std::optional<std::filesystem::path> cli_path() const = 0;
  virtual bool caller_chosen_session_id() const = 0;
  virtual bool native_sandbox() const = 0;
  // Makes the files the driver needs ready before a start; reports nothing.
  virtual void prepare() const = 0;
  virtual std::vector<std::string> interactive_argv(const SessionSpec& spec) const = 0;
  virtual bool reviews_own_approvals(const SessionSpec& spec) const = 0;
  // Whether a resumed session's printed output says the conversation does not exist.
  virtual bool resume_lost(std::string_view output) const = 0;
  virtual std::vector<std::string> headless_argv(const HeadlessSpec& spec) const = 0;
  virtual std::vector<std::string> conversation_argv(const ConversationSpec& spec) const = 0;
  // The environment a start adds, later pairs replacing earlier ones of the same name.
  virtual EnvPairs spawn_env(const McpAccess& mcp, const harness::RunConfig& run) const = 0;
  virtual std::optional<StreamItem> parse_stream_line(const calvorine_core::json::Value& line) const = 0;
  virtual std::vector<ToolDetail> parse_tool_details(const calvorine_core::json::Value& line) const = 0;
};

}  // namespace calvorine_machine::agent::session
