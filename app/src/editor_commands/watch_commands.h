// The editor's file watches as the page asks for them, and the exit hold: each window tells how
// many of its open files are unsaved, and an exit request is held (the windows told why) while any
// open window has some. `editor_watch` runs on a job worker (git and the disk); the table of
// unsaved counts is taken from the main loop, and `hold_exit_for_unsaved` and
// `editor_quit_anyway` belong to the main loop, where the exit handling runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "editor_commands/locations.h"
#include "lib/app.h"

namespace calvorine_lib::editor {

// Opens the location again and watches its roots under `watch_id` (replacing a watch under that
// id); an unavailable location is answered as it is and starts nothing.
CmdResult<LocationOpen> editor_watch(App& app, AppState& state, const LocationRef& location,
                                     const std::string& watch_id);
// Ends the watch under `watch_id`; an unknown id is no error.
void editor_unwatch(const std::string& watch_id);

// The window's count of unsaved files; 0 takes the window out of the table.
void editor_set_unsaved(const std::string& window, std::uint64_t count);
// True when the exit must wait: windows that are gone leave the table first, then, when any
// window still has unsaved files, the first of them is focused and every window hears
// "editor://quit-requested" {windows}.
bool hold_exit_for_unsaved(App& app);
// Forgets every window's unsaved files and asks the shell to exit with code 0.
void editor_quit_anyway(App& app);
// Forgets every window's unsaved files, so the next exit request is not held. Any thread.
void forget_unsaved();

// The windows the table holds now, for tests.
std::vector<std::string> unsaved_windows();

}  // namespace calvorine_lib::editor
