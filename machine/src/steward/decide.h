// The start decision two unattended drivers share (the Steward's members, a run's sub-tasks): from
// where each task stands, which to start now, wait, finish, or stop with a reason.
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "replica/steward_ledger.h"

namespace calvorine_machine::steward {

using replica::MemberStanding;
using replica::Standing;

// How many may run at once and how many may be started in all.
struct Pending {
  std::uint32_t width = 1;         // 0 counts as 1
  std::uint32_t max_subtasks = 0;  // 0: no limit
};

struct Done {
  std::size_t total = 0;
};
struct Start {
  std::vector<std::size_t> positions;  // into the standings, in their order
};
struct Wait {};
struct Stuck {
  std::string reason;
  std::size_t landed = 0;
  std::size_t total = 0;
};
using Decision = std::variant<Done, Start, Wait, Stuck>;

// `lands_here`: the tasks' work lands on the one they serve rather than on a base branch.
Decision decide(const Pending& pending, const std::vector<MemberStanding>& standings, bool lands_here,
                const std::string& project_key);

// What has merged so far, as the stuck texts end.
std::string landed_note(std::size_t landed, std::size_t total);

}  // namespace calvorine_machine::steward
