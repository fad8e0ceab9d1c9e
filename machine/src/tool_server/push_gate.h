// The hook side of the push guard: a shell command that pushes into a push-guarded repository is
// held until a person allows it (then it runs rewritten without the guard) or declines it. Runs on
// a hook's request thread and blocks it for up to 590 s.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "json/value.h"
#include "tool_server/tool_state.h"

namespace calvorine_machine::mcp {

extern const std::string_view kPushGuardRule;
extern const std::string_view kPushNobodyAnswered;
extern const std::string_view kPushDeclined;
extern const std::string_view kPushApproved;

// The shared git directories of the project's push-guarded repositories; none on a registry error.
std::vector<std::filesystem::path> guarded_common_dirs(McpState& state, const std::string& project_id);
std::optional<calvorine_core::json::Value> push_guard_gate(McpState& state, const TaskScope& scope,
                                                           const calvorine_core::json::Value& post);

}  // namespace calvorine_machine::mcp
