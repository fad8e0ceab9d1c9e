// SipHash-1-3 with both keys zero: the short fingerprints the tracker offers and the Steward's
// clash verdicts are keyed by. Pure; any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace calvorine_core::util {

std::uint64_t siphash13(std::string_view bytes);

}  // namespace calvorine_core::util
