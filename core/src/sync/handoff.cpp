// The engine's side of the hand-off of pulled work: after a pull, read the ledger for what falls to
// this machine and give it to the driver as lists of ids. Reads only; the driver does the work.
#include <algorithm>
#include <string>
#include <vector>

#include "domain/initiative_records.h"
#include "store/initiatives.h"
#include "store/waiting_work.h"
#include "sync/engine.h"
#include "trigger_board/board.h"
#include "util/log.h"

namespace calvorine_core::sync::engine {

namespace {

// Draft or active, stewarded, driven here, and not parked unless a member parked it.
bool may_move_here(const domain::Initiative& i, const std::string& replica_id) {
  // An initiative with no driver, with another replica as driver, or with no steward is turned
  // away. The driver is tested for presence first, because reading its replica id from an empty
  // value would be undefined.
  if (!i.driver || i.driver->replica_id != replica_id || !i.steward) return false;
  if (i.state != domain::InitiativeState::Draft && i.state != domain::InitiativeState::Active) return false;
  return !i.parked || i.parked->cause == domain::ParkCause::Member;
}

}  // namespace

// Five separate readings share one connection and one list of tasks. If the ledger or the
// replica's id fails, nothing is handed over. A reading that fails later is logged and the next
// one still runs, so unreadable start requests do not hold back session requests or lost claims.
void drive_pulled_runs(const Ctx& ctx, const std::vector<std::string>& touched) {
  if (!ctx.driver || touched.empty()) return;
  // The caller's list is const, so a copy is sorted. The sort has to come first because
  // std::unique drops only neighbouring duplicates: b, a, b becomes a, b, b and then a, b.
  std::vector<std::string> tasks = touched;
  std::sort(tasks.begin(), tasks.end());
  tasks.erase(std::unique(tasks.begin(), tasks.end()), tasks.end());
  auto conn = ctx.ledger();
  if (!conn) {
    util::log_line("not driving pulled runs, the ledger would not open: " + conn.error().display());
    return;
  }
  auto replica = store::events::ensure_replica_id(*conn);
  if (!replica) {
    util::log_line("not driving pulled runs, this replica has no id: " + replica.error().display());
    return;
  }
  host::CircuitDriver& driver = *ctx.driver;

  if (auto runs = store::events::runs_driven_by(*conn, *replica, tasks); !runs)
    util::log_line("not driving pulled runs, their owners could not be read: " + runs.error().display());
  else if (!runs->empty())
    driver.drive(ctx.project_id, *runs);

  if (auto starts = store::events::start_requests_actionable(*conn, tasks, now_millis()); !starts) {
    util::log_line("not honouring pulled start requests, they could not be read: " + starts.error().display());
  } else if (!starts->empty()) {
    // The query for start requests is not given the replica id, unlike the queries for sessions
    // and plan decisions, so the choice of machine is made here. A task is kept when this machine
    // holds its workspace or is the primary replica.
    const bool primary = ctx.host->is_primary_replica();
    std::vector<std::string> here;
    for (const std::string& task : *starts) {
      auto holds = ctx.host->holds_workspace_for(ctx.project_id, task);
      // A failed workspace lookup drops just this task from the hand-off, even on the primary
      // replica, because the error is tested before `primary` is looked at.
      if (!holds) {
        util::log_line("not honouring the start request on " + task + ": " + holds.error().display());
        continue;
      }
      if (*holds || primary) here.push_back(task);
    }
    // Tested again because the loop may have dropped every task the query returned.
    if (!here.empty()) driver.honor_start_requests(ctx.project_id, here);
  }

  if (auto sessions = store::events::session_requests_actionable(*conn, tasks, *replica, now_millis()); !sessions)
    util::log_line("not honouring pulled session requests, they could not be read: " + sessions.error().display());
  else if (!sessions->empty())
    driver.honor_session_requests(ctx.project_id, *sessions);

  if (auto plans = store::events::plan_decision_requests_actionable(*conn, tasks, *replica, now_millis()); !plans)
    util::log_line("not honouring pulled plan decisions, they could not be read: " + plans.error().display());
  else if (!plans->empty())
    driver.honor_plan_decisions(ctx.project_id, *plans);

  if (auto lost = store::events::claims_lost_by(*conn, *replica, tasks); !lost)
    util::log_line("not checking pulled claims, they could not be read: " + lost.error().display());
  else if (!lost->empty())
    driver.claims_lost(ctx.project_id, *lost);
}

// Takes no list of touched tasks: each call goes through all the initiatives the ledger lists, so
// one that still qualifies is handed over again at the next call.
void drive_pulled_initiatives(const Ctx& ctx) {
  if (!ctx.driver) return;
  // Returns nothing, so `return fail(...)` logs the error and leaves the function in one
  // statement.
  const auto fail = [](const store::StoreError& e) {
    util::log_line("not driving pulled initiatives, they could not be read: " + e.display());
  };
  auto conn = ctx.ledger();
  if (!conn) return fail(conn.error());
  auto replica = store::events::ensure_replica_id(*conn);
  if (!replica) return fail(replica.error());
  auto initiatives = store::initiatives::list_initiatives(*conn);
  if (!initiatives) return fail(initiatives.error());
  std::vector<std::string> ids;
  for (const domain::Initiative& i : *initiatives)
    if (may_move_here(i, *replica)) ids.push_back(i.id);
  if (!ids.empty()) ctx.driver->drive_initiatives(ctx.project_id, ids);
}

void honor_pulled_trigger_requests(const Ctx& ctx) {
  if (!ctx.driver) return;
  const auto fail = [](const store::StoreError& e) {
    util::log_line("not honouring pulled trigger requests, they could not be read: " + e.display());
  };
  auto conn = ctx.ledger();
  if (!conn) return fail(conn.error());
  auto replica = store::events::ensure_replica_id(*conn);
  if (!replica) return fail(replica.error());
  // The board is loaded from these three event types alone, and the choice of what waits for this
  // replica at the present time is left to it.
  auto board = trigger_board::load_types(
      *conn, {trigger_board::kRequested, trigger_board::kCanceled, trigger_board::kAnswered});
  if (!board) return fail(board.error());
  std::vector<std::string> ids;
  // The ids are copied out of the board's records, so the list given to the driver does not depend
  // on the board.
  for (const trigger_board::TriggerRunRequest* r : board->waiting_for(*replica, now_millis()))
    ids.push_back(r->request_id);
  if (!ids.empty()) ctx.driver->honor_trigger_run_requests(ctx.project_id, ids);
}

}  // namespace calvorine_core::sync::engine
