/*
 * Records what happens to an initiative and its Steward as project events, and answers questions
 * about them from the ledger. The writers look the initiative up first, so a failed lookup ends
 * the call before anything is appended. The readers work their answers out afresh on each call:
 * wake triggers from the initiative's history, open filings from the members' creation events,
 * standings from task state, run and dependencies. start_wake_with_reasons joins the two sides,
 * reading the triggers and appending the wake in one append group.
 */
#include "circuit_ledger/initiative_ledger.h"

#include <algorithm>

#include "domain/wake_triggers.h"
#include "domain/payloads/initiative_steering.h"
#include "domain/payloads/task_fields.h"
#include "store/dependencies.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "util/text.h"
#include "util/uuid.h"

namespace calvorine_lib::circuit::initiatives {

namespace events = calvorine_core::store::events;
namespace payload = calvorine_core::domain::payload;
using calvorine_core::domain::Actor;
using calvorine_core::domain::EventPayload;
using calvorine_core::domain::TaskState;
using calvorine_core::store::StoreError;

namespace {

// Passed where load_task_events otherwise takes a task id, which is how the project's events are
// read as one stream.
constexpr std::string_view kProjectStream = "__project__";

using calvorine_core::util::trimmed_or_none;

// Appends on the project stream, then reads the initiative again.
Result<Initiative> append_and_read(sqlite::Connection& conn, const Actor& actor, std::string_view initiative_id,
                                   const EventPayload& p, std::int64_t time) {
  CV_TRY(events::append_project_event(conn, actor, p, time));
  return get_initiative_by_id(conn, initiative_id);
}

// What the Steward loop records goes in as the system: the Steward's own actor would hide a
// check-in or a member park from its wake triggers, which skip whatever the Steward appended.
Result<Initiative> append_as_system(sqlite::Connection& conn, std::string_view initiative_id, const EventPayload& p,
                                    std::int64_t time) {
  return append_and_read(conn, Actor::system(), initiative_id, p, time);
}

// Work that has not begun counts as open too: just the two ended states are left out.
bool open_state(TaskState s) { return s != TaskState::Done && s != TaskState::Canceled; }

}  // namespace

// Initiative id "42" gives the actor id "steward:42". filed_by_steward compares this with actors
// already stored in the ledger, so changing the format would disown tasks filed earlier.
Actor steward_actor(std::string_view initiative_id) {
  return Actor::agent("steward:" + std::string(initiative_id));
}


// Loads the whole project stream and then filters it, so the cost grows with the project's events
// and not just with this initiative's.
Result<std::vector<calvorine_core::domain::Event>> initiative_history(sqlite::Connection& conn,
                                                                      std::string_view initiative_id) {
  const auto project = CV_TRY(events::load_task_events(conn, kProjectStream));
  return calvorine_core::domain::initiative_history(project, initiative_id);
}

Result<Initiative> log_wake(sqlite::Connection& conn, std::string_view initiative_id, std::string_view wake_id,
                            std::string_view saw, std::string_view decided,
                            const std::optional<std::string>& waiting_on, std::optional<std::uint64_t> cost_cents,
                            std::int64_t time) {
  CV_TRY(get_initiative_by_id(conn, initiative_id));
  // The payload's fields are filled by position, with the cost before waiting_on, the reverse of
  // the parameter order. A waiting_on that is blank once trimmed is stored as none.
  payload::InitiativeWakeLogged p{std::string(initiative_id), std::string(wake_id),
                                  calvorine_core::util::trim(saw), calvorine_core::util::trim(decided), cost_cents,
                                  trimmed_or_none(waiting_on)};
  return append_and_read(conn, steward_actor(initiative_id), initiative_id, p, time);
}

// Answers the new id instead of the initiative, so that a later log_wake can name the same wake.
Result<std::string> start_wake(sqlite::Connection& conn, std::string_view initiative_id, std::string_view trigger,
                               std::uint32_t landed, std::uint32_t members, std::int64_t time) {
  CV_TRY(get_initiative_by_id(conn, initiative_id));
  std::string wake_id = calvorine_core::util::new_uuid_v4();
  payload::InitiativeWakeStarted p{std::string(initiative_id), wake_id, calvorine_core::util::trim(trigger), landed,
                                   members};
  CV_TRY(events::append_project_event(conn, Actor::system(), p, time));
  return wake_id;
}

Result<WakeRecord> start_wake_with_reasons(sqlite::Connection& conn, std::string_view initiative_id,
                                           std::span<const std::string> fallback, std::uint32_t landed,
                                           std::uint32_t members, std::int64_t time) {
  // Opened before the first read and committed after the append. An error on the way returns
  // without reaching the commit.
  auto group = CV_TRY(events::AppendGroup::begin(conn));
  WakeRecord r;
  r.initiative = CV_TRY(get_initiative_by_id(conn, initiative_id));
  r.triggers = CV_TRY(pending_wake_triggers(conn, r.initiative, landed, members));
  // The fallback replaces an empty list and is never mixed with pending reasons.
  if (r.triggers.empty()) r.triggers.assign(fallback.begin(), fallback.end());
  std::string trigger;
  // Joined with single spaces for the event: "a" and "b" become "a b". The record's `triggers`
  // keeps them apart for the caller.
  for (const auto& t : r.triggers) trigger += (trigger.empty() ? "" : " ") + t;
  r.wake_id = CV_TRY(start_wake(conn, initiative_id, trigger, landed, members, time));
  CV_TRY_VOID(group.commit());
  return r;
}

// Being parked already does not block a new park: another cause or another reason is appended as a
// further event.
Result<Initiative> park_initiative(sqlite::Connection& conn, std::string_view initiative_id, ParkCause cause,
                                   std::string_view reason, std::optional<std::uint64_t> spent_cents,
                                   std::int64_t time) {
  auto ini = CV_TRY(get_initiative_by_id(conn, initiative_id));
  std::string why = calvorine_core::util::trim(reason);
  // Compared in trimmed form, as it is stored, so stray spaces do not append the same park twice.
  // The spend is not compared: a repeat that differs only in spent_cents appends nothing, and the
  // new figure is not recorded.
  if (ini.parked && ini.parked->cause == cause && ini.parked->reason == why) return ini;
  payload::InitiativeParked p{std::string(initiative_id), cause, why, spent_cents};
  return append_as_system(conn, initiative_id, p, time);
}

Result<Initiative> unpark_initiative(sqlite::Connection& conn, const Actor& actor, std::string_view initiative_id,
                                     std::int64_t time) {
  auto ini = CV_TRY(get_initiative_by_id(conn, initiative_id));
  if (!ini.parked) return ini;
  // Spending exactly the budget counts as spent: with a budget of 5000 cents, 5000 is refused and
  // 4999 passes. An unknown spend counts as 0. Parks with another cause, and initiatives with no
  // Steward or no budget, skip this test.
  if (ini.parked->cause == ParkCause::Budget && ini.steward && ini.steward->budget_cents &&
      ini.spent_cents.value_or(0) >= *ini.steward->budget_cents) {
    return std::unexpected(StoreError::other("\"" + ini.name + "\" has spent its budget of " +
                                             events::format_cents(*ini.steward->budget_cents) +
                                             " — raise the budget to carry on"));
  }
  // Goes in under the caller's actor, not the system's, so the stream shows who lifted the park.
  CV_TRY(events::append_project_event(conn, actor, payload::InitiativeUnparked{std::string(initiative_id)}, time));
  return get_initiative_by_id(conn, initiative_id);
}

Result<Initiative> record_check_in(sqlite::Connection& conn, std::string_view initiative_id,
                                   std::string_view summary, std::optional<std::uint64_t> spent_cents, bool quiet,
                                   std::optional<std::uint8_t> vaz_percent, std::int64_t time) {
  CV_TRY(get_initiative_by_id(conn, initiative_id));
  // The type holds values up to 255, so a given 140 is stored as 100; an absent percent stays
  // absent.
  if (vaz_percent) vaz_percent = std::min<std::uint8_t>(*vaz_percent, 100);
  // Asking for quiet without a percent stores an ordinary check-in.
  payload::InitiativeCheckedIn p{std::string(initiative_id), calvorine_core::util::trim(summary), spent_cents,
                                 quiet && vaz_percent.has_value(), vaz_percent};
  return append_as_system(conn, initiative_id, p, time);
}

// Stores both figures as given and does not compare them; whether a notice is due is for the
// caller to decide.
Result<Initiative> record_budget_notice(sqlite::Connection& conn, std::string_view initiative_id,
                                        std::uint64_t spent_cents, std::uint64_t budget_cents, std::int64_t time) {
  CV_TRY(get_initiative_by_id(conn, initiative_id));
  return append_as_system(conn, initiative_id,
                          payload::InitiativeBudgetNoticed{std::string(initiative_id), spent_cents, budget_cents},
                           time);
}

// Like the budget notice, this does no comparing of its own; filings_past_limit is the function
// that tests the count against the limit.
Result<Initiative> record_filing_limit_notice(sqlite::Connection& conn, std::string_view initiative_id,
                                              std::uint32_t open, std::uint32_t limit, std::int64_t time) {
  CV_TRY(get_initiative_by_id(conn, initiative_id));
  return append_as_system(conn, initiative_id,
                          payload::InitiativeFilingLimitNoticed{std::string(initiative_id), open, limit}, time);
}

// With a limit of 3, three open filings give none and four give an overrun of 4 and 3.
Result<std::optional<FilingOverrun>> filings_past_limit(sqlite::Connection& conn, const Initiative& initiative) {
  if (!initiative.steward) return std::optional<FilingOverrun>{};
  const std::size_t open = CV_TRY(open_steward_filed(conn, initiative)).size();
  const std::uint32_t limit = initiative.steward->max_open_filed;
  // Reaching the limit is allowed; only passing it is an overrun.
  if (open <= limit) return std::optional<FilingOverrun>{};
  return std::optional<FilingOverrun>(FilingOverrun{open, limit});
}

// Since an unreadable stream answers false, open_steward_filed leaves such a task out of its list
// instead of failing.
bool filed_by_steward(sqlite::Connection& conn, const Initiative& initiative, const Task& task) {
  const auto stream = events::load_task_events(conn, task.id);
  if (!stream) return false;
  const auto created = std::find_if(stream->begin(), stream->end(), [](const calvorine_core::domain::Event& e) {
    return e.payload.get_if<payload::TaskCreated>() != nullptr;
  });
  // The whole actor has to match, so a task filed by another initiative's Steward does not count
  // here.
  return created != stream->end() && created->actor == steward_actor(initiative.id);
}

// Reads one task stream for each open member. Matching members are moved out of the list, which is
// not used again.
Result<std::vector<Task>> open_steward_filed(sqlite::Connection& conn, const Initiative& initiative) {
  std::vector<Task> filed;
  for (auto& t : CV_TRY(initiative_members(conn, initiative))) {
    // The state is cheap to test; the creator needs the task's whole stream.
    if (open_state(t.state) && filed_by_steward(conn, initiative, t)) filed.push_back(std::move(t));
  }
  return filed;
}

Result<std::vector<std::string>> pending_wake_triggers(sqlite::Connection& conn, const Initiative& initiative,
                                                       std::uint32_t landed, std::uint32_t members) {
  const auto history = CV_TRY(initiative_history(conn, initiative.id));
  return calvorine_core::domain::wake_triggers(initiative, history, landed, members);
}

Result<SubtaskStanding> standing_of(sqlite::Connection& conn, const Task& task) {
  SubtaskStanding s{task.id, task.title, task.number, {}, Standing::Stopped};
  // Filled for every task, so a Done or Running standing may still list dependencies, and a failed
  // read fails the call whatever the state.
  s.waits_on = CV_TRY(calvorine_core::store::dependencies::unresolved_for(conn, task));
  if (task.state == TaskState::Done || task.state == TaskState::Canceled) {
    s.standing = Standing::Done;
  } else if (task.run && task.run->is_running()) {
    s.standing = Standing::Running;
  } else if (task.state == TaskState::Backlog || task.state == TaskState::Todo) {
    s.standing = s.waits_on.empty() ? Standing::Ready : Standing::Blocked;
  }
  return s;
}

// Translates the result of standing_of, so both views follow one rule. A canceled task comes out
// as Landed, because standing_of already counts it as Done.
Result<calvorine_machine::replica::MemberStanding> member_standing(sqlite::Connection& conn, const Task& task) {
  using Decided = calvorine_machine::replica::Standing;
  const auto read = CV_TRY(standing_of(conn, task));
  calvorine_machine::replica::MemberStanding s{read.task_id, read.title,           read.number,
                                               read.waits_on, task.child_count > 0, Decided::Stuck};
  // Has no default case, so a compiler that checks enum switches can point here when a Standing is
  // added.
  switch (read.standing) {
    case Standing::Done: s.standing = Decided::Landed; break;
    case Standing::Running: s.standing = Decided::Working; break;
    case Standing::Ready: s.standing = Decided::Ready; break;
    case Standing::Blocked: s.standing = Decided::Waiting; break;
    case Standing::Stopped: s.standing = Decided::Stuck; break;
  }
  return s;
}

// One member that cannot be read fails the whole call; no partial list is returned.
Result<std::vector<SubtaskStanding>> initiative_standings(sqlite::Connection& conn, const Initiative& initiative) {
  std::vector<SubtaskStanding> out;
  for (const auto& t : CV_TRY(initiative_members(conn, initiative))) out.push_back(CV_TRY(standing_of(conn, t)));
  return out;
}

// Applies the same rule as initiative_standings to a parent's sub-tasks, and likewise stops at the
// first error.
Result<std::vector<SubtaskStanding>> subgraph(sqlite::Connection& conn, std::string_view parent_id) {
  std::vector<SubtaskStanding> out;
  for (const auto& t : CV_TRY(events::list_subtasks(conn, parent_id))) out.push_back(CV_TRY(standing_of(conn, t)));
  return out;
}

std::vector<std::string> pending_decisions(const calvorine_core::circuit::RunState& run) {
  std::vector<std::string> out;
  if (!run.is_running()) return out;
  for (const auto& sr : run.steps) {
    if (sr.status != calvorine_core::circuit::StepStatus::Running) continue;
    // The step is the first of the run's circuit copy with the step run's id.
    const auto* step = run.circuit.step(sr.step_id);
    // A step run whose id the circuit copy does not hold is skipped.
    if (step != nullptr && step->kind.is<calvorine_core::circuit::StepKind::WaitForUser>()) out.push_back(sr.step_id);
  }
  // Makes the answer independent of the order of the step runs, so two reads of the same pending
  // steps compare equal.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace calvorine_lib::circuit::initiatives
