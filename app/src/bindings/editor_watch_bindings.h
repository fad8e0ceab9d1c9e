// The bindings of the editor's watch commands and of the unsaved-files report behind the exit
// hold. "editor_watch" runs as a job (the location is opened, git asked for its folders); the
// others answer on the main loop, "editor_set_unsaved" under the calling window's label.
#pragma once

#include <string>

#include "editor_commands/watch_commands.h"
#include "lib/app.h"
#include "shell/invocation.h"

namespace calvorine_lib::editor_watch_bindings {

using commands::CmdResult;
using editor::LocationRef;

CmdResult<editor::LocationOpen> editor_watch(App& app, LocationRef location, std::string watch_id);
CmdResult<void> editor_unwatch(App& app, std::string watch_id);
// Reads "count" (an unsigned integer) and files it under the window that called.
void editor_set_unsaved(App& app, shell::Invocation&& inv);
CmdResult<void> editor_quit_anyway(App& app);

}  // namespace calvorine_lib::editor_watch_bindings
