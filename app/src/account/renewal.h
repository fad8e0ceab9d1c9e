// Renewing the account's access token and the call frame of every request made as the signed-in
// account: renew when due, run the call, and after a 401 one renewal and one repeat. The sync manager
// takes the token from `current_access_token`; the control-plane client wraps its calls in
// `authenticated_with`. Worker threads only (calls block); every renewal of the process is serialised
// by the state's `token_refresh.mutex`, and the refresh loop's stop flag by a mutex of its own.
#pragma once

#include <expected>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "account/account.h"
#include "lib/app.h"
#include "state/state.h"
#include "sync/transport.h"

namespace calvorine_lib::commands {

enum class RefreshOutcome { Refreshed, RecentlyRefreshed, Unavailable, Refused };

// One renewal through the renewal lock: nothing is sent within 30 s of the last success; a 401 forgets
// the refresh token and the expiry; a 404 changes nothing. Errors are the transport's or the store's texts.
AccountResult<RefreshOutcome> refresh_access_token(AppState& state);
// Renews when a refresh token is stored and the access token expires within 600,000 ms (or its
// expiry is unknown); a failure is logged and the caller goes on with the token it has.
void renew_if_due(AppState& state);
// `renew_if_due`, then the stored account or "Sign in to your Calvorine account first.".
AccountResult<StoredAccount> require_fresh_account(AppState& state);
// The access token to use now (renewed first when due).
AccountResult<std::string> current_access_token(AppState& state);

// The bearer token of a cloud-bound project's calls (renewed first when due): the project's own
// cloud token, else the account's when it signed in on the project's server ("Sign in to the
// account that joined that project." otherwise).
AccountResult<std::string> project_bearer_token(AppState& state, const std::string& project_id);

// A frame's failure: the call's own error, or a text of the frame (signed out, unreadable account).
template <class E>
using FrameError = std::variant<E, std::string>;
template <class T, class E>
using FrameResult = std::expected<T, FrameError<E>>;

namespace frame_detail {
void log_failed_renewal_after_refusal(const std::string& why);
template <class T, class E>
FrameResult<T, E> lift(std::expected<T, E>&& r) {
  if (!r) return std::unexpected(FrameError<E>(std::in_place_index<0>, std::move(r).error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}
template <class T, class E>
FrameResult<T, E> text(std::string why) {
  return std::unexpected(FrameError<E>(std::in_place_index<1>, std::move(why)));
}
}  // namespace frame_detail

// `call(const StoredAccount&)` answers std::expected<T, E>; `refused(const E&)` says whether the
// service refused the token. The call may run twice, never three times.
template <class T, class E, class Call, class Refused>
FrameResult<T, E> authenticated_with(AppState& state, const Call& call, const Refused& refused) {
  auto account = require_fresh_account(state);
  if (!account) return frame_detail::text<T, E>(std::move(account).error());
  std::expected<T, E> first = call(std::as_const(*account));
  if (first || !refused(first.error())) return frame_detail::lift<T, E>(std::move(first));
  auto renewed = refresh_access_token(state);
  if (!renewed) {
    frame_detail::log_failed_renewal_after_refusal(renewed.error());
    state.token_refresh.renewal_wanted.store(true);
    return frame_detail::lift<T, E>(std::move(first));
  }
  if (*renewed == RefreshOutcome::Unavailable || *renewed == RefreshOutcome::Refused) {
    return frame_detail::lift<T, E>(std::move(first));
  }
  auto again = require_account(state);
  if (!again) return frame_detail::text<T, E>(std::move(again).error());
  return frame_detail::lift<T, E>(call(std::as_const(*again)));
}

// The account-server call: `call(const SyncTransport&)` answers transport::Result<T>; the transport is
// built afresh for each run from the account's server and token.
template <class T, class Call>
FrameResult<T, calvorine_core::sync::transport::TransportError> authenticated(AppState& state, const Call& call) {
  namespace transport = calvorine_core::sync::transport;
  return authenticated_with<T, transport::TransportError>(
      state,
      [&](const StoredAccount& account) -> transport::Result<T> {
        const transport::SyncTransport client(account.server_url, account.token, account_wire());
        return call(client);
      },
      [](const transport::TransportError& e) { return e.is_status(401); });
}

// `call(server_url, access_token)`, framed the same way.
template <class T, class E, class Call, class Refused>
FrameResult<T, E> with_account_token(AppState& state, const Call& call, const Refused& refused) {
  return authenticated_with<T, E>(
      state, [&](const StoredAccount& account) { return call(account.server_url, account.token); }, refused);
}

// The display text of a frame's failure, with the service's 401 worded as an expired session.
std::string frame_failure_text(const FrameError<calvorine_core::sync::transport::TransportError>& e);

// One pass of the refresh loop: renew when due or owed, announce and prompt after a refusal.
void run_token_refresh_pass(App& app);
// A pass at once, then one every 60 s until `stop_token_refresh_loop`.
void spawn_token_refresh_loop(App& app);
void stop_token_refresh_loop();
// With no stored account, rebuilds one from the first bound project (by name) holding a cloud token
// that the service still accepts at "/auth/me". Silent.
void adopt_orphan_account(App& app);

}  // namespace calvorine_lib::commands
