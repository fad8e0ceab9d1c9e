#include "account/devices.h"

#include <utility>

#include "account/renewal.h"
#include "sync/transport.h"

namespace calvorine_lib::commands {

namespace transport = calvorine_core::sync::transport;

namespace {

// Whether the service itself answered `status` (rather than the frame refusing before any call).
bool refused_with(const FrameError<transport::TransportError>& e, int status) {
  const auto* refused = std::get_if<transport::TransportError>(&e);
  return refused != nullptr && refused->is_status(status);
}

}  // namespace

AccountResult<std::vector<transport::SignedInDevice>> account_devices(AppState& state) {
  auto listed = authenticated<std::vector<transport::SignedInDevice>>(
      state, [](const transport::SyncTransport& client) { return client.list_devices(); });
  if (listed) return std::move(*listed);
  if (refused_with(listed.error(), 404)) return std::vector<transport::SignedInDevice>{};
  return std::unexpected(frame_failure_text(listed.error()));
}

AccountResult<void> account_revoke_device(AppState& state, std::string device_id) {
  // An id that is no path segment at all could name another endpoint once the path is normalised.
  if (device_id.empty() || device_id == "." || device_id == "..") {
    return std::unexpected("Not a device id: \"" + device_id + "\".");
  }
  auto revoked = authenticated<void>(
      state, [&](const transport::SyncTransport& client) { return client.revoke_device(device_id); });
  if (!revoked) {
    if (refused_with(revoked.error(), 404)) return std::unexpected(std::string(kDeviceAlreadySignedOut));
    return std::unexpected(frame_failure_text(revoked.error()));
  }
  auto account = require_account(state);
  if (!account) return std::unexpected(std::move(account).error());
  // The service has ended this machine's session: its tokens are dead here as well.
  if (account->device_id == device_id) return account_logout_locally(state);
  return {};
}

AccountResult<std::vector<transport::CloudProject>> account_cloud_projects(AppState& state) {
  auto listed = authenticated<std::vector<transport::CloudProject>>(
      state, [](const transport::SyncTransport& client) { return client.list_projects(); });
  if (!listed) return std::unexpected(frame_failure_text(listed.error()));
  return std::move(*listed);
}

}  // namespace calvorine_lib::commands
