// The activity trail's worker: post-tool hook posts queued from request threads, placed on the
// task's workspace and recorded in the process's trails by one worker thread, each batch of steps
// told to the listener. Any thread may queue; the queue and the listener are guarded by
// `Worker::mutex_` (trail_worker.cpp), the mappers by the worker alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "agent/trail.h"
#include "json/value.h"

namespace calvorine_machine::mcp::trail_worker {

// A post that waits while this many are queued is dropped: a stalled worker must not hold memory
// without bound, and a trail is a summary, not a record that must be complete.
inline constexpr std::size_t kMaxQueued = 4096;

// Queues the post-tool post (tool name, input, response, working directory) of the task's agent;
// false when the queue is full or the worker cannot start.
bool observe(const std::string& task_id, const calvorine_core::json::Value& post, std::int64_t now_ms);
// Told, on the worker's thread, of the steps each post added to a task's trail, as recorded
// (numbered after the trail's earlier steps). Replaces the listener before, and returns once a
// call of that one under way has ended; none by default.
using StepListener = std::function<void(const std::string& task_id, const std::vector<agent::trail::Step>& steps)>;
void set_step_listener(StepListener listener);
// Blocks until every post queued before the call is recorded (start-up's tests and shut-down).
void drain();

}  // namespace calvorine_machine::mcp::trail_worker
