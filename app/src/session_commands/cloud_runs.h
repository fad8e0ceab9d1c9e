// A task's cloud runs and a cloud project's environment: asking for and delivering a cloud start,
// withdrawing it, the sandbox's status and terminal ticket, the task's diff and spend, the
// account's spend, whether finished cloud work waits to be fetched, and the environment's base,
// files and variables. Blocking calls for job workers; each registry or ledger access is its own
// short hold under the state's one lock, never kept across a network call.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "cloud/start_requests.h"
#include "domain/session_records.h"
#include "domain/task.h"
#include "json/value.h"
#include "lib/app.h"
#include "state/state.h"

namespace calvorine_lib::session_commands {

using CloudAnswer = std::expected<calvorine_core::json::Value, std::string>;
using CloudTask = std::expected<calvorine_core::domain::Task, std::string>;

// Whether a control plane is configured at all.
bool cloud_start_available();

// What this machine declares of one repository to a cloud machine: its provisioning settings'
// setup command, link and copy paths and checks, and its variables' names; empty when unreadable.
calvorine_core::cloud::RepoDeclaration cloud_declaration(calvorine_lib::commands::AppState& state,
                                                         const std::string& project_id, const std::string& repo_path);

CloudAnswer cloud_environment(calvorine_lib::commands::AppState& state, const std::string& project_id);
CloudAnswer set_cloud_environment_base(calvorine_lib::commands::AppState& state, const std::string& project_id,
                                       const std::optional<std::string>& base);
// With `from_checkout` the file is read from this machine's checkout of `repo` (never from outside
// it) and `content` is ignored.
CloudAnswer set_cloud_environment_file(calvorine_lib::commands::AppState& state, const std::string& project_id,
                                       const std::string& repo, const std::string& path,
                                       const std::optional<std::string>& content, bool from_checkout);
CloudAnswer remove_cloud_environment_file(calvorine_lib::commands::AppState& state, const std::string& project_id,
                                          const std::string& repo, const std::string& path);
// Exactly one of `value` and `from_repo` (a repository path whose variable of that name is sent).
CloudAnswer set_cloud_environment_variable(calvorine_lib::commands::AppState& state, const std::string& project_id,
                                           const std::string& name, const std::optional<std::string>& value,
                                           const std::optional<std::string>& from_repo);
CloudAnswer remove_cloud_environment_variable(calvorine_lib::commands::AppState& state, const std::string& project_id,
                                              const std::string& name);

CloudAnswer cloud_task_diff(calvorine_lib::commands::AppState& state, const std::string& project_id,
                            const std::string& task_id);
CloudAnswer cloud_task_spend(calvorine_lib::commands::AppState& state, const std::string& project_id,
                             const std::string& task_id);
// The "spend" member of the account's usage, null when it has none.
CloudAnswer cloud_account_spend(calvorine_lib::commands::AppState& state, const std::string& project_id);

// Null without a delivered sandbox (and then nothing is asked); else {sandboxId, state, reason,
// selfHosted} from the control plane.
CloudAnswer cloud_session_status(calvorine_lib::commands::AppState& state, const std::string& project_id,
                                 const std::string& task_id);
// Null without a delivered sandbox; else the ticket as the control plane answered it.
CloudAnswer cloud_terminal_ticket(calvorine_lib::commands::AppState& state, const std::string& project_id,
                                  const std::string& task_id);

// Whether the task's finished cloud run left a branch that none of this machine's checkouts has.
std::expected<bool, std::string> cloud_work_waiting(calvorine_lib::commands::AppState& state,
                                                    const std::string& project_id, const std::string& task_id);

// Seeds the cloud mirror of the project's repositories; only a failure of the whole call is its
// text (the per-repository outcomes are the caller's own business).
using MirrorSeeder = std::function<std::optional<std::string>(const std::string& project_id)>;

// Delivers the task's waiting request `request_id`: seeds, builds and posts the provision
// request. The sandbox id, or the reason to record as the failure.
std::expected<std::string, std::string> deliver_cloud_start(calvorine_lib::commands::AppState& state,
                                                            const std::string& project_id,
                                                            const std::string& task_id,
                                                            const std::string& request_id,
                                                            const calvorine_machine::project::Project& project,
                                                            const MirrorSeeder& seed);

// Records a cloud start request, delivers it at once and records the outcome; a failed delivery
// is recorded on the task and the task answered, never the command's failure.
CloudTask request_cloud_start(App& app, const std::string& project_id, const std::string& task_id,
                              const std::optional<calvorine_core::domain::StartMachine>& machine,
                              std::optional<bool> plan, const MirrorSeeder& seed);
// Withdraws the waiting cloud start; the control plane is not told.
CloudTask cancel_cloud_start_request(App& app, const std::string& project_id, const std::string& task_id);

}  // namespace calvorine_lib::session_commands
