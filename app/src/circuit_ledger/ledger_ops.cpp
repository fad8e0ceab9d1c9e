/*
 * Runs the reads and writes that the Steward's passes, wakes and sub-task runs need against a
 * project's ledger or the registry. Most functions hand a lambda to with_checked_ledger, which
 * supplies the connection, and the lambda forwards to the initiatives or events functions; the
 * project, agent program and circuit lookups go through with_registry instead. Errors travel back
 * in OpResult, with CV_TRY leaving the lambda at the first failure. Nothing is kept between calls,
 * so an Initiative or a standings list passed in is the caller's snapshot and may be older than
 * what the ledger now holds.
 */
#include "circuit_ledger/ledger_ops.h"

#include "state/common.h"
#include "tasks/task_usage.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "registry/registry_settings.h"

namespace calvorine_lib::circuit {

namespace events = calvorine_core::store::events;
namespace sqlite = calvorine_core::store::sqlite;
using calvorine_core::domain::InitiativeState;
using calvorine_core::domain::ParkCause;
using initiatives::Standing;

namespace {

// An initiative without a driver matches no replica, so both passes built on initiatives_kept
// leave it out.
bool driven_by(const Initiative& ini, const std::string& replica_id) {
  return ini.driver.has_value() && ini.driver->replica_id == replica_id;
}

// Shared filter behind driven_here_initiatives and wake_all_initiatives: it fixes the steward and
// driver tests, and `keep` adds the test on state and parking. A failure to read the replica id or
// the list fails the whole call; no partial list is returned.
template <class Keep>
OpResult<std::vector<Initiative>> initiatives_kept(AppState& state, const std::string& project_id, Keep keep) {
  return commands::with_checked_ledger(state, project_id, [&](sqlite::Connection& c) -> OpResult<std::vector<Initiative>> {
    // Read once before the loop, so the whole list is compared with the same id.
    const std::string replica = CV_TRY(events::ensure_replica_id(c));
    std::vector<Initiative> kept;
    for (auto& ini : CV_TRY(initiatives::list_initiatives(c))) {
      // `keep` has to look at the initiative before it is moved from; the && order also means it
      // only sees stewarded initiatives driven here.
      if (ini.steward && driven_by(ini, replica) && keep(ini)) kept.push_back(std::move(ini));
    }
    return kept;
  });
}

// Reads both values on one connection for subgraph::parent. The task comes first, so a task that
// cannot be read fails the call before the replica id is asked for.
OpResult<std::pair<Task, std::string>> task_and_replica(sqlite::Connection& c, const std::string& task_id) {
  auto task = CV_TRY(events::get_task(c, task_id));
  auto replica = CV_TRY(events::ensure_replica_id(c));
  return std::pair<Task, std::string>(std::move(task), std::move(replica));
}

}  // namespace

namespace steward {

// Stricter than wake_all_initiatives: an Active initiative parked with cause Member is dropped
// here but kept there, and a Draft is dropped here even when it is not parked.
OpResult<std::vector<Initiative>> driven_here_initiatives(AppState& state, const std::string& project_id) {
  return initiatives_kept(state, project_id, [](const Initiative& ini) {
    return ini.state == InitiativeState::Active && !ini.parked;
  });
}

OpResult<std::vector<Initiative>> wake_all_initiatives(AppState& state, const std::string& project_id) {
  return initiatives_kept(state, project_id, [](const Initiative& ini) {
    const bool live = ini.state == InitiativeState::Draft || ini.state == InitiativeState::Active;
    // The left side of the || guards the read of parked->cause. A Draft parked for Member passes;
    // an Active one parked for another cause does not.
    return live && (!ini.parked || ini.parked->cause == ParkCause::Member);
  });
}

// The standings are worked out from the initiative the caller holds, which is not read again here;
// fresh_initiative gives a current one.
OpResult<std::vector<SubtaskStanding>> standings(AppState& state, const std::string& project_id,
                                                 const Initiative& initiative) {
  return commands::with_checked_ledger(state, project_id,
                           [&](sqlite::Connection& c) { return initiatives::initiative_standings(c, initiative); });
}

// Mixes two moments: the standing comes from the caller's list, while the run is read from the
// ledger now. A member whose run has gone since the standings were taken is therefore skipped, and
// one that started running since is not found.
OpResult<std::vector<std::string>> asking_members(AppState& state, const std::string& project_id,
                                                  const std::vector<SubtaskStanding>& members) {
  return commands::with_checked_ledger(state, project_id, [&](sqlite::Connection& c) -> OpResult<std::vector<std::string>> {
    std::vector<std::string> asking;
    for (const auto& m : members) {
      if (m.standing != Standing::Running) continue;
      // Kept as a Result instead of going through CV_TRY, so one task that fails to read is
      // skipped and the other members are still checked.
      auto task = events::get_task(c, m.task_id);
      // The first test is for a failed read, the second for a task without a run; both must come
      // before the dereference in the next step.
      if (!task || !task->run) continue;
      if (!initiatives::pending_decisions(*task->run).empty()) asking.push_back(m.task_id);
    }
    return asking;
  });
}

// The result is a map, so iterating it gives task id order and not the order of `members`. A
// skipped member has no key, so callers must look ids up and not assume each one is present.
OpResult<std::map<std::string, MemberBrief>> member_briefs(AppState& state, const std::string& project_id,
                                                          const std::vector<SubtaskStanding>& members,
                                                          const std::string& project_key) {
  return commands::with_checked_ledger(state, project_id, [&](sqlite::Connection& c) -> OpResult<std::map<std::string, MemberBrief>> {
    std::map<std::string, MemberBrief> briefs;
    for (const auto& m : members) {
      if (m.standing != Standing::Running && m.standing != Standing::Ready) continue;
      auto task = events::get_task(c, m.task_id);
      if (!task) continue;
      // With project key "ABC" and number 12 the label is "ABC-12". This uses the project's own
      // key, unlike steward_vaz::task_label, which has a fixed prefix.
      briefs[m.task_id] = MemberBrief{project_key + "-" + std::to_string(m.number), task->title, task->description};
    }
    return briefs;
  });
}

// The time is the caller's, so a pass can give the same moment to its check-in, notices and
// parking; unpark and the wake functions read the clock themselves.
OpResult<Initiative> check_in(AppState& state, const std::string& project_id, const std::string& initiative_id,
                              const std::string& summary, std::uint64_t spent_cents, bool quiet,
                              std::optional<std::uint8_t> vaz_percent, std::int64_t time) {
  return commands::with_checked_ledger(state, project_id, [&](sqlite::Connection& c) {
    return initiatives::record_check_in(c, initiative_id, summary, spent_cents, quiet, vaz_percent, time);
  });
}

OpResult<Initiative> budget_notice(AppState& state, const std::string& project_id, const std::string& initiative_id,
                                   std::uint64_t spent_cents, std::uint64_t budget_cents, std::int64_t time) {
  return commands::with_checked_ledger(state, project_id, [&](sqlite::Connection& c) {
    return initiatives::record_budget_notice(c, initiative_id, spent_cents, budget_cents, time);
  });
}

OpResult<Initiative> filing_limit_notice(AppState& state, const std::string& project_id,
                                         const std::string& initiative_id, std::uint32_t open, std::uint32_t limit,
                                         std::int64_t time) {
  return commands::with_checked_ledger(state, project_id, [&](sqlite::Connection& c) {
    return initiatives::record_filing_limit_notice(c, initiative_id, open, limit, time);
  });
}

// Only the id is taken from `initiative`, so other outdated fields in the caller's copy have no
// effect on what is passed on.
OpResult<Initiative> park(AppState& state, const std::string& project_id, const Initiative& initiative,
                          ParkCause cause, const std::string& reason, std::uint64_t spent_cents, std::int64_t time) {
  return commands::with_checked_ledger(state, project_id, [&](sqlite::Connection& c) {
    return initiatives::park_initiative(c, initiative.id, cause, reason, spent_cents, time);
  });
}

OpResult<Initiative> unpark(AppState& state, const std::string& project_id,
                            const calvorine_core::domain::Actor& steward, const std::string& initiative_id) {
  return commands::with_checked_ledger(state, project_id, [&](sqlite::Connection& c) {
    // Because the clock is read inside the lambda, time spent waiting for the ledger does not make
    // the stamp older.
    return initiatives::unpark_initiative(c, steward, initiative_id, commands::now_millis());
  });
}

OpResult<Task> member_task(AppState& state, const std::string& project_id, const std::string& task_id) {
  return commands::with_checked_ledger(state, project_id, [&](sqlite::Connection& c) { return events::get_task(c, task_id); });
}

// Goes from task to initiative on one connection. The caller has two layers to check: an error
// means a read failed, while an empty optional means there is no initiative to wake.
OpResult<std::optional<Initiative>> wake_for_task(AppState& state, const std::string& project_id,
                                                  const std::string& task_id) {
  return commands::with_checked_ledger(state, project_id, [&](sqlite::Connection& c) -> OpResult<std::optional<Initiative>> {
    const auto task = CV_TRY(events::get_task(c, task_id));
    // A task outside any initiative is a normal result, not an error; the check also guards the
    // dereference below.
    if (!task.initiative) return std::optional<Initiative>{};
    return initiatives::get_initiative(c, *task.initiative);
  });
}

OpResult<std::optional<initiatives::FilingOverrun>> filing_overrun(AppState& state, const std::string& project_id,
                                                                   const Initiative& initiative) {
  return commands::with_checked_ledger(
      state, project_id, [&](sqlite::Connection& c) { return initiatives::filings_past_limit(c, initiative); });
}

// Has no ledger lambda of its own because task_usage takes the application state directly. Do not
// move this call inside another function's ledger lambda, where the state's lock is already held.
OpResult<initiatives::TaskUsage> member_usage(AppState& state, const std::string& project_id, const Task& member) {
  return commands::task_usage(state, project_id, member.id);
}

}  // namespace steward

namespace wake {

// Starts no wake: it reads the initiative and this ledger's replica id in one run, so that the
// caller can compare the driver with the replica and decide.
OpResult<InitiativeAndReplica> try_wake(AppState& state, const std::string& project_id,
                                        const std::string& initiative_id) {
  return commands::with_checked_ledger(state, project_id, [&](sqlite::Connection& c) -> OpResult<InitiativeAndReplica> {
    auto ini = CV_TRY(initiatives::get_initiative_by_id(c, initiative_id));
    auto replica = CV_TRY(events::ensure_replica_id(c));
    return InitiativeAndReplica{std::move(ini), std::move(replica)};
  });
}

OpResult<Initiative> lost_wake(AppState& state, const std::string& project_id, const Initiative& initiative) {
  return commands::with_checked_ledger(state, project_id, [&](sqlite::Connection& c) -> OpResult<Initiative> {
    // The id comes from the caller's copy, so that copy must be the one whose last wake is to be
    // closed. Without a last wake, an empty id is passed on.
    const std::string wake_id = initiative.last_wake ? initiative.last_wake->id : std::string();
    // What the wake saw, waited on and cost is unknown, so these go in blank; wake_entry in the
    // recent log leaves out the lines for a blank `saw` and `waiting_on`.
    return initiatives::log_wake(c, initiative.id, wake_id, "", kLostWakeDecided, std::nullopt, std::nullopt,
                                 commands::now_millis());
  });
}

// Rereads by id for callers whose copy may be outdated, for example before they rely on its state,
// parking or driver.
OpResult<Initiative> fresh_initiative(AppState& state, const std::string& project_id, const Initiative& initiative) {
  return commands::with_checked_ledger(state, project_id,
                           [&](sqlite::Connection& c) { return initiatives::get_initiative_by_id(c, initiative.id); });
}

OpResult<store::registry::Project> project(AppState& state, const std::string& project_id) {
  return state.with_registry([&](store::Registry& reg) { return store::registry::get_project(reg, project_id); });
}

// An error means the registry lookup failed; success with an empty optional means it gave no agent
// program.
OpResult<std::optional<std::string>> agent_program(AppState& state, const std::string& project_id) {
  return state.with_registry(
      [&](store::Registry& reg) { return store::registry::get_agent_harness(reg, project_id); });
}

// `fallback` is a view and is not owned here. The lambda runs before this function returns, so the
// caller's strings need to live only as long as the call.
OpResult<initiatives::WakeRecord> wake_start_with_reasons(AppState& state, const std::string& project_id,
                                                          const std::string& initiative_id,
                                                          std::span<const std::string> fallback, std::uint32_t landed,
                                                          std::uint32_t members) {
  return commands::with_checked_ledger(state, project_id, [&](sqlite::Connection& c) {
    return initiatives::start_wake_with_reasons(c, initiative_id, fallback, landed, members, commands::now_millis());
  });
}

// `wake_id` must be the id the wake was started under: recent_log joins start and end by it, and
// an end with an unknown id is shown without its reason.
OpResult<Initiative> wake_log(AppState& state, const std::string& project_id, const std::string& initiative_id,
                              const std::string& wake_id, const std::string& saw, const std::string& decided,
                              const std::optional<std::string>& waiting_on, std::optional<std::uint64_t> cost_cents) {
  return commands::with_checked_ledger(state, project_id, [&](sqlite::Connection& c) {
    return initiatives::log_wake(c, initiative_id, wake_id, saw, decided, waiting_on, cost_cents,
                                 commands::now_millis());
  });
}

// `landed` and `members` are counts supplied by the caller and are not recounted here, so take
// them from standings read shortly before.
OpResult<std::vector<std::string>> wake_triggers(AppState& state, const std::string& project_id,
                                                 const Initiative& initiative, std::uint32_t landed,
                                                 std::uint32_t members) {
  return commands::with_checked_ledger(state, project_id, [&](sqlite::Connection& c) {
    return initiatives::pending_wake_triggers(c, initiative, landed, members);
  });
}

}  // namespace wake

namespace subgraph {

// Returns the task first and the replica id second, without comparing them; that is left to the
// caller.
OpResult<std::pair<Task, std::string>> parent(AppState& state, const std::string& project_id,
                                              const std::string& parent_id) {
  return commands::with_checked_ledger(state, project_id, [&](sqlite::Connection& c) { return task_and_replica(c, parent_id); });
}

// Starts from a parent task's id, where steward::standings starts from an initiative; both give
// the same element type.
OpResult<std::vector<SubtaskStanding>> standings(AppState& state, const std::string& project_id,
                                                 const std::string& parent_id) {
  return commands::with_checked_ledger(state, project_id, [&](sqlite::Connection& c) { return initiatives::subgraph(c, parent_id); });
}

// Takes no project id, since the circuit is looked up in the registry by its own id.
OpResult<std::optional<store::circuits::StoredCircuit>> child_circuit(AppState& state, const std::string& circuit_id) {
  return state.with_registry([&](store::Registry& reg) { return store::circuits::get(reg, circuit_id); });
}

}  // namespace subgraph

}  // namespace calvorine_lib::circuit
