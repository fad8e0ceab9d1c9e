// Helper sessions: extra agent programs started in a task's worktree beside its main session, each
// with an instruction of its own, and the process-wide registry of the running ones (a `side::Registry`, guarded by
// its own mutex). Blocking work (spawning, killing); any worker thread, never
// with a ledger or the registry held.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "state/state.h"
#include "domain/task.h"
#include "json/codec.h"
#include "lib/app.h"
#include "store/error.h"

namespace calvorine_lib::helper_session {

using commands::AppState;
using calvorine_core::store::StoreError;
template <class T>
using HsResult = std::expected<T, StoreError>;

// What the person picked; blank or absent entries fall back to the task's own choice.
struct HelperChoice {
  std::optional<std::string> harness;
  std::optional<std::string> model;
  std::optional<std::string> effort;
  bool operator==(const HelperChoice&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(HelperChoice)

struct HelperSessionInfo {
  std::string id;
  std::string project_id;
  std::string task_id;
  std::uint32_t number = 0;
  std::string harness;
  std::string harness_name;
  std::optional<std::string> model;
  std::optional<std::string> instruction;
  std::int64_t started_at = 0;
  bool operator==(const HelperSessionInfo&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(HelperSessionInfo)

// The helper's first message: who it is and how it shares the worktrees, the task, the project's
// house rules for the task when there are any, and its part (the trimmed instruction, or none).
std::string helper_prompt(const std::string& project_key, const calvorine_core::domain::Task& task, std::uint32_t number,
                          const std::vector<std::string>& worktrees, const std::optional<std::string>& house_rules,
                          const std::optional<std::string>& instruction);

HsResult<HelperSessionInfo> start(App& app, AppState& state, const std::string& project_id, const std::string& task_id,
                                  const std::optional<std::string>& instruction, const HelperChoice& choice);
// Ends the helper with that id; false when none was running. Never fails.
bool end(App& app, const std::string& id);
// Ends every helper of the task.
void end_for_task(App& app, const std::string& task_id);
// Ends every running helper; at the application's exit.
void end_all(App& app);
// Ends every helper working in `folder` or below it; how many were ended.
std::size_t end_under(const std::filesystem::path& folder);
// The running helpers of the task, by number.
std::vector<HelperSessionInfo> helper_sessions_for(const std::string& project_id, const std::string& task_id);
HsResult<void> helper_session_resize(AppState& state, const std::string& id, std::uint16_t rows, std::uint16_t cols);

// The command bodies that put starting and stopping on the blocking pool.
HsResult<HelperSessionInfo> start_helper_session(App& app, std::string project_id, std::string task_id,
                                                 std::optional<std::string> instruction,
                                                 std::optional<HelperChoice> choice);
HsResult<bool> stop_helper_session(App& app, std::string id);

}  // namespace calvorine_lib::helper_session
