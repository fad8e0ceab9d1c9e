// The project chat's files: the chat index "sessions.json" (newest session first) and one message
// file "<session id>-messages.json" per session, in the project's "chat" folder, and the circuit
// designer's message record (its files are `chat/circuit_chat.h`). Any thread: every read-change-write
// of one project's chat files holds that project's own mutex from `chat_lock`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/codec.h"
#include "store/error.h"

namespace calvorine_lib::chat {

using calvorine_core::store::StoreError;
template <class T>
using ChatResult = std::expected<T, StoreError>;

// What the person was looking at when sending a message; tagged by "kind".
struct ViewContext {
  struct Task {
    std::string task_id;
    std::string tab;
    bool operator==(const Task&) const = default;
  };
  struct Tasks {
    std::string view;
    std::vector<std::string> states;
    std::vector<std::string> labels;
    std::uint64_t visible = 0;
    bool operator==(const Tasks&) const = default;
  };
  struct Stats {
    std::vector<std::string> task_ids;
    bool operator==(const Stats&) const = default;
  };
  struct Review {
    std::vector<std::string> task_ids;
    bool operator==(const Review&) const = default;
  };
  struct Selection {
    std::vector<std::string> task_ids;
    bool operator==(const Selection&) const = default;
  };
  struct Initiative {
    std::string initiative_id;
    bool operator==(const Initiative&) const = default;
  };
  std::variant<Task, Tasks, Stats, Review, Selection, Initiative> v;
  bool operator==(const ViewContext&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(ViewContext::Task)
CALVORINE_JSON_RECORD_CODEC(ViewContext::Tasks)
CALVORINE_JSON_RECORD_CODEC(ViewContext::Stats)
CALVORINE_JSON_RECORD_CODEC(ViewContext::Review)
CALVORINE_JSON_RECORD_CODEC(ViewContext::Selection)
CALVORINE_JSON_RECORD_CODEC(ViewContext::Initiative)
CALVORINE_JSON_CODEC(ViewContext)

struct ChatSession {
  std::string id;
  std::string claude_session_id;  // the agent program's conversation the turns resume
  std::int64_t created_at = 0;
  std::optional<std::string> title;
  bool operator==(const ChatSession&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(ChatSession)

struct CommandRun {
  std::string run_id;
  std::string command;
  std::string cwd;
  std::string label;
  std::optional<std::int32_t> exit_code;
  bool timed_out = false;
  bool stopped = false;
  std::uint64_t duration_ms = 0;
  std::string output;
  bool truncated = false;
  bool operator==(const CommandRun&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(CommandRun)

struct ChatMessage {
  std::string role;  // "user", "assistant" or "command"
  std::string text;
  std::int64_t at = 0;
  std::optional<std::string> context;
  std::optional<CommandRun> command;
  bool stopped = false;
  bool operator==(const ChatMessage&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(ChatMessage)

// The project's chat folder, <data dir>/projects/<project id>/chat; the project id must be one plain
// path segment.
ChatResult<std::filesystem::path> chat_dir(const std::string& project_id);

// A new session with no title, put first in the index, with an empty message file.
ChatResult<ChatSession> create_session(const std::string& project_id);
// In the order of the index; a missing or unreadable index is the empty list.
ChatResult<std::vector<ChatSession>> list_sessions(const std::string& project_id);
// In the order of the file; a missing or unreadable file, or an id that is no session id, is the empty list.
ChatResult<std::vector<ChatMessage>> read_messages(const std::string& project_id, const std::string& session_id);
ChatResult<void> append_message(const std::string& project_id, const std::string& session_id, const ChatMessage& message);
// Sets the title of the session in the index; a session not in the index changes nothing.
ChatResult<std::optional<ChatSession>> set_title(const std::string& project_id, const std::string& session_id,
                                                 const std::string& title);

// Records the agent program's own conversation id with the session; a session not in the index changes nothing.
ChatResult<void> set_conversation_id(const std::string& project_id, const std::string& session_id,
                                     const std::string& conversation_id);

}  // namespace calvorine_lib::chat
