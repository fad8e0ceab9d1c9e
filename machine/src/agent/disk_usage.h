// How much disk a folder takes: allocated blocks of everything below it, folders included, each
// hard-linked file once, links never followed, and the part that can be rebuilt (what node_modules
// and tagged cache folders hold). Blocking; any thread; no shared state.
#pragma once

#include <cstdint>
#include <filesystem>

namespace calvorine_machine::agent::disk_usage {

struct DiskUsage {
  std::uint64_t total = 0;
  std::uint64_t reclaimable = 0;
  bool operator==(const DiskUsage&) const = default;
};

DiskUsage disk_usage(const std::filesystem::path& dir);
std::uint64_t dir_size(const std::filesystem::path& dir);

}  // namespace calvorine_machine::agent::disk_usage
