// The launcher scripts handed to the person's terminal: quoting a word for the shell, a script that
// starts one program in a folder, the set-up terminal that installs or signs in an agent program,
// and signing an agent configuration in. Job workers; the registry lock only for single reads.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "state/common.h"
#include "state/state.h"
#include "harness/harness.h"

namespace calvorine_lib::launch {

using commands::AppState;
using commands::CmdResult;

// The word in single quotes, each single quote in it written as '\''; every word is quoted.
std::string shell_quote(const std::string& word);

// "calvorine-popout-{tag}.command" in a private folder made new inside the temporary folder
// ("calvorine-launch-" and six characters, mode 0700), created new with mode 0700: the login
// shell's environment, then `env`, then into `folder` (status 1 when it is gone) and exec of
// `words`. Run, it removes itself and its folder.
CmdResult<std::filesystem::path> write_popout_launcher(const std::string& tag, const std::string& folder,
                                                       const std::vector<std::string>& words,
                                                       const std::vector<std::pair<std::string, std::string>>& env);

// "calvorine-{step}-{harness}.command", made as the pop-out's launcher is: echoes and runs `command_line` in the home folder, then says
// how it ended and waits for Enter; opened in the project's terminal application (or the default).
CmdResult<void> open_setup_terminal(AppState& state, const std::optional<std::string>& project_id,
                                    const calvorine_machine::harness::Harness& harness, const std::string& step,
                                    const std::string& command_line, const std::string& closing);

// A name that trims to "claude", "codex" or "pi"; "unknown coding agent `{}`" otherwise.
CmdResult<const calvorine_machine::harness::Harness*> setup_harness(const std::string& name);

// Both answer the command line they opened the terminal on, without waiting for it.
CmdResult<std::string> install_harness(AppState& state, const std::optional<std::string>& project_id,
                                       const std::string& harness, const std::string& method);
CmdResult<std::string> sign_in_harness(AppState& state, const std::optional<std::string>& project_id,
                                       const std::string& harness);

// The configuration's program started in its home with its environment, in the project's terminal.
CmdResult<void> login_agent_config(AppState& state, const std::string& project_id, const std::string& harness,
                                   const std::string& name);

}  // namespace calvorine_lib::launch
