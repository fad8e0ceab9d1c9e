// The commands of the in-app terminals: opening one in a repository, a task's worktree or an
// initiative's workspace, and the steering ones. The command table's bindings: the opening ones and
// the pop-out on job workers, the steering ones on the main loop.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "state/common.h"
#include "terminal_feed/shells.h"

namespace calvorine_lib {
class App;
}

namespace calvorine_lib::terminal_bindings {

using commands::CmdResult;
using terminals::ShellHandle;

CmdResult<std::vector<ShellHandle>> list_shells(App& app);
CmdResult<void> close_shell(App& app, std::string shell_id);
CmdResult<std::string> shell_scrollback(App& app, std::string shell_id);
CmdResult<void> shell_resize(App& app, std::string shell_id, std::uint16_t rows, std::uint16_t cols);
CmdResult<void> shell_input(App& app, std::string shell_id, std::string data);

// Without a path, the project's first repository.
CmdResult<ShellHandle> open_repo_shell(App& app, std::string project_id, std::optional<std::string> repo_path,
                                       std::string label, std::uint16_t rows, std::uint16_t cols);
// The task's worktree of the first repository, else its whole workspace.
CmdResult<ShellHandle> open_task_shell(App& app, std::string project_id, std::string task_id, std::string label,
                                       std::uint16_t rows, std::uint16_t cols);
// The initiative's workspace, its worktrees made first when this machine has none.
CmdResult<ShellHandle> open_initiative_shell(App& app, std::string project_id, std::string initiative_id,
                                             std::string label, std::uint16_t rows, std::uint16_t cols);
// The folder the terminal's shell is in now, opened in the person's own terminal program; the folder.
CmdResult<std::string> popout_shell(App& app, std::string project_id, std::string shell_id);

}  // namespace calvorine_lib::terminal_bindings
