// Whether somebody other than a person starts a task: its initiative's driver, or its parent's
// run while that run works its sub-tasks. Pure reads over a ledger connection the caller lends;
// any thread.
#pragma once

#include "domain/task.h"
#include "store/sqlite.h"

namespace calvorine_machine::mcp::supervision {

using calvorine_core::domain::Task;
using calvorine_core::store::sqlite::Connection;

// A task of an initiative whose parent is absent, unreadable or not in the same initiative.
bool is_initiative_top(Connection& conn, const Task& task);
// Whether the task, as a parent, leaves its sub-tasks to the initiative's driver instead of
// working them on its own run.
bool hands_over_subtasks(const Task& task);
// A top of its initiative, or reached from one through parents that all hand over (at most 16
// tasks looked at).
bool started_by_initiative_driver(Connection& conn, const Task& task);
// Started by a driving initiative (active, with a Steward and a driver, not parked) or by the
// parent's running "run_subtasks" step; an unreadable initiative or parent counts as no.
bool scheduled_by_a_supervisor(Connection& conn, const Task& task);

}  // namespace calvorine_machine::mcp::supervision
