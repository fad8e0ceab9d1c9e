/*
 * Builds the JSON objects that describe an agent tool and its arguments, and edits them
 * afterwards. The property builders all end in `schema`, while `tool` wraps a finished set of
 * properties into a whole definition. Members are appended by hand in byte order of their keys,
 * and `member` depends on sorted keys for its binary search, so a new member has to go in its
 * sorted place. `erase_member` and `tool_name` are the other helpers through which the catalogue
 * reads and adjusts a definition once it is built.
 */
#include "mcp/tool_schema.h"

#include <algorithm>

namespace calvorine_machine::mcp::tools {

using calvorine_core::json::Array;
using calvorine_core::json::Object;
using calvorine_core::json::Value;

namespace {
// A template so that brace lists and spans share one body; the JSON array keeps the order of the
// list.
template <class List>
Value names(const List& list) {
  Array out;
  out.reserve(list.size());
  for (auto n : list) out.emplace_back(n);
  return Value(std::move(out));
}

// A property schema's members in key order: "description" (when there is one), then the members
// between it and "type", then "type". Built once at its final size.
Value schema(std::string_view type, std::string_view description, std::initializer_list<std::pair<std::string_view, Value*>> middle) {
  Object o;
  o.reserve(2 + middle.size());
  if (!description.empty()) o.emplace_back("description", Value(description));
  // `middle` holds pointers because the elements of an initializer list are const and could only
  // be copied. Each pointed-to value is left moved-from, so callers pass locals they do not read
  // again.
  for (auto [key, value] : middle) o.emplace_back(key, std::move(*value));
  o.emplace_back("type", Value(type));
  return Value::object(std::move(o));
}

// Appends the entries in the order the brace list gives them and does no sorting itself, so
// callers should list keys in byte order. The values are moved out, which makes a list good for
// one use.
Value properties(std::initializer_list<PropArg> props) {
  Object o;
  o.reserve(props.size());
  for (const PropArg& p : props) o.emplace_back(p.key, std::move(p.value));
  return Value::object(std::move(o));
}
}  // namespace

Value typed(std::string_view type, std::string_view description) { return schema(type, description, {}); }

Value string_prop(std::string_view description) { return typed("string", description); }
Value integer_prop(std::string_view description) { return typed("integer", description); }
Value number_prop(std::string_view description) { return typed("number", description); }
Value boolean_prop(std::string_view description) { return typed("boolean", description); }

Value string_enum(std::string_view description, std::initializer_list<std::string_view> values) {
  Value listed = names(values);
  return schema("string", description, {{"enum", &listed}});
}

Value string_enum(std::string_view description, std::span<const std::string_view> values) {
  Value listed = names(values);
  return schema("string", description, {{"enum", &listed}});
}

// `items` is taken by value so that `schema` can move from this function's own copy through its
// address.
Value array_of(Value items, std::string_view description) { return schema("array", description, {{"items", &items}}); }

// The empty description leaves the item schema as just {"type": "string"}; the text describes the
// array.
Value string_array(std::string_view description) { return array_of(typed("string", ""), description); }

Value object_prop(std::string_view description, std::initializer_list<PropArg> props,
                  std::initializer_list<std::string_view> required) {
  Value members = properties(props);
  if (required.size() == 0) return schema("object", description, {{"properties", &members}});
  Value listed = names(required);
  // "properties" comes before "required" to keep the key order; both sort between "description"
  // and "type".
  return schema("object", description, {{"properties", &members}, {"required", &listed}});
}

// Both levels are written in key order: "properties", "required", "type" inside, and
// "description", "inputSchema", "name" outside.
Value tool(std::string_view name, std::string description, std::initializer_list<PropArg> props,
           std::initializer_list<std::string_view> required) {
  Object input;
  input.reserve(3);
  input.emplace_back("properties", properties(props));
  if (required.size() > 0) input.emplace_back("required", names(required));
  input.emplace_back("type", Value("object"));
  Object def;
  def.reserve(3);
  def.emplace_back("description", Value(std::move(description)));
  def.emplace_back("inputSchema", Value::object(std::move(input)));
  def.emplace_back("name", Value(name));
  return Value::object(std::move(def));
}

std::span<const std::string_view> task_states() {
  // Static storage keeps the returned span valid after the call.
  static constexpr std::string_view kStates[] = {"backlog",   "todo",      "planning",          "in_progress",
                                                 "in_review", "changes_requested", "needs_attention", "on_hold",
                                                 "done",      "canceled"};
  return kStates;
}

std::span<const std::string_view> priorities() {
  static constexpr std::string_view kPriorities[] = {"none", "low", "medium", "high", "urgent"};
  return kPriorities;
}

// Returns the schema alone; the caller supplies the key. The text calls the argument optional, but
// `adjust_task_id_arg` later makes it required or removes it for some session kinds.
Value target_task_prop() {
  return string_prop(
      "The task this call acts on. Leave it out to act on the task this session is attached to. A session "
      "with no task of its own (the chat panel) has to pass it: take the task id from the user's current view, "
      "or find one with `search_tasks`. In a coding session, naming any task other than your own is **asking "
      "the user**: the call blocks while they accept or reject it, and fails if they reject. So aim it at your "
      "own task unless the change truly belongs on another one, and then say why in the same message, since "
      "the person answering sees the named task and little else.");
}

// Binary search, so a member appended out of order can be missed although it is present. Use the
// pointer only until the object gains or loses a member, and look it up again after that.
Value* member(Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto& members = object.as_object();
  auto it = std::lower_bound(members.begin(), members.end(), key,
                             [](const auto& m, std::string_view k) { return m.first < k; });
  if (it == members.end() || it->first != key) return nullptr;
  return &it->second;
}

// Scans from the front, so it does not depend on the key order, and the members that remain keep
// theirs.
bool erase_member(Value& object, std::string_view key) {
  if (!object.is_object()) return false;
  auto& members = object.as_object();
  auto it = std::find_if(members.begin(), members.end(), [&](const auto& m) { return m.first == key; });
  if (it == members.end()) return false;
  members.erase(it);
  return true;
}

// The view points into the definition's own string, so it must not outlive that definition or a
// change to its name.
std::string_view tool_name(const Value& definition) {
  const Value* n = definition.find("name");
  if (n == nullptr || !n->is_string()) return {};
  return n->as_string();
}

}  // namespace calvorine_machine::mcp::tools
