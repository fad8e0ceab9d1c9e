// The editor's language-server commands: a root's server for a language (started when needed),
// the editors attached to a location, one message to a server and a restart, all over the
// process-wide registry of the machine's language-server client. What the servers say reaches the
// windows as "editor://lsp-status" and "editor://lsp". A repository's own server runs only
// with the person's yes, asked once per repository. Ensure and restart run on job workers
// (restart waits for the old server to stop); attach, release and send answer at once.
#pragma once

#include <optional>
#include <string>

#include "editor/lsp/status.h"
#include "editor_commands/locations.h"
#include "json/value.h"
#include "lib/app.h"

namespace calvorine_lib::editor {

// The server's description (answered as text in its own order), or none when no server serves
// the language.
CmdResult<std::optional<calvorine_machine::editor::lsp::ServerInfo>> editor_lsp_ensure(
    App& app, AppState& state, const LocationRef& location, const std::string& root_name, const std::string& language,
    const std::string& client);
// What of the root's repository a server for the language would run (relative paths of those
// present) and the person's answer for the repository: {"programs": [...], "answer": true, false
// or null when not asked yet}. Asked once per repository, before any of it runs.
CmdResult<calvorine_core::json::Value> editor_lsp_repo_programs(AppState& state, const LocationRef& location,
                                                                const std::string& root_name,
                                                                const std::string& language);
// Keeps the person's answer for the root's repository (its checkout and every worktree of it).
CmdResult<void> editor_lsp_answer_repo_programs(AppState& state, const LocationRef& location,
                                                const std::string& root_name, bool allowed);
void editor_lsp_attach(const LocationRef& location);
void editor_lsp_release(const LocationRef& location);
// False when no server has the key (the message is dropped).
bool editor_lsp_send(const std::string& server_key, calvorine_core::json::Value message);
// The fresh server's description, or none when no server has the key.
CmdResult<std::optional<calvorine_machine::editor::lsp::ServerInfo>> editor_lsp_restart(const std::string& server_key,
                                                                                        const std::string& client);

}  // namespace calvorine_lib::editor
