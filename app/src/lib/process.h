// The program runner under the application's name: programs run from argument lists, never a
// shell, with a time-out. Any thread.
#pragma once

#include "process/spawn.h"

namespace calvorine_lib::process {

using calvorine_core::process::Command;
using calvorine_core::process::Output;
using calvorine_core::process::Result;
using calvorine_core::process::run;
using calvorine_core::process::RunError;

}  // namespace calvorine_lib::process
