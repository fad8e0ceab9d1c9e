#include "tool_attachment/start.h"

#include "tool_attachment/desktop_tools.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "mcp/server.h"
#include "secrets/secret_store.h"
#include "registry/registry.h"
#include "registry/registry_settings.h"
#include "registry/registry_upstream.h"
#include "util/log.h"

namespace calvorine_lib::mcp {

namespace server = calvorine_machine::mcp::server;

namespace {

// The port of the previous run; any failure to read it counts as none.
std::optional<std::uint16_t> remembered_port() {
  auto reg = store::registry::open();
  if (!reg) return std::nullopt;
  auto port = store::registry::get_mcp_port(*reg);
  if (!port) return std::nullopt;
  return *port;
}

void report_unremembered(std::uint16_t port, const StoreError& error) {
  calvorine_core::util::log_line("[mcp] could not remember port " + std::to_string(port) + ": " + error.display());
}

// Keeps the port so that outside agents' configured addresses stay valid next run.
void remember_port(std::uint16_t port) {
  auto reg = store::registry::open();
  if (!reg) return report_unremembered(port, reg.error());
  if (auto stored = store::registry::set_mcp_port(*reg, port); !stored) report_unremembered(port, stored.error());
}

// The project-wide outside connections of earlier runs, registered again for the current address;
// each keeps the address it was made for, so one made for another port lists as stale.
void restore_global_connections(McpState& state) {
  auto report = [](const std::string& text) {
    calvorine_core::util::log_line("[mcp] could not restore global connections: " + text);
  };
  const std::string url = state.url().value_or("");
  auto reg = store::registry::open();
  if (!reg) return report(reg.error().display());
  auto secrets = secrets::default_store();
  if (!secrets) return report(secrets.error().display());
  auto rows = store::registry::list_external_connections(*reg, **secrets);
  if (!rows) return report(rows.error().display());
  for (const auto& row : *rows) {
    state.connect_global(row.project_id, row.token, row.scope_id, url, row.created_at);
    state.set_connection_url(row.token, row.url);
  }
}

}  // namespace

std::expected<void, StoreError> start(const std::shared_ptr<McpState>& state, App& app) {
  std::optional<server::Listener> listener;
  if (const auto port = remembered_port(); port && *port != 0) {
    // Another program may hold the old port; then any free port will do.
    if (auto bound = server::Listener::bind(*port)) listener.emplace(std::move(*bound));
  }
  if (!listener) {
    auto bound = server::Listener::bind(0);
    if (!bound) return std::unexpected(StoreError::other("MCP server bind failed: " + bound.error()));
    listener.emplace(std::move(*bound));
  }
  const std::uint16_t port = listener->port();
  if (port == 0) return std::unexpected(StoreError::other("MCP server: no port"));

  state->set_port(port);
  attach(*state, app);
  remember_port(port);
  restore_global_connections(*state);
  server::serve(std::move(*listener), state);
  return {};
}

}  // namespace calvorine_lib::mcp
