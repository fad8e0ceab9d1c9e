// Builders for the JSON form of one agent tool (name, description, input schema) and its property
// schemas, used by every tool family of the catalogue. Pure functions; any thread.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value.h"

namespace calvorine_machine::mcp::tools {

using Prop = std::pair<std::string, calvorine_core::json::Value>;

// One property as a builder's brace list writes it. The value is mutable so that it can be moved out
// of the list instead of copied: a list's elements are otherwise const.
struct PropArg {
  std::string_view key;
  mutable calvorine_core::json::Value value;
};

// One definition of the catalogue: its name, and the function that builds it afresh. Lists build
// only the definitions they offer.
struct Builder {
  std::string_view name;
  calvorine_core::json::Value (*build)();
};

// A property schema of one type, with a description (none when `description` is empty).
calvorine_core::json::Value typed(std::string_view type, std::string_view description);
calvorine_core::json::Value string_prop(std::string_view description);
calvorine_core::json::Value integer_prop(std::string_view description);
calvorine_core::json::Value number_prop(std::string_view description);
calvorine_core::json::Value boolean_prop(std::string_view description);
calvorine_core::json::Value string_enum(std::string_view description, std::initializer_list<std::string_view> values);
calvorine_core::json::Value string_enum(std::string_view description, std::span<const std::string_view> values);
// An array whose items follow `items`.
calvorine_core::json::Value array_of(calvorine_core::json::Value items, std::string_view description);
calvorine_core::json::Value string_array(std::string_view description);
// An object schema with its own properties; `required` omitted when empty.
calvorine_core::json::Value object_prop(std::string_view description, std::initializer_list<PropArg> props,
                                        std::initializer_list<std::string_view> required = {});

// The whole definition: {"name", "description", "inputSchema": {"type": "object", "properties",
// "required" (only when some argument is required)}}.
calvorine_core::json::Value tool(std::string_view name, std::string description, std::initializer_list<PropArg> props,
                                 std::initializer_list<std::string_view> required = {});

// The ten task states, in board order, and the five priorities.
std::span<const std::string_view> task_states();
std::span<const std::string_view> priorities();

// The optional `task_id` that thirteen tools share word for word: the task the call acts on.
calvorine_core::json::Value target_task_prop();

// Mutable member lookup in a sorted object; nullptr when absent or not an object.
calvorine_core::json::Value* member(calvorine_core::json::Value& object, std::string_view key);
// Removes a member; false when it was not there.
bool erase_member(calvorine_core::json::Value& object, std::string_view key);
// The definition's "name" when it is a string, else "".
std::string_view tool_name(const calvorine_core::json::Value& definition);

}  // namespace calvorine_machine::mcp::tools
