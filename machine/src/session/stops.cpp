#include "session/stops.h"

#include "agent/session/conversation.h"
#include "agent/session/headless.h"

namespace calvorine_machine::session {

bool stop_ai_review(SessionHost& host, const std::optional<std::string>&, const std::string& task_id) {
  const auto report = host.headless().stop(task_id, "ai_review");
  for (const auto& token : report.tokens) host.revoke_token(token);
  return report.count > 0;
}

bool stop_chat_turn(SessionHost& host, const std::string& session_id) {
  auto [token, was_running] = calvorine_machine::agent::session::stop_conversation_turn("sessionId", session_id);
  // The turn's shell command would run on after its turn; it is stopped whether a turn ran or not.
  host.stop_chat_command(session_id);
  host.cancel_pending(session_id);
  if (token) host.revoke_token(*token);
  return was_running;
}

}  // namespace calvorine_machine::session
