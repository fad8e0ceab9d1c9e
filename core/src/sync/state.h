// A project's sync state as the page shows it, with its JSON form tagged "status". Plain value;
// any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/value.h"

namespace calvorine_core::sync::state {

struct SyncStatus {
  enum class Kind { Synced, Syncing, Offline, Unauthorized, Forbidden, Error, Disabled };
  Kind kind = Kind::Syncing;
  std::int64_t last_synced_at = 0;           // Synced
  std::optional<std::string> account_email;  // Forbidden; null when none is known
  std::string message;                       // Error; Unauthorized: the refusal, when known
  std::optional<std::int64_t> retry_at;      // Unauthorized: when a renewal is tried again (ms since the epoch)

  static SyncStatus synced(std::int64_t at) { return {Kind::Synced, at, std::nullopt, {}, std::nullopt}; }
  static SyncStatus syncing() { return {Kind::Syncing, 0, std::nullopt, {}, std::nullopt}; }
  static SyncStatus offline() { return {Kind::Offline, 0, std::nullopt, {}, std::nullopt}; }
  static SyncStatus unauthorized() { return {Kind::Unauthorized, 0, std::nullopt, {}, std::nullopt}; }
  // Paused with the refusal's text, the token to be renewed again at `retry_at`.
  static SyncStatus unauthorized(std::string message, std::int64_t retry_at) {
    return {Kind::Unauthorized, 0, std::nullopt, std::move(message), retry_at};
  }
  static SyncStatus forbidden(std::optional<std::string> email) {
    return {Kind::Forbidden, 0, std::move(email), {}, std::nullopt};
  }
  static SyncStatus error(std::string message) { return {Kind::Error, 0, std::nullopt, std::move(message), std::nullopt}; }
  static SyncStatus disabled() { return {Kind::Disabled, 0, std::nullopt, {}, std::nullopt}; }

  bool operator==(const SyncStatus&) const = default;
};

// {"status":"synced","lastSyncedAt":…}, {"status":"forbidden","accountEmail":null}, {"status":"error","message":…},
// {"status":"unauthorized"} or, while a renewal is to be tried again, {"status":"unauthorized","message":…,"retryAt":…}, …
void write_json(std::string& out, const SyncStatus& s);
json::Value to_value(const SyncStatus& s);

}  // namespace calvorine_core::sync::state
