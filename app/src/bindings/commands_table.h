// The table of the interface's named commands: one line per command with its kind, its name and
// its binding. Fixed when the program is built; read from any thread.
#pragma once

#include <span>

#include "bindings/dispatch.h"

namespace calvorine_lib {

std::span<const dispatch::Command> command_table();

}  // namespace calvorine_lib
