// The propose_tasks step (a headless agent proposes a parent task with sub-tasks), the
// file_proposal step that files what a person kept, finding a task a step names, and the start_task
// step. The launch runs on the tick's thread under the lane lock; `submit` on the tool server's
// threads; filing, finding and starting on background step threads, outside any lane lock.
#pragma once

#include <optional>
#include <string>

#include "domain/task.h"
#include "json/value.h"
#include "mcp/handler.h"
#include "proposal/proposal.h"
#include "runner/common.h"
#include "runner/runner.h"
#include "runner/steps.h"

namespace calvorine_machine::circuit::propose {

// What a propose_tasks step keeps while its agent works.
struct Pending : runner::PendingData {
  std::string project_id;
  std::string step_name;
  std::string label;
  std::optional<calvorine_core::proposal::Proposal> proposal;  // the last accepted one
};

// The open tasks earlier proposals filed under the label, as the framing lists them.
Result<std::string> already_filed(Replica& replica, const std::string& project_id, const std::string& label);
std::string framing(const std::string& prompt, const std::string& label, const std::string& already, bool web,
                    const std::string& task_label);
// The `submit_proposal` tool: the accepted text, or the refusal the agent is told.
Result<std::string> submit(Replica& replica, const calvorine_machine::mcp::TaskScope& scope,
                           const calvorine_core::json::Value& args);
// The step's end once its agent has ended: "proposed" with `output`, else "failed".
steps::Finish finish(const Pending& pending);
// {proposal, title, subtasks, summary}.
calvorine_core::json::Value output(const calvorine_core::proposal::Proposal& proposal);
// The file_proposal step: files the proposal the step `from` holds; "filed" with
// {taskId, task, title, parentFiled, filed, discarded, tasks}.
Result<steps::Finish> file(Replica& replica, const std::string& project_id, const std::string& task_id,
                           const std::string& step_name, const std::string& from, bool subtask);

// A task by its id, else by the number after the reference's last "-" (VOQ-42, 42 and +42 all
// find task 42; the key is not compared). None when neither finds one.
Result<std::optional<calvorine_core::domain::Task>> find(Connection& c, const std::string& reference);

// Starts the task `target` names on `circuit` (none or blank: the task's own choice, then the
// project's default) under the target's start lock; "started" with {taskId, task, circuit}.
Result<steps::Finish> start(const ReplicaHandle& replica, const std::string& project_id,
                            const std::string& running_task_id, const std::string& target,
                            const std::optional<std::string>& circuit);

}  // namespace calvorine_machine::circuit::propose
