#include "store/ledger_batch.h"

#include "store/events_internal.h"

namespace calvorine_core::store::events {

Result<std::vector<domain::Event>> append_batch(Connection& conn, std::string_view stream_id,
                                                const std::vector<BatchItem>& items) {
  std::vector<domain::Event> stored;
  if (items.empty()) return stored;
  // Every item is checked before anything is written, so a refused one leaves no transaction behind.
  for (const auto& item : items) CV_TRY_VOID(detail::check_local_event(stream_id, item.payload));
  // One group: its transaction, its roll-back when an item fails, and one word to the commit observer.
  auto group = CV_TRY(AppendGroup::begin(conn));
  // Nothing reads between the items, so the task's projection is written once, with all of them.
  CV_TRY_VOID(detail::project_at_commit(conn));
  // Read once: nothing but these items writes in the group, so each takes the seq and stamp after
  // the one before.
  auto ctx = CV_TRY(detail::append_context(conn));
  stored.reserve(items.size());
  for (const auto& item : items) {
    stored.push_back(CV_TRY(
        detail::append_grouped(conn, ctx, domain::Event::new_id(), stream_id, item.actor, item.payload, item.timestamp)));
  }
  CV_TRY_VOID(group.commit());
  return stored;
}

}  // namespace calvorine_core::store::events
