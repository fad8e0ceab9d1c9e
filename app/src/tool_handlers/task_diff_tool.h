// The agents' `get_diff` tool: the code a task changed in the project's repositories, as an overview
// with its file list (and every patch while they fit) or the patch of one file.
// Any tool-server request thread; it waits for git in each repository.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "git/diff.h"
#include "json/value.h"
#include "tool_server/tool_state.h"

namespace calvorine_lib {
class App;
}

namespace calvorine_lib::mcp::tools {

using calvorine_machine::mcp::McpState;
using calvorine_machine::mcp::StoreError;
using calvorine_machine::mcp::TaskScope;

std::expected<std::string, StoreError> get_diff(App& app, McpState& state, const TaskScope& scope,
                                                const calvorine_core::json::Value& arguments);

// The renderings, shown to the agent as they are.
std::string render_diff_overview(const std::string& label, const std::vector<calvorine_machine::git::RepoDiff>& diffs);
std::expected<std::string, StoreError> render_one_file_diff(const std::string& label,
                                                            const std::vector<calvorine_machine::git::RepoDiff>& diffs,
                                                            const std::string& file);
std::string file_diff_block(const std::string& repo, const calvorine_machine::git::FileChange& file);
// Added and removed lines of a unified patch, its "+++"/"---" file headers left out.
std::pair<std::uint64_t, std::uint64_t> diff_line_counts(const std::string& patch);

}  // namespace calvorine_lib::mcp::tools
