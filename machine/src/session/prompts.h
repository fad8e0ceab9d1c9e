// The first message of an agent session on a task: the full task prompt, its implementation tail,
// the short head of a session that must not implement, and the opening of a resumed turn.
// Pure text building from resolved parts; any thread. The application resolves the parts
// (`Replica::session_prompt`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/project_config.h"
#include "domain/task.h"
#include "harness/records.h"

namespace calvorine_machine::session {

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

// A task of another project this one depends on, as prompts name it.
struct UpstreamTask {
  std::string project_key;
  std::string project_name;
  std::string task_id;
  std::int64_t number = 0;
  std::string title;
  std::optional<TaskState> state;  // none: unknown here
  bool operator==(const UpstreamTask&) const = default;
};

// What the task has to do with other projects.
struct CrossProject {
  std::optional<Requester> requester;
  std::vector<UpstreamTask> upstream;
  std::vector<UpstreamProject> upstream_projects;
};

// A task that can start once this one lands: the tasks it still waits on besides this one, and
// whether this one is its parent.
struct UnblockedTask {
  Task task;
  std::vector<Task> waiting_on;
  bool is_parent = false;
};

// Everything the full first prompt is written from; its callers resolve it.
struct PromptInputs {
  std::string project_key;
  Task task;
  std::vector<Task> ancestors;  // nearest first
  std::vector<Task> dependencies;
  std::vector<UnblockedTask> unblocked;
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

}  // namespace calvorine_machine::session
