// Follow-up task drafts: the title and description of a new task that picks up the unfinished
// sub-tasks of a merged one, from a quick model or, whenever that is not usable, a plain draft of
// our own. Drafts only: nothing is filed or moved. The command runs on the job pool.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/common.h"
#include "state/state.h"
#include "domain/task.h"

namespace calvorine_lib::ai::follow_up {

using calvorine_core::domain::Task;
using commands::AppState;
using commands::CmdResult;

struct FollowUpDraft {
  std::string title;
  std::string description;
  bool drafted_by_ai = false;
  bool operator==(const FollowUpDraft&) const = default;
};
void write_json(std::string& out, const FollowUpDraft& d);

extern const char* const kPreamble;

// Trimmed; more than n characters: the first n and "…".
std::string clip(std::string_view text, std::size_t n);
// The sub-tasks neither done nor canceled, in their order.
std::vector<const Task*> leftovers(const std::vector<Task>& subtasks);
// "{KEY}-{number}", or "#{number}" for a project without a key.
std::string label(std::string_view project_key, const Task& task);

std::string build_prompt(std::string_view project_key, const Task& merged, const std::vector<const Task*>& left);
std::optional<FollowUpDraft> parse_draft(std::string_view reply);
FollowUpDraft fallback_draft(std::string_view project_key, const Task& merged, const std::vector<const Task*>& left);

CmdResult<FollowUpDraft> draft_follow_up_task(AppState& state, const std::string& project_id,
                                              const std::string& task_id);

}  // namespace calvorine_lib::ai::follow_up
