// The account's self-hosted machines at the control plane (listed, registered, renamed, removed)
// and the call frame of every control-plane request made as the signed-in account. Worker threads
// (calls block on the network); no state of its own, renewals serialised by `token_refresh.mutex`.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "account/account.h"
#include "account/renewal.h"
#include "http_client/control_plane.h"
#include "json/value.h"
#include "state/state.h"

namespace calvorine_lib::commands {

inline constexpr std::string_view kNoControlPlane = "Cloud agents aren't available in this build of Calvorine.";

// The control plane's base URL, renewal when due, the signed-in account's access token as the
// client's bearer, the call; after a 401 one renewal and, when it renewed, one more call with a
// client built afresh, whose outcome is final. Unlike the account server's frame, a renewal that
// fails here is neither logged nor owed: the person sees the control plane's own 401 text.
// `call(const Client&)` answers an `ApiResult`. `timeout_seconds` is shortened only by tests.
template <class Call>
auto with_account_control_plane(AppState& state, const Call& call,
                                long timeout_seconds = net::mirror::Client::kTimeoutSeconds)
    -> AccountResult<typename std::invoke_result_t<const Call&, const net::mirror::Client&>::value_type> {
  const auto base = net::mirror::control_plane_url();
  if (!base) return std::unexpected(std::string(kNoControlPlane));
  renew_if_due(state);
  auto account = read_account(state);
  if (!account) return std::unexpected(std::move(account).error());
  if (!*account) return std::unexpected(std::string(kSignInFirst));
  const net::mirror::Client client(*base, (*account)->token, timeout_seconds);
  auto first = call(client);
  if (first || first.error().status != 401) return net::mirror::with_message_only(std::move(first));
  auto renewed = refresh_access_token(state);
  if (!renewed || *renewed == RefreshOutcome::Unavailable || *renewed == RefreshOutcome::Refused) {
    return net::mirror::with_message_only(std::move(first));
  }
  auto again = require_account(state);
  if (!again) return std::unexpected(std::move(again).error());
  const net::mirror::Client renewed_client(*base, again->token, timeout_seconds);
  return net::mirror::with_message_only(call(renewed_client));
}

// The control plane's answers, passed on unchanged; names and ids are sent as given (the id as one
// path segment), the control plane refuses what it will not take.
AccountResult<calvorine_core::json::Value> self_hosted_machines(AppState& state);
AccountResult<calvorine_core::json::Value> pair_self_hosted_machine(AppState& state, std::string name);
AccountResult<calvorine_core::json::Value> rename_self_hosted_machine(AppState& state, std::string machine_id,
                                                                      std::string name);
AccountResult<calvorine_core::json::Value> remove_self_hosted_machine(AppState& state, std::string machine_id);

}  // namespace calvorine_lib::commands
