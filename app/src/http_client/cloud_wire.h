// The cloud API client's way to the network: core's `HttpWire` over this room's one libcurl
// exchange. Any thread; holds only its time-out and abort flag, so one wire serves concurrent calls.
#pragma once

#include <atomic>
#include <expected>
#include <memory>
#include <string>
#include <utility>

#include "sync/transport.h"

namespace calvorine_lib::net {

class CloudWire final : public calvorine_core::sync::transport::HttpWire {
 public:
  // How long one exchange may take, so a stalled service cannot hold a sync cycle for ever.
  static constexpr long kDefaultTimeoutSeconds = 60;

  explicit CloudWire(long timeout_seconds = kDefaultTimeoutSeconds) : timeout_seconds_(timeout_seconds) {}
  // Every exchange ends soon after `abort` turns true, so a stopping engine is not held by a stalled service.
  explicit CloudWire(std::shared_ptr<const std::atomic<bool>> abort, long timeout_seconds = kDefaultTimeoutSeconds)
      : timeout_seconds_(timeout_seconds), abort_(std::move(abort)) {}

  std::expected<calvorine_core::sync::transport::WireAnswer, std::string> send(
      const calvorine_core::sync::transport::WireRequest& request) const override;

 private:
  long timeout_seconds_;
  std::shared_ptr<const std::atomic<bool>> abort_;
};

}  // namespace calvorine_lib::net
