// Finding the processes of one piece of an agent's background work among the descendants of the
// agent's process (from the process table), and ending them one by one. No shared state; any
// thread (`end` blocks for the two-second grace).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/error.h"

namespace calvorine_lib::agents::process_tree {

struct Entry {
  std::uint32_t pid = 0;
  std::uint32_t ppid = 0;
  std::string command;
  bool operator==(const Entry&) const = default;
};

// The shortest command text searched for: a shorter one would match unrelated descendants.
inline constexpr std::size_t kMinPattern = 3;

// One line of "ps -A -o pid=,ppid=,command=", or none when it is not such a line.
std::optional<Entry> parse(std::string_view line);

// The processes to end for work whose command line contains `pattern`, among the descendants of
// `root` in `table`: the outermost matches, each followed by its whole subtree; never the root.
std::vector<std::uint32_t> select(const std::vector<Entry>& table, std::uint32_t root, std::string_view pattern);

// Lists the processes and selects; "could not list processes: {}" when the listing cannot start,
// and a refusal for a pattern too short to tell the work's processes apart.
calvorine_core::store::Result<std::vector<std::uint32_t>> matching(std::uint32_t root, std::string_view pattern);

// Terminate to every id, two seconds, then kill; every failure ignored.
void end(const std::vector<std::uint32_t>& pids);

}  // namespace calvorine_lib::agents::process_tree
