// The findings filed on tasks as the reviewer's tools list them (with status, filer, place and text,
// and counts by status), and the same detail added to the findings a task's JSON lists for `get_task`.
// Pure functions over events; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "domain/event.h"
#include "json/value.h"

namespace calvorine_machine::mcp::findings {

// One task's events, in replay order.
struct TaskGroup {
  std::string task_id;
  std::vector<calvorine_core::domain::Event> events;
};

// {"findings": [...], "counts": {"open", "addressed", "dismissed"}}; counts run over every finding
// of every group, whatever the filter.
calvorine_core::json::Value findings_report(const std::vector<TaskGroup>& groups, const std::optional<std::string>& status);

// Adds each finding's detail (body whole) to the entries of the task's "reviewFindings"; what an
// entry already has stays, null details are not added.
void fill_task_findings(calvorine_core::json::Value& task, const std::vector<calvorine_core::domain::Event>& events);

}  // namespace calvorine_machine::mcp::findings
