// The small steps that importing an issue as a task and reconciling a task with its issue are made
// of: reading the project and its cloud link under the state's lock, and appending one field change,
// label or comment under the caller's ledger lock. Any thread; the ledger steps need the lock held.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "state/common.h"
#include "domain/actor.h"
#include "registry/projects.h"
#include "task_values/workflow.h"

namespace calvorine_lib::tracker::steps {

using calvorine_core::domain::Actor;
using commands::AppState;
using commands::CmdResult;
using commands::Task;
namespace sqlite = calvorine_core::store::sqlite;

CmdResult<store::registry::Project> read_project(AppState& state, const std::string& project_id);
// Bound to the cloud: the task gets a provisional number.
CmdResult<bool> cloud_linked(AppState& state, const std::string& project_id);

CmdResult<void> append(sqlite::Connection& conn, std::string_view task_id, const Actor& actor,
                       const calvorine_core::domain::EventPayload& payload, std::int64_t now);
CmdResult<void> set_description(sqlite::Connection& conn, std::string_view task_id, const Actor& actor,
                                std::string description, std::int64_t now);
CmdResult<void> set_state(sqlite::Connection& conn, std::string_view task_id, const Actor& actor,
                          calvorine_core::domain::TaskState state, std::int64_t now);
// Adds the label, creating the project's label with `color` when the project has none of that name.
CmdResult<void> add_label(sqlite::Connection& conn, std::string_view task_id, const Actor& actor,
                          std::string_view name, std::string_view color, std::int64_t now);
CmdResult<void> remove_label(sqlite::Connection& conn, std::string_view task_id, const Actor& actor,
                             std::string_view name, std::int64_t now);
// A comment with a fresh id.
CmdResult<void> add_comment(sqlite::Connection& conn, std::string_view task_id, const Actor& actor,
                            std::string body, std::int64_t now);

}  // namespace calvorine_lib::tracker::steps
