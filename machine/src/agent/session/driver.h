// What the session manager, the headless runs and the conversation turns need of an agent
// program's driver: its program, its argument lists, its environment and its stream reading.
// Drivers are stateless and live for the whole run; callable from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "harness/records.h"
#include "harness/run_config.h"
#include "json/value.h"

namespace calvorine_machine::agent::session {

using EnvPairs = harness::EnvPairs;

// The start records and stream readings are the harness interface's own: one set for every
// caller, so a field added there reaches every driver and every session kind.
using harness::ConversationSpec;
using harness::HeadlessSpec;
using harness::McpAccess;
using harness::SessionSpec;
using harness::ToolDetail;
using StreamItem = harness::StreamEvent;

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
  // The driver's id, for the host's quota readings; none for a driver that is no agent program's.
  virtual std::optional<harness::HarnessId> harness_id() const { return std::nullopt; }
  // A quota reading in one stream line; none by default.
  virtual std::optional<harness::quota::Quota> read_quota(const calvorine_core::json::Value& /*line*/,
                                                         std::int64_t /*now_ms*/) const {
    return std::nullopt;
  }
};

}  // namespace calvorine_machine::agent::session
