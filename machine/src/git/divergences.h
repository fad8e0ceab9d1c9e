// How far many branch tips stand from one base, from two git runs instead of one per tip: the
// common ancestor of them all, then one walk of everything above it, counted in memory. Blocking;
// any thread; no shared state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace calvorine_machine::git {

struct Divergence {
  std::uint64_t ahead = 0;   // commits of the tip the base lacks
  std::uint64_t behind = 0;  // commits of the base the tip lacks
  std::vector<std::string> ahead_ids;  // the first `max` of them, newest first
  bool operator==(const Divergence&) const = default;
};

// One entry per tip, in order, as `divergence` would give it for (tip, base); none when the tips
// share no ancestor with the base or git fails (the caller then asks per tip). Tips and base are
// full commit ids.
std::optional<std::vector<Divergence>> divergences(const std::string& dir, const std::vector<std::string>& tips,
                                                   const std::string& base, std::size_t max);

}  // namespace calvorine_machine::git
