// Joins the tool server to the Review session registry: a Review session's reader tools read the
// Changes its entry is bound to, and its hook posts are answered by the session's hook. Called
// once at start-up, before the tool server serves.
#pragma once

#include <memory>

namespace calvorine_lib::mcp {
class McpState;
}

namespace calvorine_lib::review_session {

// Fills `review_changes` and `review_hook` of the state's services; the others stay as they were.
void install_review_services(const std::shared_ptr<mcp::McpState>& state);

}  // namespace calvorine_lib::review_session
