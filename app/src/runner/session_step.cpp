// The agent_session step's launch: an interactive agent program in a pseudo-terminal on the
// task's worktrees, with a fresh tool-server token.
#include <iostream>

#include "agent/session/harness_driver.h"
#include "agent/session/session_manager.h"
#include "domain/event.h"
#include "domain/payloads/sessions_runs.h"
#include "harness/harness.h"
#include "harness/lookups.h"
#include "harness/preflight.h"
#include "runner/replica_events.h"
#include "runner/steps.h"

namespace calvorine_machine::circuit::steps {

namespace cc = calvorine_core::circuit;
namespace payload = calvorine_core::domain::payload;

namespace {


// "{base}" is the one placeholder of a step's own prompt: the task's base in the first repository.
std::string expand_placeholders(Replica& replica, const std::string& project_id, const Project& project,
                                const Task& task, const std::string& prompt) {
  constexpr std::string_view kBase = "{base}";
  if (prompt.find(kBase) == std::string::npos) return prompt;
  // These words stand in when the project has no repository or the base can't be resolved, so the
  // prompt still reads as a sentence and the launch goes on.
  std::string base = "the base branch";
  if (!project.repo_paths.empty()) {
    auto resolved = replica.resolve_base_branch(task, project_id, project.repo_paths.front());
    if (resolved && !resolved->empty()) base = *resolved;
  }
  std::string out;
  std::size_t from = 0;
  // from marks the end of the last placeholder, so inserted text isn't searched again. For "git
  // rebase {base}" with the base main, at is 11 and from becomes 17, the prompt's length, which
  // leaves an empty tail and gives "git rebase main".
  for (auto at = prompt.find(kBase); at != std::string::npos; at = prompt.find(kBase, from)) {
    out += prompt.substr(from, at - from) + base;
    from = at + kBase.size();
  }
  return out + prompt.substr(from);
}

}  // namespace

// A model name belongs to a harness, so the task's model and then the default one count just when
// their harness is the one the step runs on. A task without a harness takes the default one for
// this test. With a task on harness A and a step on B, the task's model is passed over, and the
// default model is used if the default harness is B; otherwise there is none.
std::optional<std::string> resolve_step_model(const std::optional<std::string>& step_model, const std::string& harness,
                                              const std::optional<std::string>& task_model,
                                              const std::optional<std::string>& task_harness,
                                              const std::optional<std::string>& default_model,
                                              const std::optional<std::string>& default_harness) {
  const auto id = harness::resolve(harness, std::nullopt, std::nullopt);
  if (step_model) {
    // A step model that is another harness's alias ends the search with no model; it doesn't fall
    // through to the task's or the default.
    if (harness::aliases_another_harness(*step_model, id)) return std::nullopt;
    return step_model;
  }
  if (harness::resolve(task_harness, default_harness, std::nullopt) == id && task_model) return task_model;
  if (harness::resolve(std::nullopt, std::nullopt, default_harness) == id) return default_model;
  return std::nullopt;
}

// Works in three stages: the checks and lookups come first, while there is no token to withdraw;
// then the token is registered and the program spawned; last, a resumed or a new session is
// recorded. A step that isn't an agent session, or a replica without a session manager, is
// refused.
Result<void> spawn_agent_session(const std::shared_ptr<Replica>& handle, const std::string& project_id,
                                 const std::string& task_id, const Step& step, const std::string& /*step_run_id*/) {
  Replica& replica = *handle;
  const auto* kind = step.kind.get_if<cc::StepKind::AgentSession>();
  auto* sessions = replica.sessions();
  if (kind == nullptr || sessions == nullptr) return std::unexpected(refusal(std::string(runner::texts::kNoSessionManager)));
  if (sessions->is_running(task_id)) return std::unexpected(refusal(std::string(runner::texts::kSessionAlreadyRunning)));
  auto project = replica.project(project_id);
  if (!project) return std::unexpected(std::move(project).error());
  auto defaults = replica.agent_defaults(project_id);
  if (!defaults) return std::unexpected(std::move(defaults).error());
  auto task = read_task(replica, project_id, task_id);
  if (!task) return std::unexpected(std::move(task).error());
  const auto& chosen = harness::resolve_harness(kind->harness, task->harness, defaults->harness);
  const auto harness_name = std::string(harness::to_string(chosen.id()));
  auto run = replica.run_config(project_id, chosen, &*task);
  if (!run) return std::unexpected(std::move(run).error());
  auto ready = harness::preflight(chosen, *run);
  if (!ready) return std::unexpected(std::move(ready).error());
  const auto step_model = kind->model ? kind->model->for_harness(harness_name) : std::nullopt;
  std::optional<std::string> model;
  std::optional<std::string> effort;
  if (kind->goal == cc::SessionGoal::Rebase && !step_model) {
    auto rebase = replica.rebase_model(project_id, chosen.id());
    if (!rebase) return std::unexpected(std::move(rebase).error());
    model = *rebase;
  } else {
    model = resolve_step_model(step_model, harness_name, task->model, task->harness, defaults->model, defaults->harness);
    // The task's effort goes with the task's harness and model, so it is left out when the step
    // has its own model or runs on another harness.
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
  for (const auto& root : roots->second) {
    bool ro = false;
    // folders[i] is the worktree folder of repo_paths[i], so the shared index leads from a root
    // back to its repository and to whether that one is read-only.
    for (std::size_t i = 0; workspace && i < folders.size(); ++i) {
      if ((*workspace / folders[i]).string() != root) continue;
      for (const auto& r : read_only_repos) ro = ro || r == project->repo_paths[i];
    }
    (ro ? read_only : writable).push_back(root);
  }
  // Resuming needs the step to ask for it, a recorded session id and a session the chosen harness
  // still has. Otherwise a new id is made, so a step that asks to resume starts afresh instead of
  // failing.
  const bool resume = kind->resume && task->session && !task->session->session_id.empty() &&
                      chosen.session_exists(task->session->session_id);
  const auto session_id = resume ? task->session->session_id : calvorine_core::domain::Event::new_id();
  std::string prompt;
  if (kind->prompt) {
    prompt = expand_placeholders(replica, project_id, *project, *task, *kind->prompt);
  } else {
    auto start = replica.session_prompt(project_id, chosen.id(), *project, *task, kind->plan, resume);
    if (!start) return std::unexpected(std::move(start).error());
    prompt = std::move(*start);
  }
  const auto token = calvorine_core::domain::Event::new_id();
  // Registered before the spawn, since the program may call the tool server with this token as
  // soon as it runs.
  replica.register_token(token, calvorine_machine::mcp::TaskScope{project_id, task_id, std::nullopt,
                                                                  calvorine_machine::mcp::SessionKind::Coding});
  replica.session_harness(task_id, chosen.id());
  // Whatever fails from here on withdraws the token at once.
  auto withdraw = [&](StoreError e) -> Result<void> {
    replica.revoke_token(token);
    return std::unexpected(std::move(e));
  };
  // Taken before the spawn, so a new session's working span starts no later than its program.
  const auto at = now_millis(replica);
  // Filled by position: writable and read_only have the same type, so swapping them would still
  // compile and silently exchange the two lists.
  agent::session::SessionLaunch launch{*run,       replica.mcp_url(), token,       model,    effort,
                                       task_id,    &agent::session::driver_for(chosen.id()), session_id, roots->first, writable,
                                       read_only,  prompt,            std::nullopt, resume,   kind->plan};
  auto spawned = sessions->spawn(std::make_shared<ReplicaEvents>(handle), std::move(launch));
  if (!spawned) return withdraw(std::move(spawned).error());
  if (resume) {
    auto recorded = ledger<void>(replica, project_id, [&](Connection& c) {
      return append(c, task_id, payload::SessionResumed{session_id, std::nullopt}, now_millis(replica));
    });
    if (!recorded) return withdraw(std::move(recorded).error());
  } else {
    auto opened = replica.open_working_span(chosen.id(), project_id, task_id, session_id, roots->first, at);
    if (!opened) return withdraw(std::move(opened).error());
  }
  task_updated(replica, project_id, task_id);
  return {};
}

}  // namespace calvorine_machine::circuit::steps
