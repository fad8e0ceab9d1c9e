// Dependencies between tasks of one ledger: what still blocks a task, recording or removing that a
// task waits on another (with the self and cycle refusals), and the walks over the dependency
// table. Free functions over a ledger connection; the caller's thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "domain/actor.h"
#include "domain/task.h"
#include "store/error.h"
#include "store/sqlite.h"

namespace calvorine_core::store::dependencies {

// The ids that still block the task, without repeats: its open dependencies with a row (in
// dependsOn order), its open sub-tasks (by number), its open upstream dependencies.
Result<std::vector<std::string>> unresolved_for(sqlite::Connection& conn, const domain::Task& task);

// The task's sub-tasks as one read gives them: how many there are, and the open ones by number.
struct Children {
  std::int64_t count = 0;
  std::vector<std::string> open;
};
Result<Children> children_of(sqlite::Connection& conn, std::string_view task_id);
// unresolved_for with the sub-tasks already read.
Result<std::vector<std::string>> unresolved_with(sqlite::Connection& conn, const domain::Task& task,
                                                 const Children& children);

// "a task cannot depend on itself" for equal ids (nothing read); both tasks must exist; true with
// nothing written when the edge is already recorded; the cycle refusal when `depends_on` already
// waits on `task_id`; otherwise appends dependency_added and answers false.
Result<bool> add(sqlite::Connection& conn, const domain::Actor& actor, std::string_view task_id,
                 std::string_view depends_on, std::int64_t timestamp);
// Appends dependency_removed when the edge is recorded (true); otherwise writes nothing (false).
// The task depended on is not read, so an edge to a task that is gone can still be removed.
Result<bool> remove(sqlite::Connection& conn, const domain::Actor& actor, std::string_view task_id,
                    std::string_view depends_on, std::int64_t timestamp);

// Whether `target` is reachable from `start` over dependency rows and sub-tasks (a task waits on
// its sub-tasks); `start` itself is not compared.
Result<bool> depends_transitively(sqlite::Connection& conn, std::string_view start, std::string_view target);
// Ids of the tasks whose dependency rows name the task, by task number.
Result<std::vector<std::string>> dependents_of(sqlite::Connection& conn, std::string_view task_id);

// A task the given one's completion may unblock.
struct Unblocked {
  std::string id;
  std::vector<std::string> other_blockers;  // its blockedBy without the given task
  bool is_parent = false;
  bool operator==(const Unblocked&) const = default;
};
// The dependents (by number), then the task's parent when not among them; done, canceled and
// unreadable ones dropped; those that wait on nothing else first (stable).
Result<std::vector<Unblocked>> unblocked_by(sqlite::Connection& conn, std::string_view task_id);

// The refusal texts of `add`.
inline constexpr std::string_view kSelfDependency = "a task cannot depend on itself";
std::string cycle_text(std::int64_t depended_on_number, std::int64_t dependent_number);

}  // namespace calvorine_core::store::dependencies
