// Timestamps of a task's way from `start_task` to the agent's first output, written to standard
// error when CALVORINE_TRACE_START is set (read once). Any thread; the seen-set has its own mutex.
#pragma once

#include <string_view>

namespace calvorine_machine::process {

// True when CALVORINE_TRACE_START is set to anything but "" or "0".
bool start_trace_on();

// "start trace: {key} {step} at {ms} (+{ms} since the key's first mark) [thread {id}, cpu {ms} ms]",
// the times from the steady clock with a tenth of a millisecond, cpu the processor time this
// process has used so far. Nothing when tracing is off.
void trace_start(std::string_view key, std::string_view step);

// As trace_start, but only the first time this key and step are seen: for marks on a path taken
// once per chunk of output, where only the first tells the start's figure.
void trace_start_once(std::string_view key, std::string_view step);

}  // namespace calvorine_machine::process
