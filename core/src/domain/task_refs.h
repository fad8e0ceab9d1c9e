// References a task carries to where its branch starts, to projects and other projects' tasks,
// and the model chosen for it. Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/codec.h"

namespace calvorine_core::domain {

enum class SubtaskBase : std::uint8_t { ParentBranch, RepoBase };
CALVORINE_JSON_ENUM(SubtaskBase, "parent_branch", "repo_base")

struct ProjectRef {
  std::string project{};  // the project's id
  std::string project_key{};
  std::string project_name{};
  bool operator==(const ProjectRef&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(ProjectRef)

struct ProjectTaskRef {
  std::string project{};
  std::string project_key{};
  std::string project_name{};
  std::string task_id{};
  std::int64_t number = 0;
  std::string title{};
  bool operator==(const ProjectTaskRef&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(ProjectTaskRef)

// Nothing set is written as {}.
struct ModelChoice {
  std::optional<std::string> model{};
  std::optional<std::string> effort{};
  std::optional<std::string> reason{};
  std::optional<std::string> harness{};
  bool operator==(const ModelChoice&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(ModelChoice)

}  // namespace calvorine_core::domain
