// One match of one end of an edge rule inside a file, as the derived-result cache keeps it.
// Plain value; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace calvorine_index::rules {

struct EndMatch {
  std::size_t rule = 0;
  enum class End : std::uint8_t { From, To } end = End::From;
  std::string key;
  bool named = false;
  std::optional<std::string> defines;
  std::size_t start_byte = 0, end_byte = 0, start_line = 0, end_line = 0;
  bool operator==(const EndMatch&) const = default;
};

// Compact JSON: [{"rule":0,"end":"from","key":"k","named":true,...},...]
std::string to_json(const std::vector<EndMatch>& matches);
// None when the text is not exactly such a list.
std::optional<std::vector<EndMatch>> matches_from_json(std::string_view text);

}  // namespace calvorine_index::rules
