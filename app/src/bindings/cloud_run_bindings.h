// The bindings of a task's cloud runs and a cloud project's environment: each decodes its
// arguments, hands them to the cloud-run commands and answers their value or text. Asynchronous
// ones run on a job worker, the request's withdrawal and the availability on the dispatching thread.
#pragma once

#include <optional>
#include <string>

#include "domain/session_records.h"
#include "lib/app.h"
#include "session_commands/cloud_mirror.h"
#include "session_commands/cloud_runs.h"

namespace calvorine_lib::cloud_run_bindings {

using session_commands::CloudAnswer;
using session_commands::CloudTask;

// The app is not used by the definition; it is there so that the signature matches the other
// bindings.
std::expected<bool, std::string> cloud_start_available(App& app);
// `machine` and `plan` may each be absent, and absence reaches the command as such: a plan of
// nullopt is not turned into false here.
CloudTask request_cloud_start(App& app, std::string project_id, std::string task_id,
                              std::optional<calvorine_core::domain::StartMachine> machine, std::optional<bool> plan);
// Runs on the dispatching thread, so slow work added to it would hold up the other calls that
// thread serves.
CloudTask cancel_cloud_start_request(App& app, std::string project_id, std::string task_id);
// Check for an error before reading the answer: an `expected` holding false still tests as true,
// so `if (result)` tells that the question was answered, not that work is waiting.
std::expected<bool, std::string> cloud_work_waiting(App& app, std::string project_id, std::string task_id);
// Answers the rows of the seeding. The same command runs when a start request calls its seeder,
// but there the rows are discarded and just a failure text is kept.
std::expected<std::vector<session_commands::MirrorSeedRow>, std::string> seed_cloud_mirror(App& app,
                                                                                          std::string project_id);
std::expected<std::vector<session_commands::MirrorFetchRow>, std::string> fetch_cloud_branch(App& app,
                                                                                            std::string project_id,
                                                                                            std::string task_id);
std::expected<std::vector<std::string>, std::string> retire_finished_cloud_branches(App& app, std::string project_id);
std::expected<std::vector<session_commands::CloudReviewRepo>, std::string> cloud_review_status(App& app,
                                                                                              std::string project_id,
                                                                                              std::string task_id);
// Success carries no value, so a caller that needs the new review state has to ask
// cloud_review_status again.
std::expected<void, std::string> acknowledge_cloud_review(App& app, std::string project_id, std::string task_id,
                                                          std::vector<session_commands::CloudReviewHead> heads);
CloudAnswer cloud_session_status(App& app, std::string project_id, std::string task_id);
CloudAnswer cloud_terminal_ticket(App& app, std::string project_id, std::string task_id);
CloudAnswer cloud_task_diff(App& app, std::string project_id, std::string task_id);
CloudAnswer cloud_task_spend(App& app, std::string project_id, std::string task_id);
CloudAnswer cloud_account_spend(App& app, std::string project_id);
CloudAnswer cloud_environment(App& app, std::string project_id);
// An absent base and an empty string are different arguments and are passed on as such.
CloudAnswer set_cloud_environment_base(App& app, std::string project_id, std::optional<std::string> base);
// `repo` and `path` together name the file, as they do for its removal, so both calls must be
// given the same pair.
CloudAnswer set_cloud_environment_file(App& app, std::string project_id, std::string repo, std::string path,
                                       std::optional<std::string> content, bool from_checkout);
CloudAnswer remove_cloud_environment_file(App& app, std::string project_id, std::string repo, std::string path);
// An absent `value` is not the same as an empty one, and `from_repo` is likewise optional; both
// reach the command unchanged, with no default filled in on the way.
CloudAnswer set_cloud_environment_variable(App& app, std::string project_id, std::string name,
                                           std::optional<std::string> value, std::optional<std::string> from_repo);
CloudAnswer remove_cloud_environment_variable(App& app, std::string project_id, std::string name);

}  // namespace calvorine_lib::cloud_run_bindings
