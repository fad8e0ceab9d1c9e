// A task's cloud start requests on its ledger: recording one (refused with a sentence when the task
// cannot start), withdrawing a pending one, recording its delivery or failure, and the sentence that
// says why a task cannot be started. Free functions over the caller's ledger connection; one thread
// per connection, under the caller's ledger lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "domain/event.h"
#include "domain/session_records.h"
#include "domain/task.h"
#include "store/error.h"
#include "store/sqlite.h"

namespace calvorine_core::cloud {

using store::Result;

// A cloud start request lapses one hour after it was made.
inline constexpr std::int64_t kCloudStartLifetimeMs = 3'600'000;
inline constexpr std::string_view kNoCloudStartWaiting = "There is no cloud Start waiting on this Task.";

// Present, not canceled, neither failed nor honoured, and `now` strictly before its expiry; a
// delivery does not end it.
bool cloud_start_pending(const domain::Task& task, std::int64_t now);
// requested_at + the lifetime, saturating at the largest 64-bit value.
std::int64_t cloud_start_expiry(std::int64_t requested_at);

// Why the task cannot be started from this machine, or none: a running run, a finished task, or
// another machine's claim. A claim held here never blocks.
std::optional<std::string> unavailable_reason(const domain::Task& task, std::string_view replica_id, std::int64_t now);

// Appends cloud_start_requested with a fresh request id as the user; an earlier request never
// blocks a new one. Refused with unavailable_reason's sentence.
Result<domain::Event> request_on(store::sqlite::Connection& conn, std::string_view task_id,
                                 const std::optional<domain::StartMachine>& machine, bool plan, std::int64_t now);
// Withdraws the pending request as the user; refused with kNoCloudStartWaiting when none is pending.
Result<domain::Event> cancel(store::sqlite::Connection& conn, std::string_view task_id, std::int64_t now);
// Appended as the system without reading the task.
Result<domain::Event> record_delivered(store::sqlite::Connection& conn, std::string_view task_id,
                                       const std::string& request_id, const std::string& sandbox_id, std::int64_t now);
Result<domain::Event> record_failed(store::sqlite::Connection& conn, std::string_view task_id,
                                    const std::string& request_id, const std::string& reason, std::int64_t now);

}  // namespace calvorine_core::cloud
