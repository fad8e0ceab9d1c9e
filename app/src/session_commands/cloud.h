// What the commands ask of the cloud: the control-plane client for a project with its credential,
// the call frame that renews that credential once after a 401, whether a session ran on a cloud machine, the
// background stop of a cloud sandbox after a take-over, fetching a cloud session's transcript, and
// the project, task and task-branch reads every cloud command starts from.
// Blocking calls for worker threads; each registry or ledger access is its own short hold, never
// kept across a network call. The credential renewer is guarded by its own mutex.
#pragma once

#include <functional>
#include <expected>
#include <optional>
#include <type_traits>
#include <string>
#include <utility>

#include "state/state.h"
#include "domain/task.h"
#include "domain/task_claim.h"
#include "lib/app.h"
#include "http_client/control_plane.h"
#include "project/project.h"
#include "session_commands/session_work.h"

namespace calvorine_lib::session_commands {

// Where the account's credentials are kept in the credential store.
inline constexpr std::string_view kAccessTokenAccount = "cloud_access_token";
inline constexpr std::string_view kRefreshTokenAccount = "cloud_refresh_token";

// The account feature that lets a signed-in account hand work to cloud machines, and the refusal
// without it.
inline constexpr std::string_view kCloudAgentsFeature = "cloud_agents";
inline constexpr std::string_view kCloudAgentsOff = "Cloud agents aren't turned on for this account.";

// The control-plane client with the project's bearer credential, and the project's id on the cloud
// service; refused, in this order, when this build has no control plane, the signed-in account
// lacks the cloud-agents feature, the project is not bound to the cloud, or no credential fits.
Result<std::pair<net::mirror::Client, std::string>> mirror_client(calvorine_lib::commands::AppState& state,
                                                                  const std::string& project_id);

// Renews the account's access token after a 401; true when the call may be made once more (a
// new token stored, or one stored moments ago by another caller). The signed-in account installs
// its renewal here; with none installed nothing is renewed.
using TokenRenewer = std::function<bool()>;
bool refresh_access_token();
// Returns the renewer it replaces.
TokenRenewer install_token_renewer(TokenRenewer renewer);

// The bearer credential of a cloud-bound project's control-plane calls, or the text refusing
// it. The signed-in account installs its choice here (the project's own cloud token, else the
// account's); with none installed the access token in the credential store is taken.
using CredentialSource =
    std::function<std::expected<std::string, std::string>(calvorine_lib::commands::AppState&, const std::string&)>;
// Returns the source it replaces.
CredentialSource install_credential_source(CredentialSource source);

// The project's control-plane call frame: the client and cloud project id of `mirror_client`,
// the call, and after a 401 one renewal and, when it renewed, one more call with a client built
// afresh; that outcome is final. `call` takes (const Client&, cloud project id) and answers an
// `ApiResult`. Every failure is its text.
template <class Call>
auto with_mirror_client(calvorine_lib::commands::AppState& state, const std::string& project_id, const Call& call)
    -> std::expected<typename std::invoke_result_t<const Call&, const net::mirror::Client&,
                                                   const std::string&>::value_type,
                     std::string> {
  auto client = mirror_client(state, project_id);
  if (!client) return std::unexpected(std::string(client.error().display()));
  auto first = call(std::as_const(client->first), std::as_const(client->second));
  if (first || first.error().status != 401 || !refresh_access_token()) {
    return net::mirror::with_message_only(std::move(first));
  }
  auto again = mirror_client(state, project_id);
  if (!again) return std::unexpected(std::string(again.error().display()));
  return net::mirror::with_message_only(call(std::as_const(again->first), std::as_const(again->second)));
}

// The project's registry record, or its store error's text.
std::expected<calvorine_machine::project::Project, std::string> cloud_project_record(
    calvorine_lib::commands::AppState& state, const std::string& project_id);
// The task as the project's ledger folds it, or the store error's text ("task not found: …").
std::expected<calvorine_core::domain::Task, std::string> cloud_task_record(calvorine_lib::commands::AppState& state,
                                                                           const std::string& project_id,
                                                                           const std::string& task_id);

// A task's branch, as the mirror and every checkout name it, with the project and task it comes from.
struct TaskCloudBranch {
  calvorine_machine::project::Project project;
  calvorine_core::domain::Task task;
  std::string branch;
};
// The project first, then the task; the first failure's text.
std::expected<TaskCloudBranch, std::string> task_cloud_branch(calvorine_lib::commands::AppState& state,
                                                              const std::string& project_id,
                                                              const std::string& task_id);

// Whether the start of `session_id` on the task was recorded by a cloud machine.
bool session_ran_in_the_cloud(calvorine_lib::commands::AppState& state, const std::string& project_id,
                              const std::string& task_id, const std::string& session_id);

// After a take-over from `taken`: when it was a cloud claim and the task had a delivered cloud
// sandbox, asks the control plane to delete that sandbox on a job of its own and returns without
// waiting. A final failure is written to standard error and noted on the task as a comment.
void stop_cloud_session_after_take_over(App& app, const std::string& project_id, const calvorine_core::domain::Task& task,
                                        const calvorine_core::domain::TaskClaim& taken);
// The stop itself, on the calling thread: the client, the DELETE, one renewal and one repeat on a
// 401. The final failure's text, or none when the sandbox was deleted.
std::optional<std::string> stop_cloud_sandbox(calvorine_lib::commands::AppState& state, const std::string& project_id,
                                              const std::string& sandbox_id);

// The cloud session's transcript archive from the control plane, with one renewal and one repeat
// on a 401; the failure's text otherwise.
std::expected<std::string, std::string> fetch_cloud_transcript(calvorine_lib::commands::AppState& state,
                                                               const std::string& project_id,
                                                               const std::string& session_id);

}  // namespace calvorine_lib::session_commands
