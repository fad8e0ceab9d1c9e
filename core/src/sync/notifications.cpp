/*
 * Runs one exchange in two halves: reads queued in the store are reported first, then one page
 * after the stored cursor is pulled and merged. Either kind of failure is wrapped by `failed` and
 * ends the run, except a passing failure of the report, which is noted on standard error while the
 * pull goes on. The cursor moves after the whole page is merged, so a run cut short repeats work
 * instead of skipping it.
 */
#include "sync/notifications.h"

#include <cstdio>
#include <optional>
#include <utility>

#include "store/notifications.h"

namespace calvorine_core::sync::notifications {

namespace nstore = store::notifications;

std::string NotificationSyncError::display() const {
  return std::visit([](const auto& e) { return e.display(); }, cause);
}

void tracing_note(std::string_view note, const transport::TransportError& error) {
  const std::string line = "notifications: " + std::string(note) + ": " + error.to_string() + "\n";
  std::fputs(line.c_str(), stderr);
}

namespace {

// Statuses after which a report is kept for the next run instead of ending this one.
bool report_can_wait(const transport::TransportError& e) {
  // A network failure has no status worth testing, so it is settled first. Of the statuses, a 503
  // leaves the report queued, while a 401 or a 500 ends the run.
  if (e.kind == transport::TransportError::Kind::Network) return true;
  return e.code == 408 || e.code == 429 || e.code == 502 || e.code == 503 || e.code == 504;
}

std::unexpected<NotificationSyncError> failed(store::StoreError e) {
  return std::unexpected(NotificationSyncError{std::move(e)});
}
std::unexpected<NotificationSyncError> failed(transport::TransportError e) {
  return std::unexpected(NotificationSyncError{std::move(e)});
}

}  // namespace

std::expected<SyncSummary, NotificationSyncError> sync_once(const transport::SyncTransport& client,
                                                            const StoreOpener& open_store) {
  SyncSummary summary;
  std::vector<std::string> unreported;
  {
    auto db = open_store();
    if (!db) return failed(std::move(db).error());
    auto ids = nstore::read_but_unreported(*db, kReportBatch);
    if (!ids) return failed(std::move(ids).error());
    unreported = std::move(*ids);
  }
  if (!unreported.empty()) {
    auto marked = client.mark_notifications_read(unreported);
    if (marked) {
      auto db = open_store();
      if (!db) return failed(std::move(db).error());
      // The ids are marked after the service has accepted them. If this write fails they are still
      // unreported, and the next run sends them again.
      if (auto done = nstore::mark_reported(*db, unreported); !done) return failed(std::move(done).error());
      summary.reported = *marked;
    } else if (report_can_wait(marked.error())) {
      tracing_note("reporting reads failed; they stay queued", marked.error());
    } else {
      return failed(std::move(marked).error());
    }
  }

  std::optional<nstore::PullCursor> cursor;
  {
    auto db = open_store();
    if (!db) return failed(std::move(db).error());
    cursor = nstore::pull_cursor(*db);
  }
  auto page = client.pull_notifications(cursor, kPullPage);
  if (!page) return failed(std::move(page).error());
  summary.has_more = page->has_more;
  // An empty page leaves the cursor and the store as they were, with `has_more` already filled in.
  if (page->notifications.empty()) return summary;

  auto db = open_store();
  if (!db) return failed(std::move(db).error());
  for (const auto& n : page->notifications) {
    auto changed = nstore::merge(*db, n);
    if (!changed) return failed(std::move(changed).error());
    summary.changed += *changed ? 1 : 0;
  }
  const auto& last = page->notifications.back();
  // The last entry's update time and id become the next starting point, so the page's order
  // matters. A failed merge returns before this line, and the next run pulls the same page again.
  if (auto set = nstore::set_pull_cursor(*db, last.updated_at, last.id); !set) return failed(std::move(set).error());
  if (auto pruned = nstore::prune(*db, kKeepNewest); !pruned) return failed(std::move(pruned).error());
  return summary;
}

}  // namespace calvorine_core::sync::notifications
