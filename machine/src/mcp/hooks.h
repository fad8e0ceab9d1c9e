// The tool server's turn policies that need nothing of the application: what an idle coding
// turn leads to, the finish signals, the reply builders of the hook protocol, the progress nudge
// decision and the texts agents are shown. Any thread; the finish signals keep one process-wide
// set behind its own mutex.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "domain/task.h"
#include "json/value.h"
#include "mcp/handler.h"
#include "mcp/progress_pulse.h"

namespace calvorine_machine::mcp::hooks {

extern const std::string_view kUnattendedReason;
extern const std::string_view kImpactPreamble;
extern const std::string_view kProgressNudge;
extern const std::string_view kSubAgentStatusRefusal;
extern const std::string_view kEndRunReason;
extern const std::string_view kPlanRecorded;
extern const std::string_view kNoPlan;

// What an idle turn leads to.
enum class IdleTurnAction : std::uint8_t { Wait, KeepGoing, EndRun, StopSession, ParkAndWait, Park, Nothing };

// The first rule that applies wins: plan awaiting the user, split plan, no running agent step,
// planning, a rebase goal, supervision, a circuit that asks somebody.
IdleTurnAction idle_turn_action(const calvorine_core::domain::Task& task, bool supervised);
// Whether the task's running `agent_session` step has the rebase goal.
bool circuit_session_goal(const calvorine_core::domain::Task& task);

// The agent said its part is finished (the status tool, inside a running agent step).
void note_finish_signalled(std::string_view task_id);
// Removes the task's signal; whether it was there.
bool take_finish_signalled(std::string_view task_id);
// Whether the task's signal is there, left in place: the turn that gave it has not ended yet.
bool finish_signalled(std::string_view task_id);
// A new prompt: the signal no longer holds.
void turn_began(std::string_view task_id);

// A post from a sub-agent: `agent_id` is a non-empty string.
bool hook_from_sub_agent(const calvorine_core::json::Value& post);
// `background_tasks` or `session_crons` is a non-empty array.
bool paused_on_pending_work(const calvorine_core::json::Value& post);

calvorine_core::json::Value stop_block(std::string_view reason);
calvorine_core::json::Value post_tool_context(std::string_view text);
calvorine_core::json::Value deny_pre_tool(std::string_view reason);
calvorine_core::json::Value sub_agent_status_refusal();

// Only coding kinds, only with a program that shows added context, only main-agent posts; then
// the pulse decides.
bool nudge_due(ProgressPulse& pulse, const TaskScope& scope, const calvorine_core::json::Value& post,
               bool can_add_context, ProgressPulse::Clock::time_point now = ProgressPulse::Clock::now());

// Whether an agent-reported session id may name a file: 1 to 128 of [A-Za-z0-9._-], not
// starting with a dot.
bool safe_session_id(std::string_view id);

// The string member `key` of an object, or none (absent, another type, not an object).
std::optional<std::string> string_member(const calvorine_core::json::Value& v, std::string_view key);

}  // namespace calvorine_machine::mcp::hooks
