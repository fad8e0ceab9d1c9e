// The application's own windows: which labels are application windows, reopening the last run's
// windows, opening further ones, the live record of their geometry saved to "windows.json", and
// the menu actions on the focused window. Everything runs on the shell's main loop, except
// app_window, which reads only the shell's window list.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/codec.h"
#include "lib/app.h"
#include "shell/shell.h"

namespace calvorine_lib::windows {

// The stored layout of one window, in logical pixels: the frame's position and the content's size.
struct SavedWindow {
  std::string label;
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool maximized = false;
  bool fullscreen = false;
  bool focused = false;
  bool operator==(const SavedWindow&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(SavedWindow)

// The content of "windows.json".
struct SavedWindows {
  std::vector<SavedWindow> windows;
  bool operator==(const SavedWindows&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(SavedWindows)

using LiveMap = std::map<std::string, SavedWindow>;

// The live layout: the record of every open application window, and whether the exit snapshot
// was taken (after which nothing is recorded).
struct Session {
  LiveMap live;
  bool exiting = false;
};

// The process-wide live layout (absent until first used) and the next number for "main-N".
extern std::mutex SESSION_MUTEX;
extern std::optional<Session> SESSION;
extern std::atomic<std::uint64_t> NEXT;
// Back to the state at process start (tests).
void reset_for_tests();

inline constexpr std::string_view kLayoutFile = "windows.json";

// "main", or "main-" and decimal digits whose value fits 64 unsigned bits.
bool is_app_window(std::string_view label);

// The saved application windows in file order; empty on any failure. A file that is there but does
// not read is renamed to "windows.json.unreadable-<ms>" beside it, with a line on the log.
std::vector<SavedWindow> load_saved(const App& app);
// The order to build them in (unfocused first, then focused); none stands for a fresh main window.
std::vector<std::optional<SavedWindow>> windows_to_open(const std::vector<SavedWindow>& saved);
// The file's text for a live map: pretty-printed, two spaces, no final newline.
std::string layout_text(const LiveMap& live);
// Writes "windows.json" through a temporary file; every failure is silent.
void save(const App& app, const LiveMap& live);

shell::Result<void> restore_windows(App& app);
// The label of the window opened.
shell::Result<std::string> open_new_window(App& app);
std::optional<std::string> app_window(App& app);
std::optional<std::string> focused_window(App& app);

std::optional<SavedWindow> frame(App& app, std::string_view label);
std::optional<SavedWindow> snapshot(App& app, std::string_view label, const std::optional<SavedWindow>& previous);

void track_window_event(App& app, const shell::WindowEvent& event);
void remember_on_exit(App& app);

// Menu actions on the focused window.
void send_feedback(App& app);
void zoom(App& app, std::string_view id);
void close_tab_or_window(App& app);
void close_focused_window(App& app);

}  // namespace calvorine_lib::windows
