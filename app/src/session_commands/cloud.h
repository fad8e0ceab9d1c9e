// What the session commands ask of the cloud: the control-plane client for a project with the
// account's credential, renewing that credential, whether a session ran on a cloud machine, the
// background stop of a cloud sandbox after a take-over, and fetching a cloud session's transcript.
// Blocking calls for worker threads; each registry or ledger access is its own short hold, never
// kept across a network call. The credential renewer is guarded by its own mutex.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "state/state.h"
#include "domain/task.h"
#include "domain/task_claim.h"
#include "lib/app.h"
#include "http_client/control_plane.h"
#include "session_commands/session_work.h"

namespace calvorine_lib::session_commands {

// Where the account's credentials are kept in the credential store.
inline constexpr std::string_view kAccessTokenAccount = "cloud_access_token";
inline constexpr std::string_view kRefreshTokenAccount = "cloud_refresh_token";

// The control-plane client with the account's current access token, and the project's id on the
// cloud service; refused when this build has no control plane, the project is not bound to the
// cloud, or no account is signed in.
Result<std::pair<net::mirror::Client, std::string>> mirror_client(calvorine_lib::commands::AppState& state,
                                                                  const std::string& project_id);

// Renews the account's access token; true when a new one is stored. The account service's
// sign-in is not part of these commands, so the renewal is whatever the application installs;
// with none installed nothing is renewed.
using TokenRenewer = std::function<bool()>;
bool refresh_access_token();
// Returns the renewer it replaces.
TokenRenewer install_token_renewer(TokenRenewer renewer);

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
