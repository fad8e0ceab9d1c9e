// Pairing this computer as a self-hosted runner of the signed-in account: a machine registered at
// the control plane, its one-time pairing code redeemed here for the machine's own credential, and
// "self-hosted.json" written with the local settings of an earlier pairing kept. Worker threads
// (it blocks on the network); no state of its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "http_client/control_plane.h"
#include "local_runner/commands.h"
#include "self_hosted/files.h"
#include "state/state.h"

namespace calvorine_lib::local_runner {

inline constexpr std::string_view kNameThisComputer = "Give this computer a name.";
inline constexpr std::string_view kNoPairingCode = "The control plane answered without a pairing code.";
inline constexpr long kRedemptionTimeoutSeconds = 30;

// How long each exchange may take; only tests shorten them.
struct PairTimeouts {
  long registration_seconds = net::mirror::Client::kTimeoutSeconds;
  long redemption_seconds = kRedemptionTimeoutSeconds;
};

// The control-plane address in a pairing command line: the word after the first word "pair",
// when it begins with "http"; none otherwise (the search ends at that first "pair").
std::optional<std::string> pairing_url(std::string_view command);

// The identity of `fresh` (address, machine id, name, credential) with the local settings of
// `existing` (mode, concurrency, image, bases, container runtime, token file) as they stand there.
calvorine_machine::self_hosted::Config carry_over(calvorine_machine::self_hosted::Config fresh,
                                                  const std::optional<calvorine_machine::self_hosted::Config>& existing);

// POST {base}/v1/self-hosted/pair {"code"} with no account credential: the code is all it shows.
// The fresh configuration the answer gives, or the control plane's refusal in words.
Result<calvorine_machine::self_hosted::Config> redeem_pairing_code(std::string_view base, std::string_view code,
                                                                   long timeout_seconds = kRedemptionTimeoutSeconds);

// Registers this computer as `name` (trimmed), redeems its code, and writes the configuration at
// the default path; a failed redemption removes the registration again. The configuration file
// is written only at the end, whole, so every failure leaves it as it was.
Result<void> pair_this_computer(commands::AppState& state, std::string name, const PairTimeouts& timeouts);
Result<void> local_runner_pair(commands::AppState& state, std::string name);

}  // namespace calvorine_lib::local_runner
