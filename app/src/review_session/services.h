// Joins the tool server to the Review session registry: a Review session's reader tools read the
// Changes its entry is bound to, and its hook posts are answered by the session's hook; and a
// session whose agent exits is ended. Called once at start-up, before the tool server serves.
#pragma once

#include <memory>

#include "lib/app.h"

namespace calvorine_machine::mcp {
class McpState;
}

namespace calvorine_lib::review_session {

// Fills `review_changes`, `review_binding` and `review_hook` of the state's services; the others stay as they were.
void install_review_services(const std::shared_ptr<calvorine_machine::mcp::McpState>& state);
// The same for the application's state, and the review-session manager's exit hook: the session
// of an agent that exits is ended on a worker, with the manager's reason.
void install_review_services(App& app);

}  // namespace calvorine_lib::review_session
