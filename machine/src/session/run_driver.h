// The circuit runner as the session commands name it: the run-driver seam the machine's runner
// implements, and its process-wide slot. Any thread (the slot has its own mutex).
#pragma once

#include "runner/driver.h"

namespace calvorine_lib::session_commands {

using calvorine_machine::circuit::runner::install_run_driver;
using calvorine_machine::circuit::runner::ReplicaHandle;
using calvorine_machine::circuit::runner::require_run_driver;
using calvorine_machine::circuit::runner::Result;
using calvorine_machine::circuit::runner::run_driver;
using calvorine_machine::circuit::runner::RunDriver;
using calvorine_machine::circuit::runner::SplitPaths;
using calvorine_core::store::StoreError;

}  // namespace calvorine_lib::session_commands
