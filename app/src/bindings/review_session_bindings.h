// The interface's commands over review agents and live Review sessions: what is active on a task
// and stopping it, ending one session, its terminal (buffered output, size, keystrokes), the
// reader's view and the listing by subject. The stops run on the job pool (they block); the rest
// answer on the dispatching thread at once. Each reaches the one application state through the
// handle and takes no lock of its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mcp/review_context.h"
#include "domain/review.h"
#include "lib/app.h"
#include "review_agents/review_agents.h"
#include "review_session/actions.h"
#include "review_session/sessions.h"
#include "review_session/start.h"
#include "review_session/status.h"

namespace calvorine_lib::review_bindings {

using review_session::Result;

Result<review_agents::ReviewAgents> stop_review_agents(App& app, std::string project_id, std::string task_id);
Result<review_agents::ReviewAgents> review_agents_on_task(App& app, std::string project_id, std::string task_id);
Result<bool> stop_review_session(App& app, std::string id);
// The output buffered so far, for a view that attaches late; "" for an unknown id.
Result<std::string> review_session_output(App& app, std::string id);
Result<void> review_session_resize(App& app, std::string id, std::uint16_t rows, std::uint16_t cols);
// The bytes as they are, nothing added.
Result<void> review_session_input(App& app, std::string id, std::string data);
Result<bool> set_review_session_context(App& app, std::string id, calvorine_machine::mcp::review::ReviewContext context);
Result<std::vector<review_session::ReviewSessionInfo>> review_sessions_for(
    App& app, std::string project_id, calvorine_core::domain::ChangesSubject subject);

Result<review_session::ReviewSessionStatus> review_session_status(App& app, std::string id);
// Answers once the prompt is pasted; Enter follows from a thread of its own.
Result<void> review_session_action(App& app, std::string id, review_session::ReviewAction action,
                                   std::optional<calvorine_machine::mcp::review::ContextClaim> claim);

Result<review_session::ReviewSessionInfo> start_review_session(
    App& app, std::string project_id, calvorine_core::domain::ChangesSubject subject, std::optional<std::string> harness,
    std::optional<std::string> model, std::optional<std::string> effort, std::optional<std::string> config,
    std::optional<review_session::ReviewAction> action, std::optional<calvorine_machine::mcp::review::ContextClaim> claim,
    std::optional<std::string> into);

}  // namespace calvorine_lib::review_bindings
