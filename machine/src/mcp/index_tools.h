// The counts of one session's code-index tool calls, as the fleet keeps them per live row.
// Plain values; any thread.
#pragma once

#include <cstdint>

#include "json/codec.h"

namespace calvorine_machine::mcp::index_tools {

// Repository map, find symbol, references, impact; JSON {"repoMap","findSymbol","references","impact"}.
struct IndexCalls {
  std::uint32_t repo_map = 0;
  std::uint32_t find_symbol = 0;
  std::uint32_t references = 0;
  std::uint32_t impact = 0;
  bool operator==(const IndexCalls&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(IndexCalls)

}  // namespace calvorine_machine::mcp::index_tools
