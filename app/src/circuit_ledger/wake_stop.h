// Stopping a Steward Wake: the headless runs under the Steward's key and the Wake's kind, and their
// tool-server tokens. Any thread; never takes the state's database lock (the registry has its own).
#pragma once

#include <string>
#include <string_view>

#include "state/state.h"

namespace calvorine_lib::circuit::wake {

// The kind a Wake's headless run is registered under; its key is the Steward actor's id.
inline constexpr std::string_view kRunKind = "steward_wake";

// Stops the initiative's running Wakes and revokes their tokens; whether any was stopped. The
// stopped run's end still logs the Wake.
bool stop(commands::AppState& state, const std::string& initiative_id);

}  // namespace calvorine_lib::circuit::wake
