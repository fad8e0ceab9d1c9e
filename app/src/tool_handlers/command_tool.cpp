/*
 * Binds the chat's command runner to this application through four callbacks: resolve a target,
 * ask for approval, emit progress and record the run. The order of those steps is left to the
 * runner. Three callbacks capture by reference, so they must not outlive this call.
 */
#include "tool_handlers/command_tool.h"

#include "chat/chat_store.h"
#include "state/state.h"
#include "lib/app.h"
#include "tool_server/approval.h"
#include "chat_runs/chat_command.h"
#include "util/clock.h"

namespace calvorine_lib::mcp::tools {

namespace cc = calvorine_lib::chat_command;
namespace json = calvorine_core::json;

std::expected<std::string, StoreError> run_command(App& app, McpState& state, const TaskScope& scope,
                                                   const json::Value& arguments) {
  commands::AppState& app_state = app.state();
  // The project id comes from the scope; the runner passes just a task id and a repository.
  const cc::Resolve resolve = [&](const std::optional<std::string>& task_id, const std::optional<std::string>& repo) {
    return cc::resolve_target(app_state, scope.project_id, task_id, repo);
  };
  const cc::Approve approve = [&](const std::string& command, const cc::Target& target) {
    return request_command_run(state, scope, command, target.dir.string(), target.label, target.checkout);
  };
  const cc::Emit emit = [&](const json::Value& v) { state.emit("chat://command", v); };
  const cc::Record record = [](const std::string& project_id, const std::string& session_id,
                               const cc::CommandRun& run) -> std::expected<void, StoreError> {
    chat::ChatMessage m;
    m.role = "command";
    m.text = run.command;
    // A clock set before 1970 would give a negative time, which is stored as 0.
    m.at = std::max<std::int64_t>(calvorine_core::util::now_ms(), 0);
    // Filled by position, so the order here must match the fields. A negative duration becomes 0
    // before the cast, which would otherwise wrap it to a huge number.
    m.command = chat::CommandRun{run.run_id,
                                 run.command,
                                 run.cwd,
                                 run.label,
                                 run.exit_code,
                                 run.timed_out,
                                 run.stopped,
                                 static_cast<std::uint64_t>(std::max<std::int64_t>(run.duration_ms, 0)),
                                 run.output,
                                 run.truncated};
    return chat::append_message(project_id, session_id, m);
  };
  return cc::run_command(scope, arguments, resolve, approve, emit, record);
}

}  // namespace calvorine_lib::mcp::tools
