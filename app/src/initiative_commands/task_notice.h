// How the initiative commands tell the page a task changed: the "task://updated" event.
// Internal to initiative: its .cpp files only.
#pragma once

#include <string>

#include "json/value.h"
#include "lib/app.h"
#include "shell/shell.h"

namespace calvorine_lib::initiative {

// Failures to tell the page are not the command's: it refreshes on its next read.
inline void task_updated(App& app, const std::string& project_id, const std::string& task_id) {
  app.shell().emit_all("task://updated", calvorine_core::json::Value::object(
                                             {{"projectId", calvorine_core::json::Value(project_id)},
                                              {"taskId", calvorine_core::json::Value(task_id)}}));
}

}  // namespace calvorine_lib::initiative
