/*
 * Issues and ends the connections through which outside agents reach the tool server. Both connect
 * functions first confirm that their task or project exists, then that the server has a URL, and
 * only then register with the server's state. A project-wide connection is also written to the
 * registry, while one for a single task is not. The command functions at the end take the
 * application handle and pass the call on.
 */
#include "tool_attachment/connection_commands.h"

#include "state/state.h"
#include "secrets/secret_store.h"
#include "store/events_tasks.h"
#include "registry/projects.h"
#include "registry/registry.h"
#include "registry/registry_upstream.h"
#include "util/clock.h"
#include "util/uuid.h"

namespace calvorine_lib::mcp {

std::expected<ExternalConnection, StoreError> connect_external_session(commands::AppState& state,
                                                                       const std::string& project_id,
                                                                       const std::string& task_id) {
  // Read only to prove that the task exists; its contents are not used.
  auto task = state.with_ledger(project_id, [&](calvorine_core::store::sqlite::Connection& c) {
    return calvorine_core::store::events::get_task(c, task_id);
  });
  if (!task) return std::unexpected(task.error());
  const auto url = state.mcp()->url();
  if (!url) return std::unexpected(StoreError::other(std::string(kServerNotRunning)));
  return state.mcp()->connect_external(project_id, task_id, *url);
}

std::expected<ExternalConnection, StoreError> connect_global_session(commands::AppState& state,
                                                                     const std::string& project_id) {
  // This one handle serves both the project check and the insert below.
  auto reg = store::registry::open();
  if (!reg) return std::unexpected(reg.error());
  if (auto project = store::registry::get_project(*reg, project_id); !project) {
    return std::unexpected(project.error());
  }
  const auto url = state.mcp()->url();
  // Checked before the token is made and stored, so a stopped server leaves no row behind.
  if (!url) return std::unexpected(StoreError::other(std::string(kServerNotRunning)));
  // The token and the scope id are drawn separately, so neither can be worked out from the other.
  const std::string token = calvorine_core::util::new_uuid_v4();
  const std::string scope_id = calvorine_core::util::new_uuid_v4();
  // A clock set before 1970 gives a negative time, raised here to 0.
  const std::int64_t now = std::max<std::int64_t>(0, calvorine_core::util::now_ms());
  auto secrets = secrets::default_store();
  if (!secrets) return std::unexpected(StoreError::other(secrets.error().display()));
  auto stored = store::registry::add_external_connection(*reg, **secrets, project_id, scope_id, *url, token, now);
  if (!stored) return std::unexpected(stored.error());
  // Given the same token, scope id, URL and time as the stored row, so the two records agree.
  return state.mcp()->connect_global(project_id, token, scope_id, *url, now);
}

std::expected<ExternalConnection, StoreError> connect_external_session_command(App& app, std::string project_id,
                                                                               std::string task_id) {
  return connect_external_session(app.state(), project_id, task_id);
}

std::expected<ExternalConnection, StoreError> connect_global_session_command(App& app, std::string project_id) {
  return connect_global_session(app.state(), project_id);
}

// Reports success whether or not the token matched a connection.
std::expected<void, StoreError> disconnect_external_session_command(App& app, std::string token) {
  app.state().mcp()->disconnect_external(token);
  return {};
}

std::expected<std::vector<ExternalConnection>, StoreError> list_external_connections_command(App& app,
                                                                                            std::string task_id) {
  return app.state().mcp()->external_connections_for(task_id);
}

std::expected<std::vector<ExternalConnection>, StoreError> list_global_connections_command(App& app,
                                                                                          std::string project_id) {
  return app.state().mcp()->global_connections_for(project_id);
}

}  // namespace calvorine_lib::mcp
