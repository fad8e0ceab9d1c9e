#include "bindings/plan_decision_bindings.h"

#include "session_commands/session_work.h"

namespace calvorine_lib::plan_decision_bindings {

namespace sc = session_commands;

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

}  // namespace calvorine_lib::plan_decision_bindings
