// The signed-in account of the cloud service as this machine keeps it: the stored record (tokens in the
// credential store), its token-free view, reading, writing and announcing it, handing its token to the
// cloud-bound projects and signing out locally. Any worker thread; each registry access is one short hold
// of the state's registry mutex, never kept across a network call. The installed sync hooks and the
// account wire are guarded by one process-wide mutex of this file's own.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/codec.h"
#include "lib/app.h"
#include "state/state.h"
#include "sync/transport.h"

namespace calvorine_lib::commands {

inline constexpr std::string_view kSignInFirst = "Sign in to your Calvorine account first.";
inline constexpr std::string_view kSignInToProjectAccount = "Sign in to the account that joined that project.";
inline constexpr std::string_view kSessionExpired = "Your session has expired — sign in again.";

// The account as stored: registry setting "cloud_account" without the two tokens, which the
// credential store keeps.
struct StoredAccount {
  std::string server_url;  // canonical form
  std::string user_id;
  std::string email;
  std::optional<std::string> name;
  std::string token;  // the access token
  std::int64_t signed_in_at = 0;
  std::optional<std::int64_t> member_since;
  std::vector<std::string> features;
  std::optional<std::string> refresh_token;
  std::optional<std::int64_t> access_expires_at;
  std::optional<std::string> device_id;
  bool operator==(const StoredAccount&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(StoredAccount)

// What the page sees: never a token.
struct Account {
  std::string server_url;
  std::string user_id;
  std::string email;
  std::optional<std::string> name;
  std::int64_t signed_in_at = 0;
  std::optional<std::int64_t> member_since;
  std::vector<std::string> features;
  bool can_renew = false;
};
CALVORINE_JSON_RECORD_CODEC(Account)

Account account_view(const StoredAccount& stored);

// Errors of this room are the texts shown to the person.
template <class T>
using AccountResult = std::expected<T, std::string>;

// None when nothing readable is stored (a damaged record counts as signed out); the server URL in
// canonical form.
AccountResult<std::optional<StoredAccount>> read_account(AppState& state);
// The account, or "Sign in to your Calvorine account first.".
AccountResult<StoredAccount> require_account(AppState& state);
// Replaces the stored record whole.
AccountResult<void> write_account(AppState& state, const StoredAccount& account);

// This machine: its label ("platform" "desktop").
calvorine_core::sync::transport::DeviceInfo desktop_device();

// Every registry project with a cloud binding, in the registry's order.
struct BoundProject {
  std::string project_id;
  std::string cloud_project_id;
  std::string server_url;
};
AccountResult<std::vector<BoundProject>> bound_projects(AppState& state);

// What the account hands to the projects' sync engines; the sync manager installs it. Without
// hooks, tokens are still recorded per project and nothing else is done.
struct SyncHooks {
  // True when an engine ran for the project and took the token.
  std::function<bool(const std::string& project_id, const std::string& token)> update_token;
  std::function<void(const BoundProject& project, const std::string& token)> start_sync;
  std::function<void(const std::string& project_id)> stop_sync;
};
// Returns the hooks it replaces.
SyncHooks install_sync_hooks(SyncHooks hooks);
// Through the installed hooks; nothing happens without them.
void start_project_sync(const BoundProject& project, const std::string& token);
void stop_project_sync(const std::string& project_id);

// Records the account's access token as the cloud token of every project on its server and hands it
// to the project's engine (starting one when none runs); stops at the first failure.
AccountResult<void> apply_account_token(AppState& state, const StoredAccount& account);
// Stops every bound project's engine, clears its cloud token, then deletes the account.
AccountResult<void> account_logout_locally(AppState& state);
// "account://updated" with the view when an account is stored; silent otherwise.
void announce_account(App& app, AppState& state);
// "sync://unauthorized" {projectId, serverUrl} for every bound project on the account's server.
void prompt_sign_in(App& app, AppState& state);

// The HTTP wire of every account-server call (the sign-in calls, the frame's requests, the renewal).
std::shared_ptr<const calvorine_core::sync::transport::HttpWire> account_wire();
// Replaces it (tests shorten its time-out); null goes back to the default.
void install_account_wire(std::shared_ptr<const calvorine_core::sync::transport::HttpWire> wire);

}  // namespace calvorine_lib::commands
