// The task tools the dispatcher routes to, the presentation of tasks for agents, and the worktree
// change probe. Any tool-server request thread; every tool opens its own ledger connection.
//
// The room `machine/src/task_tools` as a whole owns the task tools and their dispatch, the
// project's label definitions as agents list and edit them (`labels.cpp`), and the decoded tasks
// shared by sessions and the chat, with one watch connection per ledger file that tells whether
// anything committed since a kept reply was last found current.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/case_records.h"
#include "domain/notes.h"
#include "domain/task.h"
#include "task_tools/dispatch.h"

namespace calvorine_machine::mcp::tools {

using calvorine_core::domain::Task;

// ---- Reading ---------------------------------------------------------------------------------------
// What a get_task call read that its read receipt needs again, so the call reads it once: the
// ledger connection it read on (its snapshot ended; none when it needed none), whether it read the
// session's own task, and that task as the reply showed it (never a chat's staged view; shared
// with the decoded tasks).
struct ReadForReceipt {
  std::optional<Connection> conn;
  bool own_read = false;
  std::shared_ptr<const Task> own;
};
ToolResult get_task(ToolHost& host, const TaskScope& scope, const json::Value& arguments);
// The same, leaving in `kept` what it read; left empty when the call was answered another way.
ToolResult get_task(ToolHost& host, const TaskScope& scope, const json::Value& arguments, ReadForReceipt& kept);
ToolResult list_subtasks(ToolHost& host, const TaskScope& scope, const json::Value& arguments);
// The read receipt after a successful tool of a Coding, Planning or Full session: the flag notice.
// With what get_task kept, it reads neither its connection nor the own task again.
std::optional<std::string> record_agent_read(ToolHost& host, const TaskScope& scope, const std::string& tool,
                                             const json::Value& arguments, ReadForReceipt* kept = nullptr);
std::expected<std::optional<calvorine_core::domain::ProjectTaskRef>, StoreError> across_projects(
    Connection& conn, const TaskScope& scope, const json::Value& arguments);
ToolResult render_across_projects(ToolHost& host, const calvorine_core::domain::ProjectTaskRef& ref);

// ---- Status, progress, plan ------------------------------------------------------------------------
ToolResult update_status(ToolHost& host, const TaskScope& scope, const json::Value& arguments);
ToolResult report_progress(ToolHost& host, const TaskScope& scope, const json::Value& arguments);
ToolResult report_needs_attention(ToolHost& host, const TaskScope& scope, const json::Value& arguments);
std::expected<void, StoreError> close_out_progress(ToolHost& host, const TaskScope& scope, Connection& conn,
                                                   const Task& task);
std::string progress_readout(const calvorine_core::domain::TaskProgress& progress);
std::optional<std::string> run_busy_past_agent(const Task& task);
std::optional<std::string> step_after_agent(const Task& task, const std::string& agent_step);
ToolResult submit_plan(ToolHost& host, const TaskScope& scope, const json::Value& arguments);
std::string not_planning_refusal(const Task& task);
std::string present_revised(bool through_tool_server);
// true when any worktree of the own task has commits its base lacks or uncommitted changes.
std::expected<bool, StoreError> task_has_work(ToolHost& host, const TaskScope& scope);

// ---- Writing ---------------------------------------------------------------------------------------
ToolResult create_task(ToolHost& host, const TaskScope& scope, const json::Value& arguments);
ToolResult add_comment(ToolHost& host, const TaskScope& scope, const json::Value& arguments);
ToolResult add_code_reference(ToolHost& host, const TaskScope& scope, const json::Value& arguments);
ToolResult create_subtask(ToolHost& host, const TaskScope& scope, const json::Value& arguments);
ToolResult add_dependency(ToolHost& host, const TaskScope& scope, const json::Value& arguments);
ToolResult remove_dependency(ToolHost& host, const TaskScope& scope, const json::Value& arguments);
ToolResult set_parent(ToolHost& host, const TaskScope& scope, const json::Value& arguments);
ToolResult set_title(ToolHost& host, const TaskScope& scope, const json::Value& arguments);
ToolResult set_description(ToolHost& host, const TaskScope& scope, const json::Value& arguments);
// Freezes the task's branch name before its title changes; a failure is only reported on stderr.
void pin_branch_for_rename(ToolHost& host, Connection& conn, const TaskScope& scope, const std::string& task_id,
                           const std::string& title);
// Answered by the application's own dispatcher, with the same inputs as every tool.
ToolResult set_initiative(ToolHost& host, const TaskScope& scope, const json::Value& arguments);
ToolResult set_base_branch(ToolHost& host, const TaskScope& scope, const json::Value& arguments);
ToolResult copy_attachment(ToolHost& host, const TaskScope& scope, const json::Value& arguments);
ToolResult run_check(ToolHost& host, const TaskScope& scope, const json::Value& arguments);
ToolResult request_start(ToolHost& host, const TaskScope& scope, const json::Value& arguments);

// ---- Label definitions (written at once, never staged) ---------------------------------------------
ToolResult list_labels(ToolHost& host, const TaskScope& scope, const json::Value& arguments);
ToolResult upsert_label(ToolHost& host, const TaskScope& scope, const json::Value& arguments);
ToolResult delete_label(ToolHost& host, const TaskScope& scope, const json::Value& arguments);
// A colour as the labels keep it, "#" and six lower-case hex digits; the refusal lists the palette.
std::expected<std::string, StoreError> normalize_label_color(std::string_view given);

// ---- The board: listing, search and a task's fields -------------------------------------------------
ToolResult list_tasks(ToolHost& host, const TaskScope& scope, const json::Value& arguments);
ToolResult search_tasks(ToolHost& host, const TaskScope& scope, const json::Value& arguments);
ToolResult update_task(ToolHost& host, const TaskScope& scope, const json::Value& arguments);
ToolResult set_state(ToolHost& host, const TaskScope& scope, const json::Value& arguments);
ToolResult set_priority(ToolHost& host, const TaskScope& scope, const json::Value& arguments);
ToolResult set_due_date(ToolHost& host, const TaskScope& scope, const json::Value& arguments);
ToolResult set_start_date(ToolHost& host, const TaskScope& scope, const json::Value& arguments);
ToolResult add_label(ToolHost& host, const TaskScope& scope, const json::Value& arguments);
ToolResult remove_label(ToolHost& host, const TaskScope& scope, const json::Value& arguments);
ToolResult remove_code_reference(ToolHost& host, const TaskScope& scope, const json::Value& arguments);
// A task as the list shows it: the keys in ascending order, optional ones only when set.
json::Value list_row(const Task& task);

// ---- Presentation ----------------------------------------------------------------------------------
std::expected<json::Value, StoreError> agent_json(const Task& task);
void name_comment_authors(ToolHost& host, const TaskScope& scope, json::Value& value);
void define_labels(Connection& conn, json::Value& task);
std::string with_image_refs(const std::string& body, const std::vector<calvorine_core::domain::CaseScreenshot>& shots);
std::string relative_age(std::int64_t at, std::int64_t now);
std::optional<std::string> flag_notice(const std::vector<calvorine_core::domain::Comment>& flagged, std::int64_t now);
// Live, flagged and unseen comments, in comment order.
std::vector<calvorine_core::domain::Comment> pending_flags(const Task& task);

}  // namespace calvorine_machine::mcp::tools
