/*
 * Picks the next move for a set of tasks from their standings alone, keeping no state between
 * calls. Tests run in a fixed order: an unusable set-up, a stuck task, completion, full width, the
 * limit on starts, and last the choice of Ready tasks. Later steps rely on the earlier ones having
 * returned.
 */
#include "steward/decide.h"

#include <algorithm>
#include "steward/fill.h"

namespace calvorine_machine::steward {

namespace {

constexpr std::string_view kNoSubtasks =
    "this task has no sub-tasks to work. Add them, order them with dependencies, and run this again.";
constexpr std::string_view kLandsOnBase =
    "this task's sub-tasks land on the base branch rather than on this task, so working them unattended would "
    "merge each one to the base with nothing reviewed. Set \"Sub-tasks\" to this task's branch under Workspace, "
    "then run this again.";

}  // namespace

std::string landed_note(std::size_t landed, std::size_t total) {
  if (landed == 0) return "Nothing has merged into this task yet.";
  return fill("{} of {} landed and stay on this task's branch.", landed, total);
}

Decision decide(const Pending& pending, const std::vector<MemberStanding>& standings, bool lands_here,
                const std::string& project_key) {
  const std::size_t total = standings.size();
  if (total == 0) return Stuck{std::string(lands_here ? kNoSubtasks : kLandsOnBase), 0, 0};
  std::size_t landed = 0;
  std::size_t working = 0;
  for (const auto& s : standings) {
    if (s.standing == Standing::Landed) ++landed;
    if (s.standing == Standing::Working) ++working;
  }
  if (!lands_here) return Stuck{std::string(kLandsOnBase), landed, total};

  const auto stuck = std::ranges::find(standings, Standing::Stuck, &MemberStanding::standing);
  // With one task Stuck and one Working the answer is Wait. The stop is reported once none is
  // working, so the landed count in its text is settled.
  if (stuck != standings.end()) {
    if (working > 0) return Wait{};
    return Stuck{fill("{}-{} (\"{}\") stopped and could not be finished, so nothing further was started. {}",
                             project_key, stuck->number, stuck->title, landed_note(landed, total)),
                 landed, total};
  }
  if (landed == total) return Done{total};

  const std::size_t width = std::max<std::uint32_t>(pending.width, 1);
  if (working >= width) return Wait{};

  std::size_t left = 0;
  for (const auto& s : standings) {
    if (s.standing == Standing::Ready || s.standing == Standing::Waiting) ++left;
  }
  // Whatever is neither Ready nor Waiting counts as started, landed tasks included: of six with
  // two landed, one working and three left, three were started.
  const std::size_t started = total - left;
  const bool limited = pending.max_subtasks > 0;
  if (limited && started >= pending.max_subtasks) {
    return Stuck{fill("this run has worked {} sub-tasks, which is its limit, and {} {} left. Raise the limit "
                             "on the step, or work the rest in another run.",
                             started, left, left == 1 ? "is" : "are"),
                 landed, total};
  }

  // Neither subtraction can wrap, since a full width and a reached limit have returned above. With
  // width 3, one working, a limit of 4 and three started, the room is the smaller of 2 and 1.
  std::size_t room = width - working;
  if (limited) room = std::min<std::size_t>(room, pending.max_subtasks - started);
  Start start;
  for (std::size_t i = 0; i < total && start.positions.size() < room; ++i) {
    if (standings[i].standing == Standing::Ready) start.positions.push_back(i);
  }
  if (!start.positions.empty()) return start;
  // The room is at least 1 here, so an empty start means no task is Ready. A running task may
  // still release a Waiting one; with none running, nothing in the list will.
  if (working > 0) return Wait{};

  std::vector<std::string> names;
  for (const auto& s : standings) {
    if (s.standing == Standing::Waiting) names.push_back(fill("{}-{}", project_key, s.number));
  }
  std::string joined;
  for (const auto& n : names) joined += (joined.empty() ? "" : ", ") + n;
  return Stuck{fill("no sub-task can be started: {} {} still waiting on work that is not part of this task's "
                           "sub-tasks. {}",
                           joined, names.size() == 1 ? "is" : "are", landed_note(landed, total)),
               landed, total};
}

}  // namespace calvorine_machine::steward
