// The ledger operations that end a Goal Claim (accepting it, marking an initiative reached), pin the
// initiative's branch, ask its Steward to wake, and the Steward's share of the spend in words.
// On a ledger connection the caller holds under the state's lock; one thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "state/common.h"
#include "domain/actor.h"
#include "domain/initiative_fold.h"
#include "store/sqlite.h"

namespace calvorine_lib::initiative {

using calvorine_core::domain::Actor;
using calvorine_core::domain::Initiative;
using commands::CmdResult;
namespace sqlite = calvorine_core::store::sqlite;

// Accepts the waiting claim. With a branch that lands at the end, only once `merged` says the
// branch is in its base; otherwise refused in words.
CmdResult<Initiative> accept_goal_claim(sqlite::Connection& conn, const Actor& actor,
                                        const std::string& initiative_id, bool merged, std::int64_t now);
// A claimed initiative is accepted without the branch test; an active or paused one is set reached.
CmdResult<Initiative> mark_initiative_reached(sqlite::Connection& conn, const Actor& actor,
                                              const std::string& initiative_id, std::int64_t now);
// The first pin stays: an initiative that has a branch already is answered unchanged.
CmdResult<Initiative> pin_initiative_branch(sqlite::Connection& conn, const Actor& actor,
                                            const std::string& initiative_id, const std::string& branch,
                                            std::int64_t now);
// Records that someone asked the Steward to wake now; refused when there is no Steward to wake or
// it cannot wake (paused, claimed, ended, undriven, out of budget).
CmdResult<Initiative> request_wake(sqlite::Connection& conn, const Actor& actor, const std::string& initiative_id,
                                   std::int64_t now);
// "$0.40 (under 1%)": the Steward's spend and its share of the larger of it and the total; none
// when the Steward has spent nothing.
std::optional<std::string> steward_share(std::uint64_t total_cents, std::uint64_t steward_cents);

}  // namespace calvorine_lib::initiative
