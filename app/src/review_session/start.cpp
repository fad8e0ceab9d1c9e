/*
 * Starts a session: it picks the agent, checks out the tip of each repository under review into a
 * folder of the session's own, binds these checkouts to the session and launches the agent on them
 * with writing fenced off. `start` runs the steps in that order, since the binding, the prompt and
 * the fence are built from the checkouts. The impact pass runs beside it from the moment the
 * checkouts exist. Once they are cut, a later failure has to wait for that pass and then remove
 * them, which the `uncut` step does.
 */
#include "review_session/start.h"

#include <algorithm>
#include <iostream>

#include "agent/push_guard.h"
#include "agent/read_only.h"
#include "agent/session/harness_driver.h"
#include "agent_programs/run_config.h"
#include "domain/event.h"
#include "git/names.h"
#include "git/sweep.h"
#include "git/worktree.h"
#include "git_commands/changes.h"
#include "harness/harness.h"
#include "harness/lookups.h"
#include "harness/preflight.h"
#include "project/workspace.h"
#include "desktop_host/host.h"
#include "desktop_host/host.h"
#include "lib/blocking.h"
#include "tool_server/review_sessions.h"
#include "tool_server/tool_state.h"
#include "review_session/hook.h"
#include "review_session/background.h"
#include "review_session/impact.h"
#include "session_commands/session_work.h"
#include "registry/registry.h"
#include "util/clock.h"
#include "util/text.h"

namespace calvorine_lib::review_session {

namespace fs = std::filesystem;
namespace git = calvorine_machine::git;
namespace harness = calvorine_machine::harness;
namespace session = calvorine_machine::agent::session;
namespace json = calvorine_core::json;
using calvorine_machine::mcp::review::BoundRepo;
using calvorine_machine::mcp::review::BoundSlice;
using calvorine_machine::mcp::review::ReviewBinding;

namespace {

std::string start_interrupted(std::string_view why) {
  return "starting the Review Session was interrupted: " + std::string(why);
}

// An empty string counts as not given, so the choice falls through to the next source.
std::optional<std::string> non_empty(const std::optional<std::string>& s) {
  if (!s || s->empty()) return std::nullopt;
  return s;
}

// Gives uncut_worktrees the repository name and checkout path of each, the two things it needs to
// undo a checkout.
std::vector<std::pair<std::string, fs::path>> pairs_of(const std::vector<BoundRepo>& repos) {
  std::vector<std::pair<std::string, fs::path>> out;
  for (const auto& r : repos) out.emplace_back(r.repo, r.worktree);
  return out;
}

std::string path_text(const fs::path& p) { return git::lossy_utf8(p.string()); }

// The run with git fenced in the repositories the session reads: their commits, merges and rebases
// meet the refusing hooks and their pushes go nowhere, whatever command line the agent finds.
Result<harness::RunConfig> fenced_run(harness::RunConfig run, const Project& project,
                                      const std::vector<BoundRepo>& repos) {
  namespace push_guard = calvorine_machine::agent::push_guard;
  namespace read_only = calvorine_machine::agent::read_only;
  auto root = store::registry::data_dir();
  if (!root) return std::unexpected(std::move(root).error());
  // A folder of its own: the push guard's include files serve the coding sessions too.
  const fs::path guard_dir = fs::path(*root) / "review-guard";
  const auto hooks = read_only::hooks_dir(guard_dir);
  // Without the hooks the start is refused; the agent is not run with a weaker fence.
  if (!hooks) {
    return std::unexpected(StoreError::other(
        "could not write the git hooks that keep a Review Session from committing, in " + path_text(guard_dir)));
  }
  std::vector<push_guard::GuardedRepo> fenced;
  for (const auto& bound : repos) {
    // A bound repository carries its name, not its path, so the path is found by comparing names.
    // cut_worktrees matches names in the same way, so with the same project each one is found
    // again.
    const auto repo = std::find_if(project.repo_paths.begin(), project.repo_paths.end(),
                                   [&](const std::string& p) { return git::worktree_name(p) == bound.repo; });
    if (repo == project.repo_paths.end()) continue;
    auto guarded = push_guard::prepare(*repo, guard_dir, read_only::include_lines(*hooks));
    // One repository that can't be prepared fails the whole run, even if others before it were
    // prepared.
    if (!guarded) {
      return std::unexpected(StoreError::other("could not keep the Review Session from committing in " + bound.repo));
    }
    fenced.push_back(std::move(*guarded));
  }
  // The guard's variables are worked out against those the run already sets: the project's first,
  // then the run's own. Both lists stay as they are; guard_env is the one replaced.
  harness::EnvPairs before = run.project_env;
  before.insert(before.end(), run.env.begin(), run.env.end());
  run.guard_env = push_guard::extended_env(before, std::move(run.guard_env), fenced);
  return run;
}

}  // namespace

// Builds the two lists for a program without a sandbox of its own: places it must not write, and
// exceptions it needs for its own checkouts. deny_writes is asked once for the repositories alone
// and once more for each task's workspace; a place that comes up again is kept once, at its first
// position.
WriteFence review_fence(const std::vector<std::string>& repo_paths, const std::vector<std::string>& task_ids,
                        const std::vector<BoundRepo>& repos) {
  namespace read_only = calvorine_machine::agent::read_only;
  WriteFence fence;
  const auto add = [&](const std::vector<std::string>& places) {
    for (const auto& p : places) {
      if (std::find(fence.denied.begin(), fence.denied.end(), p) == fence.denied.end()) fence.denied.push_back(p);
    }
  };
  add(read_only::deny_writes(repo_paths, std::nullopt));
  for (const auto& task : task_ids) {
    auto workspace = calvorine_machine::project::workspace_dir(task);
    // A task whose workspace folder can't be determined adds nothing to the list.
    if (workspace) add(read_only::deny_writes(repo_paths, *workspace));
  }
  // The session's own worktree keeps its records in the shared git folder denied above: checking
  // out another commit there writes them.
  for (const auto& bound : repos) {
    const auto dirs = git::commit_dirs(bound.worktree);
    // Just the first of the folders becomes writable, and a checkout for which git names none gets
    // no exception.
    if (!dirs.empty()) fence.writable.push_back(path_text(read_only::resolve(dirs.front())));
  }
  return fence;
}

namespace {

// The tasks whose worktrees hold the work under review: the subject's own and every Slice's.
std::vector<std::string> working_tasks(const ReviewBinding& binding) {
  // Keeps first-seen order without duplicates. With the subject task T1, a repository with slices
  // T2 and T3 and another with slice T2, the result is T1, T2, T3.
  std::vector<std::string> out;
  const auto add = [&](const std::string& id) {
    if (!id.empty() && std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
  };
  // A subject that is not a task adds no id of its own; its tasks then come from the slices alone.
  if (const auto* task = std::get_if<calvorine_core::domain::ChangesSubject::Task>(&binding.subject.v)) add(task->id);
  for (const auto& repo : binding.repos) {
    for (const auto& slice : repo.slices) add(slice.task_id);
  }
  return out;
}

// Registers the entry before the program starts, so its first tool call finds it.
Result<mcp::review::ReviewEntry> launch(App& app, commands::AppState& state,
                                        const session_commands::AgentChoice& agent, const std::string& id,
                                        const std::string& prompt,
                                        std::vector<calvorine_machine::mcp::review::ContextProbe> probes,
                                        const std::shared_ptr<const ReviewBinding>& binding,
                                        const std::vector<std::string>& repo_paths) {
  const harness::Harness& h = *agent.harness;
  const std::string conversation = calvorine_core::domain::Event::new_id();
  mcp::review::ReviewEntry entry;
  entry.binding = binding;
  entry.probes = std::move(probes);
  entry.harness = h.id();
  // The id is offered to the program in any case but remembered just when the program will use it.
  // Otherwise the transcript would later be looked up under an id the program never had.
  if (h.capabilities().caller_chosen_session_id) entry.conversation = conversation;
  entry.model = agent.model;
  entry.effort = agent.effort;
  entry.config = agent.run.config_name;
  // A clock set before the epoch would give a negative time; it is stored as 0.
  entry.started_at = std::max<std::int64_t>(0, calvorine_core::util::now_ms());
  auto registry = mcp::review::sessions_of(state.mcp());

  session::SessionLaunch l;
  l.run = agent.run;
  l.model = agent.model;
  l.effort = agent.effort;
  l.key = id;
  l.harness = &session::driver_for(h.id());
  l.session_id = conversation;
  // `front` needs at least one repository. cut_worktrees ensures that by refusing an empty result.
  l.cwd = binding->repos.front().worktree;
  // Starts at 1 because the first checkout is the working directory already. With three
  // repositories, the first is the cwd and the second and third are added folders.
  for (std::size_t i = 1; i < binding->repos.size(); ++i) l.add_dirs.push_back(path_text(binding->repos[i].worktree));
  l.prompt = prompt;
  // The session reads someone else's work: the program is started unable to change it. A program
  // with a sandbox of its own is told so; the others are fenced from outside, since a program that
  // opens files itself gets past any reading of its command lines.
  l.read_only = true;
  if (!h.capabilities().native_sandbox) {
    auto fence = review_fence(repo_paths, working_tasks(*binding), binding->repos);
    l.deny_writes = std::move(fence.denied);
    l.keep_writable = std::move(fence.writable);
    l.run.repositories = repo_paths;
  }
  // The callback gets the token before the program runs. It writes the token into the entry and
  // then registers it, in that order, so the registered entry holds the token that `end` later
  // revokes.
  auto spawned = session_commands::spawn_with_token(
      host::of(app), state, state.review_sessions(),
      calvorine_machine::mcp::TaskScope{binding->project, std::string(mcp::review::kTokenPrefix) + id, std::nullopt,
                                        calvorine_machine::mcp::SessionKind::Review},
      std::move(l), [&](const std::string& token) {
        entry.token = token;
        registry->insert(id, entry);
      });
  // The callback may have registered the entry by now, so a failed spawn takes it out again.
  // Removing the checkouts is left to the caller, which made them.
  if (!spawned) {
    (void)registry->take(id);
    return std::unexpected(std::move(spawned).error());
  }
  return entry;
}

}  // namespace

// Only builds the path and creates nothing. Called with the session id, it gives the folder that
// remove_worktrees in sessions.cpp deletes, so the two must stay in step.
Result<fs::path> worktrees_dir(const std::string& name) {
  auto root = store::registry::data_dir();
  if (!root) return std::unexpected(std::move(root).error());
  return fs::path(*root) / "review-worktrees" / name;
}

// Undoes cut_worktrees, whole or half done. Git is told of each checkout first, so that no
// repository keeps a record of a folder that is gone. Failures are dropped, because the caller
// already has the error it will report.
void uncut_worktrees(const std::vector<std::string>& repo_paths, const std::vector<std::pair<std::string, fs::path>>& pairs,
                     const fs::path& folder) {
  for (const auto& [name, checkout] : pairs) {
    const auto repo = std::find_if(repo_paths.begin(), repo_paths.end(),
                                   [&](const std::string& p) { return git::worktree_name(p) == name; });
    // A name that matches no repository path skips git, and its checkout goes with the folder
    // below.
    if (repo != repo_paths.end()) (void)git::remove_detached_worktree(*repo, checkout);
  }
  std::error_code ec;
  fs::remove_all(folder, ec);
}

Result<std::vector<BoundRepo>> cut_worktrees(commands::AppState& state, const std::string& project_id,
                                             const calvorine_core::domain::ChangesSubject& subject,
                                             const Project& project, const BaseBranches& base_branches,
                                             const fs::path& folder) {
  (void)base_branches;  // the change view reads the same configured bases itself
  auto changes = git_commands::subject_changes(state, project_id, subject, [](const auto&) {});
  if (!changes) return std::unexpected(std::move(changes).error());
  std::vector<BoundRepo> bound;
  // Both uses come while `bound` is still empty, so what this removes is at most the session's
  // folder.
  const auto refuse = [&]() -> Result<std::vector<BoundRepo>> {
    uncut_worktrees(project.repo_paths, pairs_of(bound), folder);
    return std::unexpected(StoreError::other(std::string(kNoBranchHere)));
  };
  if (changes->repos.empty() || project.repo_paths.empty()) return refuse();
  for (const auto& rc : changes->repos) {
    const auto repo = std::find_if(project.repo_paths.begin(), project.repo_paths.end(),
                                   [&](const std::string& p) { return git::worktree_name(p) == rc.whole.repo; });
    if (repo == project.repo_paths.end()) continue;  // not on this machine
    const fs::path checkout = folder / rc.whole.repo;
    // Detached at the tip, because git refuses to check out a branch that another worktree already
    // has checked out.
    auto added = git::add_detached_worktree(*repo, checkout, rc.tip);
    // The checkouts made before this one are in `bound` and are undone through git. The failed one
    // is not, and whatever it left goes with the folder.
    if (!added) {
      uncut_worktrees(project.repo_paths, pairs_of(bound), folder);
      return std::unexpected(std::move(added).error());
    }
    BoundRepo b;
    b.repo = rc.whole.repo;
    b.worktree = path_text(checkout);
    b.branch = rc.whole.branch;
    b.base = rc.whole.base;
    b.left_base = rc.point;
    b.tip = rc.tip;
    // The slices carry the task ids from which working_tasks later finds the workspaces to fence.
    for (const auto& s : rc.slices) b.slices.push_back(BoundSlice{s.task_id, s.merge, s.first_parent});
    bound.push_back(std::move(b));
  }
  // There were changes, but none in a repository found on this machine, so there is nothing to
  // review here.
  if (bound.empty()) return refuse();
  return bound;
}

Result<ReviewSessionInfo> start(App& app, commands::AppState& state, const StartRequest& request) {
  auto registry = mcp::review::sessions_of(state.mcp());
  if (request.into) {
    // The session named by `into` is used again just when it is still live and bound to the same
    // project and subject. In any other case the name is ignored and a new session starts below.
    auto live = registry->get(*request.into);
    if (live && live->binding && live->binding->project == request.project_id &&
        live->binding->subject == request.subject) {
      if (request.action) CV_TRY_VOID(run_action(app, state, *request.into, *request.action, request.claim));
      return info_of(*request.into, *live);
    }
  }
  auto ctx = CV_TRY(review_project(state, request.project_id));
  auto about = CV_TRY(subject(state, request.project_id, request.subject, ctx.project.key));
  const auto* task = about.task ? &*about.task : nullptr;
  session_commands::AgentAsk ask;
  // The first source that names a program is meant to win: the request, then the task under
  // review, then the project's setting.
  ask.harness_first = non_empty(request.harness);
  ask.harness_second = task ? task->harness : std::nullopt;
  ask.harness_third = ctx.agent_program;
  std::optional<std::string> asked_model;
  // A model of nothing but spaces counts as not given, so "  " leaves the choice to the task's
  // model and then the project's. The text itself is passed on untrimmed.
  if (request.model && !calvorine_core::util::trim(*request.model).empty()) asked_model = request.model;
  ask.models = {asked_model, task ? task->model : std::nullopt, ctx.agent_model};
  ask.effort = non_empty(request.effort);
  // Effort has two sources, the request and the task; the project supplies none here.
  if (!ask.effort && task) ask.effort = task->effort;
  ask.config_name = request.config;
  ask.task = task;
  const auto agent = CV_TRY(session_commands::choose_agent(state, request.project_id, ask));
  const harness::Harness& h = *agent.harness;

  // One id serves as folder name, as the binding's session, as registry key and as launch key,
  // which is how `end` can find everything again from the id alone.
  const std::string id = calvorine_core::domain::Event::new_id();
  const auto folder = CV_TRY(worktrees_dir(id));
  // Up to here an early return leaves nothing behind, and cut_worktrees cleans up after its own
  // failures. After this line the checkouts exist, so each failure must go through `uncut`.
  auto repos = CV_TRY(cut_worktrees(state, request.project_id, request.subject, ctx.project, ctx.base_branches, folder));
  auto binding = std::make_shared<ReviewBinding>();
  binding->subject = request.subject;
  binding->session = id;
  binding->project = request.project_id;
  binding->title = about.description;
  binding->repos = std::move(repos);
  binding->impact = calvorine_machine::mcp::review::ImpactSlot::pending();
  // Runs while the agent starts, so the start does not wait for the impact. The briefing below is
  // therefore given an empty impact, and the result is left to the binding's slot.
  read_impact_in_background(id, binding->repos, binding->impact);

  const auto label = mcp::review::task_labels(request.project_id);
  std::string prompt = prompts::review_session_briefing(*binding, label, h.capabilities().hook_additional_context, "");
  std::vector<calvorine_machine::mcp::review::ContextProbe> probes;
  if (request.action) {
    if (auto p = request.action->probe()) probes.push_back(std::move(*p));
    // The action's text is joined to the briefing, so the agent gets both as one first prompt.
    prompt += std::string(kStartedForAction) + action_prompt(state, *binding, *request.action, request.claim, h.id());
  }
  const auto uncut = [&] {
    // This wait has to come first: deleting the checkouts under the running pass would pull away
    // the files it is reading.
    join_session(id);  // the impact pass reads the worktrees about to go
    uncut_worktrees(ctx.project.repo_paths, pairs_of(binding->repos), folder);
  };
  auto run = fenced_run(agent.run, ctx.project, binding->repos);
  if (!run) {
    uncut();
    return std::unexpected(std::move(run).error());
  }
  // `agent` is const, so the fenced run goes into a copy, and the launch gets the copy.
  auto fenced = agent;
  fenced.run = std::move(*run);
  auto entry = launch(app, state, fenced, id, prompt, std::move(probes), binding, ctx.project.repo_paths);
  if (!entry) {
    uncut();
    return std::unexpected(std::move(entry).error());
  }
  // Sent after the launch has succeeded, when the session is already in the registry, so a window
  // that lists the sessions on this event can find it. A failed start sends nothing.
  host::of(app)->emit("review-session://changed",
                      json::Value::object({{"id", json::Value(id)}, {"projectId", json::Value(request.project_id)}}));
  return info_of(id, *entry);
}

Result<ReviewSessionInfo> start_review_session(App& app, StartRequest request) {
  // The start waits on git and on a new process, so it goes through `blocking`, with
  // start_interrupted supplying the error text.
  return bindings::blocking(&start_interrupted, [&]() -> Result<ReviewSessionInfo> { return start(app, app.state(), request); });
}

}  // namespace calvorine_lib::review_session
