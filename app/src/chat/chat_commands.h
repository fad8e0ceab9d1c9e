// The project chat and the circuit designer's chat: starting one agent turn per message (run
// headless on the agent program's own conversation, its reply stored in the chat's file), the
// project chat's message command, the resolution of a change set a reply proposed, and the
// bindings of the chat commands. Any thread; no lock of its own beyond the chat files' and the
// ledger's, each held briefly, never across a program start.
//
// The room `app/src/chat` as a whole owns the global chat and circuit-design turns, change sets
// and their checks, base moves, and the circuit designer's chat: its file per circuit
// (`chat/circuit_chat.h`) and its message, transcript and clear commands
// (`chat/circuit_design.h`).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chat/change_set_view.h"
#include "chat/chat_store.h"
#include "state/state.h"
#include "harness/harness.h"
#include "harness/run_config.h"
#include "host/services.h"
#include "lib/app.h"

namespace calvorine_lib::chat {

using commands::AppState;
using OnSession = std::function<void(std::string)>;

// Starts a project chat turn keyed "sessionId"; the reply is appended to the session's file.
ChatResult<void> run_global_chat_turn(std::shared_ptr<calvorine_machine::host::Host> host,
                                      const calvorine_machine::harness::Harness& harness,
                                      const std::string& project_id, const std::string& session_id,
                                      const std::string& conversation_id, const std::string& dir,
                                      const std::vector<std::string>& add_dirs, const std::string& prompt, bool resume,
                                      const std::optional<std::string>& mcp_url,
                                      const std::optional<std::string>& mcp_token,
                                      const std::optional<std::string>& model,
                                      const calvorine_machine::harness::RunConfig& run, OnSession on_session);
// Starts a circuit-design turn keyed "circuitId", limited to the tool server's tools.
ChatResult<void> run_circuit_design_turn(std::shared_ptr<calvorine_machine::host::Host> host,
                                         const calvorine_machine::harness::Harness& harness,
                                         const std::string& circuit_id, const std::string& conversation_id,
                                         const std::string& dir, const std::string& prompt, bool resume,
                                         const std::optional<std::string>& mcp_url,
                                         const std::optional<std::string>& mcp_token,
                                         const std::optional<std::string>& model, OnSession on_session);

// Stores the person's message and starts the agent's reply; answers the session as soon as the turn started.
ChatResult<ChatSession> global_chat_message(App& app, AppState& state, const std::string& project_id,
                                            const std::optional<std::string>& session_id, const std::string& message,
                                            const std::optional<ViewContext>& context);
// Applies (approved) or discards the session's open change set `set_id`.
ChatResult<void> resolve_chat_change_set(App& app, AppState& state, const std::string& project_id,
                                         const std::string& session_id, const std::string& set_id, bool approved);

namespace cmd {
ChatResult<ChatSession> global_chat_clear(App& app, std::string project_id);
ChatResult<void> resolve_chat_change_set(App& app, std::string project_id, std::string session_id, std::string set_id,
                                         bool approved);
ChatResult<ChatSession> global_chat_message(App& app, std::string project_id, std::optional<std::string> session_id,
                                            std::string message, std::optional<ViewContext> view_context);
ChatResult<std::vector<ChatMessage>> global_chat_transcript(App& app, std::string project_id, std::string session_id);
ChatResult<std::vector<ChatSession>> global_chat_sessions(App& app, std::string project_id);
// The session's open change set, or null when it has none (or it holds nothing yet).
ChatResult<std::optional<commands::ChatChangeSetView>> chat_change_set(App& app, std::string project_id,
                                                                       std::string session_id);
// Raises the stop flag of the chat command running under that id; an unknown id changes nothing.
ChatResult<void> stop_chat_command(App& app, std::string run_id);
}  // namespace cmd

}  // namespace calvorine_lib::chat
