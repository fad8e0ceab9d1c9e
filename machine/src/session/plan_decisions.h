// A person's decision on the plan on view (implement, refine, split, leave, ask) and carrying out
// one that another machine asked for: the check that the decision still applies, the event and the
// message that continue the planning agent. `decide_plan` and `honor_plan_decision_request` hold
// the task's session lock (`SessionHost::session_lock`) to the end; ledger reads are short holds of
// their own. Blocking; any worker thread.
#pragma once

#include <optional>
#include <string>

#include "session/host.h"
#include "domain/event_payload.h"
#include "domain/plan_records.h"
#include "domain/task.h"
#include "harness/records.h"
#include "session/run_driver.h"

namespace calvorine_machine::session {

// The decision a person takes has the cases of the one stored in events, so the stored form is
// used for both.
using PlanDecision = calvorine_core::domain::RequestedPlanDecision;

// What continues the planning agent after a decision; never stored.
struct DecisionTurn {
  calvorine_core::domain::EventPayload event;
  std::string prompt;
  std::optional<std::string> question_comment_id;
  bool keeps_plan_mode = false;
  std::optional<calvorine_core::domain::TaskState> next_state;
};

// The newest revision that was not superseded, when it is `revision_id`, still proposed, and the
// task is planning; otherwise the refusal that says which of these fails.
Result<const calvorine_core::domain::PlanRevision*> proposed_plan(const calvorine_core::domain::Task& task,
                                                                  const std::string& revision_id);
// The revision check, then blank feedback or a blank question.
Result<void> decidable(const calvorine_core::domain::Task& task, const std::string& revision_id,
                       const PlanDecision& decision);
// Reads nothing but its arguments. An ask with a blank comment id gets a fresh one.
DecisionTurn decision_turn(const calvorine_core::domain::PlanRevision& revision, const PlanDecision& decision,
                           calvorine_machine::harness::PlanTool plan_tool);

Result<calvorine_core::domain::Task> decide_plan(SessionHost& state,
                                                 const std::string& project_id, const std::string& task_id,
                                                 const std::string& revision_id, const PlanDecision& decision);
// The caller holds the task's session lock.
Result<calvorine_core::domain::Task> decide_plan_locked(SessionHost& state,
                                                        const std::string& project_id, const std::string& task_id,
                                                        const std::string& revision_id, const PlanDecision& decision);

Result<calvorine_core::domain::Task> implement_plan(SessionHost& state,
                                                    const std::string& project_id, const std::string& task_id,
                                                    const std::string& revision_id);
Result<calvorine_core::domain::Task> refine_plan(SessionHost& state,
                                                 const std::string& project_id, const std::string& task_id,
                                                 const std::string& revision_id, const std::string& feedback);
Result<calvorine_core::domain::Task> split_plan(SessionHost& state,
                                                const std::string& project_id, const std::string& task_id,
                                                const std::string& revision_id);
Result<calvorine_core::domain::Task> leave_plan_mode(SessionHost& state,
                                                     const std::string& project_id, const std::string& task_id,
                                                     const std::string& revision_id);
Result<calvorine_core::domain::Task> ask_about_plan(SessionHost& state,
                                                    const std::string& project_id, const std::string& task_id,
                                                    const std::string& revision_id, const std::string& question);

// Records a person's decision as a request that the machine where the task's session lives carries
// out: the decision checked as a decision is, its texts trimmed, an ask given its comment id here
// so that every machine uses the same one, valid for a day. Takes only short ledger holds.
Result<calvorine_core::domain::Task> request_plan_decision(SessionHost& state, const std::string& project_id,
                                                           const std::string& task_id, const std::string& revision_id,
                                                           const PlanDecision& decision);
// Withdraws the task's request while it still waits (not canceled, honoured or expired).
Result<calvorine_core::domain::Task> cancel_plan_decision_request(SessionHost& state, const std::string& project_id,
                                                                  const std::string& task_id);

// Carries out the task's plan-decision request when it is actionable here: no session of the task
// runs on this machine and its session record names this machine (or none). None when there was
// nothing to do here.
Result<std::optional<calvorine_core::domain::Task>> honor_plan_decision_request(
    SessionHost& state, const std::string& project_id, const std::string& task_id);

}  // namespace calvorine_machine::session
