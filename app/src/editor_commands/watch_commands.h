// The editor's file watches as the page asks for them, and the exit hold: each window tells how
// many of its open files are unsaved, and an exit request is held (the windows told why) while any
// open window has some. `editor_watch` runs on a job worker (git and the disk); the table of
// unsaved counts is taken from the main loop, and `hold_exit_for_unsaved` and
// `editor_quit_anyway` belong to the main loop, where the exit handling runs.
#pragma once

#include <chrono>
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

// How long a window's page may be away (a reload, a broken event stream) and keep its unsaved
// files: past it the window is gone and holds no exit; one that comes back later reports them again.
inline constexpr std::chrono::milliseconds kUnsavedGrace{2000};
// How long an exit asked for while some window has unsaved files waits before it is held, so that
// a window closed just before is known to be gone (the shell hears of it within a quarter second).
inline constexpr std::chrono::milliseconds kUnsavedSettle{600};

// The window's count of unsaved files; 0 takes the window out of the table. A window that reports
// is there again.
void editor_set_unsaved(const std::string& window, std::uint64_t count);
// The window's page has gone (its event stream closed): its unsaved files hold an exit only until
// the grace has passed without the window coming back.
void unsaved_window_gone(const std::string& window);

struct ExitHold {
  enum class Kind { Go, Wait, Held };
  Kind kind = Kind::Go;
  std::chrono::milliseconds wait{0};  // Wait: ask again after this long
};
// Whether the exit must wait. Windows gone past the grace leave the table first; with none left,
// Go. Else Wait while a gone window's grace runs or the exit was asked for only just now; then,
// when a window still there has unsaved files, the first of them is focused, every window hears
// "editor://quit-requested" {windows}, and Held.
ExitHold hold_exit_for_unsaved(App& app);
// Forgets every window's unsaved files and asks the shell to exit with code 0.
void editor_quit_anyway(App& app);
// Forgets every window's unsaved files, so the next exit request is not held. Any thread.
void forget_unsaved();

// The windows the table holds now, for tests.
std::vector<std::string> unsaved_windows();

}  // namespace calvorine_lib::editor
