// What happens when a coding agent's turn ends, when it leaves its program's plan mode, and the
// plan recording the `submit_plan` tool shares. Run on the tool server's request threads; the
// run-ending thread is the only one started here.
#pragma once

#include <optional>
#include <string>

#include "json/value.h"
#include "mcp/tool_host.h"
#include "tool_server/tool_state.h"

namespace calvorine_machine::mcp {

// The turn-end outcome the hook endpoint answers by.
struct TurnOutcome {
  enum class Kind : std::uint8_t { Reply, Nothing, Waiting };
  Kind kind = Kind::Nothing;
  std::optional<calvorine_core::json::Value> reply;
  static TurnOutcome nothing() { return {}; }
  static TurnOutcome waiting() { return {Kind::Waiting, std::nullopt}; }
  static TurnOutcome stop(calvorine_core::json::Value r) { return {Kind::Reply, std::move(r)}; }
};

// The turn-end policy for a "Stop" post of a Coding session (any other kind: nothing).
TurnOutcome handle_idle_turn(McpState& state, calvorine_machine::mcp::ToolHost& host, const TaskScope& scope,
                             const calvorine_core::json::Value& post);
// The unattended reason, with the branch's impact section when there is one.
std::string unattended_turn_end_reason(McpState& state, const TaskScope& scope, const calvorine_core::domain::Task& task);
// Cancels the task's run half a second from now, on a thread of its own.
void end_run_on_reported_attention(McpState& state, const TaskScope& scope);

struct PlanOutcome {
  enum class Kind : std::uint8_t { Recorded, NoPlan, NotPlanning };
  Kind kind = Kind::Recorded;
  // The task's current plan version after recording (0 when unknown).
  std::int64_t number = 0;
};
// Records the trimmed plan as the task's next plan revision when the task is planning.
std::expected<PlanOutcome, StoreError> record_plan(calvorine_machine::mcp::ToolHost& host, const TaskScope& scope,
                                                   const std::string& plan, const std::optional<std::string>& plan_file,
                                                   const std::optional<std::string>& session_id);
// Plan capture for "ExitPlanMode": the reply that stops the tool, or none.
std::optional<calvorine_core::json::Value> submit_plan(McpState& state, calvorine_machine::mcp::ToolHost& host,
                                                       const TaskScope& scope, const calvorine_core::json::Value& post);

}  // namespace calvorine_machine::mcp
