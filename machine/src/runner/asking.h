// The steps that hand one matter of judgement to a headless agent and wait for its answer
// (create_task with `fill`, ask_agent, propose_tasks): their launch, the submit tools the agent answers through,
// and the agent's end. Launches run on the lane tick's thread under the lane lock; submits on the
// tool server's threads; the end on the headless run's thread, outside any lane lock. The pending
// requests live in the runner's table, behind its mutex.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "json/value.h"
#include "mcp/handler.h"
#include "runner/common.h"
#include "runner/create_task.h"
#include "runner/steps.h"

namespace calvorine_machine::circuit {

namespace ask {

struct Answer {
  std::string answer;
  std::optional<std::string> choice;
  std::optional<calvorine_core::json::Value> data;
  // The agent's arguments checked against the step's choices, or the refusal it is told.
  static std::expected<Answer, std::string> from_args(const calvorine_core::json::Value& args,
                                                      const std::vector<std::string>& choices);
  calvorine_core::json::Value output() const;
};

// What an ask_agent step keeps while its agent works.
struct Pending : runner::PendingData {
  std::string project_id;
  std::string step_name;
  std::vector<std::string> choices;  // trimmed, blank ones dropped
  bool comment = false;
  std::optional<Answer> answer;
};

std::string framing(const std::string& question, const std::vector<std::string>& choices, bool web,
                    const std::string& label, const std::optional<std::string>& checkout);
// The `submit_answer` tool: the accepted text, or the refusal the agent is told.
Result<std::string> submit(Replica& replica, const calvorine_machine::mcp::TaskScope& scope,
                           const calvorine_core::json::Value& args);

}  // namespace ask

namespace create_task {

// What a create_task step with `fill` keeps while its agent works.
struct Pending : runner::PendingData {
  std::string project_id;
  std::string step_name;
  Spec spec;
  std::optional<TaskTemplate> tmpl;
  std::optional<Filled> filled;
};

std::string framing(const Spec& spec, const std::optional<TaskTemplate>& tmpl, const std::string& prompt,
                    const std::string& label);
// The `submit_task` tool: the accepted text, or the refusal the agent is told.
Result<std::string> submit(Replica& replica, const calvorine_machine::mcp::TaskScope& scope,
                           const calvorine_core::json::Value& args);

}  // namespace create_task

namespace steps {

// Launch the kind's headless agent; the step stays running until the agent has ended.
Result<void> spawn_asker(const ReplicaHandle& replica, const std::string& project_id, const std::string& task_id,
                         const Step& step, const std::string& step_run_id);
Result<void> spawn_proposer(const ReplicaHandle& replica, const std::string& project_id, const std::string& task_id,
                            const Step& step, const std::string& step_run_id);
Result<void> spawn_task_filler(const ReplicaHandle& replica, const std::string& project_id, const std::string& task_id,
                               const Step& step, const std::string& step_run_id);

}  // namespace steps

}  // namespace calvorine_machine::circuit
