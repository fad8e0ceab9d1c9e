// What belongs to the signed-in account rather than to one project: the devices signed in to it
// (and signing one out, this one included) and the cloud projects it can see. Worker threads (the
// calls block); no state of its own, each call framed by `authenticated` (one renewal, one repeat).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "account/account.h"
#include "state/state.h"
#include "sync/transport_records.h"

namespace calvorine_lib::commands {

inline constexpr std::string_view kDeviceAlreadySignedOut = "That device is already signed out.";

// In the service's order; a service without the list (404) answers none.
AccountResult<std::vector<calvorine_core::sync::transport::SignedInDevice>> account_devices(AppState& state);
// Signs the device out on the service; when it is this machine's own (the stored device id, exactly),
// signs out here too.
AccountResult<void> account_revoke_device(AppState& state, std::string device_id);
AccountResult<std::vector<calvorine_core::sync::transport::CloudProject>> account_cloud_projects(AppState& state);

}  // namespace calvorine_lib::commands
