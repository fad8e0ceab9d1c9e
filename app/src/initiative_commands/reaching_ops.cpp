/*
 * Accepts a Goal Claim, marks an initiative reached, pins its branch or asks for a wake by adding
 * an event to the project stream and answering with the initiative as read afterwards. Each of
 * these reads the initiative by id first, and the checks made here come before the first write, so
 * a refusal from them leaves the ledger as it was. Active and paused initiatives are marked
 * reached through set_initiative_state instead of an event built here. The spend wording at the
 * end touches no ledger.
 */
#include "initiative_commands/reaching_ops.h"

#include <algorithm>
#include <cmath>

#include "circuit_ledger/initiative_ledger.h"
#include "domain/payloads/initiative_definition.h"
#include "domain/payloads/initiative_steering.h"
#include "initiative_commands/abandon.h"
#include "initiative_commands/op_helpers.h"
#include "review_commands/review_commands.h"
#include "store/events.h"
#include "store/events_tasks.h"

namespace calvorine_lib::initiative {

namespace domain = calvorine_core::domain;
namespace payload = calvorine_core::domain::payload;
namespace events = calvorine_core::store::events;
namespace ledger = circuit::initiatives;
using commands::StoreError;
using domain::InitiativeState;

namespace {

// Does not record a carried-over initiative: the caller must hold one that is already on the
// project stream, or call commands::record_if_carried first, as pin_initiative_branch does. Only
// the id of `initiative` is used.
CmdResult<Initiative> append_and_reread(sqlite::Connection& conn, const Actor& actor, const Initiative& initiative,
                                        const domain::EventPayload& p, std::int64_t now) {
  CV_TRY(events::append_project_event(conn, actor, p, now));
  return ledger::get_initiative_by_id(conn, initiative.id);
}

bool nothing_to_merge(const Initiative& i) { return i.land_as_it_goes || !i.branch || i.branch->empty(); }

}  // namespace

CmdResult<Initiative> accept_goal_claim(sqlite::Connection& conn, const Actor& actor,
                                        const std::string& initiative_id, bool merged, std::int64_t now) {
  const Initiative found = CV_TRY(ledger::get_initiative_by_id(conn, initiative_id));
  if (found.state != InitiativeState::Claimed) return refuse(quoted(found) + " has no Goal Claim waiting");
  if (!merged && !nothing_to_merge(found)) {
    return refuse("merging " + quoted(found) +
                  "'s initiative branch into the base has to be done in the desktop app, where the branch is");
  }
  // A claimed initiative is on the project stream already: nothing to materialise.
  return append_and_reread(conn, actor, found, payload::InitiativeClaimAccepted{initiative_id}, now);
}

CmdResult<Initiative> mark_initiative_reached(sqlite::Connection& conn, const Actor& actor,
                                              const std::string& initiative_id, std::int64_t now) {
  const Initiative found = CV_TRY(ledger::get_initiative_by_id(conn, initiative_id));
  // There is no default, so compilers that warn about unhandled enumerators will point here when a
  // state is added. Only Active and Paused break out to the call below.
  switch (found.state) {
    case InitiativeState::Draft:
      return refuse(quoted(found) + " is a Draft \u2014 nothing has been worked toward its Goal yet");
    case InitiativeState::Claimed:
      return append_and_reread(conn, actor, found, payload::InitiativeClaimAccepted{initiative_id}, now);
    case InitiativeState::Reached:
    case InitiativeState::Abandoned:
      return refuse(quoted(found) + " is already " + std::string(to_string(found.state)));
    case InitiativeState::Active:
    case InitiativeState::Paused:
      break;
  }
  return set_initiative_state(conn, actor, initiative_id, InitiativeState::Reached, now);
}

CmdResult<Initiative> pin_initiative_branch(sqlite::Connection& conn, const Actor& actor,
                                            const std::string& initiative_id, const std::string& branch,
                                            std::int64_t now) {
  const Initiative found = CV_TRY(ledger::get_initiative_by_id(conn, initiative_id));
  // Answered before any write, so pinning again, even with another name, adds no event.
  if (found.branch) return found;
  CV_TRY_VOID(commands::record_if_carried(conn, found, now));
  return append_and_reread(conn, actor, found, payload::InitiativeBranchPinned{initiative_id, branch}, now);
}

CmdResult<Initiative> request_wake(sqlite::Connection& conn, const Actor& actor, const std::string& initiative_id,
                                   std::int64_t now) {
  const Initiative found = CV_TRY(ledger::get_initiative_by_id(conn, initiative_id));
  const std::string named = quoted(found) + " ";
  // Tested before the state, so an initiative with no Steward gets this reason even when it is
  // paused or has ended.
  if (!found.steward) return refuse(named + "has no Steward to wake");
  switch (found.state) {
    case InitiativeState::Paused:
      return refuse(named + "is Paused \u2014 resume it to wake its Steward");
    case InitiativeState::Claimed:
      return refuse(named + "is waiting on its Goal Claim \u2014 accept or reject it first");
    case InitiativeState::Reached:
    case InitiativeState::Abandoned:
      return refuse(named + "has ended");
    case InitiativeState::Draft:
    case InitiativeState::Active:
      break;
  }
  if (!found.driver) return refuse(named + "is not driven from any machine yet \u2014 take it over first");
  // Looks at why the initiative is parked, not at the sums spent; one parked for another cause can
  // still be asked to wake.
  if (found.parked && found.parked->cause == domain::ParkCause::Budget) {
    return refuse(named + "has spent its budget \u2014 raise the budget to wake its Steward");
  }
  // Stewarded means recorded: the settings are an event of the project stream.
  return append_and_reread(conn, actor, found, payload::InitiativeWakeRequested{initiative_id}, now);
}

std::optional<std::string> steward_share(std::uint64_t total_cents, std::uint64_t steward_cents) {
  // Leaving here on zero also keeps the divisor below at one or more.
  if (steward_cents == 0) return std::nullopt;
  // With 1000 in total and 250 for the Steward the share is 25%; 40 of 10000 is 0.4, which rounds
  // to 0 and reads "under 1%". When the total is the smaller number, say 20 against 50, the
  // divisor is 50 and the share is 100%, so it never goes above that.
  const double whole = static_cast<double>(std::max(total_cents, steward_cents));
  const double percent = std::round(static_cast<double>(steward_cents) / whole * 100.0);
  const std::string share = percent == 0 ? "under 1%" : std::to_string(static_cast<int>(percent)) + "%";
  return events::format_cents(steward_cents) + " (" + share + ")";
}

}  // namespace calvorine_lib::initiative
