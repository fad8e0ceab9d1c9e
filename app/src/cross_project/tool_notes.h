// The two notes a session's first prompt carries about tools that reach the projects this one relies
// on: filing a task on their board, and reading their tasks by identifier. Pure; any thread.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "registry/registry_upstream.h"

namespace calvorine_lib::commands {

// (upstream note, read note) for the project's key and its upstream projects in position order.
std::pair<std::string, std::string> tool_notes(const std::string& project_key,
                                               const std::vector<store::registry::UpstreamProject>& upstream);

}  // namespace calvorine_lib::commands
