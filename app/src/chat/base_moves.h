// Moving the checkouts of tasks whose base an approved chat change set changes, and putting them
// back when the approval fails later. The command's own thread; the state's lock is taken only for
// reads of the registry, never across git.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "state/state.h"
#include "domain/task.h"

namespace calvorine_lib::chat {

// One staged change of a task's base, in staging order; `task` is the task as the ledger has it,
// none for a task the set itself creates.
struct BaseChange {
  std::string task_id;
  std::optional<std::string> base;
  std::optional<calvorine_core::domain::Task> task;
};

// One checkout moved from one base onto another.
struct BaseMove {
  std::string task_id;
  std::string repo;
  std::string checkout;
  std::string from;
  std::string to;
};

// Moves each changed task's checkouts onto its new base (several changes of one task chain); a
// task without checkouts is left alone. Refuses while a task with checkouts has a running agent
// session; a checkout with uncommitted work or a move that fails refuses too. On a refusal the
// moves made are undone first. The moves made, for undo_base_moves.
std::expected<std::vector<BaseMove>, calvorine_core::store::StoreError> move_bases(
    commands::AppState& state, const std::string& project_id, const std::vector<BaseChange>& changes);

// Reverses the moves, last first; a move that cannot be reversed is one line on standard error.
void undo_base_moves(const std::vector<BaseMove>& moves);

}  // namespace calvorine_lib::chat
