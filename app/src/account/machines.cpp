/*
 * Wraps each machine request in a lambda for with_account_control_plane, which supplies a client
 * carrying the account's token and may run the lambda a second time after a 401, so a lambda must
 * not use up what it captures.
 */
#include "account/machines.h"

namespace calvorine_lib::commands {

namespace json = calvorine_core::json;
using net::mirror::Client;

AccountResult<json::Value> self_hosted_machines(AppState& state) {
  return with_account_control_plane(
      state, [](const Client& c) { return c.json_call("GET", "/v1/self-hosted/machines", std::nullopt); });
}

AccountResult<json::Value> pair_self_hosted_machine(AppState& state, std::string name) {
  return with_account_control_plane(state, [&](const Client& c) { return c.pair_self_hosted_machine(name); });
}

AccountResult<json::Value> rename_self_hosted_machine(AppState& state, std::string machine_id, std::string name) {
  return with_account_control_plane(state, [&](const Client& c) {
    // The id becomes part of the path and so goes through Client::segment; the name travels in the
    // JSON body.
    return c.json_call("PATCH", "/v1/self-hosted/machines/" + Client::segment(machine_id),
                       json::Value(json::Object{{"name", json::Value(name)}}));
  });
}

AccountResult<json::Value> remove_self_hosted_machine(AppState& state, std::string machine_id) {
  return with_account_control_plane(state, [&](const Client& c) { return c.remove_self_hosted_machine(machine_id); });
}

}  // namespace calvorine_lib::commands
