// A person's decision on a task's plan as the ledger keeps it: the check that the plan on view is
// still the one waiting, a decision's clean-up, a request that the machine running the task carry
// a decision out (and withdrawing it), and a person's own rewrite as a new revision. Pure reads of
// their arguments, except the two requests, which read and append over the caller's connection.
//
// The room `core/src/plan` as a whole owns a person's decision on a task's plan as the ledger
// keeps it: the check that the plan on view still waits, a decision's clean-up, recording and
// withdrawing a request for the machine that runs the task, and a person's rewrite as a new
// revision.
#pragma once

#include <cstdint>
#include <string>

#include "domain/event.h"
#include "domain/event_payload.h"
#include "domain/plan_records.h"
#include "domain/task.h"
#include "store/error.h"
#include "store/sqlite.h"

namespace calvorine_core::plan {

// How long a request waits for the machine that holds the task's session.
inline constexpr std::int64_t kRequestLifetimeMs = 86'400'000;

// The newest revision that is not superseded, when it is `revision_id`, still proposed, and the
// task is planning; otherwise the refusal that says which of these fails.
store::Result<const domain::PlanRevision*> proposed_plan(const domain::Task& task, const std::string& revision_id);

// The revision check, then blank feedback of a refine or a blank question of an ask.
store::Result<void> decidable(const domain::Task& task, const std::string& revision_id,
                              const domain::RequestedPlanDecision& decision);

// Feedback and question trimmed; an ask whose comment id is blank gets a fresh one, so every
// machine names the question comment alike.
domain::RequestedPlanDecision normalized(domain::RequestedPlanDecision decision);

// The `plan_proposed` of a person's rewrite of the plan on view (trimmed, under a fresh id, no
// number: the fold numbers it); refuses an empty text and one that changes nothing.
store::Result<domain::EventPayload> plan_edit(const domain::Task& task, const std::string& revision_id,
                                              const std::string& text);

// Records the normalised decision for the task's session to carry out, valid for a day from `now`
// (saturating); the task must have an agent session. A newer request replaces any older one.
store::Result<domain::Event> request_decision(store::sqlite::Connection& conn, const std::string& task_id,
                                              const std::string& revision_id,
                                              const domain::RequestedPlanDecision& decision, std::int64_t now);

// Withdraws the task's request while it still waits (not canceled, honoured or expired at `now`).
store::Result<domain::Event> cancel_request(store::sqlite::Connection& conn, const std::string& task_id,
                                            std::int64_t now);

}  // namespace calvorine_core::plan
