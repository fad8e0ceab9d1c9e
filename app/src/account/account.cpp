/*
 * Keeps the signed-in account as JSON text in the registry, with its tokens in the credential
 * store, and spreads the access token to projects bound to the same server. read_account is the
 * way in, used by require_account, announce_account and prompt_sign_in; write_account is the way
 * out. bound_projects supplies the list that the token, sign-out and prompt loops walk. The sync
 * hooks and the account wire are shared by the whole process under one mutex, and hooks are called
 * only after it is released.
 */
#include "account/account.h"

#include <mutex>
#include <utility>

#include "http_client/cloud_wire.h"
#include "json/record.h"
#include "json/value.h"
#include "registry/projects.h"
#include "registry/registry_settings.h"
#include "secrets/secret_store.h"
#include "state/machine_label.h"
#include "sync/server_url.h"
#include "util/secrets.h"

namespace calvorine_core::json {
namespace c = calvorine_lib::commands;
// The names in quotes are the keys of the stored JSON, so renaming one cuts off records already
// saved. token and features may be missing from the text and then become an empty string and an
// empty list.
template <>
constexpr auto record<c::StoredAccount> = record_def(
    "StoredAccount", field("serverUrl", &c::StoredAccount::server_url), field("userId", &c::StoredAccount::user_id),
    field("email", &c::StoredAccount::email), field("name", &c::StoredAccount::name),
    field("token", &c::StoredAccount::token).or_default(), field("signedInAt", &c::StoredAccount::signed_in_at),
    field("memberSince", &c::StoredAccount::member_since),
    field("features", &c::StoredAccount::features).or_default(),
    field("refreshToken", &c::StoredAccount::refresh_token),
    field("accessExpiresAt", &c::StoredAccount::access_expires_at),
    field("deviceId", &c::StoredAccount::device_id));
template <>
constexpr auto record<c::Account> = record_def(
    "Account", field("serverUrl", &c::Account::server_url), field("userId", &c::Account::user_id),
    field("email", &c::Account::email), field("name", &c::Account::name),
    field("signedInAt", &c::Account::signed_in_at), field("memberSince", &c::Account::member_since),
    field("features", &c::Account::features), field("canRenew", &c::Account::can_renew));
}  // namespace calvorine_core::json

namespace calvorine_lib::commands {

CALVORINE_JSON_RECORD_IMPL(StoredAccount)
CALVORINE_JSON_RECORD_IMPL(Account)

namespace json = calvorine_core::json;
namespace reg = store::registry;
namespace transport = calvorine_core::sync::transport;

namespace {

std::mutex g_account_hooks_mutex;  // guards g_sync_hooks and g_account_wire
SyncHooks g_sync_hooks;
// Null until account_wire first builds the default, and again after a null is installed. Shared
// ownership keeps a wire alive for a call in progress while another replaces it.
std::shared_ptr<const transport::HttpWire> g_account_wire;

// Answers a copy so that callers run the hooks without the mutex. A hook that itself called
// install_sync_hooks or account_wire would otherwise lock this non-recursive mutex twice.
SyncHooks current_hooks() {
  std::lock_guard lock(g_account_hooks_mutex);
  return g_sync_hooks;
}

AccountResult<std::shared_ptr<secrets::SecretStore>> credential_store() {
  auto store = secrets::default_store();
  if (!store) return std::unexpected(store.error().display());
  return *store;
}

}  // namespace

// Filled by position, so the order must match Account's members: the server URL, user id and email
// are all strings and would swap without a compile error. The last value says that a refresh token
// is stored, not that the server will still accept it.
Account account_view(const StoredAccount& s) {
  return Account{s.server_url,   s.user_id,  s.email, s.name, s.signed_in_at,
                 s.member_since, s.features, s.refresh_token.has_value()};
}

AccountResult<std::optional<StoredAccount>> read_account(AppState& state) {
  auto store = credential_store();
  if (!store) return std::unexpected(store.error());
  auto text = state.with_registry([&](store::Registry& r) { return reg::get_cloud_account(r.connection(), **store); });
  if (!text) return std::unexpected(text.error().display());
  if (!*text) return std::optional<StoredAccount>{};
  auto account = json::from_text<StoredAccount>(**text);
  // Text that doesn't parse gives an empty result instead of an error. account_login stops on an
  // error from here, so this lets a new sign-in replace a damaged record.
  if (!account) return std::optional<StoredAccount>{};
  account->server_url = calvorine_core::sync::canonical_server_url(account->server_url);
  // Any later request's error may echo the stored refresh token, not only the renewal's.
  if (account->refresh_token) calvorine_core::util::cut_from_every_error(*account->refresh_token);
  return std::optional<StoredAccount>(std::move(*account));
}

AccountResult<StoredAccount> require_account(AppState& state) {
  auto account = read_account(state);
  if (!account) return std::unexpected(account.error());
  if (!*account) return std::unexpected(std::string(kSignInFirst));
  return std::move(**account);
}

AccountResult<void> write_account(AppState& state, const StoredAccount& account) {
  // Registered before the store is touched, so that an error from the write itself is covered too.
  if (account.refresh_token) calvorine_core::util::cut_from_every_error(*account.refresh_token);
  auto store = credential_store();
  if (!store) return std::unexpected(store.error());
  std::string text;
  write_json(text, account);
  auto done =
      state.with_registry([&](store::Registry& r) { return reg::set_cloud_account(r.connection(), **store, text); });
  if (!done) return std::unexpected(done.error().display());
  return {};
}

transport::DeviceInfo desktop_device() { return transport::DeviceInfo{machine_label(), "desktop"}; }

AccountResult<std::vector<BoundProject>> bound_projects(AppState& state) {
  // Projects and bindings are read within one registry hold, so no other user of this state
  // changes them in between. One failed binding read discards the whole list.
  auto listed = state.with_registry([](store::Registry& r) -> calvorine_core::store::Result<std::vector<BoundProject>> {
    auto projects = reg::list_projects(r.connection());
    if (!projects) return std::unexpected(std::move(projects).error());
    std::vector<BoundProject> out;
    for (const auto& p : *projects) {
      auto binding = reg::get_cloud_binding(r.connection(), p.id);
      if (!binding) return std::unexpected(std::move(binding).error());
      if (*binding) out.push_back(BoundProject{p.id, (*binding)->first, (*binding)->second});
    }
    return out;
  });
  if (!listed) return std::unexpected(listed.error().display());
  return std::move(*listed);
}

SyncHooks install_sync_hooks(SyncHooks hooks) {
  std::lock_guard lock(g_account_hooks_mutex);
  std::swap(g_sync_hooks, hooks);
  return hooks;
}

void start_project_sync(const BoundProject& project, const std::string& token) {
  const SyncHooks hooks = current_hooks();
  if (hooks.start_sync) hooks.start_sync(project, token);
}

void stop_project_sync(const std::string& project_id) {
  const SyncHooks hooks = current_hooks();
  if (hooks.stop_sync) hooks.stop_sync(project_id);
}

AccountResult<void> apply_account_token(AppState& state, const StoredAccount& account) {
  auto projects = bound_projects(state);
  if (!projects) return std::unexpected(projects.error());
  auto store = credential_store();
  if (!store) return std::unexpected(store.error());
  const SyncHooks hooks = current_hooks();
  for (const auto& p : *projects) {
    // With the account on server A and projects bound to A, B and A, the first and third get the
    // token and the second keeps its own.
    if (!calvorine_core::sync::same_server(p.server_url, account.server_url)) continue;
    auto stored = state.with_registry(
        [&](store::Registry& r) { return reg::set_cloud_auth_token(r.connection(), **store, p.project_id, account.token); });
    if (!stored) return std::unexpected(stored.error().display());
    // False both when no update hook is installed and when the hook found no engine to take the
    // token; start_sync then gets the project. The token is already recorded here, so an engine
    // isn't handed one that failed to be stored.
    const bool taken = hooks.update_token && hooks.update_token(p.project_id, account.token);
    if (!taken && hooks.start_sync) hooks.start_sync(p, account.token);
  }
  return {};
}

AccountResult<void> account_logout_locally(AppState& state) {
  auto projects = bound_projects(state);
  if (!projects) return std::unexpected(projects.error());
  auto store = credential_store();
  if (!store) return std::unexpected(store.error());
  const SyncHooks hooks = current_hooks();
  for (const auto& p : *projects) {
    // Stopped before the token is cleared, so the engine isn't left running on a token that is
    // gone from the store.
    if (hooks.stop_sync) hooks.stop_sync(p.project_id);
    // An empty token erases the credential-store entry and clears the old registry column.
    auto cleared = state.with_registry(
        [&](store::Registry& r) { return reg::set_cloud_auth_token(r.connection(), **store, p.project_id, ""); });
    if (!cleared) return std::unexpected(cleared.error().display());
  }
  // The account goes last: if clearing a project fails, the record is still there and signing out
  // can be run again from the start.
  auto deleted = state.with_registry([&](store::Registry& r) { return reg::delete_cloud_account(r.connection(), **store); });
  if (!deleted) return std::unexpected(deleted.error().display());
  return {};
}

void announce_account(App& app, AppState& state) {
  auto account = read_account(state);
  if (!account || !*account) return;
  std::string view;
  write_json(view, account_view(**account));
  // Written as text, so the page gets the view's members in their own order.
  app.shell().emit_all_text("account://updated", view);
}

void prompt_sign_in(App& app, AppState& state) {
  auto account = read_account(state);
  if (!account || !*account) return;
  auto projects = bound_projects(state);
  if (!projects) return;
  for (const auto& p : *projects) {
    if (!calvorine_core::sync::same_server(p.server_url, (*account)->server_url)) continue;
    app.shell().emit_all("sync://unauthorized", json::Value::object({{"projectId", json::Value(p.project_id)},
                                                                     {"serverUrl", json::Value(p.server_url)}}));
  }
}

std::shared_ptr<const transport::HttpWire> account_wire() {
  std::lock_guard lock(g_account_hooks_mutex);
  if (!g_account_wire) g_account_wire = std::make_shared<net::CloudWire>();
  return g_account_wire;
}

void install_account_wire(std::shared_ptr<const transport::HttpWire> wire) {
  std::lock_guard lock(g_account_hooks_mutex);
  g_account_wire = std::move(wire);
}

}  // namespace calvorine_lib::commands
