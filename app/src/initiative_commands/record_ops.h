// The ledger operations a person's initiative commands make: creation, the fields, the thread, the
// driver, Goal Claims and the Initiative Plan. Each checks before it appends, so a refusal leaves no event.
// On a ledger connection the caller holds under the state's lock; one thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "state/common.h"
#include "domain/actor.h"
#include "domain/event.h"
#include "domain/initiative_fold.h"
#include "domain/initiative_values.h"
#include "store/sqlite.h"

namespace calvorine_lib::initiative {

using calvorine_core::domain::Actor;
using calvorine_core::domain::Initiative;
using commands::CmdResult;
namespace sqlite = calvorine_core::store::sqlite;

// "an initiative needs a name"; a name another initiative has, trimmed and without regard to case,
// is refused quoting that initiative's stored name. A fresh id, draft, landing at the end.
CmdResult<Initiative> create_initiative(sqlite::Connection& conn, const Actor& actor, const std::string& name,
                                        std::int64_t now);
// The number of member tasks re-pointed to the new name (0 when the name is exactly the current one).
CmdResult<std::uint64_t> rename_initiative(sqlite::Connection& conn, const Actor& actor,
                                           const std::string& initiative_id, const std::string& name,
                                           std::int64_t now);

// The field writes: unchanged when the new value equals the stored one, else one event and the
// initiative read again. An initiative known only from its tasks is recorded first.
CmdResult<Initiative> set_goal(sqlite::Connection& conn, const Actor& actor, const std::string& initiative_id,
                               const std::optional<std::string>& goal, std::int64_t now);
CmdResult<Initiative> set_criteria(sqlite::Connection& conn, const Actor& actor, const std::string& initiative_id,
                                   const std::vector<calvorine_core::domain::SuccessCriterion>& criteria,
                                   std::int64_t now);
// A blank date clears it; anything but a YYYY-MM-DD day is refused in words.
CmdResult<Initiative> set_target_date(sqlite::Connection& conn, const Actor& actor, const std::string& initiative_id,
                                      const std::optional<std::string>& target_date, std::int64_t now);
CmdResult<Initiative> set_landing(sqlite::Connection& conn, const Actor& actor, const std::string& initiative_id,
                                  bool land_as_it_goes, std::int64_t now);
// Normalised settings, or none to hand the initiative back; lifts a budget park the new settings allow.
CmdResult<Initiative> set_steward(sqlite::Connection& conn, const Actor& actor, const std::string& initiative_id,
                                  const std::optional<calvorine_core::domain::StewardSettings>& steward,
                                  std::int64_t now);
// This machine (the replica that appends) drives it from now on; an ended initiative is refused.
CmdResult<Initiative> claim_driver(sqlite::Connection& conn, const Actor& actor, const std::string& initiative_id,
                                   const std::optional<std::string>& label, std::int64_t now);
// The appended `initiative_commented`; a blank body is refused.
CmdResult<calvorine_core::domain::Event> comment(sqlite::Connection& conn, const Actor& actor,
                                                 const std::string& initiative_id, const std::string& body,
                                                 std::int64_t now);

// A person's Goal Claim: every objective criterion passing, evidence for every judged one
// (`evidence` by criterion position; a missing or blank entry gives none). The Steward's claim
// carries the overview of the changes a person reads first.
CmdResult<Initiative> make_goal_claim(sqlite::Connection& conn, const Actor& actor, const std::string& initiative_id,
                                      const std::optional<std::string>& summary,
                                      const std::vector<std::string>& evidence, std::int64_t now,
                                      const std::optional<std::string>& changes_summary = std::nullopt);
// Accepts at once when there is no branch to land; otherwise records the approval once.
CmdResult<Initiative> approve_goal_claim(sqlite::Connection& conn, const Actor& actor,
                                         const std::string& initiative_id, std::int64_t now);
CmdResult<Initiative> reject_goal_claim(sqlite::Connection& conn, const Actor& actor,
                                        const std::string& initiative_id, const std::string& missing,
                                        std::int64_t now);

// Puts the task into the initiative of that name (made as a draft when none has it yet, landing as
// `land_as_it_goes` says), moves it to another or takes it out (none or blank), and its sub-tasks
// with it. A sub-task follows its parent's initiative and an ended initiative takes no new tasks;
// both are refused in words.
CmdResult<calvorine_core::domain::Task> join_initiative(sqlite::Connection& conn, const Actor& actor,
                                                        const std::string& task_id,
                                                        const std::optional<std::string>& name, std::int64_t now,
                                                        bool land_as_it_goes = false);

// Approves the current plan revision (no feedback) or sends it back with the trimmed feedback;
// approving makes an initiative that is not active active.
CmdResult<Initiative> decide_plan(sqlite::Connection& conn, const Actor& actor, const std::string& initiative_id,
                                  const std::string& revision_id, const std::optional<std::string>& feedback,
                                  std::int64_t now);

}  // namespace calvorine_lib::initiative
