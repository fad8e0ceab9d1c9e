// The Steward's side of an initiative: its proposals on the members and criteria with a person's
// answer, its plans, its filings and spin-offs, the verdicts on criteria, the start order and the
// groups of members kept apart. Each checks before it appends, so a refusal leaves no event.
// On a ledger connection the caller holds under the state's lock; one thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "state/common.h"
#include "domain/actor.h"
#include "domain/initiative_fold.h"
#include "domain/initiative_values.h"
#include "domain/task.h"
#include "store/sqlite.h"

namespace calvorine_lib::initiative {

using calvorine_core::domain::Actor;
using calvorine_core::domain::Initiative;
using commands::CmdResult;
namespace sqlite = calvorine_core::store::sqlite;

// Whether the task's initiative has the initiative's name key (full Unicode folding).
bool is_member(const Initiative& initiative, const calvorine_core::domain::Task& task);

struct Proposed {
  Initiative initiative;
  std::string proposal_id;
};

// Checks the change by its kind against the members, the tasks and the criteria as they are now,
// stores its normalised form (trimmed texts, likelihood capped at 100, an unchanged harness left
// out) and refuses one equal to a proposal still waiting for an answer.
CmdResult<Proposed> propose_change(sqlite::Connection& conn, const Actor& actor, const std::string& initiative_id,
                                   const calvorine_core::domain::ProposedChange& change, const std::string& reason,
                                   std::int64_t now);

// Records the answer once. An accepted change is carried out first unless `applied` says the caller
// already did (a merge and a filing are always the host's); a failure there records no answer, so
// the proposal can be answered again.
CmdResult<Initiative> answer_proposal(sqlite::Connection& conn, const Actor& actor, const std::string& initiative_id,
                                      const std::string& proposal_id, bool accepted,
                                      const std::optional<std::string>& reason, bool applied, std::int64_t now);

// Files the task of an open "file" proposal as the Steward's: its title, description and Model
// Choice, in the initiative. The answer is left to `answer_proposal` with `applied`.
CmdResult<std::string> file_proposed_task(sqlite::Connection& conn, const std::string& initiative_id,
                                          const std::string& proposal_id, bool provisional, std::int64_t now);

// Puts a task an agent filed from a member's session into that member's initiative as a spin-off
// for the Steward to triage; none, with nothing appended, when the member is in no initiative, its
// initiative has no Steward or has ended, or the new task has a parent or an initiative already.
CmdResult<std::optional<Initiative>> file_spin_off(sqlite::Connection& conn, const Actor& actor,
                                                   const std::string& task_id, const std::string& from_task_id,
                                                   std::int64_t now);

// Whether the Steward acts on the member directly: a spin-off or one it filed itself.
bool within_reach(sqlite::Connection& conn, const Initiative& initiative, const calvorine_core::domain::Task& task);

// Takes an open spin-off out of the initiative.
CmdResult<calvorine_core::domain::Task> release_spin_off(sqlite::Connection& conn, const Actor& actor,
                                                         const Initiative& initiative, const std::string& task_id,
                                                         std::int64_t now);

// A Steward's plan as the next revision; an active initiative goes back to draft until a person
// approves it. Answers the initiative and the new revision's id.
struct PlanProposedResult {
  Initiative initiative;
  std::string revision_id;
};
CmdResult<PlanProposedResult> propose_initiative_plan(sqlite::Connection& conn, const Actor& actor,
                                                      const std::string& initiative_id, const std::string& text,
                                                      std::int64_t now);

// A verdict on one of the criteria: passing or failing for an objective one, claimed or unmet with
// its evidence for a judged one.
CmdResult<Initiative> record_criterion_verdict(sqlite::Connection& conn, const Actor& actor,
                                               const std::string& initiative_id,
                                               const calvorine_core::domain::SuccessCriterion& criterion,
                                               calvorine_core::domain::VerdictOutcome outcome,
                                               const std::optional<std::string>& evidence,
                                               const std::optional<std::string>& commit, std::int64_t now);

// The order the driver starts members in, each once, first place kept; an empty list clears it.
CmdResult<Initiative> set_start_order(sqlite::Connection& conn, const Actor& actor, const std::string& initiative_id,
                                      const std::vector<std::string>& task_ids,
                                      const std::optional<std::string>& reason, std::int64_t now);

// Replaces the groups whole: each of at least two open members the driver starts on runs of their
// own, each id once. Equal groups append nothing.
CmdResult<Initiative> set_kept_apart(sqlite::Connection& conn, const Actor& actor, const std::string& initiative_id,
                                     const std::vector<std::vector<std::string>>& groups,
                                     const std::optional<std::string>& reason, std::int64_t now);

}  // namespace calvorine_lib::initiative
