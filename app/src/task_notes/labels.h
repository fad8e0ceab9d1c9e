// The label commands of a project (definitions on its project stream, labels on tasks), the
// lookup of label names for session prompts, and the count of changes not yet pushed. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "state/common.h"
#include "domain/project_config.h"

namespace calvorine_lib::commands {

using calvorine_core::domain::Label;

CmdResult<std::vector<Label>> list_labels(AppState& state, std::string project_id);
// The existing label of the same key unchanged, else a new one.
CmdResult<Label> create_label(AppState& state, std::string project_id, std::string name, std::string color);
// How many tasks had their label moved.
CmdResult<std::uint64_t> rename_label(AppState& state, std::string project_id, std::string label_id, std::string name);
CmdResult<void> recolor_label(AppState& state, std::string project_id, std::string label_id, std::string color);
CmdResult<void> describe_label(AppState& state, std::string project_id, std::string label_id,
                            std::optional<std::string> description);
CmdResult<void> set_label_agent_briefing(AppState& state, std::string project_id, std::string label_id,
                                      std::optional<std::string> briefing);
CmdResult<void> delete_label(AppState& state, std::string project_id, std::string label_id);
// Adds the label's stored spelling (the name trimmed when no label matches).
CmdResult<Task> add_label(AppState& state, std::string project_id, std::string task_id, std::string label);
// Removes the text exactly as sent; every label of the same key goes.
CmdResult<Task> remove_label(AppState& state, std::string project_id, std::string task_id, std::string label);
// One label per name, in order; a name without a project label gets one with an empty id and colour.
std::vector<Label> resolve_labels(AppState& state, std::string_view project_id, const std::vector<std::string>& names);

// This machine's events of the project not yet pushed to the cloud service.
CmdResult<std::int64_t> pending_push_count(AppState& state, std::string project_id);

}  // namespace calvorine_lib::commands
