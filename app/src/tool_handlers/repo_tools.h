// The agents' repository tools: `list_repos` (each repository's base branch, declared checks,
// provisioning and environment names) and `set_repo_checks`, which saves one repository's checks
// and provisioning at once. Any tool-server request thread; each call opens its own registry connection.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "json/value.h"
#include "project/project.h"
#include "tool_server/tool_state.h"

namespace calvorine_lib::mcp::tools {

using calvorine_machine::mcp::McpState;
using calvorine_machine::mcp::StoreError;
using calvorine_machine::mcp::TaskScope;

std::expected<std::string, StoreError> list_repos(const TaskScope& scope);
std::expected<std::string, StoreError> set_repo_checks(McpState& state, const std::string& project_id,
                                                       const calvorine_core::json::Value& arguments);

// One of the project's repository paths, by the path itself or by a display name only one bears.
std::expected<std::string, StoreError> resolve_repo(const std::vector<std::string>& repo_paths, const std::string& text);
// One element of a `checks` argument, its texts left untrimmed.
std::expected<calvorine_machine::project::RepoCheck, StoreError> parse_check(const calvorine_core::json::Value& element);
// A tool argument holding one path or a list of paths; `name` is the argument's, for the refusals.
std::expected<std::vector<std::string>, StoreError> string_list(const calvorine_core::json::Value& value,
                                                                const std::string& name);

}  // namespace calvorine_lib::mcp::tools
