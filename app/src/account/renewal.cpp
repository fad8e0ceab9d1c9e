/*
 * Keeps the account's access token usable, both before a command and from a background loop.
 * Renewals meet in refresh_access_token, which holds the token_refresh mutex through the network
 * call, the write and the hand-over to projects, so two never run at once. The loop's pass also
 * settles a renewal marked as wanted in the shared state, and asks for a new sign-in when the
 * session can't be renewed. project_bearer_token chooses the token for one project, and
 * adopt_orphan_account builds an account from a project's token when none is stored.
 */
#include "account/renewal.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "registry/projects.h"
#include "registry/registry.h"
#include "registry/registry_settings.h"
#include "secrets/secret_store.h"
#include "sync/server_url.h"
#include "util/clock.h"
#include "util/log.h"

namespace calvorine_lib::commands {

namespace transport = calvorine_core::sync::transport;
namespace util = calvorine_core::util;
namespace reg = store::registry;

namespace {

constexpr auto kRepeatGuard = std::chrono::seconds(30);
constexpr std::int64_t kDueWindowMs = 600'000;
constexpr auto kLoopPeriod = std::chrono::seconds(60);

std::int64_t wall_ms() { return std::max<std::int64_t>(0, util::now_ms()); }

// Due: the expiry unknown, past, or at most 600,000 ms away.
bool renewal_due(const StoredAccount& a) {
  // With an expiry of 1,000,000 and a clock at 400,000 exactly 600,000 ms remain and renewal is
  // due; at 399,999 it isn't yet.
  return !a.access_expires_at || *a.access_expires_at - wall_ms() <= kDueWindowMs;
}

std::mutex g_refresh_loop_mutex;  // guards g_refresh_loop_stopping
std::condition_variable g_refresh_loop_cv;
bool g_refresh_loop_stopping = false;

}  // namespace

namespace frame_detail {
void log_failed_renewal_after_refusal(const std::string& why) {
  util::log_line("renewing after a 401 on a triggered command failed: " + why);
}
}  // namespace frame_detail

AccountResult<RefreshOutcome> refresh_access_token(AppState& state) {
  std::lock_guard lock(state.token_refresh.mutex);
  const auto& last = state.token_refresh.last_success;
  // Checked under the lock, so a worker that waited for another's renewal sees its result. One
  // that gets in 5 s after a success answers RecentlyRefreshed without a request; at 30 s a new
  // renewal is made. The steady clock keeps this right when the wall clock is changed.
  if (last && std::chrono::steady_clock::now() - *last < kRepeatGuard) return RefreshOutcome::RecentlyRefreshed;
  auto read = read_account(state);
  if (!read) return std::unexpected(read.error());
  if (!*read || !(*read)->refresh_token) return RefreshOutcome::Unavailable;
  StoredAccount account = std::move(**read);

  auto answer = transport::refresh_session(*account_wire(), account.server_url,
                                           transport::RefreshRequest{*account.refresh_token, desktop_device()});
  if (!answer) {
    const transport::TransportError& e = answer.error();
    if (e.is_status(401)) {
      // The server rejected the refresh token, so it is dropped and not tried again: later calls
      // answer Unavailable and the view's canRenew turns false. The access token stays in the
      // record.
      account.refresh_token.reset();
      account.access_expires_at.reset();
      if (auto stored = write_account(state, account); !stored) return std::unexpected(stored.error());
      return RefreshOutcome::Refused;
    }
    // A 404 leaves the stored tokens as they are, unlike the 401 above.
    if (e.is_status(404)) return RefreshOutcome::Unavailable;
    return std::unexpected(e.display());
  }
  account.token = answer->token;
  account.refresh_token = answer->refresh_token;
  account.device_id = answer->device_id;
  account.access_expires_at = transport::expiry_ms(wall_ms(), answer->expires_in);
  if (auto stored = write_account(state, account); !stored) return std::unexpected(stored.error());
  if (auto handed = apply_account_token(state, account); !handed) return std::unexpected(handed.error());
  // Set only after both the write and the hand-over succeed; after a failure in either, the next
  // call isn't held back by the repeat guard.
  state.token_refresh.last_success = std::chrono::steady_clock::now();
  return RefreshOutcome::Refreshed;
}

void renew_if_due(AppState& state) {
  auto account = read_account(state);
  if (!account || !*account || !(*account)->refresh_token) return;
  if (!renewal_due(**account)) return;
  if (auto renewed = refresh_access_token(state); !renewed) {
    util::log_line("renewing before a command failed (continuing with what we have): " + renewed.error());
  }
}

AccountResult<StoredAccount> require_fresh_account(AppState& state) {
  renew_if_due(state);
  return require_account(state);
}

AccountResult<std::string> current_access_token(AppState& state) {
  auto account = require_fresh_account(state);
  if (!account) return std::unexpected(account.error());
  return std::move(account->token);
}

AccountResult<std::string> project_bearer_token(AppState& state, const std::string& project_id) {
  // Must come before the project's token is read: a renewal rewrites the tokens of projects on the
  // account's server, and one read earlier could be the old one.
  renew_if_due(state);
  auto store = secrets::default_store();
  if (!store) return std::unexpected(store.error().display());
  auto found = state.with_registry(
      [&](store::Registry& r) -> calvorine_core::store::Result<std::pair<std::optional<std::string>, std::optional<std::string>>> {
        auto binding = reg::get_cloud_binding(r.connection(), project_id);
        if (!binding) return std::unexpected(std::move(binding).error());
        if (!*binding) return std::pair{std::optional<std::string>{}, std::optional<std::string>{}};
        auto token = reg::get_cloud_auth_token(r.connection(), **store, project_id);
        if (!token) return std::unexpected(std::move(token).error());
        return std::pair{std::optional<std::string>((*binding)->second), std::move(*token)};
      });
  if (!found) return std::unexpected(found.error().display());
  const auto& [server, own] = *found;
  if (!server) return std::unexpected("project " + project_id + " is not bound to the cloud");
  // The project's own token wins. The account's token is used only when the project has none, and
  // then only if both are on the same server, so it isn't sent to a different one.
  if (own && !own->empty()) return *own;
  auto account = require_account(state);
  if (!account) return std::unexpected(account.error());
  if (!calvorine_core::sync::same_server(account->server_url, *server)) {
    return std::unexpected(std::string(kSignInToProjectAccount));
  }
  return std::move(account->token);
}

std::string frame_failure_text(const FrameError<transport::TransportError>& e) {
  if (const auto* text = std::get_if<std::string>(&e)) return *text;
  const auto& refused = std::get<transport::TransportError>(e);
  if (refused.is_status(401)) return std::string(kSessionExpired);
  return refused.display();
}

void run_token_refresh_pass(App& app) {
  AppState& state = app.state();
  const bool owed = state.token_refresh.renewal_wanted.load();
  auto account = read_account(state);
  const bool renewable = account && *account && (*account)->refresh_token;
  // An owed renewal goes ahead even when nothing is renewable: refresh_access_token then answers
  // Unavailable, and that leads to the sign-in prompt below. Without a debt, only a renewable
  // account that is due is renewed.
  const bool renew = renewable ? (owed || renewal_due(**account)) : owed;
  if (!renew) return;
  auto outcome = refresh_access_token(state);
  if (!outcome) {
    // renewal_wanted isn't cleared here, so a renewal that was owed is tried again by the next
    // pass.
    util::log_line("scheduled token refresh failed (will retry): " + outcome.error());
    return;
  }
  if (*outcome == RefreshOutcome::Refreshed || *outcome == RefreshOutcome::RecentlyRefreshed) {
    state.token_refresh.renewal_wanted.store(false);
    return;
  }
  // Reached for Unavailable and Refused. The page is told first, since a refusal has changed
  // canRenew.
  announce_account(app, state);
  // Taking the flag and clearing it in one step gives one prompt per debt; a plain scheduled
  // renewal that fails this way doesn't prompt.
  if (state.token_refresh.renewal_wanted.exchange(false)) {
    util::log_line("the session could not be renewed — asking the user to sign in");
    prompt_sign_in(app, state);
  }
}

void spawn_token_refresh_loop(App& app) {
  {
    std::lock_guard lock(g_refresh_loop_mutex);
    // Cleared before the thread starts, or a loop started after a stop would end after its first
    // pass.
    g_refresh_loop_stopping = false;
  }
  try {
    // The thread is detached and holds app by reference, so app must outlive it.
    std::thread([&app] {
      for (;;) {
        run_token_refresh_pass(app);
        // Locked only after the pass, so stop_token_refresh_loop doesn't wait for a network call.
        // The predicate notices a stop that was requested during the pass, when no one was waiting
        // on the condition variable.
        std::unique_lock lock(g_refresh_loop_mutex);
        if (g_refresh_loop_cv.wait_for(lock, kLoopPeriod, [] { return g_refresh_loop_stopping; })) return;
      }
    }).detach();
  } catch (const std::system_error& e) {
    util::log_line(std::string("could not start the token refresh loop: ") + e.what());
  }
}

void stop_token_refresh_loop() {
  {
    std::lock_guard lock(g_refresh_loop_mutex);
    g_refresh_loop_stopping = true;
  }
  g_refresh_loop_cv.notify_all();
}

void adopt_orphan_account(App& app) {
  auto registry = reg::open();
  if (!registry) return;
  auto& db = registry->connection();
  auto stored = reg::get_app_setting(db, "cloud_account");
  // Leaves on a read error and on any existing setting, so a stored account is not overwritten.
  if (!stored || *stored) return;
  auto secrets = secrets::default_store();
  if (!secrets) return;
  auto projects = reg::list_projects(db);
  if (!projects) return;
  for (const auto& p : *projects) {
    auto binding = reg::get_cloud_binding(db, p.id);
    if (!binding || !*binding) continue;
    auto token = reg::get_cloud_auth_token(db, **secrets, p.id);
    if (!token || !*token || (*token)->empty()) continue;
    const std::string server = calvorine_core::sync::canonical_server_url((*binding)->second);
    const transport::SyncTransport client(server, **token, account_wire());
    auto me = client.me();
    // The first project with a token decides: if its server doesn't answer with a profile, the
    // remaining projects aren't tried.
    if (!me) return;
    // Refresh token, expiry and device id stay unset, so this account can't be renewed and lasts
    // as long as the project's token does.
    StoredAccount account;
    account.server_url = server;
    account.user_id = me->id;
    account.email = me->email;
    account.name = me->name;
    account.token = **token;
    account.signed_in_at = wall_ms();
    account.member_since = me->created_at;
    account.features = me->features;
    std::string text;
    write_json(text, account);
    if (!reg::set_cloud_account(db, **secrets, text)) return;
    std::string view;
    write_json(view, account_view(account));
    // Written as text, so the page gets the view's members in their own order.
    app.shell().emit_all_text("account://updated", view);
    return;
  }
}

}  // namespace calvorine_lib::commands
