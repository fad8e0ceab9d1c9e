// A position in the ledger's replay order, as the sync engine keeps it between runs.
// Plain value; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace calvorine_core::sync::state {

// (hlc wall, hlc counter, replica id, event id), compared in that order; the zero cursor (both
// integers 0, both texts empty) stands before the first event.
struct SyncCursor {
  std::int64_t hlc_wall = 0;
  std::int64_t hlc_counter = 0;
  std::string replica_id;
  std::string event_id;

  bool is_zero() const { return hlc_wall == 0 && hlc_counter == 0 && replica_id.empty() && event_id.empty(); }
  bool operator==(const SyncCursor&) const = default;
};

}  // namespace calvorine_core::sync::state
