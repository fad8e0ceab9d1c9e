// The bindings of the editor's language-server commands. "editor_lsp_ensure", "editor_lsp_restart"
// and the repository's programs asked and answered run as jobs (a root is looked up, git asked for
// the repository, an old server waited for); attach,
// release and send answer on the dispatching thread.
#pragma once

#include <optional>
#include <string>

#include "editor/lsp/status.h"
#include "editor_commands/locations.h"
#include "json/value.h"
#include "lib/app.h"

namespace calvorine_lib::editor_lsp_bindings {

using commands::CmdResult;
using editor::LocationRef;

CmdResult<std::optional<calvorine_machine::editor::lsp::ServerInfo>> editor_lsp_ensure(App& app, LocationRef location,
                                                                                       std::string root_name,
                                                                                       std::string language,
                                                                                       std::string client);
CmdResult<calvorine_core::json::Value> editor_lsp_repo_programs(App& app, LocationRef location, std::string root_name,
                                                                std::string language);
CmdResult<void> editor_lsp_answer_repo_programs(App& app, LocationRef location, std::string root_name, bool allowed);
CmdResult<void> editor_lsp_attach(App& app, LocationRef location);
CmdResult<void> editor_lsp_release(App& app, LocationRef location);
CmdResult<bool> editor_lsp_send(App& app, std::string server_key, calvorine_core::json::Value message);
CmdResult<std::optional<calvorine_machine::editor::lsp::ServerInfo>> editor_lsp_restart(App& app,
                                                                                        std::string server_key,
                                                                                        std::string client);

}  // namespace calvorine_lib::editor_lsp_bindings
