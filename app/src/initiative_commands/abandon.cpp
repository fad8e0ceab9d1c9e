/*
 * Winds down an initiative across git, the project's ledger and its tasks. abandon_and_release
 * drives the sequence: it lands or removes the shared worktrees, then releases the members and
 * sets the state within one ledger hold, and last moves released tasks off the initiative's
 * branch. The git work comes first, so that a refusal there leaves membership and state as they
 * were. The steps in the initiative namespace work on a connection the caller already holds and
 * append events instead of editing rows, so later steps read tasks and initiatives again to see
 * the effect.
 */
#include "initiative_commands/abandon.h"

#include <cstdio>
#include <deque>
#include <set>
#include <system_error>

#include "circuit_ledger/initiative_ledger.h"
#include "circuit_ledger/wake_stop.h"
#include "tasks/branches.h"
#include "domain/event.h"
#include "domain/payloads/initiative_definition.h"
#include "domain/payloads/task_fields.h"
#include "git/branch_template.h"
#include "git/cleanup.h"
#include "initiative/branch.h"
#include "initiative_commands/branch_commands.h"
#include "initiative_commands/op_helpers.h"
#include "initiative_commands/record_ops.h"
#include "git/names.h"
#include "git/status.h"
#include "git_commands/frame.h"
#include "json/record.h"
#include "lib/app.h"
#include "review_commands/review_commands.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "state/workspace_servers.h"
#include "store/initiatives.h"
#include "util/text.h"
#include "data_dir/data_paths.h"

namespace calvorine_core::json {
using calvorine_lib::commands::AbandonedInitiative;
template <>
constexpr auto record<AbandonedInitiative> = record_def(
    "AbandonedInitiative", field("landing", &AbandonedInitiative::landing),
    field("keptBranch", &AbandonedInitiative::kept_branch), field("canceled", &AbandonedInitiative::canceled),
    field("released", &AbandonedInitiative::released), field("warnings", &AbandonedInitiative::warnings));
}  // namespace calvorine_core::json

namespace calvorine_lib::initiative {

namespace fs = std::filesystem;
namespace domain = calvorine_core::domain;
namespace payload = calvorine_core::domain::payload;
namespace events = calvorine_core::store::events;
using calvorine_core::domain::InitiativeState;
using calvorine_core::domain::Task;
using commands::StoreError;

namespace {

// Membership is matched by name, not by id, ignoring case and surrounding spaces: a task marked "
// beta " belongs to "Beta". A task with no initiative never matches.
bool in_initiative(const Task& task, const std::string& name) {
  return task.initiative && calvorine_core::util::equal_trimmed_ignore_case(*task.initiative, name);
}

}  // namespace

std::string initiative_branch_name(const store::registry::Project& project, const Initiative& initiative) {
  const std::string prefix = project.branch_template
                                 ? calvorine_machine::git::branch_template_prefix(*project.branch_template,
                                                                                          project.key)
                                 : std::string("calvorine/");
  return initiative_branch_name_under(prefix, project.key, initiative);
}

CmdResult<fs::path> workspace_dir(std::string_view project_id, const Initiative& initiative) {
  const std::string data = CV_TRY(commands::core_data_dir());
  return calvorine_machine::store::paths::workspace_dir(data, initiative_workspace_key(project_id, initiative.id));
}

std::vector<std::pair<std::string, fs::path>> worktrees(const store::registry::Project& project,
                                                         const Initiative& initiative) {
  auto dir = workspace_dir(project.id, initiative);
  if (!dir) return {};
  return calvorine_machine::initiative::worktrees(project.repo_paths, *dir);
}

void stop_workspace_servers(const fs::path& dir) { (void)commands::stop_language_servers_under(dir); }

CmdResult<void> remove_workspace(const store::registry::Project& project, const Initiative& initiative) {
  auto dir = workspace_dir(project.id, initiative);
  // Without a nameable data directory there is no workspace path to work on, so this reports
  // success and removes nothing.
  if (!dir) return {};
  const calvorine_machine::initiative::Workspace ws{project.repo_paths, *dir, initiative_branch_name(project, initiative),
                                                    stop_workspace_servers};
  return calvorine_machine::initiative::remove_workspace(ws, [&](const std::string& w) {
    std::fprintf(stderr, "initiative %s: %s\n", initiative.id.c_str(), w.c_str());
  });
}

CmdResult<bool> is_initiative_top(sqlite::Connection& conn, const Initiative& initiative, const Task& task) {
  if (!task.parent_id) return true;
  auto parent = events::get_task(conn, *task.parent_id);
  if (!parent) {
    // A parent that no longer exists cannot carry the task along, so the task counts as a top
    // member. Other read errors are passed on, since guessing here could release or cancel the
    // wrong task.
    if (parent.error().kind() == StoreError::Kind::TaskNotFound) return true;
    return std::unexpected(std::move(parent).error());
  }
  return !in_initiative(*parent, initiative.name);
}

CmdResult<void> set_task_initiative(sqlite::Connection& conn, const domain::Actor& actor, const std::string& task_id,
                                    const std::optional<std::string>& initiative, std::int64_t now) {
  const Task top = CV_TRY(events::get_task(conn, task_id));
  // A name no initiative has yet becomes one before the task joins it: a draft that lands at the end.
  if (initiative && !CV_TRY(calvorine_core::store::initiatives::get_initiative(conn, *initiative))) {
    CV_TRY(create_initiative(conn, actor, *initiative, now));
  }
  // The walk compares sub-tasks with the name the top task had before the change, because they
  // still carry that one when they are reached.
  const std::optional<std::string> old = top.initiative;
  // Breadth first with a visited set, so a parent loop in a damaged ledger cannot run away.
  std::deque<std::string> queue{task_id};
  std::set<std::string> seen{task_id};
  while (!queue.empty()) {
    const std::string id = std::move(queue.front());
    queue.pop_front();
    CV_TRY(events::append_event(conn, id, actor, payload::InitiativeChanged{initiative}, now));
    // A task that was in no initiative brings no sub-tasks along; only its own event is appended.
    if (!old) continue;
    for (const auto& child : CV_TRY(events::list_subtasks(conn, id))) {
      // A sub-task outside the old initiative stops the walk on that path. If A and its child B
      // are in "Beta", both change; if B is in another initiative, B and the tasks reachable only
      // through B keep theirs. An id enters the queue only the first time it is seen, so each task
      // gets one event.
      if (in_initiative(child, *old) && seen.insert(child.id).second) queue.push_back(child.id);
    }
  }
  return {};
}

CmdResult<ReleasedMembers> release_initiative_members(sqlite::Connection& conn, const domain::Actor& actor,
                                                      const Initiative& initiative, const FiledByTest& filed_by_steward,
                                                      std::int64_t now) {
  ReleasedMembers out;
  for (const auto& member : CV_TRY(circuit::initiatives::initiative_members(conn, initiative))) {
    // The member list was taken before the loop, and releasing a parent also moves its matching
    // sub-tasks. Without a fresh read, such a sub-task would look like a member still and be
    // handled a second time.
    const Task task = CV_TRY(events::get_task(conn, member.id));  // earlier releases may have moved it
    if (!task.is_open() || !in_initiative(task, initiative.name)) continue;
    // A member below another member is passed over whichever comes first in the list: before its
    // parent's release it is not a top, and after it the check above finds it outside the
    // initiative.
    if (!CV_TRY(is_initiative_top(conn, initiative, task))) continue;
    if (filed_by_steward(conn, task)) {
      payload::StateChanged canceled;
      canceled.state = domain::TaskState::Canceled;
      canceled.reason = "\"" + initiative.name + "\" was abandoned";
      CV_TRY(events::append_event(conn, task.id, actor, canceled, now));
      out.canceled.push_back(task.id);
    } else {
      // Only the top task's id is reported as released, though the call may have moved sub-tasks
      // with it.
      CV_TRY_VOID(set_task_initiative(conn, actor, task.id, std::nullopt, now));
      out.released.push_back(task.id);
    }
  }
  return out;
}

// The order of the checks decides which answer the caller gets. The refusals all come before the
// first write, so a refused move leaves the ledger unchanged.
CmdResult<Initiative> set_initiative_state(sqlite::Connection& conn, const domain::Actor& actor,
                                           const std::string& initiative_id, InitiativeState state, std::int64_t now) {
  const Initiative initiative = CV_TRY(circuit::initiatives::get_initiative_by_id(conn, initiative_id));
  // Comes before the ended check, so asking for the state an initiative already has succeeds
  // without an event, even when that state is final.
  if (initiative.state == state) return initiative;
  const std::string named = "\"" + initiative.name + "\"";
  if (has_ended(initiative.state)) {
    return std::unexpected(StoreError::other(named + " is " + std::string(to_string(initiative.state)) +
                                             " \u2014 an initiative that has ended stays ended"));
  }
  if (state == InitiativeState::Claimed) {
    return std::unexpected(
        StoreError::other(named + " is claimed by making a Goal Claim, with evidence for each success criterion"));
  }
  // A claim waits while it is neither rejected nor accepted. Abandoning is the one move allowed
  // past it; once the claim is settled, it no longer blocks other moves here.
  const bool claim_waiting = initiative.claim && !initiative.claim->rejected && !initiative.claim->accepted_at;
  if (claim_waiting && state != InitiativeState::Abandoned) {
    return std::unexpected(
        StoreError::other(named + " has a Goal Claim waiting \u2014 accept it or reject it, saying what is missing"));
  }
  // Applies only to the step from draft to active. A draft without a Steward can be started by
  // hand with no plan at all.
  if (initiative.state == InitiativeState::Draft && state == InitiativeState::Active && initiative.steward &&
      initiative.approved_plan() == nullptr) {
    return std::unexpected(StoreError::other(
        named + " has a Steward, which starts on an approved Initiative Plan \u2014 ask it for one and approve it, or "
                "take the Steward off to start by hand"));
  }
  CV_TRY_VOID(commands::record_if_carried(conn, initiative, now));
  CV_TRY(events::append_project_event(conn, actor, payload::InitiativeStateChanged{initiative.id, state}, now));
  // Read again so that the caller gets the initiative with the new event applied, not the copy the
  // checks were made on.
  return circuit::initiatives::get_initiative_by_id(conn, initiative.id);
}

}  // namespace calvorine_lib::initiative

namespace calvorine_lib::commands {

CALVORINE_JSON_RECORD_IMPL(AbandonedInitiative)

namespace {
namespace domain = calvorine_core::domain;
namespace payload = calvorine_core::domain::payload;
namespace events = calvorine_core::store::events;
using domain::InitiativeState;
}  // namespace

// Git and ledger steps alternate, and each ledger step takes its own hold, so other work may run
// in between. Problems with moving a task that has a worktree become warnings, because the
// abandonment is already recorded by then; other failures end the call with an error.
CmdResult<AbandonedInitiative> abandon_and_release(AppState& state, const std::string& project_id,
                                                   const std::string& initiative_id, bool land) {
  const store::registry::Project project = CV_TRY(git_commands::read_project(state, project_id));
  const initiative::Initiative found = CV_TRY(with_checked_ledger(state, project_id, [&](sqlite::Connection& c) {
    return circuit::initiatives::get_initiative_by_id(c, initiative_id);
  }));
  // Checked before anything is stopped or removed, so repeating the call on a finished initiative
  // has no side effects.
  if (found.state == InitiativeState::Reached || found.state == InitiativeState::Abandoned) {
    return std::unexpected(StoreError::other("\"" + found.name + "\" is already " + std::string(to_string(found.state))));
  }
  (void)circuit::wake::stop(state, initiative_id);

  AbandonedInitiative out;
  const std::string branch = initiative::initiative_branch_name(project, found);
  // With no worktrees standing, land has no effect and both landing and kept_branch stay empty.
  if (!initiative::worktrees(project, found).empty()) {
    if (land) {
      const auto landing = CV_TRY(initiative::land_what_is_there(state, project_id, project, found));
      out.landing = calvorine_machine::initiative::to_value(landing);
      // A blocked landing ends it here: the initiative stays as it was, its members untouched.
      if (landing.blocked()) return out;
    } else {
      // A refusal over uncommitted changes returns from here, before any member is canceled or
      // released.
      CV_TRY_VOID(initiative::remove_workspace(project, found));
      out.kept_branch = branch;
    }
  }

  const std::int64_t now = now_millis();
  // Members are released before the state changes, inside the same hold, so no other ledger work
  // using that lock sees an abandoned initiative between the two steps. If a release fails, the
  // state event is not appended.
  auto released = with_checked_ledger(state, project_id, [&](sqlite::Connection& c) -> CmdResult<initiative::ReleasedMembers> {
    auto filed = [&](sqlite::Connection& conn, const Task& task) {
      return circuit::initiatives::filed_by_steward(conn, found, task);
    };
    auto members = CV_TRY(initiative::release_initiative_members(c, domain::Actor::user(), found, filed, now));
    CV_TRY(initiative::set_initiative_state(c, domain::Actor::user(), found.id, InitiativeState::Abandoned, now));
    return members;
  });
  // Sent before the result is checked, because a failed step may already have appended events that
  // listeners need to pick up.
  notify_local_change(project_id);
  if (!released) return std::unexpected(std::move(released).error());
  out.canceled = released->canceled;
  out.released = released->released;

  for (const auto& id : released->released) {
    const Task member = CV_TRY(with_checked_ledger(state, project_id, [&](sqlite::Connection& c) {
      return events::get_task(c, id);
    }));
    // Tasks with no base of their own, or with a different one, are left alone; only an exact
    // match with the initiative's branch is moved.
    if (member.base_branch != branch) continue;
    if (has_any_worktree(member.id)) {
      // A running session is using the worktree, so its base is left in place and the user is told
      // to change it later.
      if (member.session && member.session->running) {
        out.warnings.push_back("#" + std::to_string(member.number) + " is running, so its branch is still on " +
                               branch + " \u2014 change its base branch once it stops");
        continue;
      }
      // Out of the initiative now, so the cleared base resolves to the member's ordinary one.
      if (auto moved = set_task_base_branch(state, project_id, member.id, std::nullopt); !moved) {
        out.warnings.push_back("#" + std::to_string(member.number) + ": " + moved.error().display());
      }
      continue;
    }
    // With no worktree there is no checkout to move, so clearing the base in the ledger is enough.
    // The event is attributed to the system, whereas the release and the abandonment are
    // attributed to the user.
    CV_TRY(with_checked_ledger(state, project_id, [&](sqlite::Connection& c) {
      return events::append_event(c, member.id, domain::Actor::system(), payload::BaseBranchChanged{std::nullopt}, now);
    }));
  }
  notify_local_change(project_id);
  return out;
}

CmdResult<AbandonedInitiative> abandon_initiative(App& app, std::string project_id, std::string initiative_id,
                                                  bool land) {
  return abandon_and_release(app.state(), project_id, initiative_id, land);
}

}  // namespace calvorine_lib::commands
