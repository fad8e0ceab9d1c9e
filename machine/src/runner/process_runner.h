// The process's one runner, made on first use with a pool executor, the system clock and a timer
// thread, and kept until exit. Any thread.
#pragma once

#include "runner/runner.h"

namespace calvorine_machine::circuit::runner {

Runner& process_runner();

}  // namespace calvorine_machine::circuit::runner
