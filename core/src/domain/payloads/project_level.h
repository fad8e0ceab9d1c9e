// Event payload kinds of labels, project settings, repository bindings, default circuit and triggers.
// Plain values; built by whoever records the change, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/trigger_summary.h"
#include "json/codec.h"

namespace calvorine_core::domain::payload {

// `label_created`: a project label came into being with the id `labelId`, its `name` and its
// `color`.
struct LabelCreated {
  static constexpr std::size_t kIndex = 105;
  std::string label_id;
  std::string name;
  std::string color;
  bool operator==(const LabelCreated&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(LabelCreated)

// `label_recolored`: the label `labelId` took the colour `color`.
struct LabelRecolored {
  static constexpr std::size_t kIndex = 106;
  std::string label_id;
  std::string color;
  bool operator==(const LabelRecolored&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(LabelRecolored)

// `label_renamed`: the label `labelId` took the name `name`.
struct LabelRenamed {
  static constexpr std::size_t kIndex = 107;
  std::string label_id;
  std::string name;
  bool operator==(const LabelRenamed&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(LabelRenamed)

// `label_described`: the label's description was set;
struct LabelDescribed {
  static constexpr std::size_t kIndex = 108;
  std::string label_id;
  std::optional<std::string> description;
  bool operator==(const LabelDescribed&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(LabelDescribed)

// `label_agent_guidance_set`: whether the label guides the agents (`guidesAgent`) was set.
struct LabelAgentGuidanceSet {
  static constexpr std::size_t kIndex = 109;
  std::string label_id;
  bool guides_agent = false;
  bool operator==(const LabelAgentGuidanceSet&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(LabelAgentGuidanceSet)

// `label_agent_briefing_set`: the label's briefing text for agents was set;
struct LabelAgentBriefingSet {
  static constexpr std::size_t kIndex = 110;
  std::string label_id;
  std::optional<std::string> briefing;
  bool operator==(const LabelAgentBriefingSet&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(LabelAgentBriefingSet)

// `label_deleted`: the label `labelId` was deleted.
struct LabelDeleted {
  static constexpr std::size_t kIndex = 111;
  std::string label_id;
  bool operator==(const LabelDeleted&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(LabelDeleted)

// `project_setting_changed`: one shared project setting took a value.
struct ProjectSettingChanged {
  static constexpr std::size_t kIndex = 148;
  std::string key;
  std::optional<std::string> value;
  bool operator==(const ProjectSettingChanged&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(ProjectSettingChanged)

// `default_circuit_changed`: the project's default circuit was chosen or cleared.
struct DefaultCircuitChanged {
  static constexpr std::size_t kIndex = 149;
  std::optional<std::string> circuit_id;
  std::optional<std::string> name;
  bool operator==(const DefaultCircuitChanged&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(DefaultCircuitChanged)

// `repo_binding_set`: a repository of the project, known by `name`, was bound to its remote and
// default branch.
struct RepoBindingSet {
  static constexpr std::size_t kIndex = 150;
  std::string name;
  std::optional<std::string> remote;
  std::optional<std::string> default_branch;
  bool operator==(const RepoBindingSet&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(RepoBindingSet)

// `triggers_published`: one machine's trigger board, published for the other machines of the
// project.
struct TriggersPublished {
  static constexpr std::size_t kIndex = 151;
  std::string machine;
  bool paused = false;
  std::vector<TriggerSummary> triggers;
  bool operator==(const TriggersPublished&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(TriggersPublished)

// `trigger_run_requested`: a request that the machine owning a trigger fire it now.
struct TriggerRunRequested {
  static constexpr std::size_t kIndex = 152;
  std::string request_id;
  std::string trigger_id;
  std::string trigger_name;
  std::string owner;
  std::int64_t requested_at = 0;
  std::int64_t expires_at = 0;
  bool operator==(const TriggerRunRequested&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(TriggerRunRequested)

// `trigger_run_request_canceled`: the request `requestId` was withdrawn.
struct TriggerRunRequestCanceled {
  static constexpr std::size_t kIndex = 153;
  std::string request_id;
  bool operator==(const TriggerRunRequestCanceled&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(TriggerRunRequestCanceled)

// `trigger_run_request_answered`: the owning machine answered the request `requestId`.
struct TriggerRunRequestAnswered {
  static constexpr std::size_t kIndex = 154;
  std::string request_id;
  std::string status;
  std::optional<std::string> task_id;
  std::optional<std::string> reason;
  bool operator==(const TriggerRunRequestAnswered&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(TriggerRunRequestAnswered)

}  // namespace calvorine_core::domain::payload
