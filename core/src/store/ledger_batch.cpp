#include "store/ledger_batch.h"

#include "store/commit_observer.h"
#include "store/events_internal.h"

namespace calvorine_core::store::events {

Result<std::vector<domain::Event>> append_batch(Connection& conn, std::string_view stream_id,
                                                const std::vector<BatchItem>& items) {
  std::vector<domain::Event> stored;
  if (items.empty()) return stored;
  // Every item is checked before anything is written, so a refused one leaves no transaction behind.
  for (const auto& item : items) CV_TRY_VOID(detail::check_local_event(stream_id, item.payload));
  const auto ctx = CV_TRY(detail::append_context(conn));
  stored.reserve(items.size());
  {
    auto tx = CV_TRY(sqlite::ImmediateTransaction::begin(conn));
    for (const auto& item : items) {
      stored.push_back(CV_TRY(detail::append_in_transaction(conn, ctx, domain::Event::new_id(), stream_id, item.actor,
                                                            item.payload, item.timestamp)));
    }
    CV_TRY_VOID(tx.commit());
  }
  commit_observer::committed(conn, {std::string(stream_id)});
  return stored;
}

}  // namespace calvorine_core::store::events
