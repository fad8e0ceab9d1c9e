#include "session_commands/stops.h"

#include "agent/session/conversation.h"
#include "tool_server/tool_state.h"
#include "commands/chat_command.h"

namespace calvorine_lib::session_commands {

bool stop_ai_review(App&, calvorine_lib::commands::AppState& state, const std::optional<std::string>&,
                    const std::string& task_id) {
  const auto report = state.headless().stop(task_id, "ai_review");
  auto mcp = state.mcp();
  for (const auto& token : report.tokens) mcp->revoke_token(token);
  return report.count > 0;
}

bool stop_chat_turn(calvorine_lib::commands::AppState& state, const std::string& session_id) {
  auto [token, was_running] = calvorine_machine::agent::session::stop_conversation_turn("sessionId", session_id);
  // The turn's shell command would run on after its turn; it is stopped whether a turn ran or not.
  calvorine_lib::chat_command::stop_session(session_id);
  auto mcp = state.mcp();
  mcp->cancel_pending(session_id);
  if (token) mcp->revoke_token(*token);
  return was_running;
}

}  // namespace calvorine_lib::session_commands
