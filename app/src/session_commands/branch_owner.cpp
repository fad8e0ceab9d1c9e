/*
 * Finds the finished task behind a branch in two passes over tasks already loaded: by each task's
 * present branch name, then by its stem. The name pass runs through the whole list before a stem
 * is tried, so a task whose current name fits wins over an earlier one that fits by stem. The
 * pointer handed back aims into the caller's vector and is good only while that vector stays
 * unchanged.
 */
#include "session_commands/branch_owner.h"

#include <charconv>
#include <cstdint>

#include "project/task_branch.h"

namespace calvorine_lib::session_commands {

using calvorine_core::domain::Task;
using calvorine_core::domain::TaskState;

namespace {

// `branch` is `name`, or `name` + "-v" + a generation that fits 32 bits unsigned ("+" allowed once).
bool branch_is_generation_of(std::string_view branch, std::string_view name) {
  if (!branch.starts_with(name)) return false;
  std::string_view rest = branch.substr(name.size());
  if (rest.empty()) return true;
  if (!rest.starts_with("-v")) return false;
  rest.remove_prefix(2);
  // from_chars takes no plus sign itself, so one is dropped here: "-v+3" passes, "-v++3" does not.
  if (rest.starts_with('+')) rest.remove_prefix(1);
  if (rest.empty()) return false;
  std::uint32_t n = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
  // Both tests are needed: "-v2b" parses as 2 but stops at the b, and "-v4294967296" overflows.
  return ec == std::errc() && end == rest.data() + rest.size();
}

const Task* owner_of_branch(const calvorine_machine::project::Project& project, const std::vector<Task>& tasks,
                            std::string_view branch) {
  for (const auto& task : tasks) {
    if (branch_is_generation_of(branch, calvorine_machine::project::task_branch_name(project, task))) return &task;
  }
  // A task renamed since its branch was made still owns it through the part no rename changes.
  for (const auto& task : tasks) {
    const auto stem = calvorine_machine::project::task_branch_stem(project, task);
    if (stem && branch.starts_with(*stem)) return &task;
  }
  return nullptr;
}

}  // namespace

const Task* finished_task_owning(const calvorine_machine::project::Project& project, const std::vector<Task>& tasks,
                                 std::string_view branch) {
  const Task* owner = owner_of_branch(project, tasks, branch);
  if (owner == nullptr) return nullptr;
  if (owner->state != TaskState::Done && owner->state != TaskState::Canceled) return nullptr;
  return owner;
}

}  // namespace calvorine_lib::session_commands
