// Opening a folder, file or link in the person's own terminal or editor program: the desktop's
// opener this system stands in for, naming applications as the settings do. Any thread; no state.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace calvorine_lib::launch {

// Why an open did not happen: the program could not be started at all ("io error"), or it was
// missing or ended unsuccessfully.
struct OpenFailure {
  bool io = false;
  std::string message;
};
using Opened = std::expected<void, OpenFailure>;

// The programs that stand for an application name, in the order they are tried: a known name
// ("Visual Studio Code", "Zed Preview", "Terminal", with or without ".app") maps to its programs,
// any other name to itself and to its lower-case, dashed form. Names with a slash or a leading
// dash name no program.
std::vector<std::string> programs_for(const std::string& app);

// The editor's link scheme ("vscode", "zed", ...), or none for a name the table does not know.
std::optional<std::string> editor_scheme(const std::string& app);

// Runs the first installed program for `app` with `arguments` in `cwd`, with no input and its
// output discarded, and watches it for `watch`: it opened when it exited with 0 or still runs then
// (it is left running, and outlives this program). A program still running is reaped later.
Opened open_with(const std::string& app, const std::vector<std::string>& arguments, const std::filesystem::path& cwd,
                 std::chrono::milliseconds watch = std::chrono::milliseconds(1500));

// A path or link in its default application, through the desktop's own opener.
Opened open_default(const std::string& target, std::chrono::milliseconds watch = std::chrono::milliseconds(1500));

}  // namespace calvorine_lib::launch
