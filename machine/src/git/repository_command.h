// The process description of a repository tool (git and the programs declared checks run): the
// tool's name, found on the application's search path, ready for the caller's arguments. Pure; any thread.
#pragma once

#include <string>

#include "process/spawn.h"

namespace calvorine_machine::git {

calvorine_core::process::Command repository_command(const std::string& program);

}  // namespace calvorine_machine::git
