// The Steward's ledger reads and appends: initiatives, parks, check-ins, notices, wakes, triggers, filings, standings.
// Free functions over a ledger connection the caller lends (under the state's lock); one thread.
//
// The room `app/src/circuit_ledger` as a whole owns circuit ledger work: initiative ledgers, the
// inherited base of a task, check-ins, the pending wake triggers read from the ledger, the recent
// log, stopping a Steward's Wake (`circuit_ledger/wake_stop.h`, so that the commands that end or
// pause an initiative reach it) and the Steward's hand; and the circuit designer's edit of its
// draft with its summary (`design.h`), its step-kind and control catalogues
// (`design_catalogue.h`), the graph and tree reference texts with the taught idioms
// (`design_reference.h`) and the design agent's first prompts (`design_prompt.h`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "circuit/run_state.h"
#include "domain/actor.h"
#include "domain/event.h"
#include "domain/initiative_fold.h"
#include "domain/task.h"
#include "replica/steward_ledger.h"
#include "session_store/usage.h"
#include "store/error.h"
#include "store/initiatives.h"
#include "store/sqlite.h"

namespace calvorine_lib::circuit::initiatives {

namespace sqlite = calvorine_core::store::sqlite;
using calvorine_core::domain::Initiative;
using calvorine_core::domain::ParkCause;
using calvorine_core::domain::Task;
using calvorine_core::store::Result;
// A member's spend, as the Steward's passes read it.
using calvorine_machine::session_store::usage::TaskUsage;

// The Steward's actor: kind agent, id "steward:" and the initiative id.
calvorine_core::domain::Actor steward_actor(std::string_view initiative_id);

// The ledger's reads of initiatives (store/initiatives.h): the list, one by id or by name.
using calvorine_core::store::initiatives::get_initiative;
using calvorine_core::store::initiatives::get_initiative_by_id;
using calvorine_core::store::initiatives::list_initiatives;
// The initiative's events of the project stream, in stream order.
Result<std::vector<calvorine_core::domain::Event>> initiative_history(sqlite::Connection& conn,
                                                                      std::string_view initiative_id);
// Tasks whose initiative names the initiative's name (trimmed, without regard to case).
using calvorine_core::store::initiatives::initiative_members;

// Each append below reads the initiative by id first and hands it back read again after the append.
// The wake log is the Steward's own; the wake start, parks, check-ins and notices are the system's.
Result<Initiative> log_wake(sqlite::Connection& conn, std::string_view initiative_id, std::string_view wake_id,
                            std::string_view saw, std::string_view decided,
                            const std::optional<std::string>& waiting_on, std::optional<std::uint64_t> cost_cents,
                            std::int64_t time);
// The id of the wake recorded.
Result<std::string> start_wake(sqlite::Connection& conn, std::string_view initiative_id, std::string_view trigger,
                               std::uint32_t landed, std::uint32_t members, std::int64_t time);
// A wake recorded with its reasons read in the same transaction, so that nothing appended after
// they were read counts as seen by it: the pending reasons, or `fallback` when none is pending.
struct WakeRecord {
  std::string wake_id;
  Initiative initiative;  // as the reasons were read
  std::vector<std::string> triggers;
};
Result<WakeRecord> start_wake_with_reasons(sqlite::Connection& conn, std::string_view initiative_id,
                                           std::span<const std::string> fallback, std::uint32_t landed,
                                           std::uint32_t members, std::int64_t time);
// Unchanged when already parked with the same cause and trimmed reason.
Result<Initiative> park_initiative(sqlite::Connection& conn, std::string_view initiative_id, ParkCause cause,
                                   std::string_view reason, std::optional<std::uint64_t> spent_cents,
                                   std::int64_t time);
// Unchanged when not parked; a budget park whose budget is spent is refused.
Result<Initiative> unpark_initiative(sqlite::Connection& conn, const calvorine_core::domain::Actor& actor,
                                     std::string_view initiative_id, std::int64_t time);
// The percent capped at 100; quiet only when asked and a percent is given.
Result<Initiative> record_check_in(sqlite::Connection& conn, std::string_view initiative_id,
                                   std::string_view summary, std::optional<std::uint64_t> spent_cents, bool quiet,
                                   std::optional<std::uint8_t> vaz_percent, std::int64_t time);
Result<Initiative> record_budget_notice(sqlite::Connection& conn, std::string_view initiative_id,
                                        std::uint64_t spent_cents, std::uint64_t budget_cents, std::int64_t time);
Result<Initiative> record_filing_limit_notice(sqlite::Connection& conn, std::string_view initiative_id,
                                              std::uint32_t open, std::uint32_t limit, std::int64_t time);

// The Steward's open filings past its limit: how many there are, and the limit they passed.
struct FilingOverrun {
  std::size_t open = 0;
  std::uint32_t limit = 0;
  bool operator==(const FilingOverrun&) const = default;
};

// None without a Steward or while the open tasks the Steward filed are at most its maxOpenFiled.
Result<std::optional<FilingOverrun>> filings_past_limit(sqlite::Connection& conn, const Initiative& initiative);
// Whether the first task_created of the task's own stream came from the initiative's Steward; an
// unreadable stream answers false.
bool filed_by_steward(sqlite::Connection& conn, const Initiative& initiative, const Task& task);
// The members, in member order, that the Steward filed and that are neither done nor canceled.
Result<std::vector<Task>> open_steward_filed(sqlite::Connection& conn, const Initiative& initiative);

// The reasons to wake the Steward now (wake_triggers over the initiative's history); appends nothing.
Result<std::vector<std::string>> pending_wake_triggers(sqlite::Connection& conn, const Initiative& initiative,
                                                       std::uint32_t landed, std::uint32_t members);

// How far one member (or sub-task) has come.
enum class Standing : std::uint8_t { Done, Running, Ready, Blocked, Stopped };

struct SubtaskStanding {
  std::string task_id;
  std::string title;
  std::int64_t number = 0;
  std::vector<std::string> waits_on;  // the unresolved dependencies
  Standing standing = Standing::Stopped;
  bool operator==(const SubtaskStanding&) const = default;
};

// Done when done or canceled; running with a run that has not ended; else ready or blocked in
// backlog or todo (by whether it waits on anything), stopped in every other state.
Result<SubtaskStanding> standing_of(sqlite::Connection& conn, const Task& task);
// The same standing in the start decision's terms (the driver's members, a run's sub-tasks).
Result<calvorine_machine::replica::MemberStanding> member_standing(sqlite::Connection& conn, const Task& task);
Result<std::vector<SubtaskStanding>> initiative_standings(sqlite::Connection& conn, const Initiative& initiative);
// One standing per sub-task of the parent, by number.
Result<std::vector<SubtaskStanding>> subgraph(sqlite::Connection& conn, std::string_view parent_id);

// The step ids of a running run's running wait_for_user steps, sorted; empty once it has ended.
std::vector<std::string> pending_decisions(const calvorine_core::circuit::RunState& run);

}  // namespace calvorine_lib::circuit::initiatives
