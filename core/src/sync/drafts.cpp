/*
 * Runs one exchange of drafts in two halves, push then pull, each resuming from its own cursor
 * kept in the store. A cursor moves only after its half's work has succeeded, so a failure repeats
 * that work on the next call instead of skipping it. A failed push also ends the call before
 * anything is pulled.
 */
#include "sync/drafts.h"

#include <optional>
#include <utility>

#include "store/drafts.h"

namespace calvorine_core::sync::drafts {

namespace dstore = store::drafts;

std::string DraftSyncError::display() const {
  return std::visit([](const auto& e) { return e.display(); }, cause);
}

// The cutoff is `now` less 7,776,000,000 ms, which is 90 days; both values must be in
// milliseconds.
store::Result<std::uint64_t> purge(store::sqlite::Connection& db, std::int64_t now) {
  return dstore::purge_tombstones(db, now - kTombstoneAgeMs);
}

namespace {

std::unexpected<DraftSyncError> draft_sync_failed(store::StoreError e) {
  return std::unexpected(DraftSyncError{std::move(e)});
}
std::unexpected<DraftSyncError> draft_sync_failed(transport::TransportError e) {
  return std::unexpected(DraftSyncError{std::move(e)});
}

}  // namespace

std::expected<std::uint64_t, DraftSyncError> sync_once(const transport::SyncTransport& client,
                                                       const StoreOpener& open_store) {
  // Declared outside the block so that the drafts outlive the connection, which closes before the
  // push.
  std::vector<dstore::Draft> batch;
  {
    auto db = open_store();
    if (!db) return draft_sync_failed(std::move(db).error());
    auto cursor = dstore::push_cursor(*db);
    if (!cursor) return draft_sync_failed(std::move(cursor).error());
    // At most 250 drafts go per call: 600 waiting changes take three calls, of 250, 250 and 100.
    auto changed = dstore::since(*db, *cursor, kBatch);
    if (!changed) return draft_sync_failed(std::move(changed).error());
    batch = std::move(*changed);
  }
  if (!batch.empty()) {
    if (auto pushed = client.push_drafts(batch); !pushed) return draft_sync_failed(std::move(pushed).error());
    auto db = open_store();
    if (!db) return draft_sync_failed(std::move(db).error());
    const auto& last = batch.back();
    if (auto set = dstore::set_push_cursor(*db, last.updated_at, last.id); !set)
      return draft_sync_failed(std::move(set).error());
  }

  std::optional<dstore::DraftCursor> after;
  {
    auto db = open_store();
    if (!db) return draft_sync_failed(std::move(db).error());
    auto cursor = dstore::pull_cursor(*db);
    if (!cursor) return draft_sync_failed(std::move(cursor).error());
    after = std::move(*cursor);
  }
  auto page = client.pull_drafts(after, kBatch);
  if (!page) return draft_sync_failed(std::move(page).error());
  // With no last draft to take a position from, the pull cursor stays as it is.
  if (page->drafts.empty()) return 0;

  auto db = open_store();
  if (!db) return draft_sync_failed(std::move(db).error());
  std::uint64_t written = 0;
  for (const auto& d : page->drafts) {
    auto merged = dstore::merge(*db, d);
    // The cursor stays, so the next exchange pulls this page again.
    if (!merged) return draft_sync_failed(std::move(merged).error());
    // A pulled draft that the merge did not write is not counted, yet the cursor still passes it.
    written += *merged ? 1 : 0;
  }
  const auto& last = page->drafts.back();
  if (auto set = dstore::set_pull_cursor(*db, last.updated_at, last.id, last.updated_by); !set)
    return draft_sync_failed(std::move(set).error());
  return written;
}

}  // namespace calvorine_core::sync::drafts
