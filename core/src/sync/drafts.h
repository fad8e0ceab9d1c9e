// One exchange of the account's drafts with the cloud service: a batch of local changes pushed,
// one page of other machines' changes pulled and settled by the drafts' conflict rule, and the
// purge of old tombstones. Any thread; it blocks on each request, and opens the store anew for
// each step, closed before any request.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <variant>

#include "store/error.h"
#include "store/sqlite.h"
#include "sync/transport.h"

namespace calvorine_core::sync::drafts {

// The store's or the client's failure; its text is the inner error's own.
struct DraftSyncError {
  std::variant<store::StoreError, transport::TransportError> cause;
  std::string display() const;
  const transport::TransportError* transport() const { return std::get_if<transport::TransportError>(&cause); }
};

inline constexpr std::int64_t kBatch = 250;
// Closed drafts stay this long so that their close reaches the other machines.
inline constexpr std::int64_t kTombstoneAgeMs = 7'776'000'000;

using StoreOpener = std::function<store::Result<store::sqlite::Connection>()>;

// The number of pulled drafts that were written.
std::expected<std::uint64_t, DraftSyncError> sync_once(const transport::SyncTransport& client,
                                                       const StoreOpener& open_store);

// Deletes drafts closed more than the tombstone age before `now`; the number deleted.
store::Result<std::uint64_t> purge(store::sqlite::Connection& db, std::int64_t now);

}  // namespace calvorine_core::sync::drafts
