// The database work of the Steward's passes, its wakes and sub-task runs, each one short run under
// the application state's lock (ledger or registry); judgement, prompts and agents stay outside.
// Any thread; none of these may be called while the caller already holds the state's lock.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "circuit_ledger/steward_vaz.h"
#include "circuit_ledger/initiative_ledger.h"
#include "state/state.h"
#include "registry/circuits.h"
#include "registry/projects.h"

namespace calvorine_lib::circuit {

using commands::AppState;
using initiatives::Initiative;
using initiatives::SubtaskStanding;
using initiatives::Task;
template <class T>
using OpResult = calvorine_core::store::Result<T>;

// An initiative with this ledger's replica id.
struct InitiativeAndReplica {
  Initiative initiative;
  std::string replica_id;
};

namespace steward {

using steward_vaz::MemberBrief;

// Active, stewarded, not parked and driven by this machine, in list order.
OpResult<std::vector<Initiative>> driven_here_initiatives(AppState& state, const std::string& project_id);
// Draft or active, stewarded, driven here, and not parked or parked for a member, in list order.
OpResult<std::vector<Initiative>> wake_all_initiatives(AppState& state, const std::string& project_id);
OpResult<std::vector<SubtaskStanding>> standings(AppState& state, const std::string& project_id,
                                                 const Initiative& initiative);
// Running members whose run waits on a person, in standings order; unreadable members left out.
OpResult<std::vector<std::string>> asking_members(AppState& state, const std::string& project_id,
                                                  const std::vector<SubtaskStanding>& members);
// Running and ready members by task id; unreadable members left out.
OpResult<std::map<std::string, MemberBrief>> member_briefs(AppState& state, const std::string& project_id,
                                                          const std::vector<SubtaskStanding>& members,
                                                          const std::string& project_key);
OpResult<Initiative> check_in(AppState& state, const std::string& project_id, const std::string& initiative_id,
                              const std::string& summary, std::uint64_t spent_cents, bool quiet,
                              std::optional<std::uint8_t> vaz_percent, std::int64_t time);
OpResult<Initiative> budget_notice(AppState& state, const std::string& project_id, const std::string& initiative_id,
                                   std::uint64_t spent_cents, std::uint64_t budget_cents, std::int64_t time);
OpResult<Initiative> filing_limit_notice(AppState& state, const std::string& project_id,
                                         const std::string& initiative_id, std::uint32_t open, std::uint32_t limit,
                                         std::int64_t time);
OpResult<Initiative> park(AppState& state, const std::string& project_id, const Initiative& initiative,
                          initiatives::ParkCause cause, const std::string& reason, std::uint64_t spent_cents,
                          std::int64_t time);
// Stamped with the clock read under the lock.
OpResult<Initiative> unpark(AppState& state, const std::string& project_id,
                            const calvorine_core::domain::Actor& steward, const std::string& initiative_id);
OpResult<Task> member_task(AppState& state, const std::string& project_id, const std::string& task_id);
// None when the task names no initiative or no initiative has its name.
OpResult<std::optional<Initiative>> wake_for_task(AppState& state, const std::string& project_id,
                                                  const std::string& task_id);
// ---- steward filings and usage ----
// The Steward's open filings past its maxOpenFiled; none without a Steward or within the limit.
OpResult<std::optional<initiatives::FilingOverrun>> filing_overrun(AppState& state, const std::string& project_id,
                                                                   const Initiative& initiative);
// A member's token usage and cost over its agent sessions.
OpResult<initiatives::TaskUsage> member_usage(AppState& state, const std::string& project_id, const Task& member);
// ---- end of steward filings and usage ----
// ---- steward check-in view ----
// What the judgement service is shown of the initiative at this check-in; members whose task
// does not read are left out.
OpResult<steward_vaz::CheckInView> check_in_view(AppState& state, const std::string& project_id,
                                                     const Initiative& initiative,
                                                     const std::vector<SubtaskStanding>& members,
                                                     const std::string& driver_summary, std::int64_t time);
// ---- end of steward check-in view ----

}  // namespace steward

namespace wake {

// The text a wake that never logged is closed with.
inline constexpr std::string_view kLostWakeDecided = "The Wake ended without logging: the app stopped while it ran.";

OpResult<InitiativeAndReplica> try_wake(AppState& state, const std::string& project_id,
                                        const std::string& initiative_id);
// Closes the initiative's last wake, which has no end, as lost.
OpResult<Initiative> lost_wake(AppState& state, const std::string& project_id, const Initiative& initiative);
OpResult<Initiative> fresh_initiative(AppState& state, const std::string& project_id, const Initiative& initiative);
OpResult<store::registry::Project> project(AppState& state, const std::string& project_id);
OpResult<std::optional<std::string>> agent_program(AppState& state, const std::string& project_id);
// `initiatives::start_wake_with_reasons`, stamped with the clock read under the lock.
OpResult<initiatives::WakeRecord> wake_start_with_reasons(AppState& state, const std::string& project_id,
                                                          const std::string& initiative_id,
                                                          std::span<const std::string> fallback, std::uint32_t landed,
                                                          std::uint32_t members);
OpResult<Initiative> wake_log(AppState& state, const std::string& project_id, const std::string& initiative_id,
                              const std::string& wake_id, const std::string& saw, const std::string& decided,
                              const std::optional<std::string>& waiting_on, std::optional<std::uint64_t> cost_cents);
// ---- wake triggers ----
// The reasons to wake the initiative's Steward now; `landed` of `members` have landed.
OpResult<std::vector<std::string>> wake_triggers(AppState& state, const std::string& project_id,
                                                 const Initiative& initiative, std::uint32_t landed,
                                                 std::uint32_t members);
// ---- end of wake triggers ----
// ---- wake briefing ----
// ---- end of wake briefing ----

}  // namespace wake

namespace subgraph {

OpResult<std::pair<Task, std::string>> parent(AppState& state, const std::string& project_id,
                                              const std::string& parent_id);
OpResult<std::vector<SubtaskStanding>> standings(AppState& state, const std::string& project_id,
                                                 const std::string& parent_id);
// None when no circuit has the id.
OpResult<std::optional<store::circuits::StoredCircuit>> child_circuit(AppState& state, const std::string& circuit_id);

}  // namespace subgraph

}  // namespace calvorine_lib::circuit
