// The board tools: listing and searching the project's tasks, and changing one task's fields
// (title, description, state, priority, dates, labels, code references) on the agent's behalf.
// Chat sessions read their staged view and stage what they write.
#include <algorithm>
#include <span>

#include "domain/payloads/notes.h"
#include "domain/payloads/task_fields.h"
#include "json/write.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "store/labels.h"
#include "store/search.h"
#include "store/staged.h"
#include "task_tools/refusal.h"
#include "task_tools/targets.h"
#include "task_tools/task_tools.h"
#include "task_values/due_dates.h"
#include "util/text.h"

namespace calvorine_machine::mcp::tools {

namespace events = calvorine_core::store::events;
namespace staged = calvorine_core::store::staged;
namespace search = calvorine_core::store::search;
namespace payload = calvorine_core::domain::payload;
namespace due = calvorine_core::task_values::due;
using calvorine_core::domain::Priority;
using calvorine_core::domain::TaskState;
using calvorine_core::util::trim;

namespace {

// A value in double quotes, with quotes, backslashes and control characters escaped.
std::string json_quoted(std::string_view text) { return calvorine_core::json::to_string(json::Value(text)); }

// Joins the JSON names of an enum's values with ", " for refusal texts. The list comes from
// json_names, so a refusal built with it follows that table and needs no edit of its own when a
// name is added there.
template <typename E>
std::string all_names() {
  std::string out;
  for (std::string_view n : json_names(E{})) {
    if (!out.empty()) out += ", ";
    out += n;
  }
  return out;
}

// `state`: one name or an array of names; absent or null means every state.
std::expected<std::vector<TaskState>, StoreError> search_states(const json::Value& arguments) {
  std::vector<TaskState> states;
  const json::Value* given = arguments.find("state");
  if (given == nullptr || given->is_null()) return states;
  // A single value is viewed as a span of one, so a lone name and an array of names go through the
  // same loop. An empty array gives an empty result, which list_tasks takes as no filter, the same
  // as leaving the argument out.
  std::span<const json::Value> items(given, 1);
  if (given->is_array()) items = given->as_array();
  for (const json::Value& item : items) {
    std::optional<TaskState> state;
    if (item.is_string()) state = calvorine_core::json::enum_named<TaskState>(item.as_string());
    // An item that is not a string leaves `state` empty and is refused just like an unknown name.
    // One bad item refuses the whole filter, so the agent never gets a list narrowed by only part
    // of what it asked for.
    if (!state) {
      // The item is printed as JSON because it may be of another kind: the number 5 reads as 5,
      // while a wrong name appears in its quotes.
      return std::unexpected(refuse("unknown task state " + calvorine_core::json::to_string(item) +
                                    ": expected one of " + all_names<TaskState>()));
    }
    states.push_back(*state);
  }
  return states;
}

// A JSON integer that is not negative; none for anything else.
std::optional<std::uint64_t> count_arg(const json::Value& arguments, std::string_view key) {
  const json::Value* v = arguments.find(key);
  // A value of another kind, such as the string "10", is not refused: it counts as not given, so
  // list_tasks shows all rows and search_tasks keeps its default of 20.
  if (v == nullptr || v->kind() != json::Kind::U64) return std::nullopt;
  return v->as_u64();
}

// Turns a priority's name into its value or a refusal the agent can correct from. The allowed
// names in the text are written out by hand, unlike those for task states, so a change to the
// priority names has to be made here too.
std::expected<Priority, StoreError> read_priority(const std::string& text) {
  if (auto p = calvorine_core::json::enum_named<Priority>(text)) return *p;
  return std::unexpected(refuse("invalid priority '" + text + "' (allowed: none, low, medium, high, urgent)"));
}

// The result has two layers: the outer one fails with a refusal when the text is no usable day,
// and the inner one is empty when the text was accepted but names no day. The setters below rely
// on that difference to tell a mistake from a request to clear the date.
std::expected<std::optional<std::string>, StoreError> read_day(const std::string& text, std::string_view words) {
  auto day = due::normalize_day(text, words);
  if (!day) return std::unexpected(refuse(std::move(day).error()));
  return std::move(*day);
}

// Words the move for the refusal in staged_finish_blocker. Done falls under the default, which
// holds only because that caller has already let every state but OnHold, Done and Canceled go; a
// further stopping state needs a case here, or it would be described as done.
std::string_view stopping(TaskState state) {
  switch (state) {
    case TaskState::OnHold: return "putting it on hold";
    case TaskState::Canceled: return "canceling it";
    default: return "marking it done";
  }
}

// The work still going on the task that a move to `state` would leave behind; none when none is.
std::optional<std::string> staged_finish_blocker(const Task& task, TaskState state) {
  // Only these three states end or pause the work, so a move to any other state is never blocked,
  // even while something is running.
  if (state != TaskState::OnHold && state != TaskState::Done && state != TaskState::Canceled) return std::nullopt;
  std::string_view what;
  // The circuit is asked first, so when both it and a session are running the refusal names the
  // circuit. A run that exists but has stopped does not block; the session is then checked by
  // itself.
  if (task.run && task.run->is_running()) {
    what = "this task's circuit is still working";
  } else if (task.session && task.session->running) {
    what = "this task's agent session is still running";
  } else {
    return std::nullopt;
  }
  return std::string(what) + " \u2014 " + std::string(stopping(state)) + " would leave that work going behind it";
}

json::Value search_row(const search::SearchHit& hit) {
  json::Value row = json::Value(json::Object{});
  row.set("number", json::Value(hit.number));
  row.set("title", json::Value(hit.title));
  row.set("state", json::Value(to_string(hit.state)));
  row.set("task_id", json::Value(hit.task_id));
  if (hit.parent_id) row.set("parent_id", json::Value(*hit.parent_id));
  // Only the first match's field is reported, even when several fields matched. A hit that lists
  // no matches, for which front() would be undefined, is put down to the title.
  const search::MatchField field = hit.matches.empty() ? search::MatchField::Title : hit.matches.front().field;
  row.set("matched_in", json::Value(to_string(field)));
  row.set("excerpt", json::Value(hit.snippet));
  row.set("updated_at", json::Value(hit.updated_at));
  // These two marks are written only when true, so a missing key means no. Both can stand on one
  // row, since a task may hold the query's exact words and be close in meaning as well.
  if (hit.exact) row.set("contains_query_verbatim", json::Value(true));
  if (hit.semantic) row.set("found_by_meaning", json::Value(true));
  return row;
}

}  // namespace

// Builds one task's row for list_tasks. Empty or unset fields are left out rather than written as
// null, which keeps long lists short, and the keys are set in alphabetical order. They are
// camelCase here but snake_case in search_row, so the two rows cannot be read by the same key
// names.
json::Value list_row(const Task& task) {
  json::Value row = json::Value(json::Object{});
  if (!task.depends_on.empty()) {
    json::Array ids;
    for (const auto& id : task.depends_on) ids.emplace_back(id);
    row.set("dependsOn", json::Value(std::move(ids)));
  }
  if (task.due_date) row.set("dueDate", json::Value(*task.due_date));
  row.set("id", json::Value(task.id));
  if (task.initiative) row.set("initiative", json::Value(*task.initiative));
  if (!task.labels.empty()) {
    json::Array labels;
    for (const auto& l : task.labels) labels.emplace_back(l);
    row.set("labels", json::Value(std::move(labels)));
  }
  row.set("number", json::Value(task.number));
  if (task.number_pending) row.set("numberPending", json::Value(true));
  row.set("priority", json::Value(to_string(task.priority)));
  row.set("state", json::Value(to_string(task.state)));
  row.set("title", json::Value(task.title));
  return row;
}

// ---- list_tasks, search_tasks ------------------------------------------------------------------------

ToolResult list_tasks(ToolHost& host, const TaskScope& scope, const json::Value& arguments) {
  auto conn = CV_TRY(ledger(host, scope));
  std::vector<Task> tasks;
  std::optional<staged::ChangeSet> set;
  if (scope.kind == SessionKind::Chat) set = CV_TRY(staged::open_set(conn, scope.task_id));
  // `set` is filled only for a chat session; without one the ledger's tasks are listed with no
  // staged changes laid over them.
  tasks = set ? CV_TRY(staged::list_tasks_overlaid(conn, set->id)) : CV_TRY(events::list_tasks(conn));
  mark_provisional_numbers(host, scope, conn, tasks);

  const std::vector<TaskState> states = CV_TRY(search_states(arguments));
  if (!states.empty()) {
    std::erase_if(tasks, [&](const Task& t) { return std::ranges::find(states, t.state) == states.end(); });
  }
  bool newest = false;
  // An `order` that is not a string is ignored and the list stays in filed order, but a string
  // other than the two known ones is refused, so a misspelling is not mistaken for the default.
  if (const json::Value* order = arguments.find("order"); order != nullptr && order->is_string()) {
    if (order->as_string() == "newest") {
      newest = true;
    } else if (order->as_string() != "filed") {
      return std::unexpected(refuse("unknown order '" + order->as_string() + "': expected \"filed\" or \"newest\""));
    }
  }
  // Filed order is by ascending number and newest by descending. The sort is stable, so tasks that
  // share a number keep the order they were read in.
  std::ranges::stable_sort(tasks, [newest](const Task& a, const Task& b) {
    return newest ? a.number > b.number : a.number < b.number;
  });
  // Counted after the state filter and before the cut, so the closing note speaks of matching
  // tasks: with 30 tasks, 12 of them in the wanted states and a limit of 5, it says "5 of 12".
  const std::size_t total = tasks.size();
  if (auto limit = count_arg(arguments, "limit")) {
    // A limit of 0 is raised to 1. The size is compared before resize, which would otherwise pad
    // the list with empty tasks when the limit is larger than the list.
    const std::uint64_t keep = std::max<std::uint64_t>(*limit, 1);
    if (keep < tasks.size()) tasks.resize(static_cast<std::size_t>(keep));
  }
  json::Array rows;
  rows.reserve(tasks.size());
  for (const Task& t : tasks) rows.push_back(list_row(t));
  std::string text = calvorine_core::json::to_string_pretty(json::Value(std::move(rows)));
  if (tasks.size() < total) {
    text += "\n\n(" + std::to_string(tasks.size()) + " of " + std::to_string(total) +
            " tasks shown; raise `limit` or narrow with `state` for the rest.)";
  }
  return text;
}

ToolResult search_tasks(ToolHost& host, const TaskScope& scope, const json::Value& arguments) {
  const std::string query = CV_TRY(arg_str(arguments, "query"));
  std::uint32_t limit = 20;
  // Clamped as a 64-bit number before it is narrowed: 4294967297 becomes 50, whereas narrowing
  // first would have turned it into 1. A limit of 0 becomes 1.
  if (auto given = count_arg(arguments, "limit")) limit = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(*given, 1, 50));
  const std::vector<TaskState> states = CV_TRY(search_states(arguments));
  const json::Value* remote = arguments.find("include_remote");
  const bool include_remote = remote != nullptr && remote->kind() == json::Kind::Bool && remote->as_bool();

  search::Query request;
  request.text = query;
  request.limit = limit;
  request.states = states;
  // Without the registry the search goes on; it only cannot tell a task named by its key.
  if (auto project = host.project(scope.project_id)) request.project_key = project->key;
  request.mode = search::SearchMode::Pooled;  // a wide pool from every leg: the agent reads, it does not browse

  auto conn = CV_TRY(ledger(host, scope));
  const std::shared_ptr<search::Embedder> embedder = host.search_embedder();
  // The search gets a bare pointer to the embedder, so the shared pointer above must stay in scope
  // until the call returns. A clock set before 1970 counts as time 0.
  const auto hits = CV_TRY(search::search_with(conn, request, std::max<std::int64_t>(0, now_millis()), embedder.get()));

  const std::string chat_note =
      scope.kind == SessionKind::Chat
          ? "\n\nNote: this searched the ledger, which does not include the task changes you have staged in this "
            "chat and the user has not approved yet \u2014 those are on the cards in the panel, not in the index."
          : "";
  // A tracker that cannot be asked is a sentence of the answer, never the tool's failure.
  const std::string remote_note =
      include_remote ? "\n\n" + host.remote_search_text(scope.project_id, query, limit) : std::string();
  if (hits.empty()) {
    return "No task matched " + json_quoted(query) +
           ". The index holds every task's title, description and comments, so this means those words are not in "
           "the ledger \u2014 not that the work does not exist under other words. If it matters, try again with the "
           "two or three most distinctive words on their own, or a synonym a colleague might have filed it under." +
           chat_note + remote_note;
  }
  std::string text;
  // True only when every hit was found by meaning; a single hit without that mark drops the
  // warning. The test is also true of an empty list, so it has to come after the return for no
  // hits.
  if (std::ranges::all_of(hits, [](const search::SearchHit& h) { return h.semantic; })) {
    text = "No task contains the words in " + json_quoted(query) +
           " \u2014 so this is not a text match, and none of the rows below is evidence that the work has been "
           "filed. They are the tasks closest to it in meaning, which is worth reading when the query was a "
           "paraphrase or a misspelling, and worth discarding otherwise.\n\n";
  }
  json::Array rows;
  for (const auto& hit : hits) rows.push_back(search_row(hit));
  text += calvorine_core::json::to_string_pretty(json::Value(std::move(rows)));
  return text + chat_note + remote_note;
}

// ---- One task's fields ------------------------------------------------------------------------------

ToolResult update_task(ToolHost& host, const TaskScope& scope, const json::Value& arguments) {
  const std::string task_id = CV_TRY(arg_str(arguments, "task_id"));
  auto conn = CV_TRY(ledger(host, scope));
  auto task = CV_TRY(scoped_task(conn, scope, task_id));
  if (!task) return std::unexpected(StoreError::task_not_found(task_id));

  std::vector<std::string_view> changed;
  // Each field that is given becomes an event of its own, written in the order of these blocks,
  // and `changed` gathers their names for the reply. A field left out is not touched.
  if (auto title = opt_str(arguments, "title")) {
    // Has to come before the title event, while the ledger still holds the old title. A chat skips
    // it, because its rename is only staged and may never be approved.
    if (scope.kind != SessionKind::Chat) pin_branch_for_rename(host, conn, scope, task_id, *title);
    CV_TRY_VOID(write_agent_event(host, scope, conn, task_id, payload::TitleChanged{*title}));
    changed.push_back("title");
  }
  if (auto description = opt_str(arguments, "description")) {
    payload::DescriptionChanged p;
    p.description = *description;
    CV_TRY_VOID(write_agent_event(host, scope, conn, task_id, p));
    changed.push_back("description");
  }
  if (auto priority = opt_str(arguments, "priority")) {
    payload::PriorityChanged p;
    p.priority = CV_TRY(read_priority(*priority));
    CV_TRY_VOID(write_agent_event(host, scope, conn, task_id, p));
    changed.push_back("priority");
  }
  if (auto due_date = opt_str(arguments, "due_date")) {
    payload::DueDateChanged p;
    // An absent due_date never gets here and leaves the date alone, while one that read_day
    // accepts as no day is written as an empty value and clears it.
    p.due_date = CV_TRY(read_day(*due_date, "a due date"));
    CV_TRY_VOID(write_agent_event(host, scope, conn, task_id, p));
    changed.push_back("due date");
  }
  if (changed.empty()) {
    return std::unexpected(refuse("no fields to update (pass at least one of: title, description, priority, due_date)"));
  }
  std::string list;
  for (std::string_view c : changed) {
    if (!list.empty()) list += ", ";
    list += c;
  }
  return "Task " + task_id + " updated (" + list + ").";
}

ToolResult set_state(ToolHost& host, const TaskScope& scope, const json::Value& arguments) {
  const std::string given = trim(CV_TRY(arg_str(arguments, "state")));
  const std::optional<TaskState> state = calvorine_core::json::enum_named<TaskState>(given);
  if (!state) {
    return std::unexpected(refuse("unknown task state '" + given + "': expected one of " + all_names<TaskState>()));
  }
  const std::string target = CV_TRY(target_task_checked(host, scope, arguments));
  auto conn = CV_TRY(ledger(host, scope));
  auto task = CV_TRY(scoped_task(conn, scope, target));
  if (!task) return std::unexpected(StoreError::task_not_found(target));
  const std::string name(to_string(*state));
  // Answered before the check for running work, so asking again for the state a task already has
  // is a plain success with no event, even while its circuit is running.
  if (task->state == *state) return "Task " + target + " is already " + name + ", so nothing was staged.";
  if (auto blocker = staged_finish_blocker(*task, *state)) {
    return std::unexpected(refuse(*blocker +
                                  ", so the move cannot be proposed. Ask the user to stop the work first \u2014 Cancel "
                                  "and Done on the task itself offer to \u2014 and then propose the move again."));
  }
  payload::StateChanged p;
  p.state = *state;
  if (auto reason = opt_str(arguments, "reason")) {
    // A reason of nothing but blanks counts as none, so `no_reason` below is true for it and the
    // needs_attention reply asks for a real one.
    std::string trimmed = trim(*reason);
    if (!trimmed.empty()) p.reason = std::move(trimmed);
  }
  const bool no_reason = !p.reason;
  CV_TRY_VOID(write_agent_event(host, scope, conn, target, p));
  // The move has been written by now; this reply is still a success and only prompts the agent to
  // add the missing explanation.
  if (*state == TaskState::NeedsAttention && no_reason) {
    return "Task " + target +
           " moved to needs_attention, with no reason recorded \u2014 it will show as needing the user with nothing "
           "beside it saying what the problem is. If you know why, say so with `add_comment`.";
  }
  return "Task " + target + " moved to " + name + ".";
}

ToolResult set_priority(ToolHost& host, const TaskScope& scope, const json::Value& arguments) {
  const std::string given = CV_TRY(arg_str(arguments, "priority"));
  payload::PriorityChanged p;
  // Read before append_agent_event, so an unknown priority is refused with nothing written. That
  // call picks the task from the same arguments and returns its id for the reply.
  p.priority = CV_TRY(read_priority(given));
  const std::string target =
      CV_TRY(append_agent_event(host, scope, arguments, "set_priority", "change the priority of", p));
  return "Priority of task " + target + " set to " + std::string(to_string(p.priority)) + ".";
}

ToolResult set_due_date(ToolHost& host, const TaskScope& scope, const json::Value& arguments) {
  payload::DueDateChanged p;
  // Two checks in one line: the inner one ends the call when the argument cannot be read, the
  // outer one when its text is no usable day. Either way no event is written.
  p.due_date = CV_TRY(read_day(CV_TRY(arg_str(arguments, "due_date")), "a due date"));
  const std::string target =
      CV_TRY(append_agent_event(host, scope, arguments, "set_due_date", "change the due date of", p));
  if (!p.due_date) return "Due date of task " + target + " cleared.";
  // Repeats the day as read_day returned it, not the text the agent sent, so the agent sees which
  // date was recorded.
  return "Task " + target + " is due " + *p.due_date + ".";
}

ToolResult set_start_date(ToolHost& host, const TaskScope& scope, const json::Value& arguments) {
  payload::StartDateChanged p;
  // Goes through the same reader as the due date, so both accept the same texts; only the wording
  // passed along and the event differ.
  p.start_date = CV_TRY(read_day(CV_TRY(arg_str(arguments, "start_date")), "a start date"));
  const std::string target =
      CV_TRY(append_agent_event(host, scope, arguments, "set_start_date", "change the start date of", p));
  if (!p.start_date) return "Start date of task " + target + " cleared.";
  return "Task " + target + " is planned to start " + *p.start_date + ".";
}

ToolResult add_label(ToolHost& host, const TaskScope& scope, const json::Value& arguments) {
  const std::string given = CV_TRY(arg_str(arguments, "label"));
  std::string label;
  {
    // The project's own spelling of a label it knows; this connection is closed before the write.
    auto conn = CV_TRY(ledger(host, scope));
    // From here on the event carries this spelling, not the one in the arguments, so one label
    // does not end up on tasks under several spellings.
    label = CV_TRY(events::canonical_label_name(conn, given));
  }
  const std::string target =
      CV_TRY(append_agent_event(host, scope, arguments, "add_label", "label", payload::LabelAdded{label}));
  return "Label added to task " + target + ".";
}

ToolResult remove_label(ToolHost& host, const TaskScope& scope, const json::Value& arguments) {
  const std::string label = CV_TRY(arg_str(arguments, "label"));
  const std::string target = CV_TRY(
      append_agent_event(host, scope, arguments, "remove_label", "remove a label from", payload::LabelRemoved{label}));
  return "Label removed from task " + target + ".";
}

ToolResult remove_code_reference(ToolHost& host, const TaskScope& scope, const json::Value& arguments) {
  payload::CodeRefRemoved p;
  p.repo = CV_TRY(arg_str(arguments, "repo"));
  p.path = CV_TRY(arg_str(arguments, "path"));
  // Optional, unlike repo and path: when it is absent the event carries no symbol and names the
  // reference by repo and path alone.
  p.symbol = opt_str(arguments, "symbol");
  (void)CV_TRY(append_agent_event(host, scope, arguments, "remove_code_reference", "remove a code reference from", p));
  return "Code reference removed.";
}

}  // namespace calvorine_machine::mcp::tools
