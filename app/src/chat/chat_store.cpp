/*
 * Keeps a project's chats as JSON files, an index of sessions and a message file for each session,
 * and holds the codecs that turn the records into text and back. The session and message functions
 * resolve the project's folder through chat_dir, take that folder's mutex, then read a whole list;
 * a change edits the list in memory and writes all of it back. The mutex has to span both the read
 * and the write, or an entry added by another thread in between would be overwritten. The file
 * helpers take no lock themselves and rely on their caller holding it.
 */
#include "chat/chat_store.h"

#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "chat/chat_clock.h"
#include "domain/event.h"
#include "json/record.h"
#include "json/source.h"
#include "json/write.h"
#include "store/paths.h"
#include "registry/registry.h"
#include "util/replace_file.h"

namespace calvorine_core::json {
using calvorine_lib::chat::ChatMessage;
using calvorine_lib::chat::ChatSession;
using calvorine_lib::chat::CommandRun;
using calvorine_lib::chat::ViewContext;
// The quoted names are the keys in the JSON text and stand apart from the C++ names: task_id is
// written as "taskId". A member can be renamed without touching the text, while a changed key no
// longer matches text written before. The specialisations sit in this namespace because C++ wants
// them in one that encloses the template.
template <>
constexpr auto record<ViewContext::Task> = record_def("variant ViewContext::Task", field("taskId", &ViewContext::Task::task_id),
                                                      field("tab", &ViewContext::Task::tab));
template <>
constexpr auto record<ViewContext::Tasks> =
    record_def("variant ViewContext::Tasks", field("view", &ViewContext::Tasks::view),
               field("states", &ViewContext::Tasks::states), field("labels", &ViewContext::Tasks::labels),
               field("visible", &ViewContext::Tasks::visible));
template <>
constexpr auto record<ViewContext::Stats> =
    record_def("variant ViewContext::Stats", field("taskIds", &ViewContext::Stats::task_ids));
template <>
constexpr auto record<ViewContext::Review> =
    record_def("variant ViewContext::Review", field("taskIds", &ViewContext::Review::task_ids));
template <>
constexpr auto record<ViewContext::Selection> =
    record_def("variant ViewContext::Selection", field("taskIds", &ViewContext::Selection::task_ids));
template <>
constexpr auto record<ViewContext::Initiative> =
    record_def("variant ViewContext::Initiative", field("initiativeId", &ViewContext::Initiative::initiative_id));
template <>
constexpr auto record<ChatSession> =
    record_def("ChatSession", field("id", &ChatSession::id), field("claudeSessionId", &ChatSession::claude_session_id),
               field("createdAt", &ChatSession::created_at), field("title", &ChatSession::title));
template <>
constexpr auto record<CommandRun> = record_def(
    "CommandRun", field("runId", &CommandRun::run_id), field("command", &CommandRun::command),
    field("cwd", &CommandRun::cwd), field("label", &CommandRun::label), field("exitCode", &CommandRun::exit_code),
    field("timedOut", &CommandRun::timed_out), field("stopped", &CommandRun::stopped),
    field("durationMs", &CommandRun::duration_ms), field("output", &CommandRun::output),
    field("truncated", &CommandRun::truncated));
// A plain text message is kept as role, text and at alone: an absent context or command and a
// false stopped are left out on writing, and a missing stopped reads as false.
template <>
constexpr auto record<ChatMessage> =
    record_def("ChatMessage", field("role", &ChatMessage::role), field("text", &ChatMessage::text),
               field("at", &ChatMessage::at), field("context", &ChatMessage::context).omit_none(),
               field("command", &ChatMessage::command).omit_none(),
               field("stopped", &ChatMessage::stopped).or_default().omit_false());
}  // namespace calvorine_core::json

namespace calvorine_lib::chat {

CALVORINE_JSON_RECORD_IMPL(ViewContext::Task)
CALVORINE_JSON_RECORD_IMPL(ViewContext::Tasks)
CALVORINE_JSON_RECORD_IMPL(ViewContext::Stats)
CALVORINE_JSON_RECORD_IMPL(ViewContext::Review)
CALVORINE_JSON_RECORD_IMPL(ViewContext::Selection)
CALVORINE_JSON_RECORD_IMPL(ViewContext::Initiative)
namespace {
// One tag per alternative of ViewContext::v, in the variant's order, from "task" beside Task to
// "initiative" beside Initiative. Keep the two lists in step when an alternative is added or
// moved.
constexpr std::string_view kViewTags[] = {"task", "tasks", "stats", "review", "selection", "initiative"};
constexpr calvorine_core::json::TaggedDef kViewDef{"kind", "ViewContext", kViewTags};
}  // namespace
CALVORINE_JSON_TAGGED_IMPL(ViewContext, kViewDef)
CALVORINE_JSON_RECORD_IMPL(ChatSession)
CALVORINE_JSON_RECORD_IMPL(CommandRun)
CALVORINE_JSON_RECORD_IMPL(ChatMessage)

namespace fs = std::filesystem;
namespace json = calvorine_core::json;
namespace paths = calvorine_core::store::paths;

namespace {

// One mutex per chat folder, made on first use and kept: two writers of one index never lose a session.
std::shared_ptr<std::mutex> chat_lock(const std::string& key) {
  // Guards the map alone and is released on return, before the caller locks the mutex it was
  // handed, so slow file work in one project does not hold up another.
  static std::mutex mu;
  static std::map<std::string, std::shared_ptr<std::mutex>> locks;
  std::lock_guard lock(mu);
  auto& slot = locks[key];
  if (!slot) slot = std::make_shared<std::mutex>();
  return slot;
}

// An empty file gives an empty text, not none: inserting zero characters sets the fail bit of `s`,
// which is not tested here.
std::optional<std::string> read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return s.str();
}

// A missing file counts as the empty list, which is how the first session of a project gets its
// index without a separate step to create it.
template <class T>
std::vector<T> read_list(const fs::path& file) {
  auto text = read_file(file);
  if (!text) return {};
  auto list = json::from_text<std::vector<T>>(*text);
  if (!list) return {};
  return std::move(list).value();
}

// Writes the list whole, never a part of it, so the caller must pass every entry that is to
// remain. Read as Unix permission bits, 0600 lets only the owner read and write.
template <class T>
ChatResult<void> write_list(const fs::path& file, const std::vector<T>& list) {
  const std::string text = json::to_string_pretty(json::to_value(list));
  auto written = calvorine_core::util::replace_file(file, text, 0600);
  if (!written) return std::unexpected(StoreError::io(written.error()));
  return {};
}

ChatResult<fs::path> data_root() {
  auto root = store::registry::data_dir();
  if (!root) return std::unexpected(std::move(root).error());
  return fs::path(*root);
}

// Does not test the session id, so a caller given one from outside checks it with is_uuid_text
// first. Takes no chat lock and may therefore be called while one is held.
ChatResult<fs::path> messages_file(const std::string& project_id, const std::string& session_id) {
  auto dir = CV_TRY(chat_dir(project_id));
  return dir / (session_id + "-messages.json");
}

}  // namespace

// Only works out the path; the functions that create files call ensure_dir themselves. The id is
// tested before it is joined to the root, so one that is not a plain segment cannot lead to
// another folder and is reported as a project not found.
ChatResult<fs::path> chat_dir(const std::string& project_id) {
  auto root = CV_TRY(data_root());
  if (!paths::is_plain_segment(project_id)) return std::unexpected(StoreError::project_not_found(project_id));
  return paths::DataDir(root).project_dir(project_id) / "chat";
}

ChatResult<ChatSession> create_session(const std::string& project_id) {
  const fs::path dir = CV_TRY(chat_dir(project_id));
  CV_TRY_VOID(paths::ensure_dir(dir));
  // Two separate new ids: the first names the message file and finds the session in the index, the
  // second is the conversation id, which set_conversation_id can replace later without moving any
  // file.
  ChatSession session{calvorine_core::domain::Event::new_id(), calvorine_core::domain::Event::new_id(), now(),
                      std::nullopt};
  auto lock = chat_lock(dir.string());
  std::lock_guard hold(*lock);
  // The message file comes before the index entry. If this write fails the index is untouched, and
  // if the index write fails the leftover file is simply not listed.
  CV_TRY_VOID(write_list(dir / (session.id + "-messages.json"), std::vector<ChatMessage>{}));
  auto sessions = read_list<ChatSession>(dir / "sessions.json");
  sessions.insert(sessions.begin(), session);
  CV_TRY_VOID(write_list(dir / "sessions.json", sessions));
  return session;
}

ChatResult<std::vector<ChatSession>> list_sessions(const std::string& project_id) {
  const fs::path dir = CV_TRY(chat_dir(project_id));
  auto lock = chat_lock(dir.string());
  std::lock_guard hold(*lock);
  return read_list<ChatSession>(dir / "sessions.json");
}

// A malformed session id is answered with an empty list, whereas append_message reports an error
// for it; a bad project id is an error in both.
ChatResult<std::vector<ChatMessage>> read_messages(const std::string& project_id, const std::string& session_id) {
  const fs::path dir = CV_TRY(chat_dir(project_id));
  // Only an id of the form this store makes may name a file.
  if (!paths::is_uuid_text(session_id)) return std::vector<ChatMessage>{};
  auto lock = chat_lock(dir.string());
  std::lock_guard hold(*lock);
  return read_list<ChatMessage>(dir / (session_id + "-messages.json"));
}

ChatResult<void> append_message(const std::string& project_id, const std::string& session_id, const ChatMessage& message) {
  const fs::path dir = CV_TRY(chat_dir(project_id));
  if (!paths::is_uuid_text(session_id)) return std::unexpected(StoreError::other("chat session not found: " + session_id));
  CV_TRY_VOID(paths::ensure_dir(dir));
  auto lock = chat_lock(dir.string());
  std::lock_guard hold(*lock);
  // Safe under the held lock, as messages_file reaches only chat_dir and data_root, neither of
  // which takes the chat mutex; std::mutex must not be locked twice by one thread.
  const fs::path file = CV_TRY(messages_file(project_id, session_id));
  auto messages = read_list<ChatMessage>(file);
  messages.push_back(message);
  return write_list(file, messages);
}

ChatResult<std::optional<ChatSession>> set_title(const std::string& project_id, const std::string& session_id,
                                                 const std::string& title) {
  const fs::path dir = CV_TRY(chat_dir(project_id));
  auto lock = chat_lock(dir.string());
  std::lock_guard hold(*lock);
  auto sessions = read_list<ChatSession>(dir / "sessions.json");
  // Copied after the title is set, so the caller gets the session as stored. With no match it
  // stays empty, which is returned as a success, and the index is not rewritten.
  std::optional<ChatSession> found;
  for (auto& s : sessions) {
    if (s.id != session_id) continue;
    s.title = title;
    found = s;
  }
  if (!found) return found;
  CV_TRY_VOID(write_list(dir / "sessions.json", sessions));
  return found;
}

// The session id is only compared with those in the index and never becomes part of a path, so its
// form needs no test. An unknown id returns success without a write.
ChatResult<void> set_conversation_id(const std::string& project_id, const std::string& session_id,
                                     const std::string& conversation_id) {
  const fs::path dir = CV_TRY(chat_dir(project_id));
  auto lock = chat_lock(dir.string());
  std::lock_guard hold(*lock);
  auto sessions = read_list<ChatSession>(dir / "sessions.json");
  bool found = false;
  for (auto& s : sessions) {
    if (s.id != session_id) continue;
    s.claude_session_id = conversation_id;
    found = true;
  }
  if (!found) return {};
  return write_list(dir / "sessions.json", sessions);
}

}  // namespace calvorine_lib::chat
