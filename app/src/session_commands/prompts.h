// The first message of an agent session on a task: the full task prompt, its implementation tail,
// the short head of a session that must not implement, and the opening of a resumed turn.
// Pure text building; any thread. `session_prompt` reads the ledgers and registry one hold at a time.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/dependencies.h"
#include "commands/references.h"
#include "commands/state.h"
#include "domain/project_config.h"
#include "domain/task.h"
#include "harness/harness.h"
#include "harness/records.h"
#include "session_commands/run_driver.h"

namespace calvorine_lib::session_commands {

using calvorine_core::domain::Task;
using calvorine_core::domain::TaskState;

// A project this one relies on, as prompts name it.
struct UpstreamProject {
  std::string key;
  std::string name;
  bool operator==(const UpstreamProject&) const = default;
};

// The task of another project that filed this one as a request.
struct Requester {
  std::string key;
  std::int64_t number = 0;
  std::string title;
  std::string project_name;
  std::string task_id;
  std::optional<TaskState> state;          // none: unknown here
  std::optional<std::string> description;  // none: that project is not on this machine
  std::vector<std::string> code_paths;
};

// What the task has to do with other projects.
struct CrossProject {
  std::optional<Requester> requester;
  std::vector<calvorine_lib::upstream::UpstreamTaskView> upstream;
  std::vector<UpstreamProject> upstream_projects;
};

// Everything the full first prompt is written from; its callers resolve it.
struct PromptInputs {
  std::string project_key;
  Task task;
  std::vector<Task> ancestors;  // nearest first
  std::vector<Task> dependencies;
  std::vector<calvorine_lib::commands::UnblockedTask> unblocked;
  std::vector<calvorine_core::domain::Label> labels;
  std::optional<std::string> policy_section;
  std::optional<std::string> handover_section;
  CrossProject cross;
  std::optional<calvorine_machine::harness::PlanTool> plan_tool;  // none: not plan mode
};

// The text unchanged when it ends in one of ! ) . : ?, else with a full stop added.
std::string sentence(std::string_view text);
// The two notes of the task tools' descriptions: filing upstream, and reading named tasks.
struct ToolNotes {
  std::string upstream;
  std::string read;
};
ToolNotes tool_notes(std::string_view project_key, const std::vector<UpstreamProject>& upstream);

std::string initial_prompt(const PromptInputs& in);
std::string start_instructions(std::string_view project_key, std::size_t attachments, std::size_t unblocked,
                               const std::vector<UpstreamProject>& upstream);
std::string standalone_preamble(std::string_view project_key, const Task& task);
// The opening message of a resumed conversation; empty when there is nothing to say.
std::string resumed_turn(const std::optional<std::string>& prompt, const std::optional<std::string>& instructions);

// What `session_prompt` is asked for.
struct SessionPromptRequest {
  std::string project_id;
  const calvorine_machine::harness::Harness* harness = nullptr;
  calvorine_lib::store::registry::Project project;
  Task task;
  bool plan = false;
  bool without_handover = false;
};
// Resolves the prompt's parts (each read its own hold of the state's locks) and writes it.
calvorine_core::store::Result<std::string> session_prompt(calvorine_lib::commands::AppState& state,
                                                          const SessionPromptRequest& request);

}  // namespace calvorine_lib::session_commands
