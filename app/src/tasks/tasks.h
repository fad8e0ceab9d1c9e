// The task board's commands on one task: creating it, editing its fields, moving it through its
// workflow and under another parent, undoing and redoing the user's edits, reading tasks and a
// task's timeline. Each call takes the state's lock per database step; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "state/common.h"
#include "domain/event.h"
#include "domain/task_refs.h"
#include "task_values/workflow.h"

namespace calvorine_lib::commands {

using calvorine_core::domain::Priority;
using calvorine_core::domain::SubtaskBase;
using calvorine_core::domain::TaskState;

// ---- Creation -----------------------------------------------------------------------------

// Files the task (a provisional number in a cloud-linked project) and answers it read back.
CmdResult<Task> create_task(AppState& state, std::string project_id, std::string title,
                         std::optional<std::string> parent_id, std::optional<std::string> base_branch);

// ---- Field edits --------------------------------------------------------------------------

// None, or blank after trimming, is none; otherwise a real "YYYY-MM-DD" day or the refusal
// naming `field_words` ("a due date", "a start date").
CmdResult<std::optional<std::string>> normalize_calendar_day(const std::optional<std::string>& text,
                                                          std::string_view field_words);

CmdResult<Task> set_title(AppState& state, std::string project_id, std::string task_id, std::string title);
CmdResult<Task> set_description(AppState& state, std::string project_id, std::string task_id, std::string description);
CmdResult<Task> set_priority(AppState& state, std::string project_id, std::string task_id, Priority priority);
CmdResult<Task> set_due_date(AppState& state, std::string project_id, std::string task_id,
                          std::optional<std::string> due_date);
CmdResult<Task> set_start_date(AppState& state, std::string project_id, std::string task_id,
                            std::optional<std::string> start_date);
// 0, negative or none clears the reminder.
CmdResult<Task> set_task_reminder(AppState& state, std::string project_id, std::string task_id,
                               std::optional<std::int64_t> remind_days_before);
CmdResult<Task> set_assignee(AppState& state, std::string project_id, std::string task_id,
                          std::optional<std::string> assignee);
CmdResult<Task> set_task_subtask_base(AppState& state, std::string project_id, std::string task_id,
                                   SubtaskBase subtask_base);

// ---- Workflow state, parent, undo ---------------------------------------------------------

// Whether work runs on the task: its circuit run, a live session here, or a recorded running one.
bool work_in_flight(const Task& task);
// Refuses (without `stop_work`) or stops the work in flight before on_hold, done or canceled.
CmdResult<void> settle_work_in_flight(AppState& state, std::string_view project_id, const Task& task, TaskState target,
                                   bool stop_work);

CmdResult<Task> change_state(AppState& state, std::string project_id, std::string task_id, TaskState new_state,
                          std::optional<bool> stop_work);
// A blank parent id moves the task to the top level.
CmdResult<Task> set_parent(AppState& state, std::string project_id, std::string task_id,
                        std::optional<std::string> parent_id);
// Appends the next edit_undone (redo: edit_redone) among this session's own edits, if any.
CmdResult<Task> append_session_undo(AppState& state, std::string_view project_id, std::string_view task_id, bool redo);
CmdResult<Task> undo_edit(AppState& state, std::string project_id, std::string task_id);
CmdResult<Task> redo_edit(AppState& state, std::string project_id, std::string task_id);

// ---- Reading ------------------------------------------------------------------------------

CmdResult<Task> get_task(AppState& state, std::string project_id, std::string task_id);
CmdResult<std::vector<Task>> list_tasks(AppState& state, std::string project_id);
// The same as the page is handed them (`shown_task`): why a waiting agent waits.
CmdResult<ShownTask> show_task(AppState& state, std::string project_id, std::string task_id);
CmdResult<std::vector<ShownTask>> show_tasks(AppState& state, std::string project_id);
CmdResult<std::vector<Task>> list_subtasks(AppState& state, std::string project_id, std::string parent_id);
CmdResult<std::vector<Task>> list_all_subtasks(AppState& state, std::string project_id);

// The task's own events merged with one referenced_by entry per description or comment of another
// task that names it as the project key, "-" and its number; sorted by clock stamp.
CmdResult<std::vector<calvorine_core::domain::Event>> task_timeline(sqlite::Connection& conn, std::string_view project_key,
                                                                 std::string_view task_id);
CmdResult<std::vector<calvorine_core::domain::Event>> list_events(AppState& state, std::string project_id,
                                                               std::string task_id);

}  // namespace calvorine_lib::commands
