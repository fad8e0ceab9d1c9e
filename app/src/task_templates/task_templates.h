// The task template commands: read, list, save and delete stored templates, preview, validate and
// render them, make tasks from them and templates from tasks, and the built-in starters.
// Registry and ledger work under the state's lock, one pass at a time; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/common.h"
#include "json/codec.h"
#include "registry/templates.h"
#include "templates/fill.h"

namespace calvorine_lib::commands {

using store::templates::TaskTemplate;

// Filling, checking and making tasks from templates belong to the template itself.
using calvorine_core::templates::create_task_from;
using calvorine_core::templates::create_task_from_with;
using calvorine_core::templates::interpolate;
using calvorine_core::templates::is_identifier;
using calvorine_core::templates::is_trigger_parameter;
using calvorine_core::templates::in_full;
using calvorine_core::templates::Issue;
using calvorine_core::templates::missing_required;
using calvorine_core::templates::placeholders;
using calvorine_core::templates::render;
using calvorine_core::templates::Rendered;
using calvorine_core::templates::resolve;
using calvorine_core::templates::sample_arguments;
using calvorine_core::templates::starters;
using calvorine_core::templates::template_parameter;
using calvorine_core::templates::validate;
using calvorine_core::templates::weekly_research_starter;

// A new template (fresh id, no parameters) describing the task and its sub-tasks that are not canceled.
TaskTemplate template_from_task(const Task& task, const std::vector<Task>& subtasks,
                                std::optional<std::string> project_id);

CmdResult<std::optional<TaskTemplate>> get_task_template(AppState& state, std::string template_id);
CmdResult<std::vector<TaskTemplate>> list_task_templates(AppState& state, std::string project_id);
CmdResult<TaskTemplate> save_task_template(AppState& state, TaskTemplate tmpl);
CmdResult<void> delete_task_template(AppState& state, std::string template_id);
Rendered preview_task_template(TaskTemplate tmpl, std::optional<calvorine_core::json::StringMap> arguments);
CmdResult<TaskTemplate> create_template_from_task(AppState& state, std::string project_id, std::string task_id);
// The new top-level task, read back (without the live-session overlay).
CmdResult<Task> create_task_from_template(AppState& state, std::string project_id, std::string template_id,
                                          calvorine_core::json::StringMap arguments,
                                          std::optional<std::string> title_override);
std::vector<Issue> validate_task_template(TaskTemplate tmpl);
std::vector<TaskTemplate> task_template_starters();

}  // namespace calvorine_lib::commands
