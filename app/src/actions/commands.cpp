#include "actions/commands.h"

#include "actions/launch_views.h"
#include "actions/requests.h"
#include "actions/run_terminals.h"
#include "actions/running_runs.h"
#include "actions/runs.h"
#include "lib/app.h"
#include "registry/allowed_commands.h"

namespace calvorine_lib::actions::cmd {

namespace json = calvorine_core::json;

CmdResult<ActionRun> run_project_action(App& app, std::string project_id, std::string action_id,
                                        std::optional<json::StringMap> params, std::optional<std::string> branch) {
  RunRequest request;
  request.project_id = std::move(project_id);
  request.action_id = std::move(action_id);
  request.params = params.value_or(json::StringMap{});
  request.branch = std::move(branch);
  request.requested_by = std::string(kByUser);
  return run_started(app, std::move(request));
}

CmdResult<ActionRun> run_task_action(App& app, std::string project_id, std::string task_id, std::string action_id,
                                     std::optional<json::StringMap> params) {
  RunRequest request;
  request.project_id = std::move(project_id);
  request.action_id = std::move(action_id);
  request.params = params.value_or(json::StringMap{});
  request.requested_by = std::string(kByUser);
  request.task_id = std::move(task_id);
  return run_started(app, std::move(request));
}

CmdResult<json::Value> action_launch_info(App& app, std::string project_id, std::string action_id) {
  return launch_info(app.state(), project_id, action_id);
}

CmdResult<json::Value> task_action_launch_info(App& app, std::string task_id, std::string action_id) {
  return task_launch_info(app.state(), task_id, action_id);
}

CmdResult<std::string> action_run_scrollback(App& /*app*/, std::string run_id) { return scrollback(run_id); }

CmdResult<void> send_action_run_input(App& /*app*/, std::string run_id, std::string data) {
  return send_input(run_id, data);
}

CmdResult<void> resize_action_run(App& /*app*/, std::string run_id, std::uint16_t rows, std::uint16_t cols) {
  resize_terminal(run_id, rows, cols);
  return {};
}

CmdResult<bool> stop_action_run(App& /*app*/, std::string run_id) { return stop_run(run_id); }

CmdResult<std::optional<ActionRun>> resolve_action_request(App& app, std::string request_id, bool approved) {
  return resolve_request(app, request_id, approved, [&app](const ActionRequest& asked) -> OpResult<ActionRun> {
    // Saying yes to an ask allows the action here only while it still runs just what the person
    // was shown (command, variables, ground and repository); one changed since then meets the gate
    // as it is.
    auto& state = app.state();
    if (auto stored = load(state, asked.project_id, asked.action_id); stored && *stored && runs_as_shown(**stored, asked)) {
      CV_TRY_VOID(state.with_registry([&](store::Registry& reg) {
        return store::registry::allow_command(reg, store::actions::consent_text(**stored));
      }));
    }
    RunRequest request;
    request.project_id = asked.project_id;
    request.action_id = asked.action_id;
    request.params = asked.params;
    request.branch = asked.branch;
    request.requested_by = std::string(kByAgent);
    return run_started(app, std::move(request));
  });
}

CmdResult<json::Value> pending_action_requests(App& /*app*/, std::string project_id) {
  json::Array out;
  for (const auto& r : pending_requests(project_id)) out.push_back(to_json(r));
  return json::Value(std::move(out));
}

}  // namespace calvorine_lib::actions::cmd
