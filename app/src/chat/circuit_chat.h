// The circuit designer's chat, one pretty JSON file per circuit under the data directory's
// "circuit-chats" folder: the agent conversation the next turn resumes and the messages. Any
// thread: every read-change-write of one circuit's file holds that file's own mutex.
#pragma once

#include <string>
#include <vector>

#include "chat/chat_store.h"

namespace calvorine_lib::chat::circuit_chat {

struct CircuitChat {
  std::string claude_session_id;  // empty when there is no conversation to resume
  std::vector<ChatMessage> messages;
  bool operator==(const CircuitChat&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(CircuitChat)

// The empty chat when there is no file, or it cannot be read or parsed; fails only on the path.
ChatResult<CircuitChat> load(const std::string& circuit_id);
// Replaces the whole file. A file that exists but does not read is first kept aside as
// "<name>.unreadable", so a chat nobody could read is never overwritten.
ChatResult<void> write(const std::string& circuit_id, const CircuitChat& chat);
ChatResult<void> append_message(const std::string& circuit_id, ChatMessage message);
ChatResult<void> set_session(const std::string& circuit_id, const std::string& conversation_id);
// Deletes the file; a missing or undeletable file is no failure.
ChatResult<void> reset(const std::string& circuit_id);

}  // namespace calvorine_lib::chat::circuit_chat
