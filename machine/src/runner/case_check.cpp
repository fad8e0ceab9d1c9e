/*
 * Searches a run for a finished agent work step, then compares the task's Case with the tips of
 * its workspace repositories. A run without such a step is answered at once, before the task,
 * project or workspace is read. Otherwise those three reads feed case_shortfall, and the gap it
 * reports becomes a sentence for the person. A failed read is handed back as an error, not as a
 * reason for attention.
 */
#include "runner/case_check.h"

#include "case_tools/submit_case.h"
#include "domain/payloads/task_fields.h"
#include "runner/steps.h"
#include "runner/texts.h"
#include "store/events.h"

namespace calvorine_machine::circuit::steps {

namespace cc = calvorine_core::circuit;
namespace case_ = calvorine_machine::mcp::case_;
using calvorine_core::domain::TaskState;

namespace {

// Work a coding agent left, as opposed to a rebase or a run without an agent.
bool agent_left_work(const cc::RunState& run) {
  for (const auto& s : run.steps) {
    // Both conditions must hold: a step that succeeded on another port, or one still running, does
    // not count as work left behind.
    if (s.status != cc::StepStatus::Succeeded || s.port != std::optional<std::string>("changes")) continue;
    const auto* step = run.circuit.step(s.step_id);
    const auto* agent = step != nullptr ? step->kind.get_if<cc::StepKind::AgentSession>() : nullptr;
    if (agent != nullptr && agent->goal == cc::SessionGoal::Work) return true;
  }
  return false;
}

}  // namespace

Result<std::optional<std::string>> review_attention(Replica& replica, const std::string& project_id,
                                                    const std::string& task_id, const cc::RunState& run) {
  using Found = std::optional<std::string>;
  if (!agent_left_work(run)) return Found();
  auto task = read_task(replica, project_id, task_id);
  if (!task) return std::unexpected(std::move(task).error());
  auto project = replica.project(project_id);
  if (!project) return std::unexpected(std::move(project).error());
  auto workspace = workspace_of(task_id);
  if (!workspace) return std::unexpected(std::move(workspace).error());
  const auto repos = case_::workspace_repos_in(project->repo_paths, *workspace);
  // Handed over as a callable, so the event stream is read only if case_shortfall asks. One
  // earlier move to InReview is enough, whatever state followed it.
  auto reviewed_before = [&]() -> case_::Refusable<bool> {
    return ledger<bool>(replica, project_id, [&](Connection& c) -> Result<bool> {
      auto stream = calvorine_core::store::events::list_events(c, task_id);
      if (!stream) return std::unexpected(std::move(stream).error());
      for (const auto& e : *stream) {
        const auto* moved = e.payload.get_if<calvorine_core::domain::payload::StateChanged>();
        if (moved != nullptr && moved->state == TaskState::InReview) return true;
      }
      return false;
    });
  };
  auto shortfall = case_::case_shortfall(*task, repos, reviewed_before);
  if (!shortfall) return std::unexpected(std::move(shortfall).error());
  // Two layers are tested apart: the outer one holds an error, the inner one is empty when nothing
  // is lacking.
  if (!*shortfall) return Found();
  const auto at = case_::tips_at((*shortfall)->tips);
  // A stale value is the version of a Case older than the tips: 2 gives "its Case (v2) was filed
  // before its latest commits". Without it the text says no Case covers the tip.
  if (const auto stale = (*shortfall)->stale) {
    return Found(runner::texts::fill(
        "The agent's work was not handed in for review: its Case (v{}) was filed before its latest commits, and the "
        "branch is now at {}. You can still review the changes and approve them, or choose \"Start the run over\" so "
        "the agent files its Case again.",
        {std::to_string(*stale), at}));
  }
  return Found(runner::texts::fill(
      "The agent's work was not handed in for review: its session ended without a Case for the branch tip ({}), so "
      "nothing argues for these changes yet. You can still review them and approve them, or choose \"Start the run "
      "over\" so the agent finishes and files its Case.",
      {at}));
}

}  // namespace calvorine_machine::circuit::steps
