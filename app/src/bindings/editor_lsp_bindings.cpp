/*
 * Forwards the language-server calls to the editor namespace and hands back what they give. Calls
 * name their target in two ways: by location, or by server key for send and restart. Attach and
 * release turn a plain return into success, so they fail only by throwing, which the dispatcher
 * answers as a rejection.
 */
#include "bindings/editor_lsp_bindings.h"

#include "editor_commands/lsp_commands.h"

namespace calvorine_lib::editor_lsp_bindings {

namespace json = calvorine_core::json;

// Passes on both the app and its state. An optional holding no server is still a success, distinct
// from the error of a failed call.
CmdResult<std::optional<calvorine_machine::editor::lsp::ServerInfo>> editor_lsp_ensure(App& app, LocationRef location,
                                                                                       std::string root_name,
                                                                                       std::string language,
                                                                                       std::string client) {
  return editor::editor_lsp_ensure(app, app.state(), location, root_name, language, client);
}
CmdResult<json::Value> editor_lsp_repo_programs(App& app, LocationRef location, std::string root_name,
                                                std::string language) {
  return editor::editor_lsp_repo_programs(app.state(), location, root_name, language);
}
CmdResult<void> editor_lsp_answer_repo_programs(App& app, LocationRef location, std::string root_name, bool allowed) {
  return editor::editor_lsp_answer_repo_programs(app.state(), location, root_name, allowed);
}
CmdResult<void> editor_lsp_attach(App&, LocationRef location) {
  editor::editor_lsp_attach(location);
  return {};
}
CmdResult<void> editor_lsp_release(App&, LocationRef location) {
  editor::editor_lsp_release(location);
  return {};
}
// The message is moved on so that its JSON tree is not copied. A false result is resolved as a
// value, not rejected.
CmdResult<bool> editor_lsp_send(App&, std::string server_key, json::Value message) {
  return editor::editor_lsp_send(server_key, std::move(message));
}
CmdResult<std::optional<calvorine_machine::editor::lsp::ServerInfo>> editor_lsp_restart(App&, std::string server_key,
                                                                                        std::string client) {
  return editor::editor_lsp_restart(server_key, client);
}

}  // namespace calvorine_lib::editor_lsp_bindings
