// The steps of an agent's activity trail and their condensing into one record per touched file
// for the ledger. Plain values and a pure function; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "domain/session_records.h"
#include "json/codec.h"

namespace calvorine_machine::agent::trail {

enum class Kind : std::uint8_t { Named, Read, Edited };
CALVORINE_JSON_ENUM(Kind, "named", "read", "edited")

// One step: a file named, read or edited at a time, maybe over a line range, maybe touching
// definitions in it.
struct Step {
  std::uint64_t seq = 0;
  std::int64_t at = 0;
  Kind kind = Kind::Named;
  std::string repo;
  std::string path;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> lines;
  std::vector<std::string> defs;
};

// The most files and definitions one trail keeps; steps past them for new ones are skipped.
inline constexpr std::size_t kMaxFiles = 2000;
inline constexpr std::size_t kMaxDefs = 20000;

// One record per file (by repository, then path, as bytes), each mark its earliest time.
std::vector<calvorine_core::domain::TrailFile> kept(const std::vector<Step>& steps);

}  // namespace calvorine_machine::agent::trail
