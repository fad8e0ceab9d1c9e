// A circuit runner for tests of the session commands: records every call it gets and answers
// from what the test set; `begin` writes the state change and run start a real runner writes.
// Test-only; calls may come from any thread (the record is guarded by `mu`).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "domain/event.h"
#include "domain/payloads/sessions_runs.h"
#include "domain/payloads/task_fields.h"
#include "session_commands/session_work.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "util/clock.h"

namespace calvorine_test {

namespace sc = calvorine_lib::session_commands;

// Stands in for the runner in tests of the session commands. Each override first appends a Call
// under `mu`, then answers from the public fields, so a refused call is still on record. Only
// `begin` touches the ledger; the other overrides ignore the replica they are given. The two hooks
// are copied under the lock and run after it is released: `std::mutex` is not recursive, so a hook
// that read `calls()` or set a field under `mu` would otherwise deadlock.
class RecordingRunDriver : public sc::RunDriver {
 public:
  // One call as it arrived: the operation's name and its task (or circuit id) and detail.
  struct Call {
    std::string op;
    std::string task_id;
    // What this holds depends on the operation, and it is empty where there is nothing more to
    // tell.
    std::string detail;
    // Compares all three fields, so a test can check a whole list of calls with one equality.
    bool operator==(const Call&) const = default;
  };

  // Returns a copy made under the lock, so the caller can go through it while other threads still
  // add calls.
  std::vector<Call> calls() const {
    std::lock_guard lock(mu);
    return calls_;
  }
  // Only the operation names, in the order the calls were recorded, for tests that check sequence
  // and not arguments.
  std::vector<std::string> ops() const {
    std::lock_guard lock(mu);
    std::vector<std::string> out;
    for (const auto& c : calls_) out.push_back(c.op);
    return out;
  }

  // What the test sets; read under `mu`.
  mutable std::mutex mu;
  // A refusal that is set makes its method return this text as a `StoreError::other`; left empty,
  // the method succeeds.
  std::optional<std::string> begin_refusal;
  std::optional<std::string> runnable_refusal;
  std::optional<std::string> resolve_refusal;
  calvorine_core::circuit::Circuit resolved{};
  // Good for one `close_standby`: that call reports the value and clears it, so a second call
  // answers false unless the test sets it again.
  bool standby_open = false;
  bool produced_work = false;
  std::vector<std::string> worktrees;
  std::optional<std::string> produced_work_refusal;
  // Called inside `begin`, before it answers, for tests of what waits on the start lock.
  std::function<void()> during_begin;
  // Called inside `session_produced_work`, while git would run, for tests of what changes meanwhile.
  std::function<void()> during_work_check;

  // Answers with the task as the ledger gives it after both events are written, so the caller sees
  // the new state and the run together.
  sc::Result<calvorine_core::domain::Task> begin(const sc::ReplicaHandle& replica, const std::string& project_id,
                                                 const std::string& task_id, bool plan,
                                                 calvorine_core::circuit::Circuit circuit,
                                                 const std::optional<std::string>& starter) override {
    // Declared outside the locked block so that it outlives the lock and can be called without it.
    std::function<void()> hook;
    {
      std::lock_guard lock(mu);
      // For a circuit "c1" with `plan` set, starter "bob" and a planning agent step "s", the
      // detail reads "c1 plan by bob planned:s"; with none of these it is just "c1".
      std::string detail = circuit.id + (plan ? " plan" : "") + (starter ? " by " + *starter : "");
      for (const auto* step : circuit.all_steps()) {
        if (const auto* s = step->kind.get_if<calvorine_core::circuit::StepKind::AgentSession>()) {
          if (s->plan) detail += " planned:" + step->id;
        }
      }
      calls_.push_back({"begin", task_id, detail});
      // A refusal leaves before the hook runs and before anything is written to the ledger.
      if (begin_refusal) return std::unexpected(sc::StoreError::other(*begin_refusal));
      hook = during_begin;
    }
    if (hook) hook();
    namespace payload = calvorine_core::domain::payload;
    using calvorine_core::domain::Actor;
    return calvorine_machine::replica::with_ledger<calvorine_core::domain::Task>(
        *replica, project_id, [&](calvorine_core::store::sqlite::Connection& c) -> sc::Result<calvorine_core::domain::Task> {
          namespace ev = calvorine_core::store::events;
          // One time for both events, so the state change and the run start carry the same
          // timestamp.
          const auto now = calvorine_core::util::now_ms();
          payload::StateChanged moved;
          moved.state = plan ? calvorine_core::domain::TaskState::Planning : calvorine_core::domain::TaskState::InProgress;
          CV_TRY_VOID(ev::append_event(c, task_id, Actor::system(), moved, now));
          payload::RunStarted started;
          // A fresh id for each call, so beginning the same circuit twice gives two distinct runs.
          started.run_id = calvorine_core::domain::Event::new_id();
          started.circuit_id = circuit.id;
          started.circuit = calvorine_core::circuit::CircuitCopy(circuit);
          CV_TRY_VOID(ev::append_event(c, task_id, Actor::system(), started, now));
          return ev::get_task(c, task_id);
        });
  }
  sc::Result<void> cancel(const sc::ReplicaHandle&, const std::string&, const std::string& task_id,
                          const std::string& reason) override {
    return record("cancel", task_id, reason);
  }
  sc::Result<void> cancel_review_lane(const sc::ReplicaHandle&, const std::string&, const std::string& task_id,
                                      const std::string& reason) override {
    return record("cancel_review_lane", task_id, reason);
  }
  sc::Result<void> ensure_runnable(const calvorine_core::circuit::Circuit& circuit) override {
    std::lock_guard lock(mu);
    // There is no task here, so the circuit's id takes the `task_id` place, as it does for
    // `inline_used_circuits`.
    calls_.push_back({"ensure_runnable", circuit.id, {}});
    if (runnable_refusal) return std::unexpected(sc::StoreError::other(*runnable_refusal));
    return {};
  }
  sc::Result<calvorine_core::circuit::Circuit> resolve_circuit(const sc::ReplicaHandle&, const std::string&,
                                                               const calvorine_core::domain::Task& task,
                                                               const std::optional<std::string>& circuit_id) override {
    std::lock_guard lock(mu);
    // The circuit id asked for is only recorded and does not choose the answer, which is
    // `resolved` whatever was asked. No id and an empty id both show as "".
    calls_.push_back({"resolve_circuit", task.id, circuit_id.value_or("")});
    if (resolve_refusal) return std::unexpected(sc::StoreError::other(*resolve_refusal));
    return resolved;
  }
  sc::Result<calvorine_core::circuit::Circuit> inline_used_circuits(
      const sc::ReplicaHandle&, const calvorine_core::circuit::Circuit& circuit) override {
    std::lock_guard lock(mu);
    calls_.push_back({"inline_used_circuits", circuit.id, {}});
    // Hands the circuit back unchanged, with nothing inlined.
    return circuit;
  }
  sc::Result<bool> close_standby(const sc::ReplicaHandle&, const std::string&, const std::string& task_id) override {
    std::lock_guard lock(mu);
    calls_.push_back({"close_standby", task_id, {}});
    const bool was = standby_open;
    standby_open = false;
    return was;
  }
  sc::Result<void> finish_session(const sc::ReplicaHandle&, const std::string&, const std::string& task_id,
                                  bool asked_by_user) override {
    return record("finish_session", task_id, asked_by_user ? "user" : "agent");
  }
  sc::Result<void> session_exited(const sc::ReplicaHandle&, const std::string&, const std::string& task_id,
                                  std::optional<std::uint64_t> generation, const std::string& reason) override {
    // Generation 3 with reason "gone" is recorded as "3 gone"; without a generation it is "-
    // gone".
    return record("session_exited", task_id,
                  (generation ? std::to_string(*generation) : std::string("-")) + " " + reason);
  }
  sc::Result<std::vector<std::string>> fill_missing_worktrees(const sc::ReplicaHandle&, const std::string&,
                                                              const std::string& task_id) override {
    std::lock_guard lock(mu);
    calls_.push_back({"fill_missing_worktrees", task_id, {}});
    return std::vector<std::string>{};
  }
  sc::Result<bool> session_produced_work(const sc::ReplicaHandle&, const std::string&,
                                         const std::string& task_id) override {
    // Takes the lock twice, around the hook and not across it: once to record the call and once to
    // read the answer.
    std::function<void()> hook;
    {
      std::lock_guard lock(mu);
      calls_.push_back({"session_produced_work", task_id, {}});
      hook = during_work_check;
    }
    if (hook) hook();
    // The answer is read after the hook, so a hook that changes `produced_work` or its refusal
    // decides this very call. In `begin` the refusal is read before the hook.
    std::lock_guard lock(mu);
    if (produced_work_refusal) return std::unexpected(sc::StoreError::other(*produced_work_refusal));
    return produced_work;
  }
  sc::Result<sc::SplitPaths> split_read_only(const sc::ReplicaHandle&, const std::string&, const std::string& task_id,
                                             const std::vector<std::string>& paths) override {
    std::lock_guard lock(mu);
    calls_.push_back({"split_read_only", task_id, {}});
    // Puts all the paths in the first member and leaves the second empty. The paths themselves are
    // not recorded.
    return sc::SplitPaths{paths, {}};
  }
  std::vector<std::string> task_worktrees(const calvorine_machine::project::Project&,
                                          const std::string& task_id) override {
    std::lock_guard lock(mu);
    calls_.push_back({"task_worktrees", task_id, {}});
    return worktrees;
  }

 private:
  // Takes `mu` itself, so it must not be called with the lock held. It serves the overrides that
  // have nothing to answer but success.
  sc::Result<void> record(std::string op, const std::string& task_id, std::string detail) {
    std::lock_guard lock(mu);
    calls_.push_back({std::move(op), task_id, std::move(detail)});
    return {};
  }
  std::vector<Call> calls_;  // guarded by mu
};

}  // namespace calvorine_test
