/*
 * Hands each review command to the code that owns it and returns the answer unchanged. Commands on
 * live sessions go by session id, those on agents by project and task, and the listing by project
 * and subject. Some callees take the whole application handle, others just its state, and terminal
 * output and input go directly to the session collection.
 */
#include "bindings/review_session_bindings.h"

namespace calvorine_lib::review_bindings {

// Passes the whole handle, while the read below needs only the state.
Result<review_agents::ReviewAgents> stop_review_agents(App& app, std::string project_id, std::string task_id) {
  return review_agents::stop_review_agents(app, project_id, task_id);
}

Result<review_agents::ReviewAgents> review_agents_on_task(App& app, std::string project_id, std::string task_id) {
  return review_agents::read(app.state(), project_id, task_id);
}

Result<bool> stop_review_session(App& app, std::string id) { return review_session::stop_review_session(app, id); }

// Returns what is buffered at the moment of the call; later output is not part of this answer.
Result<std::string> review_session_output(App& app, std::string id) {
  return app.state().review_sessions().buffered_output(id);
}

Result<void> review_session_resize(App& app, std::string id, std::uint16_t rows, std::uint16_t cols) {
  return review_session::review_session_resize(app.state(), id, rows, cols);
}

Result<void> review_session_input(App& app, std::string id, std::string data) {
  return app.state().review_sessions().send_input(id, data);
}

// The context is moved on whole, as it is not used again here.
Result<bool> set_review_session_context(App& app, std::string id,
                                        calvorine_machine::mcp::review::ReviewContext context) {
  return review_session::set_review_session_context(app.state(), id, std::move(context));
}

Result<std::vector<review_session::ReviewSessionInfo>> review_sessions_for(
    App& app, std::string project_id, calvorine_core::domain::ChangesSubject subject) {
  return review_session::review_sessions_for(app.state(), project_id, subject);
}

Result<review_session::ReviewSessionStatus> review_session_status(App& app, std::string id) {
  return review_session::review_session_status(app.state(), id);
}

// The claim is optional and passed on as received, so an action without one is still forwarded.
Result<void> review_session_action(App& app, std::string id, review_session::ReviewAction action,
                                   std::optional<calvorine_machine::mcp::review::ContextClaim> claim) {
  return review_session::review_session_action(app, id, action, claim);
}

// Project and subject are required, and every other argument may be left out. An absent one is
// forwarded as an empty optional, with no default filled in here.
Result<review_session::ReviewSessionInfo> start_review_session(
    App& app, std::string project_id, calvorine_core::domain::ChangesSubject subject, std::optional<std::string> harness,
    std::optional<std::string> model, std::optional<std::string> effort, std::optional<std::string> config,
    std::optional<review_session::ReviewAction> action, std::optional<calvorine_machine::mcp::review::ContextClaim> claim,
    std::optional<std::string> into) {
  // The braces fill the request by position, so this order must match the order of its fields.
  // Harness, model, effort and config share one type, and exchanging two of them would still
  // compile. Add a new field in the same place on both sides.
  return review_session::start_review_session(
      app, {std::move(project_id), std::move(subject), std::move(harness), std::move(model), std::move(effort),
            std::move(config), std::move(action), std::move(claim), std::move(into)});
}

}  // namespace calvorine_lib::review_bindings
