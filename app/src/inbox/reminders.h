// Due-date reminders across all projects for the user's calendar day, each handed out once per
// task, due date and kind. Dispatching thread; each database step is one hold of the state's lock.
#pragma once

#include <string>
#include <vector>

#include "project_commands/projects.h"
#include "registry/reminders.h"

namespace calvorine_lib::commands {

// The reminders owed on `today` ("YYYY-MM-DD") and not handed out before, most overdue first;
// records them as handed out.
std::expected<std::vector<store::reminders::DueReminder>, std::string> take_due_reminders_in(AppState& state,
                                                                                            const std::string& today);
std::expected<std::vector<store::reminders::DueReminder>, std::string> take_due_reminders(AppState& state,
                                                                                         const std::string& today);

}  // namespace calvorine_lib::commands
