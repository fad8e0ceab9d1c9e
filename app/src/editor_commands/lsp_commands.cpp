#include "editor_commands/lsp_commands.h"

#include "desktop_host/host.h"
#include "editor/lsp/registry.h"

namespace calvorine_lib::editor {

namespace json = calvorine_core::json;
namespace lsp = calvorine_machine::editor::lsp;

CmdResult<json::Value> editor_lsp_ensure(App& app, AppState& state, const LocationRef& location,
                                         const std::string& root_name, const std::string& language,
                                         const std::string& client) {
  auto found = root(state, location, root_name);
  if (!found) return std::unexpected(found.error());
  const auto info = lsp::registry::global()->ensure(location.key(), {found->name, found->path}, language,
                                                    client, host::of(app));
  return info ? lsp::to_value(*info) : json::Value();
}

void editor_lsp_attach(const LocationRef& location) { lsp::registry::global()->attach(location.key()); }

void editor_lsp_release(const LocationRef& location) { lsp::registry::global()->release(location.key()); }

bool editor_lsp_send(const std::string& server_key, json::Value message) {
  return lsp::registry::global()->send(server_key, std::move(message));
}

CmdResult<json::Value> editor_lsp_restart(const std::string& server_key, const std::string& client) {
  const auto info = lsp::registry::global()->restart(server_key, client);
  return info ? lsp::to_value(*info) : json::Value();
}

}  // namespace calvorine_lib::editor
