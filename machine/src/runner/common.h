// What every runner file shares: the ledger lending with its debug mark, the system-actor append,
// the runner's clock and free-text refusals. Any thread; nothing here locks beyond the host's lock.
#pragma once

#include <cassert>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "domain/actor.h"
#include "domain/event_payload.h"
#include "replica/replica.h"
#include "runner/runner.h"
#include "runner/texts.h"
#include "store/events.h"
#include "store/events_tasks.h"

namespace calvorine_machine::circuit {

using replica::Replica;
using replica::Result;
using replica::StoreError;
using ReplicaHandle = std::shared_ptr<Replica>;
using Connection = calvorine_core::store::sqlite::Connection;

// The runner's time: milliseconds since the epoch (0 before it), from the runner's clock.
inline std::int64_t now_millis(Replica& replica) { return replica.runner().now_ms(); }

inline StoreError refusal(std::string text) { return StoreError::other(std::move(text)); }

// Runs `work` once on the project's ledger; "the ledger closure never ran" when the host skipped it.
template <class T>
Result<T> ledger(Replica& replica, const std::string& project_id, const std::function<Result<T>(Connection&)>& work) {
  return replica::with_ledger<T>(replica, project_id, [&](Connection& c) -> Result<T> {
    runner::LedgerScope scope;
    return work(c);
  });
}

// Appends one event to the task's stream as the system actor.
inline Result<void> append(Connection& c, const std::string& task_id, const calvorine_core::domain::EventPayload& payload,
                           std::int64_t at) {
  auto stored = calvorine_core::store::events::append_event(c, task_id, calvorine_core::domain::Actor::system(), payload, at);
  if (!stored) return std::unexpected(std::move(stored).error());
  return {};
}

inline Result<calvorine_core::domain::Task> read_task(Replica& replica, const std::string& project_id,
                                                      const std::string& task_id) {
  return ledger<calvorine_core::domain::Task>(
      replica, project_id, [&](Connection& c) { return calvorine_core::store::events::current_task(c, task_id); });
}

// The same task shared, not copied: the tick reads the whole run once per pass. Let go of it before
// appending, so that the append folds onto the remembered task in place instead of copying it.
inline Result<std::shared_ptr<const calvorine_core::domain::Task>> read_task_shared(Replica& replica,
                                                                                   const std::string& project_id,
                                                                                   const std::string& task_id) {
  return ledger<std::shared_ptr<const calvorine_core::domain::Task>>(replica, project_id, [&](Connection& c) {
    return calvorine_core::store::events::shared_current_task(c, task_id);
  });
}

// Host calls that must never happen inside a ledger closure.
inline void task_updated(Replica& replica, const std::string& project_id, const std::string& task_id) {
  assert(!runner::LedgerScope::open());
  replica.task_updated(project_id, task_id);
}

}  // namespace calvorine_machine::circuit
