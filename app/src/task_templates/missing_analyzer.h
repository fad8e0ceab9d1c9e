// The built-in task template for writing a missing analyzer pack, and its argument values made from a
// framework gap. Pure functions that touch no store; any thread.
#pragma once

#include <string_view>

#include "task_templates/task_templates.h"
#include "json/codec.h"

namespace calvorine_lib::commands {

// Made anew on each call: eight required parameters, an "analyzer" label, no sub-tasks.
TaskTemplate missing_analyzer_template();

// The eight values of the template's parameters: name, package, ecosystem, series and found and
// manifest as given, plus the pack folder name and the semver requirement worked out of them.
calvorine_core::json::StringMap missing_analyzer_arguments(std::string_view name, std::string_view package,
                                                           std::string_view ecosystem, std::string_view series,
                                                           std::string_view found, std::string_view manifest);

}  // namespace calvorine_lib::commands
