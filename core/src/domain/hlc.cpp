/*
 * Makes the next event stamp from the highest stored one and the clock, and gives stamps their
 * JSON form.
 */
#include "domain/hlc.h"

#include <limits>

#include "json/record.h"

namespace calvorine_core::json {
template <>
constexpr auto record<domain::Hlc> =
    record_def("Hlc", field("wall", &domain::Hlc::wall), field("counter", &domain::Hlc::counter));
}  // namespace calvorine_core::json

namespace calvorine_core::domain {

CALVORINE_JSON_RECORD_IMPL(Hlc)

Hlc next_stamp(Hlc highest, std::int64_t now_ms) {
  if (highest.wall < now_ms) return Hlc{now_ms, 0};
  if (highest.counter == std::numeric_limits<std::uint32_t>::max()) return Hlc{highest.wall + 1, 0};
  // A clock level with or behind the stored wall keeps that wall: {100, 4} at 90 gives {100, 5}.
  return Hlc{highest.wall, highest.counter + 1};
}

}  // namespace calvorine_core::domain
