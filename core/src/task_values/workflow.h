// Task workflow values carried by task events and held by circuit steps: state, priority, park cause,
// and the command arguments that name them. Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/codec.h"

namespace calvorine_core::domain {

enum class TaskState : std::uint8_t {
  Backlog,
  Todo,
  Planning,
  InProgress,
  InReview,
  ChangesRequested,
  NeedsAttention,
  OnHold,
  Done,
  Canceled,
};
CALVORINE_JSON_ENUM(TaskState, "backlog", "todo", "planning", "in_progress", "in_review", "changes_requested",
                    "needs_attention", "on_hold", "done", "canceled")

// The state as agents read it in prose: the member name, "NeedsAttention".
std::string_view display_name(TaskState s);

enum class Priority : std::uint8_t { None, Low, Medium, High, Urgent };
CALVORINE_JSON_ENUM(Priority, "none", "low", "medium", "high", "urgent")

enum class ParkCause : std::uint8_t { Budget, Member };
CALVORINE_JSON_ENUM(ParkCause, "budget", "member")

// The arguments a desktop command was called with: a JSON value (normally an object), or a raw
// byte payload, which carries no named arguments.
struct CommandArgs {
  json::Value value{};
  bool bytes_payload = false;
};

// "invalid args `{key}` for command `{command}`: {reason}": the one form of an argument refusal.
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason);

// Arguments that name states and priorities, read as an in-memory document. Any refusal is the
// command's whole answer: "invalid args `{key}` for command `{command}`: {reason}", no position.
json::Result<TaskState> required_state_arg(const CommandArgs& args, std::string_view command, std::string_view key);
json::Result<Priority> required_priority_arg(const CommandArgs& args, std::string_view command, std::string_view key);
// Missing or null is no list; anything else must be an array of states, one bad element failing all.
json::Result<std::optional<std::vector<TaskState>>> optional_states_arg(const CommandArgs& args,
                                                                         std::string_view command,
                                                                         std::string_view key);

// The value of the "state" field: the state and, optionally, why it was set.
struct StateValue {
  TaskState state = TaskState::Backlog;
  std::optional<std::string> reason{};
  bool operator==(const StateValue&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(StateValue)

}  // namespace calvorine_core::domain
