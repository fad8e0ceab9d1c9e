/*
 * Forwards plan decisions together with the application state and returns the resulting task or
 * error as it comes. The decisions made here go to the session commands, while recording or
 * cancelling a request goes to the machine layer's session code. No checking is done at this
 * level.
 */
#include "bindings/plan_decision_bindings.h"

#include "session_commands/session_work.h"

namespace calvorine_lib::plan_decision_bindings {

namespace sc = session_commands;

// The revision id travels with the decision, as in the other decisions below, so the callee is
// told which revision the user was looking at.
Result<Task> leave_plan_mode(App& app, std::string project_id, std::string task_id, std::string revision_id) {
  return sc::leave_plan_mode(app.state(), project_id, task_id, revision_id);
}

Result<Task> ask_about_plan(App& app, std::string project_id, std::string task_id, std::string revision_id,
                            std::string question) {
  return sc::ask_about_plan(app.state(), project_id, task_id, revision_id, question);
}

Result<Task> split_plan(App& app, std::string project_id, std::string task_id, std::string revision_id) {
  return sc::split_plan(app.state(), project_id, task_id, revision_id);
}

Result<Task> refine_plan(App& app, std::string project_id, std::string task_id, std::string revision_id,
                         std::string feedback) {
  return sc::refine_plan(app.state(), project_id, task_id, revision_id, feedback);
}

Result<Task> implement_plan(App& app, std::string project_id, std::string task_id, std::string revision_id) {
  return sc::implement_plan(app.state(), project_id, task_id, revision_id);
}

// The decision is an argument here, so one function records each kind, where the functions above
// have one per decision.
Result<Task> request_plan_decision(App& app, std::string project_id, std::string task_id, std::string revision_id,
                                   calvorine_core::domain::RequestedPlanDecision decision) {
  return calvorine_machine::session::request_plan_decision(app.state(), project_id, task_id, revision_id, decision);
}

// Takes neither a revision nor a decision: the request is found by project and task alone.
Result<Task> cancel_plan_decision_request(App& app, std::string project_id, std::string task_id) {
  return calvorine_machine::session::cancel_plan_decision_request(app.state(), project_id, task_id);
}

}  // namespace calvorine_lib::plan_decision_bindings
