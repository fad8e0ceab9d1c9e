/*
 * Takes a tool call's JSON parameters, finds the function that answers it and wraps the reply text
 * as a JSON result. `call` first checks that the session kind may use the tool, then goes through
 * `run_tool`, which tries the built-in table, then handlers registered at run time, then the
 * caller's extension. The registered handlers and the neighbours are process-wide state behind one
 * mutex and are handed out as copies. The helpers between are for the tool functions: they read
 * arguments, and they send a chat session's task changes to a staged set where other sessions
 * append events to the ledger.
 */
#include "task_tools/dispatch.h"

#include <algorithm>
#include <array>
#include <map>
#include <mutex>

#include "mcp/tools.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "store/staged.h"
#include "task_tools/targets.h"
#include "task_tools/task_tools.h"

namespace calvorine_machine::mcp::tools {

namespace events = calvorine_core::store::events;
namespace staged = calvorine_core::store::staged;
using calvorine_core::domain::Actor;
using calvorine_core::domain::EventPayload;

// Appended by `call` to the successful reply of a write tool in a chat session; `is_write_tool`
// decides which names get it.
const std::string_view kStagedNote =
    "Note: in this chat, task changes are STAGED as proposed changes — no task change is applied until the user "
    "approves it on the card shown in the chat panel. Your own reads see the staged changes, so keep working as if "
    "they exist; but when reporting to the user, speak of them as proposed rather than done, and do not ask for "
    "approval in text — the card is how they decide. This is true of task changes only: anything else you write "
    "here (a repo's checks, an Action, a Label's definition, a Trigger, a Task Template, an Initiative) is saved "
    "the moment you write it.";

namespace {

// Guards both tables below. The accessors do not lock, so a caller must hold this for as long as
// it uses the reference they return.
std::mutex routes_mutex;
std::map<std::string, Routed>& route_table() {
  static std::map<std::string, Routed> table;
  return table;
}
Neighbours& neighbour_table() {
  static Neighbours n;
  return n;
}

// Returns a copy, so the handler runs after the lock is released: it may itself call `neighbours`
// or `set_route` without deadlocking, and a slow one holds up no other thread. An empty handler
// counts as no route.
std::optional<Routed> route_of(const std::string& name) {
  std::lock_guard lock(routes_mutex);
  auto it = route_table().find(name);
  if (it == route_table().end() || !it->second) return std::nullopt;
  return it->second;
}

using Inline = ToolResult (*)(ToolHost&, const TaskScope&, const json::Value&);

// The engine's own tools, by exact name.
constexpr std::array<std::pair<std::string_view, Inline>, 33> kOwnTools{{
    {"get_task", &get_task},
    {"list_subtasks", &list_subtasks},
    {"update_status", &update_status},
    {"report_progress", &report_progress},
    {"report_needs_attention", &report_needs_attention},
    {"create_task", &create_task},
    {"add_comment", &add_comment},
    {"add_code_reference", &add_code_reference},
    {"set_title", &set_title},
    {"set_description", &set_description},
    {"set_initiative", &set_initiative},
    {"set_base_branch", &set_base_branch},
    {"copy_attachment", &copy_attachment},
    {"submit_plan", &submit_plan},
    {"run_check", &run_check},
    {"request_start", &request_start},
    {"create_subtask", &create_subtask},
    {"add_dependency", &add_dependency},
    {"remove_dependency", &remove_dependency},
    {"set_parent", &set_parent},
    {"list_tasks", &list_tasks},
    {"search_tasks", &search_tasks},
    {"update_task", &update_task},
    {"set_state", &set_state},
    {"set_priority", &set_priority},
    {"set_due_date", &set_due_date},
    {"set_start_date", &set_start_date},
    {"add_label", &add_label},
    {"remove_label", &remove_label},
    {"remove_code_reference", &remove_code_reference},
    {"list_labels", &list_labels},
    {"upsert_label", &upsert_label},
    {"delete_label", &delete_label},
}};

// Names that go to a registered handler first and to the extension when there is none.
constexpr std::array<std::string_view, 8> kRoutedNames{"submit_case",     "answer_finding", "submit_task",
                                                       "submit_answer",   "submit_proposal", "get_findings",
                                                       "submit_verdict",  "submit_shape"};
constexpr std::array<std::string_view, 4> kIndexNames{"find_symbol", "references", "impact", "repo_map"};

bool among(std::string_view name, std::span<const std::string_view> names) {
  return std::ranges::find(names, name) != names.end();
}

// The order of the steps decides who answers. `answered_here` repeats these conditions, so a
// change to one must be made in the other.
ToolResult run_tool(ToolHost& host, const TaskScope& scope, const std::string& name, const json::Value& arguments,
                    const Extension& extension) {
  // The built-in table is searched first, so a route registered under one of its names is never
  // reached.
  for (const auto& [own, fn] : kOwnTools) {
    if (own == name) return fn(host, scope, arguments);
  }
  // Only a ReviewEval session takes `get_findings` from a route; in other kinds it falls through
  // to the extension even when a route is set.
  const bool findings_here = name == "get_findings" && scope.kind == SessionKind::ReviewEval;
  if (among(name, kRoutedNames) && (name != "get_findings" || findings_here)) {
    if (auto routed = route_of(name)) return (*routed)(host, scope, arguments);
    return extension(name, arguments);
  }
  if (among(name, kIndexNames) && scope.kind != SessionKind::Review) {
    // Noted before the route is looked up, so the call counts even when the extension ends up
    // answering. Review sessions skip this block and are not noted.
    host.note_index_call(scope, name);
    if (auto routed = route_of(name)) return (*routed)(host, scope, arguments);
  }
  return extension(name, arguments);
}

}  // namespace

// Follows `run_tool`'s path for the name without calling anything.
bool answered_here(SessionKind kind, std::string_view name) {
  // Does not ask `allows`, so true means only that the extension would not be needed, not that the
  // session may use the tool.
  for (const auto& entry : kOwnTools) {
    if (entry.first == name) return true;
  }
  if (name == "get_findings" && kind != SessionKind::ReviewEval) return false;
  if (among(name, kRoutedNames)) return route_of(std::string(name)).has_value();
  if (among(name, kIndexNames) && kind != SessionKind::Review) return route_of(std::string(name)).has_value();
  return false;
}

// Replaces an earlier handler of the same name. `run_tool` looks up only the names in
// `kRoutedNames` and `kIndexNames`, so a route under another name has no effect.
void set_route(const std::string& name, Routed handler) {
  std::lock_guard lock(routes_mutex);
  route_table()[name] = std::move(handler);
}

// A call that has already copied its handler still runs it to the end. The neighbours stay as they
// are.
void clear_routes() {
  std::lock_guard lock(routes_mutex);
  route_table().clear();
}

void set_neighbours(Neighbours n) {
  std::lock_guard lock(routes_mutex);
  neighbour_table() = std::move(n);
}

Neighbours neighbours() {
  std::lock_guard lock(routes_mutex);
  return neighbour_table();
}

Actor agent_actor(const TaskScope& scope) { return Actor::agent(scope.task_id); }

// A value of the wrong type gives the same error as an absent one, while an empty string is
// accepted.
std::expected<std::string, StoreError> arg_str(const json::Value& arguments, std::string_view key) {
  const json::Value* v = arguments.find(key);
  if (v == nullptr || !v->is_string()) {
    return std::unexpected(StoreError::other("missing required argument: " + std::string(key)));
  }
  return v->as_string();
}

// A value that is not a string reads as not given: for 5 the caller sees none, not an error.
std::optional<std::string> opt_str(const json::Value& arguments, std::string_view key) {
  const json::Value* v = arguments.find(key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->as_string();
}

std::expected<Connection, StoreError> ledger(ToolHost& host, const TaskScope& scope) {
  return host.open_ledger(scope.project_id);
}

// In a chat with an open staged set, the task is read with that set laid over it, so the agent
// sees its own proposals. The set is found by the session's own `scope.task_id`, not by the
// `task_id` being read. On the plain path a missing task is an empty optional, and other store
// errors are passed on.
std::expected<std::optional<calvorine_core::domain::Task>, StoreError> scoped_task(Connection& conn,
                                                                                 const TaskScope& scope,
                                                                                 std::string_view task_id) {
  if (scope.kind == SessionKind::Chat) {
    auto set = CV_TRY(staged::open_set(conn, scope.task_id));
    if (set) return staged::task_overlaid(conn, set->id, task_id);
  }
  auto task = events::get_task(conn, task_id);
  if (task) return std::optional(std::move(*task));
  if (task.error().kind() == StoreError::Kind::TaskNotFound) return std::optional<calvorine_core::domain::Task>();
  return std::unexpected(task.error());
}

// The host is told only after the write succeeded. A chat reports a change to its staged set
// rather than to the task, because no event has been appended to the task itself.
std::expected<void, StoreError> write_agent_event(ToolHost& host, const TaskScope& scope, Connection& conn,
                                                  const std::string& task_id, const EventPayload& payload) {
  const Actor actor = agent_actor(scope);
  const std::int64_t now = now_millis();
  if (scope.kind == SessionKind::Chat) {
    auto set = CV_TRY(staged::ensure_open_set(conn, scope.task_id, now));
    CV_TRY_VOID(staged::stage(conn, set.id, task_id, actor, payload, now));
    host.chat_changes(scope.project_id, scope.task_id);
    return {};
  }
  CV_TRY_VOID(events::append_event(conn, task_id, actor, payload, now));
  host.task_updated(scope.project_id, task_id);
  return {};
}

// The target is checked before the ledger is opened, so a refused call writes nothing. Returns the
// id of the task written to.
std::expected<std::string, StoreError> append_agent_event(ToolHost& host, const TaskScope& scope,
                                                          const json::Value& arguments, const std::string& tool,
                                                          const std::string& verb, const EventPayload& payload) {
  auto target = CV_TRY(write_target_checked(host, scope, arguments, tool, verb));
  auto conn = CV_TRY(ledger(host, scope));
  CV_TRY_VOID(write_agent_event(host, scope, conn, target, payload));
  return target;
}

// A failed lookup and a task without a known creator both give false, so callers cannot tell an
// error from another's task.
bool filed_by(Connection& conn, const TaskScope& scope, std::string_view task_id) {
  auto creator = events::creator_of(conn, task_id);
  if (!creator || !*creator) return false;
  return **creator == agent_actor(scope);
}

// Includes names missing from `kOwnTools`, such as `fire_trigger`, which the extension answers.
// `upsert_label` and `delete_label` are left out because, as the note says, a label's definition
// is saved at once.
bool is_write_tool(std::string_view name) {
  static constexpr std::array<std::string_view, 21> kWrites{
      "add_code_reference", "add_comment",     "add_dependency", "add_label",      "create_subtask",
      "create_task",        "fire_trigger",    "remove_code_reference", "remove_dependency", "remove_label",
      "set_base_branch",    "set_description", "set_due_date",   "set_initiative", "set_model",
      "set_parent",         "set_priority",    "set_start_date", "set_state",      "set_title",
      "update_task"};
  return among(name, kWrites);
}

ToolResult no_other_tools(std::string_view name) {
  return std::unexpected(StoreError::other("unknown tool: " + std::string(name)));
}

std::expected<json::Value, StoreError> call(ToolHost& host, const TaskScope& scope, const json::Value& params,
                                            Extension extension) {
  const json::Value* name_value = params.find("name");
  const std::string name = (name_value != nullptr && name_value->is_string()) ? name_value->as_string() : "";
  const json::Value* args_value = params.find("arguments");
  // Static so that the reference bound below stays valid for the whole call.
  static const json::Value kNoArguments = json::Value(json::Object{});
  const json::Value& arguments = args_value != nullptr ? *args_value : kNoArguments;

  // Refused before any handler runs. A missing or non-string name arrives here as an empty string.
  if (!allows(scope.kind, name)) {
    return std::unexpected(StoreError::other("tool '" + name + "' is not available to a " +
                                             std::string(to_string(scope.kind)) + " session"));
  }
  if (!extension) extension = [](const std::string& n, const json::Value&) { return no_other_tools(n); };

  // get_task hands its reads to the receipt below, so a read of one's own task reads it once.
  ReadForReceipt kept;
  // Calls the overload that fills `kept` directly, bypassing `run_tool`; for other tools `kept`
  // stays as constructed.
  auto reply = name == "get_task" ? get_task(host, scope, arguments, kept) : run_tool(host, scope, name, arguments, extension);
  // A failed call returns here, so it gets neither the staged note nor a read receipt.
  if (!reply) return std::unexpected(std::move(reply).error());

  std::string text = std::move(*reply);
  const bool findings = name == "get_findings";
  // The two additions exclude each other by session kind, and Review and ReviewEval sessions get
  // neither. The text of `get_findings` is passed on unchanged in every kind.
  if (!findings && scope.kind == SessionKind::Chat && is_write_tool(name)) {
    text += "\n\n";
    text += kStagedNote;
  } else if (!findings && (scope.kind == SessionKind::Coding || scope.kind == SessionKind::Planning ||
                           scope.kind == SessionKind::Full)) {
    if (auto notice = record_agent_read(host, scope, name, arguments, &kept)) text += *notice;
  }

  // Built in key order and moved in, never listed in braces: a braced list is copied from, and with
  // it the whole reply text.
  json::Object item;
  item.reserve(2);
  item.emplace_back("text", json::Value(std::move(text)));
  item.emplace_back("type", json::Value("text"));
  json::Array content;
  // For a reply of "ok" with nothing added, the result is
  // {"content":[{"text":"ok","type":"text"}]}.
  content.emplace_back(std::move(item));
  json::Object result;
  result.emplace_back("content", json::Value(std::move(content)));
  return json::Value(std::move(result));
}

}  // namespace calvorine_machine::mcp::tools
