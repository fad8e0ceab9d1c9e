// A cloud-bound project's credentials (its cloud project, server and bearer token), the call frame
// of the account-server requests made for one project (one renewal and one repeat after a 401),
// giving a local project its cloud project's key, and the wording of member and invite refusals.
// Worker threads (the calls block); each registry step is one short hold of the state's registry
// mutex, never kept across a network call, and renewals go through the account's renewal lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "account/account.h"
#include "json/codec.h"
#include "project/project.h"
#include "state/state.h"
#include "sync/transport.h"

namespace calvorine_lib::commands {

inline constexpr std::string_view kNotSyncedToCloud = "This project isn't synced to the cloud.";

// What joining a local project to a cloud project did; all eight keys always written.
struct JoinOutcome {
  std::string project_id;
  std::string project_name;
  std::string cloud_project_id;
  std::string key;         // the local key afterwards
  std::string shared_key;  // the cloud project's key as the server gave it
  std::optional<std::string> previous_key;
  std::optional<std::string> key_conflict;  // the local project that already holds the cloud key
  bool created_project = false;
  bool operator==(const JoinOutcome&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(JoinOutcome)

// The token is a secret: never logged or shown.
struct CloudCredentials {
  std::string cloud_project_id;
  std::string server_url;
  std::string token;
};

// None for an unbound project. The project's own stored token wins (no account need be signed in);
// else the signed-in account's when it is on the binding's server.
AccountResult<std::optional<CloudCredentials>> project_cloud_credentials(AppState& state,
                                                                        const std::string& project_id);

// What one framed call for a project answered: the first credentials' cloud project id and the
// outcome that stands.
template <class T>
struct ProjectCall {
  std::string cloud_project_id;
  calvorine_core::sync::transport::Result<T> outcome;
};

namespace project_frame_detail {
// After a 401: renews, then the token to repeat with; none when the first answer stands.
AccountResult<std::optional<std::string>> token_after_refusal(AppState& state, const std::string& project_id);
}  // namespace project_frame_detail

// `op(const SyncTransport&, const std::string& cloud_project_id)` answers transport::Result<T>; it
// runs at most twice. None: the project is not bound and `op` did not run.
template <class T, class Op>
AccountResult<std::optional<ProjectCall<T>>> authenticated_project(AppState& state, const std::string& project_id,
                                                                   const Op& op) {
  namespace transport = calvorine_core::sync::transport;
  auto found = project_cloud_credentials(state, project_id);
  if (!found) return std::unexpected(std::move(found).error());
  if (!*found) return std::optional<ProjectCall<T>>{};
  const CloudCredentials creds = std::move(**found);
  const auto run = [&](const std::string& token) -> transport::Result<T> {
    const transport::SyncTransport client(creds.server_url, token, account_wire());
    return op(std::as_const(client), creds.cloud_project_id);
  };
  transport::Result<T> outcome = run(creds.token);
  if (!outcome && outcome.error().is_status(401)) {
    auto again = project_frame_detail::token_after_refusal(state, project_id);
    if (!again) return std::unexpected(std::move(again).error());
    if (*again) outcome = run(**again);
  }
  return std::optional<ProjectCall<T>>(ProjectCall<T>{creds.cloud_project_id, std::move(outcome)});
}

// The sentence for a failed member or invite call; `action` fills the 403 sentence.
std::string invite_error(std::string_view action, const calvorine_core::sync::transport::TransportError& error);

// The project after trying to take the cloud key, and the name of the other local project that
// holds it when the key was left as it was.
struct KeyAdoption {
  calvorine_machine::project::Project project;
  std::optional<std::string> conflict;
};
AccountResult<KeyAdoption> adopt_cloud_key_now(AppState& state, const calvorine_machine::project::Project& project,
                                               const std::string& cloud_key);
// The page's command: the bound cloud project's key becomes the local one where no other project has it.
AccountResult<JoinOutcome> adopt_cloud_key(AppState& state, std::string project_id);

}  // namespace calvorine_lib::commands
