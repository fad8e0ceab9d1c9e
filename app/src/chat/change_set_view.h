// What the chat panel shows of a chat session's open change set: the tasks it changes with their
// staged events, whether each is new, the tasks it only names, and the trigger fires it holds.
// Any thread; the view is built under the application state's ledger lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "state/state.h"
#include "json/value.h"
#include "json/codec.h"
#include "store/staged.h"

namespace calvorine_lib::commands {

struct ChangeSetTaskView {
  std::string task_id;
  std::int64_t number = 0;
  std::string title;
  bool is_new = false;
  std::optional<std::string> parent_id;
  // The staged events in the form of ledger events (not in the ledger yet).
  calvorine_core::json::Value events = calvorine_core::json::Value(calvorine_core::json::Array{});
  bool operator==(const ChangeSetTaskView&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(ChangeSetTaskView)

struct ChangeSetTaskRef {
  std::string task_id;
  std::int64_t number = 0;
  std::string title;
  bool operator==(const ChangeSetTaskRef&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(ChangeSetTaskRef)

struct ChatChangeSetView {
  std::string id;
  std::int64_t created_at = 0;
  std::int64_t change_count = 0;
  std::vector<ChangeSetTaskView> tasks;
  std::vector<ChangeSetTaskRef> named;
  std::vector<calvorine_core::store::staged::StagedFire> fires;
  bool operator==(const ChatChangeSetView&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(ChatChangeSetView)

// None when the session has no open set, or its open set holds nothing yet.
std::expected<std::optional<ChatChangeSetView>, calvorine_core::store::StoreError> change_set_view(
    calvorine_core::store::sqlite::Connection& conn, const std::string& session_id);

std::expected<std::optional<ChatChangeSetView>, calvorine_core::store::StoreError> chat_change_set(
    AppState& state, const std::string& project_id, const std::string& session_id);

}  // namespace calvorine_lib::commands
