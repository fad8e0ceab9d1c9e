// References a task carries to where its branch starts, to projects and other projects' tasks,
// and the model chosen for it. Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/codec.h"

namespace calvorine_core::domain {

class EventPayload;
struct Task;
namespace payload {
struct ModelChanged;
}

enum class SubtaskBase : std::uint8_t { ParentBranch, RepoBase };
CALVORINE_JSON_ENUM(SubtaskBase, "parent_branch", "repo_base")

// A project as it was when the reference was made. `project` is its shared scope key (the cloud
// project id when linked, else the local id); key and name are a snapshot for display.
struct ProjectRef {
  std::string project{};
  std::string project_key{};
  std::string project_name{};
  bool operator==(const ProjectRef&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(ProjectRef)

// A task of some project, usually another one; all six fields at one level. Key, name, number
// and title are a snapshot that nothing refreshes.
struct ProjectTaskRef {
  std::string project{};
  std::string project_key{};
  std::string project_name{};
  std::string task_id{};
  std::int64_t number = 0;
  std::string title{};

  // Whether both name the same task: equal scope key and task id, byte for byte. The snapshot
  // fields play no part.
  bool same_task(const ProjectTaskRef& other) const { return project == other.project && task_id == other.task_id; }

  // Field-wise: for comparing whole values (payloads, tasks), not for identity.
  bool operator==(const ProjectTaskRef&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(ProjectTaskRef)

// "KEY-123" with white space around it: the key as written (2 to 10 ASCII letters) and the number.
std::optional<std::pair<std::string, std::int64_t>> parse_reference(std::string_view text);

// A model choice that travels as one value until it becomes task events. Texts are kept as
// given. Nothing set is written as {}.
struct ModelChoice {
  std::optional<std::string> model{};
  std::optional<std::string> effort{};
  std::optional<std::string> reason{};
  std::optional<std::string> harness{};

  // The model_changed that records model, effort and reason; the harness is not part of it.
  payload::ModelChanged event() const;
  // The payloads that apply the choice to `task`, to be appended in this order: harness_changed
  // when the choice names a harness other than the task's (then agent_config_changed clearing any
  // configuration the task has), and always event().
  std::vector<EventPayload> events_for(const Task& task) const;

  bool operator==(const ModelChoice&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(ModelChoice)

}  // namespace calvorine_core::domain
