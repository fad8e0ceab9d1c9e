#include "bindings/cloud_run_bindings.h"

#include "git_commands/cloud_branches.h"

namespace calvorine_lib::cloud_run_bindings {

namespace sc = session_commands;

std::expected<bool, std::string> cloud_start_available(App&) { return sc::cloud_start_available(); }

CloudTask request_cloud_start(App& app, std::string project_id, std::string task_id,
                              std::optional<calvorine_core::domain::StartMachine> machine, std::optional<bool> plan) {
  const sc::MirrorSeeder seed = [&app](const std::string& project) -> std::optional<std::string> {
    auto seeded = git_commands::seed_cloud_mirror(app.state(), project);
    if (seeded) return std::nullopt;
    return std::string(seeded.error().display());
  };
  return sc::request_cloud_start(app, project_id, task_id, machine, plan, seed);
}

CloudTask cancel_cloud_start_request(App& app, std::string project_id, std::string task_id) {
  return sc::cancel_cloud_start_request(app, project_id, task_id);
}

std::expected<bool, std::string> cloud_work_waiting(App& app, std::string project_id, std::string task_id) {
  return sc::cloud_work_waiting(app.state(), project_id, task_id);
}

CloudAnswer cloud_session_status(App& app, std::string project_id, std::string task_id) {
  return sc::cloud_session_status(app.state(), project_id, task_id);
}

CloudAnswer cloud_terminal_ticket(App& app, std::string project_id, std::string task_id) {
  return sc::cloud_terminal_ticket(app.state(), project_id, task_id);
}

CloudAnswer cloud_task_diff(App& app, std::string project_id, std::string task_id) {
  return sc::cloud_task_diff(app.state(), project_id, task_id);
}

CloudAnswer cloud_task_spend(App& app, std::string project_id, std::string task_id) {
  return sc::cloud_task_spend(app.state(), project_id, task_id);
}

CloudAnswer cloud_account_spend(App& app, std::string project_id) {
  return sc::cloud_account_spend(app.state(), project_id);
}

CloudAnswer cloud_environment(App& app, std::string project_id) { return sc::cloud_environment(app.state(), project_id); }

CloudAnswer set_cloud_environment_base(App& app, std::string project_id, std::optional<std::string> base) {
  return sc::set_cloud_environment_base(app.state(), project_id, base);
}

CloudAnswer set_cloud_environment_file(App& app, std::string project_id, std::string repo, std::string path,
                                       std::optional<std::string> content, bool from_checkout) {
  return sc::set_cloud_environment_file(app.state(), project_id, repo, path, content, from_checkout);
}

CloudAnswer remove_cloud_environment_file(App& app, std::string project_id, std::string repo, std::string path) {
  return sc::remove_cloud_environment_file(app.state(), project_id, repo, path);
}

CloudAnswer set_cloud_environment_variable(App& app, std::string project_id, std::string name,
                                           std::optional<std::string> value, std::optional<std::string> from_repo) {
  return sc::set_cloud_environment_variable(app.state(), project_id, name, value, from_repo);
}

CloudAnswer remove_cloud_environment_variable(App& app, std::string project_id, std::string name) {
  return sc::remove_cloud_environment_variable(app.state(), project_id, name);
}

}  // namespace calvorine_lib::cloud_run_bindings
