// What the ledger knows of tasks in other projects: the live state of a referenced task, read
// from that project's own ledger file. Any thread; the locator is guarded by an internal mutex.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "domain/task_refs.h"
#include "domain/task_values.h"

namespace calvorine_core::store::upstream {

// The ledger file of the project a reference names by its shared scope key; none when the project
// is not on this machine. The application installs it once it knows its projects.
using LedgerLocator = std::function<std::optional<std::filesystem::path>(std::string_view project)>;
// Replaces the locator (an empty function removes it).
void set_locator(LedgerLocator locator);

// The referenced task's current state in its own ledger; none when no locator is installed, the
// ledger cannot be opened, or it has no such task.
std::optional<domain::TaskState> live(const domain::ProjectTaskRef& ref);

}  // namespace calvorine_core::store::upstream
