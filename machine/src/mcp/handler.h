// What one bearer token of the agent tool server grants (TaskScope, SessionKind) and the interface
// the transport hands every authorised request to. Handler operations are called from many request
// threads at once; implementations guard their own state.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "json/codec.h"
#include "json/value.h"
#include "store/error.h"

namespace calvorine_machine::mcp {

// Which kind of agent session a token belongs to; decides the tools it is offered.
enum class SessionKind : std::uint8_t {
  Coding,
  Planning,
  Full,
  Chat,
  Eval,
  Global,
  Fill,
  Ask,
  Propose,
  CircuitDesign,
  Steward,
  Shape,
  Review,
  ReviewEval,
  Helper,
};

// The variant name ("Coding", "CircuitDesign", …), as refusals quote it.
std::string_view to_string(SessionKind kind);

struct TaskScope {
  std::string project_id;
  // The task worked on, or a role key for sessions that work no task ("steward:<initiative id>").
  std::string task_id;
  // The circuit step waiting for this session's answer, when a step started it.
  std::optional<std::string> step;
  SessionKind kind = SessionKind::Coding;

  // The initiative id of a Steward session's "steward:<id>" key; none for every other scope.
  std::optional<std::string> steward_of() const;
  bool operator==(const TaskScope&) const = default;
};

// The application side of the tool server: everything beyond HTTP and JSON-RPC.
class Handler {
 public:
  virtual ~Handler() = default;
  // The scope a bearer token grants; none when the token is not registered.
  virtual std::optional<TaskScope> scope_for(const std::string& token) = 0;
  // The tool descriptions offered to the scope (a JSON array).
  virtual calvorine_core::json::Value tools(const TaskScope& scope) = 0;
  // One "tools/call"; `params` is the request's "params" member as received.
  virtual std::expected<calvorine_core::json::Value, calvorine_core::store::StoreError> call(
      const TaskScope& scope, const calvorine_core::json::Value& params) = 0;
  // One hook post; none when the hook has no answer to give.
  virtual std::optional<calvorine_core::json::Value> hook(const TaskScope& scope, std::string_view body) = 0;
  virtual std::string server_version() = 0;
};

}  // namespace calvorine_machine::mcp
