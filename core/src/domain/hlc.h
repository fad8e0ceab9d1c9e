// The hybrid-logical-clock stamp of an event and the total order of events it gives.
// Plain value; any thread.
#pragma once

#include <compare>
#include <cstdint>
#include <string>

#include "json/codec.h"

namespace calvorine_core::domain {

struct Hlc {
  std::int64_t wall = 0;       // milliseconds since the epoch, never below the ledger's highest wall
  std::uint32_t counter = 0;   // orders stamps of the same wall; 0 when the wall moved forward

  auto operator<=>(const Hlc&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(Hlc)

// The next local stamp after the highest stored one, for an event at `now_ms`. The counter never
// wraps: at its maximum the stamp moves on to the next millisecond.
Hlc next_stamp(Hlc highest, std::int64_t now_ms);

}  // namespace calvorine_core::domain
