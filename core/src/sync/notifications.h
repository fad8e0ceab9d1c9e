// One exchange of the account's notifications with the cloud service: the reads made here are
// reported, one page changed on the service is pulled and merged, the store trimmed. Any thread;
// it blocks on each request, and opens the store anew for each step, closed before any request.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "store/error.h"
#include "store/sqlite.h"
#include "sync/transport.h"

namespace calvorine_core::sync::notifications {

// The store's or the client's failure; its text is the inner error's own.
struct NotificationSyncError {
  std::variant<store::StoreError, transport::TransportError> cause;
  std::string display() const;
  const transport::TransportError* transport() const { return std::get_if<transport::TransportError>(&cause); }
};

struct SyncSummary {
  std::int64_t reported = 0;  // the service's `marked` count; 0 when nothing was reported
  std::int64_t changed = 0;   // pulled notifications that changed the store
  bool has_more = false;
};

inline constexpr std::int64_t kReportBatch = 200;
inline constexpr std::int64_t kPullPage = 200;
inline constexpr std::int64_t kKeepNewest = 500;

using StoreOpener = std::function<store::Result<store::sqlite::Connection>()>;

std::expected<SyncSummary, NotificationSyncError> sync_once(const transport::SyncTransport& client,
                                                            const StoreOpener& open_store);

// "notifications: {note}: {error}" on standard error.
void tracing_note(std::string_view note, const transport::TransportError& error);

}  // namespace calvorine_core::sync::notifications
