// Membership in the small id and name lists that records carry as vectors.
// Pure; any thread.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace calvorine_core::util {

// Whether `items` holds `item` byte for byte.
inline bool contains(const std::vector<std::string>& items, std::string_view item) {
  return std::ranges::find(items, item) != items.end();
}

}  // namespace calvorine_core::util
