// The slice of a full agent-program driver that sessions, headless runs and conversation turns use,
// over the harness interface. Stateless beside the driver it wraps; any thread.
#pragma once

#include "agent/session/driver.h"
#include "harness/harness.h"

namespace calvorine_machine::agent::session {

class HarnessDriver final : public AgentDriver {
 public:
  explicit HarnessDriver(const harness::Harness& harness) : harness_(&harness) {}
  const harness::Harness& harness() const { return *harness_; }

  std::string cli_name() const override;
  std::string install_hint() const override;
  std::optional<std::filesystem::path> cli_path() const override;
  bool caller_chosen_session_id() const override;
  bool native_sandbox() const override;
  void prepare() const override;
  std::vector<std::string> interactive_argv(const SessionSpec& spec) const override;
  bool reviews_own_approvals(const SessionSpec& spec) const override;
  bool resume_lost(std::string_view output) const override;
  std::vector<std::string> headless_argv(const HeadlessSpec& spec) const override;
  std::vector<std::string> conversation_argv(const ConversationSpec& spec) const override;
  EnvPairs spawn_env(const McpAccess& mcp, const harness::RunConfig& run) const override;
  std::optional<StreamItem> parse_stream_line(const calvorine_core::json::Value& line) const override;
  std::vector<ToolDetail> parse_tool_details(const calvorine_core::json::Value& line) const override;
  std::optional<harness::HarnessId> harness_id() const override { return harness_->id(); }
  std::optional<harness::quota::Quota> read_quota(const calvorine_core::json::Value& line,
                                                 std::int64_t now_ms) const override {
    return harness_->read_quota(line, now_ms);
  }


 private:
  const harness::Harness* harness_;
};

// The session driver over that program's harness driver; it lives as long as the program, as the
// session manager needs.
const AgentDriver& driver_for(harness::HarnessId id);

}  // namespace calvorine_machine::agent::session
