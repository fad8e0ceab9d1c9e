// Fills a project's board with the sample tasks a new user tries things on. Dispatching thread;
// the whole seeding is one hold of the application state's lock.
#pragma once

#include <cstdint>
#include <string>

#include "project_commands/projects.h"

namespace calvorine_lib::commands {

// Appends the eight sample tasks, the i-th stamped `now + i`; the number created.
LinkResult<std::uint64_t> seed_demo(sqlite::Connection& ledger, std::int64_t now);
LinkResult<std::uint64_t> seed_demo_tasks(AppState& state, const std::string& project_id);

}  // namespace calvorine_lib::commands
