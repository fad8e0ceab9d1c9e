/*
 * Keeps one chat per circuit in a file of its own, holding the conversation id and the messages
 * together. Each public function turns the circuit id into a path and works under that file's
 * mutex; the two partial edits go through `change`, which reads, edits and stores in one locked
 * step. `read` and `store` take no lock, so they must be called with it held.
 */
#include "chat/circuit_chat.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>

#include "json/record.h"
#include "json/write.h"
#include "data_dir/data_paths.h"
#include "util/replace_file.h"

namespace calvorine_core::json {
using calvorine_lib::chat::circuit_chat::CircuitChat;
// Both fields may be missing: the text {} reads as a chat with default values, not as a parse
// failure.
template <>
constexpr auto record<CircuitChat> =
    record_def("CircuitChat", field("claudeSessionId", &CircuitChat::claude_session_id).or_default(),
               field("messages", &CircuitChat::messages).or_default());
}  // namespace calvorine_core::json

namespace calvorine_lib::chat::circuit_chat {

CALVORINE_JSON_RECORD_IMPL(CircuitChat)

namespace fs = std::filesystem;
namespace json = calvorine_core::json;
namespace paths = calvorine_machine::store::paths;

namespace {

// One mutex per chat file, made on first use and kept. Ids that map to one file share it.
std::shared_ptr<std::mutex> file_lock(const fs::path& file) {
  static std::mutex mu;
  static std::map<std::string, std::shared_ptr<std::mutex>> locks;
  std::lock_guard hold(mu);
  auto& slot = locks[file.string()];
  if (!slot) slot = std::make_shared<std::mutex>();
  return slot;
}

ChatResult<fs::path> file_of(const std::string& circuit_id) {
  auto file = paths::circuit_chat_path(circuit_id);
  if (!file) return std::unexpected(std::move(file).error());
  return std::move(*file);
}

// None when the file is missing, cannot be read or does not parse.
std::optional<CircuitChat> read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  auto chat = json::from_text<CircuitChat>(text.str());
  if (!chat) return std::nullopt;
  return std::move(*chat);
}

// `read` gives none for a missing file and for a broken one alike, so the regular-file test tells
// them apart. A file that exists but does not parse is first moved aside, "x" becoming
// "x.unreadable", and if that move fails nothing is written over it.
ChatResult<void> store(const fs::path& file, const CircuitChat& chat) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return std::unexpected(StoreError::io(ec));
  if (fs::is_regular_file(file, ec) && !read(file)) {
    fs::rename(file, fs::path(file.string() + ".unreadable"), ec);
    if (ec) return std::unexpected(StoreError::io(ec));
  }
  auto written = calvorine_core::util::replace_file(file, json::to_string_pretty(to_value(chat)), 0600);
  if (!written) return std::unexpected(StoreError::io(written.error()));
  return {};
}

// `edit` runs with the file's mutex held, so it must not call load, write or another function here
// for the same circuit: the mutex is not recursive. It is not called when the path cannot be
// resolved.
ChatResult<void> change(const std::string& circuit_id, const std::function<void(CircuitChat&)>& edit) {
  const fs::path file = CV_TRY(file_of(circuit_id));
  auto lock = file_lock(file);
  std::lock_guard hold(*lock);
  CircuitChat chat = read(file).value_or(CircuitChat{});
  edit(chat);
  return store(file, chat);
}

}  // namespace

// Takes the lock even to read, because `store` may have moved the file aside and not yet written
// the new one.
ChatResult<CircuitChat> load(const std::string& circuit_id) {
  const fs::path file = CV_TRY(file_of(circuit_id));
  auto lock = file_lock(file);
  std::lock_guard hold(*lock);
  return read(file).value_or(CircuitChat{});
}

ChatResult<void> write(const std::string& circuit_id, const CircuitChat& chat) {
  const fs::path file = CV_TRY(file_of(circuit_id));
  auto lock = file_lock(file);
  std::lock_guard hold(*lock);
  return store(file, chat);
}

// Moving out of the captured message is sound because `change` calls the edit at most once.
ChatResult<void> append_message(const std::string& circuit_id, ChatMessage message) {
  return change(circuit_id, [&](CircuitChat& chat) { chat.messages.push_back(std::move(message)); });
}

ChatResult<void> set_session(const std::string& circuit_id, const std::string& conversation_id) {
  return change(circuit_id, [&](CircuitChat& chat) { chat.claude_session_id = conversation_id; });
}

// Under the lock, the removal cannot fall between the read and the store of a running `change`. A
// chat that has no file yet is no error, and a copy set aside as ".unreadable" stays.
ChatResult<void> reset(const std::string& circuit_id) {
  const fs::path file = CV_TRY(file_of(circuit_id));
  auto lock = file_lock(file);
  std::lock_guard hold(*lock);
  std::error_code ignored;
  fs::remove(file, ignored);
  return {};
}

}  // namespace calvorine_lib::chat::circuit_chat
