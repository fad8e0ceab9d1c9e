/*
 * Ties an initiative's ledger state to its git branch and worktrees: creating, rebasing, landing,
 * comparing and removing them, and moving tasks onto the branch. Most operations first build a
 * BranchContext, a snapshot of project, initiative and workspace, and then pass it to the git
 * layer with a resolver that finds each repository's base. Ledger changes follow the git work they
 * describe when landing, pinning or moving, so a failed git step leaves the ledger without that
 * claim. The command bindings at the end reach the state through the app and add little beyond
 * their own checks.
 */
#include "initiative_commands/branch_commands.h"

#include <cstdio>
#include <set>
#include <system_error>

#include "circuit_ledger/initiative_ledger.h"
#include "circuit_ledger/wake_stop.h"
#include "cloud_binding/members.h"
#include "domain/actor.h"
#include "domain/payloads/initiative_definition.h"
#include "git/names.h"
#include "git/runner.h"
#include "git_commands/frame.h"
#include "initiative_commands/ai_rebase.h"
#include "initiative_commands/abandon.h"
#include "initiative_commands/op_helpers.h"
#include "initiative_commands/reaching_ops.h"
#include "json/record.h"
#include "lib/app.h"
#include "review_commands/review_commands.h"
#include "domain/payloads/task_fields.h"
#include "project/move_onto_base.h"
#include "project/workspace.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "util/text.h"

namespace calvorine_core::json {
using calvorine_lib::commands::MarkedReached;
// The quoted names are the JSON keys, so renaming a C++ member leaves the output alone while
// changing a string changes what receivers read.
template <>
constexpr auto record<MarkedReached> = record_def("MarkedReached", field("initiative", &MarkedReached::initiative),
                                                  field("keptWorkspace", &MarkedReached::kept_workspace));
}  // namespace calvorine_core::json

namespace calvorine_lib::initiative {

namespace domain = calvorine_core::domain;
namespace payload = calvorine_core::domain::payload;
namespace events = calvorine_core::store::events;
namespace git = calvorine_machine::git;
namespace fs = std::filesystem;
using calvorine_core::domain::InitiativeState;
using calvorine_core::domain::Task;
using commands::StoreError;

namespace {

// An empty stored name counts as no pin, the same as an absent one. Callers use this to tell a
// recorded branch from a name that was merely computed.
bool pinned(const Initiative& i) { return i.branch && !i.branch->empty(); }

// The branch work's warnings are one line each on the error output, tagged with the initiative.
std::function<void(const std::string&)> warn_for(const Initiative& i) {
  // Copies the id instead of referring to the initiative, so the callback stays valid after the
  // initiative is gone.
  return [id = i.id](const std::string& w) { std::fprintf(stderr, "initiative %s: %s\n", id.c_str(), w.c_str()); };
}

// Captures the state by reference and the project id by value, so the callable may outlive the
// caller's string but not the state.
branch::BaseResolver resolver(AppState& state, const std::string& project_id) {
  return [&state, project_id](const std::string& repo) { return initiative_repo_base(state, project_id, repo); };
}

CmdResult<std::vector<Task>> read_members(AppState& state, const std::string& project_id, const Initiative& i) {
  return commands::with_checked_ledger(
      state, project_id, [&](sqlite::Connection& c) { return circuit::initiatives::initiative_members(c, i); });
}

// The order matters: record_if_carried gets the initiative as it was before the event, and the
// read comes last so that the returned initiative reflects the event. If the first step fails, the
// event is not appended. All three use the caller's connection, so call this inside a
// with_checked_ledger callback.
CmdResult<Initiative> append_reread(sqlite::Connection& c, const domain::Actor& actor, const Initiative& i,
                                    const domain::EventPayload& p, std::int64_t now) {
  CV_TRY_VOID(commands::record_if_carried(c, i, now));
  CV_TRY(events::append_project_event(c, actor, p, now));
  return circuit::initiatives::get_initiative_by_id(c, i.id);
}

}  // namespace

// Answers for one repository at a time, so repositories of one project can have different bases. A
// configured name counts only if it exists as a ref in this clone: with "develop" configured but
// absent, a warning is printed and the repository's default branch is used. A failed settings read
// is returned as an error and does not fall back.
CmdResult<std::string> initiative_repo_base(AppState& state, const std::string& project_id, const std::string& repo) {
  const std::optional<std::string> configured = CV_TRY(state.with_registry([&](store::Registry& reg) {
    return store::registry::get_repo_base_branch(reg, project_id, git::lossy_utf8(repo));
  }));
  if (configured) {
    if (git::ref_exists(repo, *configured)) return *configured;
    std::fprintf(stderr, "base branch: project setting names `%s`, which does not exist in %s \u2014 falling back\n",
                 configured->c_str(), repo.c_str());
  }
  return git::default_branch(repo);
}

// The result is a snapshot: later ledger changes do not show in it, so code that needs the new
// state must read again. The workspace's branch name is filled in for an initiative without a
// pinned branch too, so a name here does not prove that the branch exists. The before_removal hook
// travels with the workspace, so it is in place for whoever removes it.
CmdResult<BranchContext> branch_context(AppState& state, const std::string& project_id,
                                        const std::string& initiative_id) {
  BranchContext ctx;
  ctx.project = CV_TRY(git_commands::read_project(state, project_id));
  ctx.initiative = CV_TRY(commands::with_checked_ledger(state, project_id, [&](sqlite::Connection& c) {
    return circuit::initiatives::get_initiative_by_id(c, initiative_id);
  }));
  ctx.workspace.repos = ctx.project.repo_paths;
  ctx.workspace.dir = CV_TRY(workspace_dir(project_id, ctx.initiative));
  ctx.workspace.branch = initiative_branch_name(ctx.project, ctx.initiative);
  ctx.workspace.before_removal = stop_workspace_servers;
  return ctx;
}

// Merges first and records the state second. A blocked merge is returned as a successful result
// with the initiative's state unchanged, so callers must check blocked() before treating the
// initiative as reached. Errors are kept for refusals and for steps that failed outright.
CmdResult<branch::Landing> land_and_reach(AppState& state, const std::string& project_id,
                                          const std::string& initiative_id) {
  const BranchContext ctx = CV_TRY(branch_context(state, project_id, initiative_id));
  const Initiative& i = ctx.initiative;
  if (has_ended(i.state)) {
    return std::unexpected(
        StoreError::other(quoted(i) + " is " + std::string(to_string(i.state)) + " \u2014 there is nothing left to land"));
  }
  // With no worktree on this machine there is nothing to merge: the landing keeps this Landed
  // default and only the state changes.
  branch::Landing landing{branch::Landing::Landed{}};
  if (!branch::worktrees(ctx.workspace.repos, ctx.workspace.dir).empty()) {
    const std::vector<Task> members = CV_TRY(read_members(state, project_id, i));
    // A returned text is the refusal itself, so members that are still open stop the landing
    // before git is touched.
    if (auto open = commands::refuse_open_members(i.name, members)) {
      return std::unexpected(StoreError::other(std::move(*open)));
    }
    landing = CV_TRY(branch::land(ctx.workspace, resolver(state, project_id), {}, warn_for(i)));
    // Returning here keeps the initiative open, so the same call can be repeated once the conflict
    // is resolved.
    if (landing.blocked()) return landing;
  }
  // The state loaded first decides: a Goal Claim waiting is accepted, anything else is reached.
  const bool claimed = i.state == InitiativeState::Claimed;
  const std::int64_t now = commands::now_millis();
  // A claimed initiative gets the acceptance event, and any other goes through
  // set_initiative_state. Both run under the ledger only after the merge has gone through.
  CV_TRY(commands::with_checked_ledger(state, project_id, [&](sqlite::Connection& c) -> CmdResult<Initiative> {
    if (claimed) return append_reread(c, domain::Actor::user(), i, payload::InitiativeClaimAccepted{i.id}, now);
    return set_initiative_state(c, domain::Actor::user(), i.id, InitiativeState::Reached, now);
  }));
  commands::notify_local_change(project_id);
  return landing;
}

// Works on the project and initiative the caller already holds. Unlike land_and_reach it neither
// checks for open members nor changes the state, so both are left to the caller.
CmdResult<branch::Landing> land_what_is_there(AppState& state, const std::string& project_id,
                                              const store::registry::Project& project, const Initiative& initiative) {
  const branch::Workspace ws{project.repo_paths, CV_TRY(workspace_dir(project_id, initiative)),
                             initiative_branch_name(project, initiative), stop_workspace_servers};
  return branch::land(ws, resolver(state, project_id), {}, warn_for(initiative));
}

// Returns the workspace directory, creating worktrees and pinning the branch on first use. The
// refusals come first, so a refused call changes neither disk nor ledger.
CmdResult<std::string> initiative_terminal_dir(AppState& state, const std::string& project_id,
                                               const std::string& initiative_id) {
  const BranchContext ctx = CV_TRY(branch_context(state, project_id, initiative_id));
  const Initiative& i = ctx.initiative;
  if (ctx.project.repo_paths.empty()) return std::unexpected(StoreError::other("this project has no repository"));
  // Only an ended initiative without a pin is refused; an ended one whose branch was pinned can
  // still be opened.
  if (has_ended(i.state) && !pinned(i)) return std::unexpected(StoreError::other(quoted(i) + " never made a branch"));
  if (i.land_as_it_goes && !pinned(i)) {
    return std::unexpected(StoreError::other(quoted(i) + " lands as it goes \u2014 it has no branch of its own"));
  }
  if (pinned(i)) {
    bool known = false;
    // One repository with the ref is enough. If only the second of three has the branch, known
    // becomes true and the call goes on.
    for (const auto& repo : ctx.project.repo_paths) known = known || git::ref_exists(repo, ctx.workspace.branch);
    if (!known) {
      return std::unexpected(StoreError::other(
          ctx.workspace.branch + " isn't in this machine's clone \u2014 it was made on another machine, or has been deleted"));
    }
  }
  // Runs before the pin, so a failure here leaves the initiative unpinned and the next call can
  // try again.
  CV_TRY_VOID(branch::add_missing_worktrees(ctx.workspace, resolver(state, project_id), {}));
  if (!pinned(i)) {
    const std::int64_t now = commands::now_millis();
    CV_TRY(commands::with_checked_ledger(state, project_id, [&](sqlite::Connection& c) {
      return pin_initiative_branch(c, domain::Actor::system(), i.id, ctx.workspace.branch, now);
    }));
    commands::notify_local_change(project_id);
  }
  return ctx.workspace.dir.string();
}

// Makes the branch ready for tasks and returns its name. Worktrees that already exist are first
// moved onto the base if no open task is rooted on the branch, then the remaining worktrees are
// added, and last the name is pinned if it was not yet. A later call for a pinned initiative
// therefore does not write the pin again.
CmdResult<std::string> ensure_branch(AppState& state, const std::string& project_id, const std::string& initiative_id) {
  const BranchContext ctx = CV_TRY(branch_context(state, project_id, initiative_id));
  const Initiative& i = ctx.initiative;
  std::error_code ec;
  fs::create_directories(ctx.workspace.dir, ec);
  if (ec) return std::unexpected(StoreError::io(ec));
  const auto base = resolver(state, project_id);
  if (i.state == InitiativeState::Active && !branch::worktrees(ctx.workspace.repos, ctx.workspace.dir).empty()) {
    bool rooted = false;
    for (const auto& t : CV_TRY(read_members(state, project_id, i))) {
      // To count as rooted a task must be open, record this branch as its base and have a worktree
      // on disk. A task that only names the branch has no commits here that a rebase could strand.
      if (!t.is_open() || t.base_branch != ctx.workspace.branch) continue;
      for (const auto& repo : ctx.project.repo_paths) {
        auto dir = git_commands::workspace_of(t.id);
        rooted = rooted || (dir && git_commands::present(*dir / git::worktree_name(repo) / ".git"));
      }
    }
    // Nobody stands on the branch yet, so moving it onto the base strands no one.
    if (!rooted) {
      const auto rebased = CV_TRY(branch::rebase(ctx.workspace, base, {}));
      for (const auto& r : rebased.repos) {
        // A conflict does not stop the call: the first blocked repository is reported on the error
        // output and the branch is used where it stands. An error from the rebase call itself does
        // end the function.
        if (r.outcome != "blocked") continue;
        std::fprintf(stderr, "initiative %s: could not rebase %s onto %s: %s\n", i.id.c_str(),
                     ctx.workspace.branch.c_str(), r.base.c_str(), r.message.value_or("").c_str());
        break;
      }
    }
  }
  CV_TRY_VOID(branch::add_missing_worktrees(ctx.workspace, base, {}));
  if (!pinned(i)) {
    const std::int64_t now = commands::now_millis();
    CV_TRY(commands::with_checked_ledger(state, project_id, [&](sqlite::Connection& c) {
      return pin_initiative_branch(c, domain::Actor::system(), i.id, ctx.workspace.branch, now);
    }));
    commands::notify_local_change(project_id);
  }
  return ctx.workspace.branch;
}

// Brings a task and its sub-tasks onto the branches of the initiatives they belong to, one task at
// a time. A task without a worktree only loses its recorded base, while one with worktrees is
// moved in git and then recorded. Trouble with making a branch or moving a task goes into problems
// so that the others still get their turn; failed ledger reads and writes end the call.
CmdResult<Rooted> root_joined(AppState& state, const std::string& project_id, const std::string& task_id,
                              const MayMoveRunning& may_move_running) {
  const store::registry::Project project = CV_TRY(git_commands::read_project(state, project_id));
  // The task and every sub-task below it, read once under the lock.
  const std::vector<Task> tree = CV_TRY(commands::with_checked_ledger(
      state, project_id, [&](sqlite::Connection& c) -> CmdResult<std::vector<Task>> {
        std::vector<Task> out{CV_TRY(events::get_task(c, task_id))};
        std::set<std::string> seen{task_id};
        // A breadth-first walk over a list that grows as it is read, hence the index: push_back
        // may reallocate and would invalidate iterators. For A with child B and grandchild C, the
        // list goes from A to A, B and then A, B, C. The seen set skips an id met twice, so a
        // cycle cannot keep the loop going.
        for (std::size_t k = 0; k < out.size(); ++k) {
          for (auto& child : CV_TRY(events::list_subtasks(c, out[k].id))) {
            if (seen.insert(child.id).second) out.push_back(std::move(child));
          }
        }
        return out;
      }));
  Rooted out;
  for (const Task& t : tree) {
    // Closed tasks, and tasks whose initiative is absent or blank after trimming, have no branch
    // to move to.
    if (!t.is_open() || !t.initiative || calvorine_core::util::trim(*t.initiative).empty()) continue;
    auto found = commands::with_checked_ledger(state, project_id, [&](sqlite::Connection& c) {
      return circuit::initiatives::get_initiative(c, *t.initiative);
    });
    if (!found) return std::unexpected(std::move(found).error());
    if (!*found) continue;
    const Initiative& i = **found;
    // Neither an ended initiative nor one that lands as it goes is a target, so its tasks keep the
    // base they have.
    if (has_ended(i.state) || i.land_as_it_goes) continue;
    // A sub-task whose parent is a live member of the same initiative collects into its parent.
    if (t.parent_id) {
      auto parent = commands::with_checked_ledger(state, project_id,
                                                  [&](sqlite::Connection& c) { return events::get_task(c, *t.parent_id); });
      // If the parent cannot be read, the condition is false and the sub-task is treated like a
      // task of its own. The initiative names are compared trimmed and without regard to case.
      if (parent && parent->is_open() && parent->initiative &&
          calvorine_core::util::equal_trimmed_ignore_case(*parent->initiative, i.name)) {
        continue;
      }
    }
    const std::string name = initiative_branch_name(project, i);
    if (t.base_branch == name) continue;
    const std::int64_t now = commands::now_millis();
    const std::string number = "#" + std::to_string(t.number);
    // With nothing on disk there is nothing to rebase, so a recorded base is cleared instead of
    // replaced. A task with base "main" and no worktree ends up in cleared; one with no recorded
    // base is left untouched and unlisted.
    if (!calvorine_machine::project::has_any_worktree(t.id)) {
      if (!t.base_branch) continue;
      CV_TRY(commands::with_checked_ledger(state, project_id, [&](sqlite::Connection& c) {
        return events::append_event(c, t.id, domain::Actor::system(), payload::BaseBranchChanged{std::nullopt}, now);
      }));
      out.cleared.push_back(t.number);
      continue;
    }
    // A running task is moved only when the caller supplied may_move_running and it agrees. An
    // empty callback counts as a refusal, and the task is then listed as a problem.
    if (t.session && t.session->running && !(may_move_running && may_move_running(t))) {
      out.problems.push_back(number + " is running, so its branch is still on its old base — change its base branch to " +
                             name + " once it stops");
      continue;
    }
    auto made = ensure_branch(state, project_id, i.id);
    if (!made) {
      out.problems.push_back(number + " could not be moved onto " + name + ": " + made.error().display());
      continue;
    }
    // Read before the BaseBranchChanged event is written, because the move needs the old base of
    // each repository.
    const auto facts = git_commands::read_facts(state, project_id, t.id);
    if (!facts) return std::unexpected(facts.error());
    const auto workspace = git_commands::workspace_of(t.id);
    if (!workspace) return std::unexpected(workspace.error());
    // The first callback gives the base the work stands on now, repository by repository; the
    // second gives the target, which is the initiative branch for every repository.
    auto moved = calvorine_machine::project::move_worktrees_onto_base(
        project.repo_paths, *workspace, name,
        [&](const std::string& repo) -> CmdResult<std::string> { return git_commands::base_of(*facts, repo); },
        [&](const std::string&) -> CmdResult<std::string> { return name; });
    if (!moved) {
      out.problems.push_back(number + " could not be moved onto " + name + ": " + moved.error().display());
      continue;
    }
    // Written only after the move succeeded, so the ledger does not name a base that the worktrees
    // failed to reach.
    CV_TRY(commands::with_checked_ledger(state, project_id, [&](sqlite::Connection& c) {
      return events::append_event(c, t.id, domain::Actor::system(), payload::BaseBranchChanged{name}, now);
    }));
    out.moved.push_back(t.number);
  }
  if (!out.moved.empty() || !out.cleared.empty()) commands::notify_local_change(project_id);
  return out;
}

}  // namespace calvorine_lib::initiative

namespace calvorine_lib::commands {

CALVORINE_JSON_RECORD_IMPL(MarkedReached)

namespace {
namespace ini = calvorine_lib::initiative;
namespace branch = calvorine_machine::initiative;
using calvorine_core::domain::InitiativeState;
}  // namespace

CmdResult<branch::BranchStatus> initiative_branch_status(App& app, std::string project_id, std::string initiative_id) {
  AppState& state = app.state();
  const ini::BranchContext ctx = CV_TRY(ini::branch_context(state, project_id, initiative_id));
  const auto& i = ctx.initiative;
  // An initiative that lands as it goes has no branch unless one was pinned before.
  std::optional<std::string> name;
  // Without a name the status is asked for with no branch at all, although the context always
  // carries a computed one.
  if (!i.land_as_it_goes || (i.branch && !i.branch->empty())) name = ctx.workspace.branch;
  auto status = CV_TRY(branch::status(ctx.workspace.repos, ctx.workspace.dir, name, [&](const std::string& repo) {
    return ini::initiative_repo_base(state, project_id, repo);
  }));
  // Comes from the in-memory set of agent rebases in this process, not from git or the ledger.
  status.ai_rebasing = ini::ai_rebase::is_running(initiative_id);
  return status;
}

// Passes all members, closed ones included, with a flag for closed, and leaves it to the refresh
// to decide what happens to each.
CmdResult<branch::Refresh> refresh_initiative_branch(App& app, std::string project_id, std::string initiative_id) {
  AppState& state = app.state();
  const ini::BranchContext ctx = CV_TRY(ini::branch_context(state, project_id, initiative_id));
  const auto tasks = CV_TRY(with_checked_ledger(state, project_id, [&](sqlite::Connection& c) {
    return circuit::initiatives::initiative_members(c, ctx.initiative);
  }));
  std::vector<branch::Member> members;
  for (const auto& t : tasks) members.push_back({t.id, t.number, t.title, !t.is_open(), t.base_branch});
  return branch::refresh(members, ctx.workspace,
                         [&](const std::string& repo) { return ini::initiative_repo_base(state, project_id, repo); },
                         {});
}

CmdResult<std::vector<calvorine_machine::git::RepoDiff>> initiative_diff(App& app, std::string project_id,
                                                                          std::string initiative_id) {
  AppState& state = app.state();
  const ini::BranchContext ctx = CV_TRY(ini::branch_context(state, project_id, initiative_id));
  const auto& i = ctx.initiative;
  // An initiative that lands as it goes and has no pinned branch gets an empty list rather than an
  // error.
  if (i.land_as_it_goes && !(i.branch && !i.branch->empty())) return std::vector<calvorine_machine::git::RepoDiff>{};
  return branch::diff(ctx.workspace.repos, ctx.workspace.branch,
                      [&](const std::string& repo) { return ini::initiative_repo_base(state, project_id, repo); });
}

CmdResult<branch::Landing> land_initiative(App& app, std::string project_id, std::string initiative_id) {
  return ini::land_and_reach(app.state(), project_id, initiative_id);
}

CmdResult<branch::Landing> accept_goal_claim(App& app, std::string project_id, std::string initiative_id) {
  AppState& state = app.state();
  const auto found = CV_TRY(with_checked_ledger(state, project_id, [&](sqlite::Connection& c) {
    return circuit::initiatives::get_initiative_by_id(c, initiative_id);
  }));
  // Only an initiative in the Claimed state passes. The landing then reads the initiative again
  // and decides from that second read whether to accept the claim.
  if (found.state != InitiativeState::Claimed) {
    return std::unexpected(StoreError::other("\"" + found.name + "\" has no Goal Claim waiting"));
  }
  return ini::land_and_reach(state, project_id, initiative_id);
}

CmdResult<MarkedReached> mark_initiative_reached(App& app, std::string project_id, std::string initiative_id) {
  AppState& state = app.state();
  // Taken before the state changes, so a project or workspace directory that cannot be read fails
  // the command with nothing recorded.
  const ini::BranchContext ctx = CV_TRY(ini::branch_context(state, project_id, initiative_id));
  const std::int64_t now = now_millis();
  MarkedReached out;
  out.initiative = CV_TRY(with_checked_ledger(state, project_id, [&](sqlite::Connection& c) {
    return ini::mark_initiative_reached(c, calvorine_core::domain::Actor::user(), initiative_id, now);
  }));
  notify_local_change(project_id);
  (void)calvorine_lib::circuit::wake::stop(state, initiative_id);
  if (!branch::worktrees(ctx.workspace.repos, ctx.workspace.dir).empty()) {
    // The reached state is already recorded, so a failed removal does not fail the command. Its
    // message is returned in kept_workspace, which tells the caller that the directory is still
    // there and why.
    if (auto removed = branch::remove_workspace(ctx.workspace, [&](const std::string& w) {
          std::fprintf(stderr, "initiative %s: %s\n", initiative_id.c_str(), w.c_str());
        });
        !removed) {
      out.kept_workspace = removed.error().display();
    }
  }
  return out;
}

CmdResult<void> open_initiative_workspace(App& app, std::string project_id, std::string initiative_id) {
  // Called for its effects, creating the worktrees and pinning the branch; the returned path is
  // dropped, while refusals still reach the caller.
  CV_TRY(ini::initiative_terminal_dir(app.state(), project_id, initiative_id));
  return {};
}

}  // namespace calvorine_lib::commands
