#include "session/plan_decisions.h"

#include <mutex>
#include <type_traits>

#include "domain/actor.h"
#include "domain/event.h"
#include "domain/payloads/notes.h"
#include "domain/payloads/plans_reviews.h"
#include "harness/lookups.h"
#include "plan/plan_decisions.h"
#include "replica/replica.h"
#include "session/launch.h"
#include "session/start.h"
#include "session/with_ledger.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "util/text.h"

namespace calvorine_machine::session {

namespace domain = calvorine_core::domain;
namespace payload = calvorine_core::domain::payload;
using domain::PlanRevision;
using domain::Task;
using domain::TaskState;
using Conn = calvorine_core::store::sqlite::Connection;
using calvorine_core::util::trim;

namespace {

StoreError refusal(std::string text) { return StoreError::other(std::move(text)); }

// After a request is recorded or withdrawn: the other machines and the windows are told, and the
// task is read back.
Result<Task> told(SessionHost& state, const std::string& project_id, const std::string& task_id) {
  auto replica = state.replica();
  replica->local_change(project_id);
  replica->task_updated(project_id, task_id);
  return read_task(state, project_id, task_id);
}

std::string header(const PlanRevision& revision) {
  return "## Plan v" + std::to_string(revision.number) +
         (revision.user_authored ? ", which the user wrote themselves" : "") + "\n\n" + trim(revision.text);
}

}  // namespace

Result<const PlanRevision*> proposed_plan(const Task& task, const std::string& revision_id) {
  return calvorine_core::plan::proposed_plan(task, revision_id);
}

Result<void> decidable(const Task& task, const std::string& revision_id, const PlanDecision& decision) {
  return calvorine_core::plan::decidable(task, revision_id, decision);
}

DecisionTurn decision_turn(const PlanRevision& revision, const PlanDecision& decision,
                           calvorine_machine::harness::PlanTool plan_tool) {
  const std::string tool =
      plan_tool == calvorine_machine::harness::PlanTool::ExitPlanMode ? "ExitPlanMode" : "submit_plan";
  const std::string n = std::to_string(revision.number);
  const std::string head = header(revision);
  DecisionTurn turn{domain::EventPayload(payload::PlanApproved{revision.id}), {}, std::nullopt, false, std::nullopt};
  std::visit(
      [&](const auto& d) {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, PlanDecision::Implement>) {
          turn.next_state = TaskState::InProgress;
          turn.prompt = "The user approved plan v" + n +
                        " in Calvorine. Plan mode is over: implement the plan now, in this worktree. Where the plan "
                        "and the code disagree once you are in it, follow the code and say so in a comment.\n\n" +
                        head;
        } else if constexpr (std::is_same_v<D, PlanDecision::Refine>) {
          const std::string feedback = trim(d.feedback);
          turn.event = domain::EventPayload(payload::PlanSuperseded{revision.id, feedback});
          turn.keeps_plan_mode = true;
          turn.prompt = "The user sent plan v" + n + " back from Calvorine for another revision. Their feedback:\n\n" +
                        feedback + "\n\nYou are still in plan mode. Investigate what the feedback needs, then present "
                        "the whole revised plan with `" + tool +
                        "` \u2014 the full plan, not a list of changes, since it replaces v" + n +
                        " as the plan the user reads. It is recorded as v" + std::to_string(revision.number + 1) +
                        ". If the feedback is a question, answer it in the plan.\n\nFor reference, the plan you are "
                        "revising:\n\n" + head;
        } else if constexpr (std::is_same_v<D, PlanDecision::Split>) {
          turn.event = domain::EventPayload(payload::PlanSplit{revision.id});
          turn.keeps_plan_mode = true;
          turn.prompt =
              "The user chose in Calvorine to split plan v" + n +
              " into sub-tasks instead of implementing it in this task. You stay in plan mode: do not edit files, "
              "and do not call `" + tool +
              "`.\n\n1. File the plan as sub-tasks of this task with `create_subtask`, one per piece of work that "
              "can be built, reviewed and merged on its own. Give each a short title and a description that carries "
              "its slice of the plan \u2014 the files and functions to change, what done looks like, how to verify "
              "it \u2014 written for an agent that reads only that sub-task and this one.\n2. Order them with "
              "`add_dependency` (`task_id` is the sub-task that waits, `depends_on` the one that has to land first) "
              "wherever one builds on another. Leave independent ones unordered, so they can be worked side by "
              "side.\n3. Post one `add_comment` listing the sub-tasks in the order they can be worked.\n4. End your "
              "turn. Do not call `update_status`: this task's run ends when your turn does, and the user starts the "
              "sub-tasks from Calvorine.\n\n" + head;
        } else if constexpr (std::is_same_v<D, PlanDecision::Leave>) {
          turn.event = domain::EventPayload(payload::PlanSetAside{revision.id});
          turn.next_state = TaskState::InProgress;
          turn.prompt = "The user left plan mode in Calvorine without approving plan v" + n +
                        ". Plan mode is over, but the plan is NOT approved: do not start implementing it, and do not "
                        "propose another plan. Say in a sentence or two that you are out of plan mode and ready, then "
                        "end your turn and wait for the user's instructions. What follows the plan is how this task "
                        "is worked once they give them.\n\nFor reference, the plan that was set aside:\n\n" + head;
        } else {
          const std::string question = trim(d.question);
          const std::string id = trim(d.comment_id).empty() ? domain::Event::new_id() : d.comment_id;
          turn.event = domain::EventPayload(payload::CommentAdded{id, question, domain::CommentKind::Question});
          turn.question_comment_id = id;
          turn.keeps_plan_mode = true;
          turn.prompt = "The user has a question about plan v" + n +
                        ", asked from Calvorine. It is a question, not a request for a new revision: v" + n +
                        " stays the plan they are deciding on. Their question:\n\n" + question +
                        "\n\nYou are still in plan mode. Look into whatever the answer needs, then post it with "
                        "`add_comment`, passing `kind: \"answer\"` \u2014 that is where the user reads it, beside the "
                        "plan, and nothing you write in this terminal reaches them. Do not propose a new plan (no "
                        "`ExitPlanMode`, no `submit_plan`): the user asks for a revision themselves once they have "
                        "read your answer. Then end your turn.\n\nFor reference, the plan under review:\n\n" + head;
        }
      },
      decision.v);
  return turn;
}

Result<Task> decide_plan(SessionHost& state, const std::string& project_id,
                         const std::string& task_id, const std::string& revision_id, const PlanDecision& decision) {
  const auto lock = state.session_lock(task_id);
  std::lock_guard held(*lock);
  return decide_plan_locked(state, project_id, task_id, revision_id, decision);
}

Result<Task> decide_plan_locked(SessionHost& state, const std::string& project_id,
                                const std::string& task_id, const std::string& revision_id,
                                const PlanDecision& decision) {
  auto task = read_task(state, project_id, task_id);
  if (!task) return task;
  auto checked = decidable(*task, revision_id, decision);
  if (!checked) return std::unexpected(std::move(checked).error());
  if (state.task_sessions().is_running(task_id)) {
    return std::unexpected(
        refusal("the agent is still ending its turn after submitting the plan \u2014 try again in a moment"));
  }
  auto revision = proposed_plan(*task, revision_id);
  if (!revision) return std::unexpected(std::move(revision).error());
  DecisionTurn turn = decision_turn(**revision, decision, calvorine_machine::harness::plan_tool_of(*task));
  const bool standalone = std::holds_alternative<PlanDecision::Split>(decision.v);
  ResumeOptions options;
  options.user_event = std::move(turn.event);
  options.prompt = std::move(turn.prompt);
  options.read_comment = turn.question_comment_id;
  options.standalone = standalone;
  options.plan_mode = turn.keeps_plan_mode;
  options.with_start_instructions = turn.next_state == TaskState::InProgress;
  options.move_to = turn.next_state;
  auto after = resume_session_with_prompt(state, project_id, task_id, std::move(options));
  if (!after) return after;
  auto replica = state.replica();
  replica->local_change(project_id);
  replica->task_updated(project_id, task_id);
  return after;
}

Result<Task> implement_plan(SessionHost& state, const std::string& project_id,
                            const std::string& task_id, const std::string& revision_id) {
  return decide_plan(state, project_id, task_id, revision_id, PlanDecision{PlanDecision::Implement{}});
}

Result<Task> refine_plan(SessionHost& state, const std::string& project_id,
                         const std::string& task_id, const std::string& revision_id, const std::string& feedback) {
  return decide_plan(state, project_id, task_id, revision_id, PlanDecision{PlanDecision::Refine{feedback}});
}

Result<Task> split_plan(SessionHost& state, const std::string& project_id,
                        const std::string& task_id, const std::string& revision_id) {
  return decide_plan(state, project_id, task_id, revision_id, PlanDecision{PlanDecision::Split{}});
}

Result<Task> leave_plan_mode(SessionHost& state, const std::string& project_id,
                             const std::string& task_id, const std::string& revision_id) {
  return decide_plan(state, project_id, task_id, revision_id, PlanDecision{PlanDecision::Leave{}});
}

Result<Task> ask_about_plan(SessionHost& state, const std::string& project_id,
                            const std::string& task_id, const std::string& revision_id, const std::string& question) {
  return decide_plan(state, project_id, task_id, revision_id, PlanDecision{PlanDecision::Ask{question, ""}});
}

Result<Task> request_plan_decision(SessionHost& state, const std::string& project_id, const std::string& task_id,
                                   const std::string& revision_id, const PlanDecision& decision) {
  const std::int64_t now = wall_millis();
  auto recorded = with_ledger(state, project_id, [&](Conn& c) -> Result<void> {
    auto appended = calvorine_core::plan::request_decision(c, task_id, revision_id, decision, now);
    if (!appended) return std::unexpected(std::move(appended).error());
    return {};
  });
  if (!recorded) return std::unexpected(std::move(recorded).error());
  return told(state, project_id, task_id);
}

Result<Task> cancel_plan_decision_request(SessionHost& state, const std::string& project_id,
                                          const std::string& task_id) {
  const std::int64_t now = wall_millis();
  auto canceled = with_ledger(state, project_id, [&](Conn& c) -> Result<void> {
    auto appended = calvorine_core::plan::cancel_request(c, task_id, now);
    if (!appended) return std::unexpected(std::move(appended).error());
    return {};
  });
  if (!canceled) return std::unexpected(std::move(canceled).error());
  return told(state, project_id, task_id);
}

Result<std::optional<Task>> honor_plan_decision_request(SessionHost& state,
                                                        const std::string& project_id, const std::string& task_id) {
  const auto lock = state.session_lock(task_id);
  std::lock_guard held(*lock);
  if (state.task_sessions().is_running(task_id)) return std::optional<Task>();
  auto task = read_task(state, project_id, task_id);
  if (!task) return std::unexpected(std::move(task).error());
  auto replica_id = with_ledger(state, project_id, [](Conn& c) { return calvorine_core::store::events::ensure_replica_id(c); });
  if (!replica_id) return std::unexpected(std::move(replica_id).error());
  if (!task->session) return std::optional<Task>();
  if (!task->session->replica_id.empty() && task->session->replica_id != *replica_id) return std::optional<Task>();
  const auto* request = task->plan_decision_request_is_actionable(wall_millis());
  if (request == nullptr) return std::optional<Task>();
  const std::string revision_id = request->revision_id;
  const PlanDecision decision = request->decision;
  auto after = decide_plan_locked(state, project_id, task_id, revision_id, decision);
  if (!after) return std::unexpected(std::move(after).error());
  state.replica()->local_change(project_id);
  return std::optional<Task>(std::move(*after));
}

}  // namespace calvorine_machine::session
