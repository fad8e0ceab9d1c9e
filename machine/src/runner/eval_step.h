// The agent_eval step: launching a headless reviewer, the texts it is told, and the verdict that
// finishes its step. The launch runs under the lane lock on the tick's thread; the verdict on the
// tool server's thread, outside any lane lock.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mcp/handler.h"
#include "runner/common.h"
#include "runner/review_lane.h"
#include "runner/steps.h"

namespace calvorine_machine::circuit::steps {

// The name a reviewer is told for a review aspect and the value it sets; none for an unknown one.
std::optional<std::pair<std::string, std::string>> aspect_names(std::string_view aspect);
// "\n\nYou review for …" for a known aspect; empty otherwise.
std::string aspect_text(const std::optional<std::string>& aspect);
// What a reviewer's workspace can run: the project's declared checks as (repository, check), whether
// any repository is provisioned, and the task's recorded check results. Never fails: what cannot
// be read counts as nothing declared or not provisioned.
struct ReviewEnvironment {
  std::vector<std::pair<std::string, std::string>> declared;
  bool provisioned = false;
  std::vector<calvorine_core::domain::CheckRecord> recorded;
};
ReviewEnvironment review_environment(Replica& replica, const std::string& project_id, const Task& task);
std::string environment_briefing(bool provisioned, const std::vector<std::pair<std::string, std::string>>& declared,
                                 const std::vector<calvorine_core::domain::CheckRecord>& recorded);
std::string eval_framing(Replica& replica, const std::string& project_id, const Task& task, const std::string& task_id,
                         const std::string& first_root, const std::string& prompt, const std::string& aspect);
// A review run's instructions around the framing of its worktrees.
std::string review_run_framing(const std::string& framing, const std::string& aspect, const std::string& prompt);
// The opening of a review run's reviewer: what is checked out where, read-only, and the commits to diff.
std::string review_lane_framing(const std::string& task_id, const std::string& worktree,
                                const std::vector<review_lane::ReviewedRepo>& repos);
Result<void> spawn_agent_eval(const ReplicaHandle& replica, const std::string& project_id, const std::string& task_id,
                              const Step& step, const std::string& step_run_id, bool review,
                              const std::string& run_id);
// The `submit_verdict` tool's work: finishes the evaluation step on "pass" or "fail" with
// {verdict, summary, notChecked}; refuses any other verdict.
Result<std::string> submit_verdict(const ReplicaHandle& replica, const calvorine_machine::mcp::TaskScope& scope,
                                   const std::string& verdict, const std::string& summary,
                                   const std::optional<std::string>& not_checked);

}  // namespace calvorine_machine::circuit::steps
