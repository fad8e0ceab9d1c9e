/*
 * Forwards the request to session_commands with the application state added; a scope left out or
 * null arrives there as none.
 */
#include "bindings/fix_request_bindings.h"

#include "fix_task/fix_requests.h"

namespace calvorine_lib::fix_request_bindings {

Result<Task> request_ai_fix(App& app, std::string project_id, std::string task_id,
                            std::optional<commands::FeedbackScope> scope) {
  return session_commands::request_ai_fix(app, app.state(), project_id, task_id, scope);
}

}  // namespace calvorine_lib::fix_request_bindings
