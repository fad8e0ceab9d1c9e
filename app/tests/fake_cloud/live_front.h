// The fake cloud's front door: the port the tests are given. An upgrade to "/ws" becomes a live
// socket served here (ready, nudges, presence rosters); any other connection is passed byte for
// byte to the HTTP endpoints behind it. All sockets live on one I/O thread; calls from any thread.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "json/value.h"

namespace fake_cloud_live {

struct Caller {
  std::string user_id;
  std::string device_id;  // empty when the token names no device
};
// The status that refuses an upgrade's "authorization" header, or who it is.
using Authorize = std::function<std::variant<int, Caller>(const std::string& authorization)>;
// Whether the user may follow the project.
using MayWatch = std::function<bool(const std::string& user_id, const std::string& project_id)>;

// Listens on 127.0.0.1 at a port of its own; HTTP goes on to 127.0.0.1:backend_port.
std::expected<unsigned short, std::string> start(unsigned short backend_port, Authorize authorize, MayWatch may_watch);
// After `start`: a second door on a port of its own that speaks TLS with the certificate chain and
// key of the PEM files given and passes what it decrypts to the front door at `front_port`, so the
// same endpoints and live sockets are served as "https" and "wss".
std::expected<unsigned short, std::string> start_tls(unsigned short front_port, const std::string& cert_chain_file,
                                                     const std::string& key_file);
void stop();

// A cloud terminal's socket, "/terminal/{sandbox}?ticket=...": `redeem` (called on the I/O thread)
// takes the ticket once and answers the prompt the socket writes, or none to refuse the upgrade
// with 401. The socket then echoes what is typed, each line ending in the prompt again.
using RedeemTicket = std::function<std::optional<std::string>(const std::string& sandbox, const std::string& ticket)>;
void serve_terminals(RedeemTicket redeem);

// An "events" nudge to every socket that follows the project.
void nudge_events(const std::string& project_id);

// POST /__control/live: {"mode": "refuse" (status, count) | "stall_upgrade" (ms, count) | "drop" |
// "flood" (projectId, count) | "nudge" (subject, projectId) | "send" (text) | "state"}.
// Answers the state for "state", null for the others; an error text for a bad body.
std::expected<calvorine_core::json::Value, std::string> control(const calvorine_core::json::Value& body);

}  // namespace fake_cloud_live
