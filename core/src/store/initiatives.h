// A project's initiatives as its ledger holds them: the project stream folded with the names tasks
// carry, one looked up by id or name, and the tasks that name one. Reads over the caller's ledger
// connection; the caller's thread.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "domain/initiative_fold.h"
#include "domain/task.h"
#include "store/error.h"
#include "store/sqlite.h"

namespace calvorine_core::store::initiatives {

// Every initiative of the project: the project stream folded, plus the names tasks carry.
Result<std::vector<domain::Initiative>> list_initiatives(sqlite::Connection& conn);
// "no initiative has the id {}" when none has it.
Result<domain::Initiative> get_initiative_by_id(sqlite::Connection& conn, std::string_view initiative_id);
// Trimmed, compared without regard to case; none at once for a blank name.
Result<std::optional<domain::Initiative>> get_initiative(sqlite::Connection& conn, std::string_view name);
// Tasks whose initiative names the initiative's name (trimmed, without regard to case), by number.
Result<std::vector<domain::Task>> initiative_members(sqlite::Connection& conn, const domain::Initiative& initiative);

// A task an agent working on a member filed outside the initiative, with that member.
struct Stray {
  domain::Task task;
  domain::Task member;
};
// The open top-level tasks in no initiative that members' agents created, in creation order.
Result<std::vector<Stray>> strays_from_members(sqlite::Connection& conn, const domain::Initiative& initiative);

}  // namespace calvorine_core::store::initiatives
