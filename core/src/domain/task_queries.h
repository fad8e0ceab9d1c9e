// The result types of the questions other subsystems ask of a folded task (Task's query methods,
// defined in task_queries.cpp). Plain views into a task; any thread, while the task is unchanged.
#pragma once

#include <cstdint>

#include "circuit/run_state.h"
#include "domain/handoff.h"

namespace calvorine_core::domain {

// Which of a task's two runs something belongs to.
enum class RunLane : std::uint8_t { Run, ReviewRun };

// The run in which a step run is open.
struct StepRunLane {
  RunLane lane = RunLane::Run;
  const circuit::RunState* run = nullptr;  // the task's `run` or `review_run`
};

// A handed finding that still waits for the author's answer, with the hand-off that carries it.
struct OwedAnswer {
  const Handoff* handoff = nullptr;
  const HandedFinding* finding = nullptr;
};

}  // namespace calvorine_core::domain
