/*
 * Forwards the interface's cloud calls to the session commands, with errors as plain strings
 * instead of store errors. Most bindings need just app.state(); requesting and cancelling a start
 * take the whole app. The request is the one with logic of its own: it supplies a seeder, built on
 * the same command as the seed_cloud_mirror binding, which the start command can call for a
 * project.
 */
#include "bindings/cloud_run_bindings.h"


namespace calvorine_lib::cloud_run_bindings {

namespace sc = session_commands;

std::expected<bool, std::string> cloud_start_available(App&) { return sc::cloud_start_available(); }

CloudTask request_cloud_start(App& app, std::string project_id, std::string task_id,
                              std::optional<calvorine_core::domain::StartMachine> machine, std::optional<bool> plan) {
  // Adapts the seeding command to what the start command expects, where an empty optional means
  // success and a string is the failure. This is the reverse of the `expected` it wraps, which is
  // true on success, so the two tests must not be swapped. A seeding that succeeds with rows gives
  // nullopt and the rows are dropped; one that fails with "x" gives "x". The lambda borrows the
  // app, so it must not be kept beyond the app's life.
  const sc::MirrorSeeder seed = [&app](const std::string& project) -> std::optional<std::string> {
    auto seeded = sc::seed_cloud_mirror(app.state(), project);
    if (seeded) return std::nullopt;
    // Reached just when seeding failed, since error() may not be read from an `expected` that
    // holds a value.
    return std::move(seeded.error());
  };
  return sc::request_cloud_start(app, project_id, task_id, machine, plan, seed);
}

CloudTask cancel_cloud_start_request(App& app, std::string project_id, std::string task_id) {
  return sc::cancel_cloud_start_request(app, project_id, task_id);
}

std::expected<bool, std::string> cloud_work_waiting(App& app, std::string project_id, std::string task_id) {
  return sc::cloud_work_waiting(app.state(), project_id, task_id);
}

std::expected<std::vector<sc::MirrorSeedRow>, std::string> seed_cloud_mirror(App& app, std::string project_id) {
  return sc::seed_cloud_mirror(app.state(), project_id);
}

std::expected<std::vector<sc::MirrorFetchRow>, std::string> fetch_cloud_branch(App& app, std::string project_id,
                                                                              std::string task_id) {
  return sc::fetch_cloud_branch(app.state(), project_id, task_id);
}

std::expected<std::vector<std::string>, std::string> retire_finished_cloud_branches(App& app, std::string project_id) {
  return sc::retire_finished_cloud_branches(app.state(), project_id);
}

std::expected<std::vector<sc::CloudReviewRepo>, std::string> cloud_review_status(App& app, std::string project_id,
                                                                                std::string task_id) {
  return sc::cloud_review_status(app.state(), project_id, task_id);
}

// The heads come from the caller and are passed on as given; nothing here reads the current ones
// again, so they should be those the person was shown.
std::expected<void, std::string> acknowledge_cloud_review(App& app, std::string project_id, std::string task_id,
                                                          std::vector<sc::CloudReviewHead> heads) {
  return sc::acknowledge_cloud_review(app.state(), project_id, task_id, heads);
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

// `content` and `from_checkout` are passed on together without a check here that they agree; which
// combinations are accepted is for the command to decide.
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
