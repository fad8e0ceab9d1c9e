// Opening a task's worktree, a repository checkout or a file in the person's own terminal and editor:
// the directories each command opens, with their refusals, and the commands. Job workers.
//
// The room `app/src/launch` as a whole owns opening a task's worktree, a repository checkout or a
// file in the person's own terminal and editor programs: the desktop's opener this system stands
// in for (application names mapped to their programs, a started program watched briefly and then
// let go, the default application through `xdg-open`), the editors' link schemes, the directories
// each command opens with their refusals, and the commands; the launcher scripts a terminal is
// handed (shell quoting, the script that starts one program, the set-up terminal that installs or
// signs in an agent program, signing an agent configuration in: `setup_terminal.h`).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "state/common.h"
#include "state/state.h"

namespace calvorine_lib::launch {

using commands::AppState;
using commands::CmdResult;

// The directory in the terminal application (the given one, else "Terminal").
CmdResult<void> open_terminal_at(const std::filesystem::path& dir, const std::optional<std::string>& app);
// A launcher script handed to the terminal application, which runs it.
CmdResult<void> open_terminal_running(const std::filesystem::path& launcher, const std::optional<std::string>& app);
// The directory in the given editor, else in the first of the fall-back editors that opens.
CmdResult<void> open_editor_at(const std::filesystem::path& dir, const std::optional<std::string>& app);
// The file (at its line, for an editor whose link scheme is known) in the editor; without one, the
// fall-back editors and then the file's default application.
CmdResult<void> open_file_in_editor(const std::filesystem::path& file, std::optional<std::uint32_t> line,
                                    const std::optional<std::string>& app);

// The link that opens `file` at `line` in the editor named `app`, when the name has a scheme and the
// path is a plain absolute one.
std::optional<std::string> editor_link(const std::string& app, const std::string& file, std::uint32_t line);

// The repository checkout a terminal opens in: the given repository path (byte for byte one of the
// project's) or the first, and only when it is on this machine.
CmdResult<std::filesystem::path> repo_terminal_dir(AppState& state, const std::string& project_id,
                                                   const std::optional<std::string>& repo_path);
// The task's worktree of its first repository, else its whole workspace.
CmdResult<std::filesystem::path> task_terminal_dir(AppState& state, const std::string& project_id,
                                                   const std::string& task_id);
// The task's worktree of one of the project's repositories.
CmdResult<std::filesystem::path> editor_repo_dir(const std::filesystem::path& workspace,
                                                 const std::vector<std::string>& repo_paths,
                                                 const std::string& repo_path);

CmdResult<void> open_in_terminal(AppState& state, const std::string& project_id, const std::string& task_id);
CmdResult<void> open_repo_in_terminal(AppState& state, const std::string& project_id,
                                      const std::optional<std::string>& repo_path);
// The folder that was opened, as text.
CmdResult<std::string> open_task_in_editor(AppState& state, const std::string& project_id, const std::string& task_id,
                                           const std::optional<std::string>& repo_path);

}  // namespace calvorine_lib::launch
