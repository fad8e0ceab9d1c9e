// The tool approval flow: the rules a tool call stands for, the question a permission request
// becomes (a card in the interface, the hook's request thread waiting up to 590 s), the decision
// recorded on the task, and the notices of the session's waiting mark. Runs on the tool server's
// request threads; state lives in McpState.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/session/screen_wait.h"
#include "domain/session_records.h"
#include "json/value.h"
#include "tool_server/tool_state.h"

namespace calvorine_machine::mcp {

// A tool name with an optional content ("Bash" with "git:*").
struct PermissionRule {
  std::string name;
  std::optional<std::string> content;
  // "Bash(git:*)", or the bare name.
  std::string text() const;
  bool operator==(const PermissionRule&) const = default;
};

std::vector<PermissionRule> permission_rules(std::string_view tool_name, const calvorine_core::json::Value& tool_input);
// The updated permissions handed back to a program that keeps session rules.
calvorine_core::json::Value add_session_allow_rules(const std::vector<PermissionRule>& rules);
// The deny reply of a permission request.
calvorine_core::json::Value deny_response();

// Waits for a person's answer to the permission request (hook reply, or none when unanswered).
std::optional<calvorine_core::json::Value> request_approval(McpState& state, const TaskScope& scope,
                                                            const std::string& tool_name,
                                                            const calvorine_core::json::Value& tool_input,
                                                            const calvorine_core::json::Value& post);

// Records the decision on the task in Coding, Planning, Full and Helper sessions; a failed append
// is reported on standard error.
void record_tool_call_resolution(McpState& state, const TaskScope& scope, const std::string& tool_name,
                                 calvorine_core::domain::ToolCallDecision decision);

void notify_permission_state(McpState& state, const TaskScope& scope, bool waiting, std::string_view reason);
// What a task session's terminal shows it waits for (none: the person answered there): kept as the
// task's terminal wait, and the windows told when that changed. A task without a token is left alone.
void show_screen_wait(McpState& state, const std::string& task_id,
                      const std::optional<calvorine_machine::agent::session::ScreenWait>& wait);
void notify_tool_approval_request(McpState& state, const TaskScope& scope, const std::string& request_id,
                                  const std::string& tool_name, const calvorine_core::json::Value& tool_input,
                                  const std::string& cwd, const std::optional<std::string>& rule,
                                  DecisionOptions accepts, const calvorine_core::json::Value& cross_task);
void notify_tool_approval_resolved(McpState& state, const TaskScope& scope, const std::string& request_id);
void notify_classifier_denial(McpState& state, const TaskScope& scope, const std::string& tool_name,
                              const calvorine_core::json::Value& tool_input, const std::string& reason);

// One question to a person: registered, waiting mark and card shown, the wait, then the entry
// removed, the mark cleared and the card closed. The decision, or none when unanswered.
std::optional<ApprovalDecision> ask_person(McpState& state, const TaskScope& scope, DecisionOptions accepts,
                                           std::string_view reason,
                                           const std::function<void(const std::string& request_id)>& show,
                                           const std::function<void(const std::string& request_id)>& close);

// Asks the person whether the chat may run exactly this command there: true when allowed. Only a
// person may answer and nothing is kept; false at once without an application.
bool request_command_run(McpState& state, const TaskScope& scope, const std::string& command, const std::string& dir,
                         const std::string& label, bool checkout);

}  // namespace calvorine_machine::mcp
