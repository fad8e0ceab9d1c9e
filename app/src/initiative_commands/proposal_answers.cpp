/*
 * Carries out a person's answer to a Steward proposal, and also wakes the Steward, unparks an
 * initiative or takes over as its driver. Accepting does the machine's part first and records the
 * answer last, so a failed part leaves the proposal open for another try. Such a retry can meet
 * work that is already finished, which is why tasks that have already reached the wanted end count
 * as success. Each command ends by driving or waking the Steward, once its ledger write has
 * succeeded.
 */
#include "initiative_commands/proposal_answers.h"


#include "circuit_ledger/initiative_ledger.h"
#include "tasks/branch.h"
#include "state/common.h"
#include "state/machine_label.h"
#include "state/state.h"
#include "domain/payloads/notes.h"
#include "git_commands/frame.h"
#include "git_commands/merging.h"
#include "initiative_commands/frame.h"
#include "initiative_commands/op_helpers.h"
#include "initiative_commands/record_ops.h"
#include "initiative_commands/proposal_ops.h"
#include "initiative_commands/reaching_ops.h"
#include "initiative_commands/task_notice.h"
#include "lib/app.h"
#include "session_commands/session_work.h"
#include "shell/shell.h"
#include "registry/allowed_commands.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "util/text.h"

namespace calvorine_lib::initiative {

namespace domain = calvorine_core::domain;
namespace payload = calvorine_core::domain::payload;
namespace events = calvorine_core::store::events;
namespace ledger = circuit::initiatives;
using commands::StoreError;
using domain::Actor;
using domain::ProposedChange;
using domain::Task;
using domain::TaskState;

namespace {

bool ended(TaskState s) { return s == TaskState::Done || s == TaskState::Canceled; }

CmdResult<Task> read_task(commands::AppState& state, const std::string& project_id, const std::string& task_id) {
  return commands::with_checked_ledger(state, project_id,
                                       [&](sqlite::Connection& c) { return events::get_task(c, task_id); });
}

// The task a change names; none for a criterion change.
std::optional<std::string> named_task(const ProposedChange& change) {
  // The field is looked for at compile time, so a new kind of change with a `task_id` is covered
  // without an edit here, and one without it yields none.
  return std::visit(
      [](const auto& c) -> std::optional<std::string> {
        if constexpr (requires { c.task_id; }) {
          return c.task_id;
        } else {
          return std::nullopt;
        }
      },
      change.v);
}

// The machine's part of an accepted change; true when it carried the change out itself.
CmdResult<bool> host_part(App& app, const std::string& project_id, const Initiative& initiative,
                          const domain::Proposal& proposal) {
  // The result travels as `applied` into answer_proposal. An error returned from here stops the
  // acceptance before anything is recorded as answered.
  commands::AppState& state = app.state();
  const auto& change = proposal.change;
  if (const auto* c = std::get_if<ProposedChange::Rewrite>(&change.v)) {
    // Without a new title the branch name is not at stake, so the machine has nothing to do.
    if (!c->title) return false;
    const auto project = CV_TRY(git_commands::read_project(state, project_id));
    // The task is read in the same ledger call that pins the branch, while its old title is still
    // in place. The title just read goes along to pin_if_unchanged as the one expected.
    CV_TRY_VOID(commands::with_checked_ledger(state, project_id, [&](sqlite::Connection& conn) -> CmdResult<void> {
      const Task task = CV_TRY(events::get_task(conn, c->task_id));
      // A branch that exists keeps its name when the title changes.
      if (auto branch = commands::branch_to_pin(project, task, *c->title)) {
        return commands::pin_if_unchanged(conn, task.id, task.title, *branch, commands::now_millis());
      }
      return {};
    }));
    // Only the branch name was settled here; the rewrite itself is still to be applied.
    return false;
  }
  if (const auto* c = std::get_if<ProposedChange::Cancel>(&change.v)) {
    const Task task = CV_TRY(read_task(state, project_id, c->task_id));
    // A task that ended since the proposal is left as it is, and the change still counts as
    // carried out.
    if (!ended(task.state)) CV_TRY(session_commands::cancel_task(state, project_id, task.id));
    return true;
  }
  if (std::holds_alternative<ProposedChange::File>(change.v)) {
    const auto project = CV_TRY(git_commands::read_project(state, project_id));
    const std::string filed = CV_TRY(commands::with_checked_ledger(state, project_id, [&](sqlite::Connection& conn) {
      return file_proposed_task(conn, initiative.id, proposal.id, project.is_cloud, commands::now_millis());
    }));
    // Announced at once rather than with the answer: the new task is already in the ledger, even
    // if a later step fails.
    commands::notify_local_change(project_id);
    task_updated(app, project_id, filed);
    return true;
  }
  if (const auto* c = std::get_if<ProposedChange::Merge>(&change.v)) {
    const Task task = CV_TRY(read_task(state, project_id, c->task_id));
    // Already merged or otherwise done, for instance by an earlier accept whose answer was not
    // recorded. A canceled task is refused instead, as there is nothing left to merge.
    if (task.state == TaskState::Done) return true;
    if (task.state == TaskState::Canceled) {
      return refuse("task " + std::to_string(task.number) + " was canceled since this was proposed \u2014 reject it instead");
    }
    // Called outside a ledger call, because git must run with no lock of the state held.
    const auto merged =
        CV_TRY(git_commands::merge_task(state, project_id, task.id, false, calvorine_machine::git::MergeStrategy::MergeCommit));
    // A blocked merge comes back as a successful result, not as an error, so it has to be turned
    // into a refusal here. Otherwise the proposal would be answered with the work unmerged.
    if (merged.blocked) {
      return refuse("the merge is still blocked in " + merged.blocked->repo + ": " + merged.blocked->message +
                    " \u2014 sort it out on the task, then accept again, or reject this");
    }
    return true;
  }
  if (const auto* c = std::get_if<ProposedChange::Duplicate>(&change.v)) {
    const Task task = CV_TRY(read_task(state, project_id, c->task_id));
    // Checked before the note is written, so an ended task gets neither a comment nor a second
    // cancel.
    if (ended(task.state)) return true;
    CV_TRY_VOID(commands::with_checked_ledger(state, project_id, [&](sqlite::Connection& conn) -> CmdResult<void> {
      // The note goes in before the cancel, so the task's history gives the reason ahead of the
      // state change.
      const std::string note = events::duplicate_note(conn, initiative.name, c->of, proposal.reason);
      payload::CommentAdded comment;
      comment.comment_id = domain::Event::new_id();
      comment.body = note;
      CV_TRY(events::append_event(conn, task.id, Actor::user(), comment, commands::now_millis()));
      return {};
    }));
    // Takes the state itself, so it waits until the ledger call above has returned.
    CV_TRY(session_commands::cancel_task(state, project_id, task.id));
    return true;
  }
  // The remaining kinds, such as a move or a criterion change, have no machine part here and are
  // left to the ledger operation.
  return false;
}

// The person accepting a command criterion here read its exact text, as if they had typed it: it may
// run here, as setting the criteria allows theirs.
CmdResult<void> allow_accepted_command(commands::AppState& state, const ProposedChange& change) {
  const auto* c = std::get_if<ProposedChange::Criterion>(&change.v);
  // A criterion change with no new criterion, or with one that is not a command, needs no
  // permission.
  if (c == nullptr || !c->to) return {};
  const auto* command = std::get_if<domain::SuccessCriterion::Command>(&c->to->v);
  if (command == nullptr) return {};
  CV_TRY_VOID(state.with_registry(
      [&](store::Registry& reg) { return store::registry::allow_command(reg, command->command); }));
  return {};
}

}  // namespace

CmdResult<Initiative> answer_initiative_proposal(App& app, std::string project_id, std::string initiative_id,
                                                 std::string proposal_id, bool accepted,
                                                 std::optional<std::string> reason) {
  commands::AppState& state = app.state();
  const Initiative found = CV_TRY(commands::with_checked_ledger(
      state, project_id, [&](sqlite::Connection& c) { return ledger::get_initiative_by_id(c, initiative_id); }));
  std::optional<domain::Proposal> proposal;
  for (const auto* p : found.open_proposals()) {
    if (p->id == proposal_id) proposal = *p;
  }
  // Only open proposals were searched, so an id that never belonged to this initiative gets the
  // same refusal.
  if (!proposal) return refuse("that proposal has already been answered");
  std::vector<std::string> refresh;
  bool applied = false;
  if (accepted) {
    if (const auto* move = std::get_if<ProposedChange::Move>(&proposal->change.v)) {
      const Task moved = CV_TRY(read_task(state, project_id, move->task_id));
      // The old parent has to be noted now, because the task will no longer name it once the move
      // is written. Moving a task from parent A to parent B refreshes both; moving it from the top
      // level to B refreshes B alone.
      if (moved.parent_id) refresh.push_back(*moved.parent_id);
      if (move->parent_id) refresh.push_back(*move->parent_id);
    }
    applied = CV_TRY(host_part(app, project_id, found, *proposal));
    // Comes before the answer is recorded, so the command is already allowed when the Steward is
    // driven below.
    CV_TRY_VOID(allow_accepted_command(state, proposal->change));
  }
  // A rejection arrives here directly, with `applied` still false and nothing done on this
  // machine.
  const Initiative after = CV_TRY(write_initiative(state, project_id, [&](sqlite::Connection& c, std::int64_t now) {
    return answer_proposal(c, Actor::user(), initiative_id, proposal_id, accepted, reason, applied, now);
  }));
  // Sent for a rejection too, while `refresh` is filled only by an accepted move.
  if (auto named = named_task(proposal->change)) task_updated(app, project_id, *named);
  for (const auto& id : refresh) task_updated(app, project_id, id);
  drive_initiative(app, project_id, after.id);
  return after;
}

CmdResult<Initiative> wake_steward(App& app, std::string project_id, std::string initiative_id) {
  const Initiative after = CV_TRY(write_initiative(app.state(), project_id, [&](sqlite::Connection& c, std::int64_t now) {
    return request_wake(c, Actor::user(), initiative_id, now);
  }));
  // Only the wake, with no step on this thread, unlike the commands that drive the initiative.
  wake_later(app, project_id, after.id);
  return after;
}

CmdResult<Initiative> resume_initiative(App& app, std::string project_id, std::string initiative_id) {
  const Initiative after = CV_TRY(write_initiative(app.state(), project_id, [&](sqlite::Connection& c, std::int64_t now) {
    return ledger::unpark_initiative(c, Actor::user(), initiative_id, now);
  }));
  // The unpark has to be in the ledger before this, since the step works on the recorded state.
  drive_initiative(app, project_id, after.id);
  // The Steward step may have started members; a failed re-read answers what the unpark saw.
  auto fresh = commands::with_checked_ledger(
      app.state(), project_id, [&](sqlite::Connection& c) { return ledger::get_initiative_by_id(c, after.id); });
  return fresh ? *fresh : after;
}

CmdResult<Initiative> take_over_initiative(App& app, std::string project_id, std::string initiative_id) {
  const Initiative claimed = CV_TRY(write_initiative(app.state(), project_id, [&](sqlite::Connection& c, std::int64_t now) {
    std::optional<std::string> label = commands::machine_label();
    // A blank label counts as none: " desk " becomes "desk", while "  " trims to nothing and is
    // dropped. No substitute name is filled in here, unlike in adopt_driver.
    if (label) label = calvorine_core::util::trim(*label);
    if (label && label->empty()) label.reset();
    return claim_driver(c, Actor::user(), initiative_id, label, now);
  }));
  drive_initiative(app, project_id, claimed.id);
  return claimed;
}

}  // namespace calvorine_lib::initiative
