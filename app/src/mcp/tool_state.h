// The agent tool server's shared state: the bearer-token table, the per-task marks kept between
// requests (AI rebase, harness, progress pulse), the port and the application handle, and the
// transport's Handler over them. Shared by counted reference; any thread (one lock per field).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "agent/fleet/fleet.h"
#include "harness/harness_id.h"
#include "json/value.h"
#include "mcp/handler.h"
#include "mcp/progress_pulse.h"
#include "store/error.h"

namespace calvorine_lib {
class App;
}

namespace calvorine_lib::mcp {

using calvorine_core::store::StoreError;
using calvorine_machine::harness::HarnessId;
using calvorine_machine::mcp::SessionKind;
using calvorine_machine::mcp::TaskScope;

// The version "initialize" reports.
inline constexpr std::string_view kServerVersion = "0.44.0";

// The hook reply that refuses a tool call with `reason`, which the agent is shown.
calvorine_core::json::Value pre_tool_refusal(const std::string& reason);

class McpState : public calvorine_machine::mcp::Handler {
 public:
  McpState() = default;
  McpState(const McpState&) = delete;
  McpState& operator=(const McpState&) = delete;

  // Replaces any earlier scope of the same token.
  void register_token(std::string_view token, TaskScope scope);
  void revoke_token(std::string_view token);
  // Ends everything a task's session was granted: its tokens (but not those of ReviewEval and
  // Helper sessions, which outlive the task's own session), its AI-rebase mark, its recorded
  // harness and its progress pulse. Each step takes and releases its own lock.
  void revoke_task(std::string_view task_id);

  // The base the task's agent was asked to rebase onto; replaces an earlier one.
  void mark_ai_rebasing(std::string_view task_id, std::string base);
  bool is_ai_rebasing(std::string_view task_id);
  // Removes and returns the mark; none when there is none.
  std::optional<std::string> take_ai_rebase(std::string_view task_id);

  // Which agent program runs the task's session.
  void set_session_harness(std::string_view task_id, HarnessId harness);
  // The recorded program; Claude when none is recorded.
  HarnessId session_harness_id(std::string_view task_id);

  calvorine_machine::mcp::hooks::ProgressPulse& progress_pulse() { return pulse_; }

  // The live agents the hook posts and code-index calls feed; locks itself.
  calvorine_machine::agent::fleet::Fleet& fleet() { return fleet_; }
  // Counts one code-index tool call of the scope's session in the fleet.
  void note_index_call(const TaskScope& scope, std::string_view tool);
  // The project of a registered token of that kind for the task; none when no token matches.
  std::optional<std::string> project_of(SessionKind kind, std::string_view task_id);

  // Set by start-up only.
  void set_port(std::uint16_t port);
  std::optional<std::uint16_t> port();
  // Set by start-up only, replacing any earlier handle; the application outlives the server.
  void set_app_handle(App* app);
  App* app_handle();
  // "http://127.0.0.1:{port}/mcp"; none while the server has no port.
  std::optional<std::string> url();

  // The transport's Handler.
  std::optional<TaskScope> scope_for(const std::string& token) override;
  calvorine_core::json::Value tools(const TaskScope& scope) override;
  std::expected<calvorine_core::json::Value, StoreError> call(const TaskScope& scope,
                                                              const calvorine_core::json::Value& params) override;
  std::optional<calvorine_core::json::Value> hook(const TaskScope& scope, std::string_view body) override;
  std::string server_version() override;

 private:
  std::mutex port_mu_;  // guards port_
  std::optional<std::uint16_t> port_;
  std::mutex tokens_mu_;  // guards tokens_
  std::map<std::string, TaskScope, std::less<>> tokens_;
  std::mutex app_mu_;  // guards app_
  App* app_ = nullptr;
  std::mutex ai_rebases_mu_;  // guards ai_rebases_
  std::map<std::string, std::string, std::less<>> ai_rebases_;
  std::mutex harnesses_mu_;  // guards harnesses_
  std::map<std::string, HarnessId, std::less<>> harnesses_;
  calvorine_machine::mcp::hooks::ProgressPulse pulse_;  // locks itself
  calvorine_machine::agent::fleet::Fleet fleet_;        // locks itself
};

}  // namespace calvorine_lib::mcp
