// The agent_session step's launch: an interactive agent program in a pseudo-terminal on the
// task's worktrees, with a fresh tool-server token.
#include <iostream>

#include "agent/session/harness_driver.h"
#include "agent/session/session_manager.h"
#include "domain/event.h"
#include "domain/payloads/sessions_runs.h"
#include "domain/payloads/task_fields.h"
#include "harness/harness.h"
#include "harness/lookups.h"
#include "harness/preflight.h"
#include "process_groups/start_trace.h"
#include "runner/replica_events.h"
#include "runner/steps.h"
#include "session_store/transcript_archive.h"
#include "data_dir/data_paths.h"
#include "store/paths.h"

namespace calvorine_machine::circuit::steps {

namespace cc = calvorine_core::circuit;
namespace payload = calvorine_core::domain::payload;

namespace {


// "{base}" is the one placeholder of a step's own prompt: the task's base in the first repository.
std::string expand_placeholders(Replica& replica, const std::string& project_id, const Project& project,
                                const Task& task, const std::string& prompt) {
  constexpr std::string_view kBase = "{base}";
  // Prompts without the placeholder come back unchanged, without asking for the base branch.
  if (prompt.find(kBase) == std::string::npos) return prompt;
  // Stands in when the project has no repository, or when the branch cannot be resolved or comes
  // back empty. The error is not passed on: "Compare with {base}" then reads "Compare with the
  // base branch".
  std::string base = "the base branch";
  if (!project.repo_paths.empty()) {
    auto resolved = replica.resolve_base_branch(task, project_id, project.repo_paths.front());
    if (resolved && !resolved->empty()) base = *resolved;
  }
  std::string out;
  std::size_t from = 0;
  // The search runs over the original prompt, not the output, so a branch name is not itself
  // expanded. For "diff {base}..HEAD" and base main, the match is at 5, the output becomes "diff
  // main", from moves to 11, and the last line adds "..HEAD".
  for (auto at = prompt.find(kBase); at != std::string::npos; at = prompt.find(kBase, from)) {
    out += prompt.substr(from, at - from) + base;
    from = at + kBase.size();
  }
  return out + prompt.substr(from);
}

// Stores what the copied conversation already spent, so that the forked session's spend counts
// only its own; a failure is only told.
void record_fork_baseline(const harness::Harness& harness, const std::string& project_id,
                          const std::string& session_id, const std::string& source_session_id) {
  auto root = calvorine_machine::store::paths::data_dir();
  if (root) {
    const calvorine_core::store::paths::DataDir dir(*root);
    // Usage is read under the source session's id and stored under the new session's id. The
    // function returns nothing, so a failure here cannot stop the launch.
    const auto inherited = session_store::transcripts::transcript_usage(harness, dir, project_id, source_session_id);
    auto stored = store::transcripts::record_fork_baseline(dir, project_id, session_id, inherited);
    if (stored) return;
    std::cerr << "fork usage baseline warning (session " << session_id << "): " << stored.error().display() << "\n";
    return;
  }
  std::cerr << "fork usage baseline warning (session " << session_id << "): " << root.error().display() << "\n";
}

}  // namespace

Result<std::optional<ForkSource>> fork_source(Replica& replica, const std::string& project_id,
                                              const harness::Harness& harness, const Task& task) {
  using Found = std::optional<ForkSource>;
  // An empty optional means "start without a fork" and is not an error. A task that already has a
  // session is not forked, nor is one whose harness cannot copy a session.
  if (task.session || !harness.capabilities().fork_session) return Found();
  std::optional<std::string> source_id;
  // The first handoff of a fix task names its source and wins over the parent. A fix task without
  // such a source can still fork from its parent through the next branch, if it asks for that.
  if (task.is_fix_task() && !task.handoffs.empty() && task.handoffs.front().fork_from) {
    source_id = task.handoffs.front().fork_from;
  } else if (task.fork_parent_session && task.parent_id) {
    source_id = task.parent_id;
  }
  if (!source_id) return Found();
  auto source = read_task(replica, project_id, *source_id);
  // Only a source task that cannot be read is an error; a source without a usable conversation
  // just means no fork.
  if (!source) return std::unexpected(std::move(source).error());
  if (!source->session || source->session->session_id.empty()) return Found();
  // Asked of the harness that will run the new session, since that is the program that has to find
  // the conversation it copies.
  if (!harness.session_exists(source->session->session_id)) return Found();
  ForkSource found{*source, source->session->session_id, source->session->workspace};
  return Found(std::move(found));
}

std::string fork_orientation(const std::string& project_key, const Task& task, const ForkSource& source,
                             const std::string& first_root, const std::vector<std::string>& writable,
                             const std::string& branch) {
  const std::string& k = project_key;
  const std::string n = std::to_string(source.task.number);
  const std::string own = std::to_string(task.number);
  std::string relation;
  // Three cases tell the agent where its branch comes from. A fix task filed directly under the
  // source is cut from the source's branch and lands back there; a fix task with another parent is
  // told the source has already merged; anything else is described as a sub-task.
  if (task.is_fix_task() && task.parent_id == source.task.id) {
    relation = runner::texts::fill(
        "a Fix Task filed under {}-{} for review findings on its Changes. Your branch is cut from {}-{}'s, and lands "
        "back on it",
        {k, n, k, n});
  } else if (task.is_fix_task()) {
    relation = runner::texts::fill(
        "a Fix Task for review findings on work that includes {}-{}'s. {}-{}'s branch has already merged; the code to "
        "fix is on your own branch, cut from where that work was collected",
        {k, n, k, n});
  } else {
    relation = runner::texts::fill("a sub-task of {}-{}", {k, n});
  }
  // The first root leads and the other writable ones follow, each in backquotes: "/w/a" with
  // "/w/b" gives `/w/a`, `/w/b`. Read-only worktrees are not passed in, so the text does not offer
  // them as places to work.
  std::string worktrees = "`" + first_root + "`";
  for (const auto& root : writable) worktrees += ", `" + root + "`";
  // The values below fill the {} marks by position, so a change to the wording that adds, drops or
  // moves a mark needs the same change in the list.
  return runner::texts::fill(
      "## You are a new session, forked from {}-{}'s conversation\n\nEverything above this message happened in the "
      "session working **{}-{}: {}**, in its worktree at `{}`. That conversation has been copied so you start with "
      "what it knew. You are no longer that session.\n\n- You are working **{}-{}: {}**, {}.\n- Your worktree is "
      "{}, on branch `{}`. Work only there.\n- Do **not** read from, edit, commit in or run commands against `{}` "
      "\u2014 that is the parent's checkout, and another session may be working it.\n- Your Calvorine MCP tools now "
      "act on {}-{}, not {}-{}.\n- Paths, branches and task numbers in the conversation above are the parent's. "
      "Re-check anything you rely on in your own worktree before acting on it.\n\nYour brief follows.",
      {k, n, k, n, source.task.title, source.worktree, k, own, task.title, relation, worktrees, branch,
       source.worktree, k, own, k, n});
}

std::optional<std::string> resolve_step_model(const std::optional<std::string>& step_model, const std::string& harness,
                                              const std::optional<std::string>& task_model,
                                              const std::optional<std::string>& task_harness,
                                              const std::optional<std::string>& default_model,
                                              const std::optional<std::string>& default_harness) {
  const auto id = harness::resolve(harness, std::nullopt, std::nullopt);
  if (step_model) {
    // A step model that belongs to another harness gives no model at all; the task's and the
    // default model are not tried in its place.
    if (harness::aliases_another_harness(*step_model, id)) return std::nullopt;
    return step_model;
  }
  // The task's model counts only when the task itself would run on this harness. For a step on
  // codex, a task set to claude and a default of codex, the task's model is passed over and the
  // default model is used.
  if (harness::resolve(task_harness, default_harness, std::nullopt) == id && task_model) return task_model;
  if (harness::resolve(std::nullopt, std::nullopt, default_harness) == id) return default_model;
  return std::nullopt;
}

Result<void> spawn_agent_session(const std::shared_ptr<Replica>& handle, const std::string& project_id,
                                 const std::string& task_id, const Step& step, const std::string& /*step_run_id*/) {
  Replica& replica = *handle;
  calvorine_machine::process::trace_start(task_id, "agent launch began");
  const auto* kind = step.kind.get_if<cc::StepKind::AgentSession>();
  auto* sessions = replica.sessions();
  if (kind == nullptr || sessions == nullptr) return std::unexpected(refusal(std::string(runner::texts::kNoSessionManager)));
  // Checked before anything is registered or written, so a refused launch leaves the running
  // session and its token alone.
  if (sessions->is_running(task_id)) return std::unexpected(refusal(std::string(runner::texts::kSessionAlreadyRunning)));
  auto project = replica.project(project_id);
  if (!project) return std::unexpected(std::move(project).error());
  auto defaults = replica.agent_defaults(project_id);
  if (!defaults) return std::unexpected(std::move(defaults).error());
  auto task = read_task(replica, project_id, task_id);
  if (!task) return std::unexpected(std::move(task).error());
  // The step's own choice is given first, then the task's, then the project defaults. Everything
  // below that depends on the program, such as model, effort and session lookup, uses this result.
  const auto& chosen = harness::resolve_harness(kind->harness, task->harness, defaults->harness);
  const auto harness_name = std::string(harness::to_string(chosen.id()));
  auto run = replica.run_config(project_id, chosen, &*task);
  if (!run) return std::unexpected(std::move(run).error());
  // Done while there is still nothing to undo: no token is registered and no session is recorded
  // yet.
  auto ready = harness::preflight(chosen, *run);
  if (!ready) return std::unexpected(std::move(ready).error());
  const auto step_model = kind->model ? kind->model->for_harness(harness_name) : std::nullopt;
  std::optional<std::string> model;
  std::optional<std::string> effort;
  // A rebase step that names no model takes the separate rebase setting instead of the task's or
  // default model, and its effort stays unset.
  if (kind->goal == cc::SessionGoal::Rebase && !step_model) {
    auto rebase = replica.rebase_model(project_id, chosen.id());
    if (!rebase) return std::unexpected(std::move(rebase).error());
    model = *rebase;
  } else {
    model = resolve_step_model(step_model, harness_name, task->model, task->harness, defaults->model, defaults->harness);
    // The task's effort is passed on only when its model choice was not overridden by the step and
    // the task would run on this same harness.
    if (!step_model && harness::resolve(task->harness, defaults->harness, std::nullopt) == chosen.id()) {
      effort = harness::effort_for(task->effort, chosen.id());
    }
  }
  auto roots = workspace_roots(replica, project_id, task_id);
  if (!roots) return std::unexpected(std::move(roots).error());
  const auto read_only_repos = replica.read_only_repos(project_id);
  std::vector<std::string> writable;
  std::vector<std::string> read_only;
  const auto folders = worktree_folders(project->repo_paths);
  auto workspace = workspace_of(task_id);
  // Sorts every root but the first, which the launch gets on its own. A root is matched by its
  // full path to a folder, and the folder's index picks the repository, so folders and repo_paths
  // must keep the same order. If the repository at index 1 is read-only, the root ending in
  // folders[1] goes to read_only.
  for (const auto& root : roots->second) {
    bool ro = false;
    for (std::size_t i = 0; workspace && i < folders.size(); ++i) {
      if ((*workspace / folders[i]).string() != root) continue;
      for (const auto& r : read_only_repos) ro = ro || r == project->repo_paths[i];
    }
    (ro ? read_only : writable).push_back(root);
  }
  // Resuming needs all of these: the step asks for it, the task has a recorded session id, and the
  // harness still has that session. Otherwise a new id is made, even if the step asked to resume.
  const bool resume = kind->resume && task->session && !task->session->session_id.empty() &&
                      chosen.session_exists(task->session->session_id);
  const auto session_id = resume ? task->session->session_id : calvorine_core::domain::Event::new_id();
  // A new working session may start from another task's conversation.
  std::optional<ForkSource> fork;
  // Only a fresh working session may fork; a resumed one already has its own conversation, and
  // steps with other goals start without one.
  if (!resume && kind->goal == cc::SessionGoal::Work) {
    auto found = fork_source(replica, project_id, chosen, *task);
    if (!found) return std::unexpected(std::move(found).error());
    fork = std::move(*found);
  }
  std::string prompt;
  // The step's own prompt replaces the standard one completely, so the plan and resume flags shape
  // the text only in the other branch.
  if (kind->prompt) {
    prompt = expand_placeholders(replica, project_id, *project, *task, *kind->prompt);
  } else {
    auto start = replica.session_prompt(project_id, chosen.id(), *project, *task, kind->plan, resume);
    if (!start) return std::unexpected(std::move(start).error());
    prompt = std::move(*start);
  }
  if (fork) {
    // Placed before the brief because it ends with "Your brief follows." and has to correct what
    // the copied conversation says about task, branch and worktree before any instruction is read.
    prompt = fork_orientation(project->key, *task, *fork, roots->first, writable, task_branch(*project, *task)) +
             "\n\n" + prompt;
  }
  const auto token = calvorine_core::domain::Event::new_id();
  // Registered before the spawn, because the agent may call the tool server as soon as it starts.
  // The scope ties the token to this project and task.
  replica.register_token(token, calvorine_machine::mcp::TaskScope{project_id, task_id, std::nullopt,
                                                                  calvorine_machine::mcp::SessionKind::Coding});
  replica.session_harness(task_id, chosen.id());
  // Whatever fails from here on withdraws the token at once.
  auto withdraw = [&](StoreError e) -> Result<void> {
    replica.revoke_token(token);
    return std::unexpected(std::move(e));
  };
  // Stored before the agent starts, so the copied conversation's usage is measured apart from
  // anything the new session spends. A failure is printed and the launch goes on.
  if (fork) record_fork_baseline(chosen, project_id, session_id, fork->session_id);
  // Read before the spawn and used later for the working span, so the span also covers the time
  // the launch took.
  const auto at = now_millis(replica);
  agent::session::SessionLaunch launch{*run,       replica.mcp_url(), token,       model,    effort,
                                       task_id,    &agent::session::driver_for(chosen.id()), session_id, roots->first, writable,
                                       read_only,  prompt,            fork ? std::optional(fork->session_id) : std::nullopt, resume,   kind->plan};
  calvorine_machine::process::trace_start(task_id, "agent launch ready to spawn");
  auto spawned = sessions->spawn(std::make_shared<ReplicaEvents>(handle), std::move(launch));
  // No agent is running in this case, so withdrawing the token is enough; the failures after this
  // point must also end the agent.
  if (!spawned) return withdraw(std::move(spawned).error());
  calvorine_machine::process::trace_start(task_id, "agent spawned");
  // An agent whose session could not be saved would work on unseen, and hold the task's place
  // against the retry: it ends with its token.
  auto unrecorded = [&](StoreError e) -> Result<void> {
    (void)sessions->kill(task_id);
    // The outcome of the kill is ignored so that the caller gets the error that caused it.
    return withdraw(std::move(e));
  };
  // A resumed session adds an event under its existing id, while a new one opens a working span
  // with its worktree. A fork then also records which task and session it was copied from. If any
  // of these writes fails, the agent is ended.
  if (resume) {
    auto recorded = ledger<void>(replica, project_id, [&](Connection& c) {
      return append(c, task_id, payload::SessionResumed{session_id, std::nullopt}, now_millis(replica));
    });
    if (!recorded) return unrecorded(std::move(recorded).error());
  } else {
    auto opened = replica.open_working_span(chosen.id(), project_id, task_id, session_id, roots->first, at);
    if (!opened) return unrecorded(std::move(opened).error());
    if (fork) {
      auto forked = ledger<void>(replica, project_id, [&](Connection& c) {
        return append(c, task_id, payload::SessionForked{session_id, fork->task.id, fork->session_id},
                      now_millis(replica));
      });
      if (!forked) return unrecorded(std::move(forked).error());
    }
  }
  // Announced only after the ledger writes have succeeded, so whoever reads the task on this
  // notice finds the session there.
  task_updated(replica, project_id, task_id);
  calvorine_machine::process::trace_start(task_id, "agent launch recorded");
  return {};
}

}  // namespace calvorine_machine::circuit::steps
