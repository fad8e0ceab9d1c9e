/*
 * Copies a task into the record kept for an interrupted agent, gives that record its JSON form,
 * and picks out live sessions that a repository's read-only change has made stale. The record
 * needs nothing but the task and a step id. The search walks the session manager's list and drops
 * a session as soon as a fact the decision needs is missing, so only sessions it can fully judge
 * reach the read-only check.
 */
#include "session/interrupted.h"

#include <filesystem>

#include "agent/read_only_check.h"
#include "agent/session/session_manager.h"
#include "harness/harness.h"
#include "json/record.h"

namespace calvorine_core::json {
template <>
constexpr auto record<calvorine_machine::session::InterruptedAgent> = [] {
  using A = calvorine_machine::session::InterruptedAgent;
  // The quoted strings are the JSON keys: renaming a C++ member leaves the written form alone,
  // while changing a string alters it.
  return record_def("InterruptedAgent", field("taskId", &A::task_id), field("number", &A::number),
                    field("title", &A::title), field("harness", &A::harness), field("state", &A::state),
                    field("parkedStep", &A::parked_step), field("circuitName", &A::circuit_name),
                    field("lastActiveAt", &A::last_active_at), field("parentId", &A::parent_id));
}();
}  // namespace calvorine_core::json

namespace calvorine_machine::session {

CALVORINE_JSON_RECORD_IMPL(InterruptedAgent)

InterruptedAgent interrupted_agent(const calvorine_core::domain::Task& task, const std::optional<std::string>& step_id) {
  InterruptedAgent a;
  a.task_id = task.id;
  a.number = task.number;
  a.title = task.title;
  if (task.session) a.harness = task.session->harness;
  a.state = task.state;
  // Both names are filled in together, and only when the task's current run still has a step with
  // that id; otherwise the record simply carries neither.
  if (step_id && task.run) {
    if (const auto* step = task.run->circuit.step(*step_id)) {
      a.parked_step = step->name;
      a.circuit_name = task.run->circuit_name;
    }
  }
  a.last_active_at = task.updated_at;
  a.parent_id = task.parent_id;
  return a;
}

std::vector<std::string> sessions_needing_restart(SessionHost& host, const std::string& project_id,
                                                  const std::string& repo_path, const std::string& repo_folder,
                                                  bool now_read_only) {
  std::vector<std::string> out;
  auto& sessions = host.task_sessions();
  for (const auto& live : sessions.list()) {
    const auto project = host.session_project(calvorine_machine::mcp::SessionKind::Coding, live.key);
    if (!project || *project != project_id) continue;
    const auto spawned = sessions.spawned_read_only(live.key);
    if (!spawned) continue;
    auto workspace = host.workspace_dir(live.key);
    if (!workspace) continue;
    const auto in_task = *workspace / repo_folder;
    std::error_code ec;
    // A task without this repository's folder in its workspace is unaffected by the change.
    // Passing `ec` keeps a file system error from throwing; the folder then counts as absent.
    if (!std::filesystem::exists(in_task, ec)) continue;
    const auto& h = calvorine_machine::harness::driver(host.session_harness_id(live.key));
    if (calvorine_machine::agent::read_only::needs_restart(*spawned, repo_path, in_task, now_read_only,
                                                          h.capabilities().hook_additional_context)) {
      out.push_back(live.key);
    }
  }
  return out;
}

}  // namespace calvorine_machine::session
