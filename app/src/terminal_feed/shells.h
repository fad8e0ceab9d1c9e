// The in-app terminals as the pages see them: each shell's output goes to every page as
// "shell://output" and its end as "shell://exit". The shells themselves are the machine's.
// Any thread, as the machine's terminals.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "terminals/terminals.h"

namespace calvorine_lib {
class App;
}

namespace calvorine_lib::terminals {

using calvorine_core::store::Result;
using calvorine_machine::terminals::close;
using calvorine_machine::terminals::current_dir;
using calvorine_machine::terminals::kClosed;
using calvorine_machine::terminals::kInputWait;
using calvorine_machine::terminals::kKeptEnded;
using calvorine_machine::terminals::kOutputLimit;
using calvorine_machine::terminals::list;
using calvorine_machine::terminals::resize;
using calvorine_machine::terminals::scrollback;
using calvorine_machine::terminals::send_input;
using calvorine_machine::terminals::ShellHandle;

// Starts the login shell in `dir`; its output goes to every page as "shell://output"
// {shellId, data} and its end as "shell://exit" {shellId, reason}.
Result<ShellHandle> open(App& app, const std::filesystem::path& dir, const std::string& label, std::uint16_t rows,
                         std::uint16_t cols);

}  // namespace calvorine_lib::terminals
