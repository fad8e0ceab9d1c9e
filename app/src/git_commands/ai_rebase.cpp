/*
 * Hands a rebase to the task's own agent instead of running git here. A live session gets the
 * prompt typed into it; otherwise the session is resumed with the prompt as its input. Both paths
 * mark the task as rebasing on the tool server, aim for the in-progress state and overlay the live
 * session on the returned task.
 */
#include "git_commands/ai_rebase.h"

#include "circuit/circuit.h"
#include "project_commands/projects.h"
#include "agent_programs/rebase_model.h"
#include "harness/harness.h"
#include "lib/replica.h"
#include "tool_server/tool_state.h"
#include "session/launch.h"
#include "session/spans.h"
#include "session/typing.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "registry/registry_settings.h"

namespace calvorine_lib::git_commands {

namespace events = calvorine_core::store::events;
namespace payload = calvorine_core::domain::payload;
namespace harness = calvorine_machine::harness;
namespace session = calvorine_machine::session;
using calvorine_core::domain::Actor;
using calvorine_core::domain::EventPayload;
using calvorine_core::domain::TaskState;

// The base goes in as given: "main" yields "rebase onto main and resolve conflicts as you go". The
// closing steps belong to the prompt because the agent itself resubmits its case and sets
// in_review; no code here does so afterwards.
std::string ai_rebase_prompt(const std::string& base) {
  return "rebase onto " + base + " and resolve conflicts as you go, in every repo in the workspace. " +
         calvorine_core::circuit::local_base_rule(base) + " When every repo's branch sits on top of " + base +
         " and the worktrees are clean, commit your work, call `submit_case` again (the rebase moved your branch; "
         "pass only `evidence` that moved, and leave `need` and `approach` to carry over), and use "
         "`update_status` to set 'in_review'.";
}

namespace {

// The task's own agent program, else the project's default.
CmdResult<harness::HarnessId> harness_of(AppState& state, const std::string& project_id, const Task& task) {
  // Read even when the task names its own program, so a registry error fails the call in either
  // case.
  const auto fallback = CV_TRY(state.with_registry(
      [&](store::Registry& reg) { return store::registry::get_agent_harness(reg, project_id); }));
  return harness::resolve(task.harness, fallback, std::nullopt);
}

}  // namespace

CmdResult<Task> rebase_with_ai(App& app, AppState& state, const std::string& project_id, const std::string& task_id) {
  const Facts facts = CV_TRY(read_facts(state, project_id, task_id));
  // Comes before the mark and the prompt, so a failure here leaves both undone.
  CV_TRY_VOID(ensure_run_driver(state, project_id, facts.task));
  // The first repository's base stands for all: the agent rebases every repository onto it.
  const std::string base =
      facts.project.repo_paths.empty() ? std::string("the base branch") : base_of(facts, facts.project.repo_paths.front());
  const std::string prompt = ai_rebase_prompt(base);
  const std::string replica = commands::this_replica_id(state, project_id);

  if (state.task_sessions().live(task_id)) {
    CV_TRY_VOID(session::ensure_session_local_by_id(state, project_id, task_id));
    CV_TRY_VOID(session::submit_prompt(replica::of(app), state, task_id, prompt));
    // Marked only once the prompt is submitted, so a failed submit returns without setting it.
    state.mcp()->mark_ai_rebasing(task_id, base);
    Task task = CV_TRY(commands::with_project_ledger(state, project_id, [&](sqlite::Connection& c) -> CmdResult<Task> {
      // Read afresh, as the state in facts dates from before the prompt was sent. A task already
      // in progress gets no second StateChanged event.
      const Task now = CV_TRY(events::get_task(c, task_id));
      if (now.state != TaskState::InProgress) {
        CV_TRY_VOID(events::append_event(c, task_id, Actor::system(),
                                    EventPayload(payload::StateChanged{TaskState::InProgress, std::nullopt}),
                                    commands::now_millis()));
      }
      // Read once more so the returned task reflects the event just appended.
      return events::get_task(c, task_id);
    }));
    commands::overlay_live_session(state, task, replica);
    return task;
  }

  // Set before the resume, so the agent's first turn already finds it.
  state.mcp()->mark_ai_rebasing(task_id, base);
  std::optional<std::string> model;
  // A task on standby skips the lookup and resumes with no model given; otherwise the model is
  // chosen for the program the task resolves to.
  if (!state.task_sessions().is_on_standby(task_id)) {
    const auto id = CV_TRY(harness_of(state, project_id, facts.task));
    model = CV_TRY(commands::rebase_model(state, project_id, id));
  }
  session::ResumeOptions options;
  options.prompt = prompt;
  options.model = model;
  options.standalone = true;
  // The resume is told the target state, where the live path appends the event itself.
  options.move_to = TaskState::InProgress;
  Task task = CV_TRY(session::resume_session_with_prompt(state, project_id, task_id, std::move(options)));
  commands::overlay_live_session(state, task, replica);
  return task;
}

}  // namespace calvorine_lib::git_commands
