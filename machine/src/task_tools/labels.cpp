// The label definition tools: reading the project's labels with their use, creating or changing one,
// and deleting a definition. They write the project's stream at once (never staged in a chat).
#include <algorithm>
#include <cctype>

#include "json/write.h"
#include "store/labels.h"
#include "task_tools/refusal.h"
#include "task_tools/targets.h"
#include "task_tools/task_tools.h"
#include "util/text.h"

namespace calvorine_machine::mcp::tools {

namespace events = calvorine_core::store::events;
using calvorine_core::domain::Label;
using calvorine_core::util::trim;

namespace {

// Reads and changes a project's label definitions in the ledger and tells the agent in plain text
// what was written. Arguments are parsed and colours normalised before the first write, so a bad
// argument changes nothing. After a change the host is notified, and tasks moved by a rename are
// announced one by one. Use counts are looked up by label key, not by id. The colours listed here
// serve as suggestions in the refusal text; other hex colours are accepted too.
constexpr std::string_view kPalette[] = {"#3b82f6", "#8b5cf6", "#ec4899", "#f59e0b",
                                         "#10b981", "#06b6d4", "#ef4444", "#6366f1"};

std::string in_quotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

// The cast to unsigned char is needed because tolower is undefined for negative char values, which
// bytes of non-ASCII text can have.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A trimmed, non-blank string argument; none for anything else.
std::optional<std::string> trimmed_arg(const json::Value& arguments, std::string_view key) {
  // A value of the wrong type is treated like a missing one, so an `id` sent as a number reads as
  // no id.
  const json::Value* v = arguments.find(key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  std::string text(trim(v->as_string()));
  if (text.empty()) return std::nullopt;
  return text;
}

// Absent or null: left alone (outer none); a string: trimmed, blank meaning cleared (inner none).
std::expected<std::optional<std::optional<std::string>>, StoreError> clearable_arg(const json::Value& arguments,
                                                                                   std::string_view key) {
  // The two levels keep three cases apart. An absent key gives an empty outer value, "  " gives a
  // set outer value with an empty inner one, and " fix " gives "fix". Unlike trimmed_arg, a wrong
  // type is refused, so it cannot be mistaken for a request to leave the field alone.
  const json::Value* v = arguments.find(key);
  if (v == nullptr || v->is_null()) return std::optional<std::optional<std::string>>();
  if (!v->is_string()) return std::unexpected(refuse(std::string(key) + " must be a string"));
  std::string text(trim(v->as_string()));
  // The inner optional is spelled out so that the result is a set outer value holding nothing,
  // which callers read as "clear this field".
  if (text.empty()) return std::optional<std::optional<std::string>>(std::optional<std::string>());
  return std::optional<std::optional<std::string>>(std::optional<std::string>(std::move(text)));
}

}  // namespace

// "#" and six lower-case hex digits, from "#abc", "ABCDEF", "##aabbcc" and the like.
std::expected<std::string, StoreError> normalize_label_color(std::string_view given) {
  // Kept as a named string because `text` is a view into it and must not outlive it.
  const std::string trimmed(trim(given));
  std::string_view text = trimmed;
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  std::string digits = lower_ascii(text);
  // Doubles each digit of the short form: "##ABC" has become "abc" by now and turns into "aabbcc",
  // returned as "#aabbcc". Other lengths are left alone and fail the six-digit test, as "12345"
  // does.
  if (digits.size() == 3) digits = {digits[0], digits[0], digits[1], digits[1], digits[2], digits[2]};
  const bool hex = digits.size() == 6 && std::ranges::all_of(digits, [](char c) {
                     return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                   });
  if (hex) return "#" + digits;
  // Reached only on failure. The palette is spelled out so that the agent has valid colours to
  // choose from in its next call.
  std::string palette;
  for (std::string_view c : kPalette) {
    if (!palette.empty()) palette += ", ";
    palette += c;
  }
  return std::unexpected(refuse(in_quotes(given) + " is not a colour \u2014 pass a hex code like #3b82f6. The palette the UI "
                                                "offers is " + palette + "."));
}

// Returns the definitions as pretty-printed JSON. Use counts come from a separate query and are
// joined to the labels by label_key of the name.
ToolResult list_labels(ToolHost& host, const TaskScope& scope, const json::Value&) {
  auto conn = CV_TRY(ledger(host, scope));
  const auto counts = CV_TRY(events::label_use_counts(conn));
  const auto labels = CV_TRY(events::list_labels(conn));
  json::Array rows;
  rows.reserve(labels.size());
  for (const Label& l : labels) {
    const auto count = counts.find(calvorine_core::domain::label_key(l.name));
    json::Value row(json::Object{});
    // An unset briefing or description is written as null, so the keys are present in every row.
    row.set("agentBriefing", l.agent_briefing ? json::Value(*l.agent_briefing) : json::Value());
    row.set("color", json::Value(l.color));
    row.set("description", l.description ? json::Value(*l.description) : json::Value());
    row.set("id", json::Value(l.id));
    row.set("name", json::Value(l.name));
    // A label missing from the counts is carried by no task, so it is reported as 0.
    row.set("taskCount", json::Value(count == counts.end() ? std::int64_t{0} : count->second));
    rows.push_back(std::move(row));
  }
  return calvorine_core::json::to_string_pretty(json::Value::object({{"labels", json::Value(std::move(rows))}}));
}

// Edits the label with the given id, or creates or reuses one by name. Both routes leave a local
// copy in `label`, which the shared steps below update beside the store, so later comparisons and
// the reply reflect what was written.
ToolResult upsert_label(ToolHost& host, const TaskScope& scope, const json::Value& arguments) {
  auto conn = CV_TRY(ledger(host, scope));
  const std::optional<std::string> id = trimmed_arg(arguments, "id");
  const std::optional<std::string> name = trimmed_arg(arguments, "name");
  std::optional<std::string> color;
  // Normalised here, before anything is written, so an unusable colour refuses the whole call.
  if (const json::Value* c = arguments.find("color"); c != nullptr && c->is_string()) {
    color = CV_TRY(normalize_label_color(c->as_string()));
  }
  const auto description = CV_TRY(clearable_arg(arguments, "description"));
  const auto briefing = CV_TRY(clearable_arg(arguments, "agent_briefing"));
  // One of the two is enough. When both are given, `id` picks the label and `name` becomes its new
  // name.
  if (!id && !name) {
    return std::unexpected(
        refuse("missing required argument: name (the label to create) \u2014 or pass `id` to edit one from `list_labels`"));
  }

  // `written` gathers the phrases for the reply, and `moved` the ids of tasks affected by a
  // rename, which are announced at the end.
  std::vector<std::string> written;
  std::vector<std::string> moved;
  Label label;
  enum class Head { Created, Existed, ById } head = Head::ById;
  if (id) {
    const auto labels = CV_TRY(events::list_labels(conn));
    auto it = std::ranges::find(labels, *id, &Label::id);
    if (it == labels.end()) {
      return std::unexpected(refuse("no label with id " + *id + " \u2014 call `list_labels` for the ones this project has"));
    }
    label = *it;
    // The comparison is exact, so changing "bug" to "Bug" counts as a rename, while sending the
    // current name again writes nothing.
    if (name && *name != label.name) {
      moved = CV_TRY(events::rename_label(conn, label.id, *name, now_millis()));
      label.name = *name;
      written.push_back("name " + in_quotes(*name));
    }
  } else {
    // Looked up before creating, because afterwards there would be no telling a new label from one
    // that was already there. The result is used only to choose the opening sentence of the reply.
    const auto found = CV_TRY(events::get_label_by_name(conn, *name));
    std::string create_color;
    if (color) {
      create_color = *color;
    } else {
      // Failing to list the labels does not stop the creation: the colour is then chosen as if the
      // project had no labels yet.
      auto labels = events::list_labels(conn);
      create_color = calvorine_core::domain::next_label_color(labels ? std::span<const Label>(*labels)
                                                                     : std::span<const Label>());
    }
    label = CV_TRY(events::create_label(conn, *name, create_color, now_millis()));
    head = found ? Head::Existed : Head::Created;
  }

  // A label created now already has the colour it was asked for.
  if (color && head != Head::Created && lower_ascii(*color) != lower_ascii(label.color)) {
    // Colours are compared without regard to case, so a stored "#3B82F6" and a requested "#3b82f6"
    // are equal and cause no write.
    CV_TRY_VOID(events::recolor_label(conn, label.id, *color, now_millis()));
    label.color = *color;
    written.push_back("colour " + *color);
  }
  // Tests the outer value: the field was passed. The inner value goes to the store as it is, and
  // an empty one clears the description. The briefing below works the same way.
  if (description) {
    CV_TRY_VOID(events::describe_label(conn, label.id, *description, now_millis()));
    label.description = *description;
    written.push_back(*description ? "description" : "description cleared");
  }
  if (briefing) {
    CV_TRY_VOID(events::set_label_agent_briefing(conn, label.id, *briefing, now_millis()));
    label.agent_briefing = *briefing;
    written.push_back(*briefing ? "agent briefing" : "agent briefing cleared");
  }

  // Sent after the last write, so a listener that reloads on it sees the finished label. It is
  // sent even when nothing differed.
  host.project_config_updated(scope.project_id);
  for (const std::string& task_id : moved) host.task_updated(scope.project_id, task_id);

  std::string text;
  switch (head) {
    case Head::Created: text = "Created the label " + in_quotes(label.name) + " (" + label.color + ")."; break;
    case Head::Existed:
      text = in_quotes(label.name) +
             " already existed \u2014 labels ignore capitalisation, so that is the label you asked for, and it keeps the "
             "spelling the project gave it. Edited it instead of creating a second one.";
      break;
    case Head::ById: text = "Updated the label " + in_quotes(label.name) + "."; break;
  }
  if (!written.empty()) {
    std::string joined;
    for (const auto& w : written) joined += (joined.empty() ? "" : ", ") + w;
    text += " Wrote: " + joined + ".";
  }
  // Nonempty only after a rename that affected tasks, so this sentence is left out for created
  // labels and plain edits.
  if (!moved.empty()) {
    const bool one = moved.size() == 1;
    text += " " + std::to_string(moved.size()) + " task" + (one ? "" : "s") + " carrying the old name " +
            (one ? "was" : "were") + " moved over.";
  }
  if (head != Head::Created && written.empty()) {
    text += " Nothing was changed \u2014 no colour, description or agent briefing was passed.";
  }
  // Taken from the updated local copy, so a briefing set in this call is already part of the
  // guidance quoted back.
  if (auto guidance = label.agent_guidance()) {
    text += "\n\nEvery coding session started on a task carrying " + in_quotes(label.name) + " is now told: " + *guidance;
  }
  text +=
      "\n\nThis is SAVED \u2014 it is the project's shared vocabulary now, in every task's label picker, not staged and "
      "not awaiting anyone's approval; the user can read it back and edit it under Project settings \u2192 Labels. Tell "
      "them what you wrote.";
  return text;
}

// Removes the definition and leaves the name on tasks that carry it. The reply says how many do,
// since those tasks keep showing a label that is no longer offered.
ToolResult delete_label(ToolHost& host, const TaskScope& scope, const json::Value& arguments) {
  auto conn = CV_TRY(ledger(host, scope));
  const std::string id = CV_TRY(arg_str(arguments, "id"));
  // The label is found first because the count and the reply need its name, while the caller gives
  // just the id. An unknown id is refused before anything is deleted.
  const auto labels = CV_TRY(events::list_labels(conn));
  auto it = std::ranges::find(labels, id, &Label::id);
  if (it == labels.end()) {
    return std::unexpected(refuse("no label with id " + id + " \u2014 call `list_labels` for the ones this project has"));
  }
  // Counted before the deletion, so a failed count stops the call while the definition still
  // exists.
  const auto counts = CV_TRY(events::label_use_counts(conn));
  const auto count = counts.find(calvorine_core::domain::label_key(it->name));
  const std::int64_t carrying = count == counts.end() ? 0 : count->second;
  CV_TRY_VOID(events::delete_label(conn, it->id, now_millis()));
  host.project_config_updated(scope.project_id);
  std::string tail;
  if (carrying == 0) {
    tail = "No task was carrying it.";
  } else {
    tail = std::to_string(carrying) + (carrying == 1 ? " task still carries" : " tasks still carry") +
           " the name \u2014 deleting the definition does not take the label off the board, it stops the label being "
           "offered.";
  }
  // `it` points into the list read earlier, not into the store, so the name is still available
  // after the deletion.
  return in_quotes(it->name) + " is gone from the project's vocabulary \u2014 not staged, not awaiting approval. " + tail;
}

}  // namespace calvorine_machine::mcp::tools
