// The "Impact" section a Review session's agent reads: what the code index says each bound
// repository's Changes may reach (callers, covering tests, files changed together), most confident
// first, each list capped. Pure functions over the computed records; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "git/impact_range.h"

namespace calvorine_machine::mcp::review {

// None when no repository has a computed impact with something to show.
std::optional<std::string> impact_section(const std::vector<calvorine_machine::git::RepoImpact>& impacts);

}  // namespace calvorine_machine::mcp::review
