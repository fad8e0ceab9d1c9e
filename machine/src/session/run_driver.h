// The circuit runner as the session work names it: the run-driver seam the machine's runner
// implements, and its process-wide slot. Any thread (the slot has its own mutex).
#pragma once

#include "runner/driver.h"

namespace calvorine_machine::session {

using calvorine_machine::circuit::runner::install_run_driver;
using calvorine_machine::circuit::runner::ReplicaHandle;
using calvorine_machine::circuit::runner::require_run_driver;
using calvorine_machine::circuit::runner::run_driver;
using calvorine_machine::circuit::runner::RunDriver;
using calvorine_machine::circuit::runner::SplitPaths;

}  // namespace calvorine_machine::session
