/*
 * Turns a task template into a real task: finds "{{name}}" placeholders, checks the template,
 * works out parameter values, fills the JSON and records the result as task events.
 * create_task_from_with runs the stages in order: validate, resolve, the required check, render,
 * then create_task_inner and apply_fields, with the sub-tasks last. The refusals for a blocking
 * finding, a missing value or a bad branch name all come before the first write. Filling and
 * validation share one scanner, each_placeholder, so both agree on what counts as a placeholder.
 * The only shared state is constant, and the ledger is reached through the connection passed in.
 */
#include "templates/fill.h"

#include <algorithm>
#include <iterator>

#include "domain/event.h"
#include "domain/payloads/notes.h"
#include "domain/payloads/sessions_runs.h"
#include "domain/payloads/task_fields.h"
#include "json/record.h"
#include "store/events_tasks.h"
#include "store/labels.h"
#include "templates/texts.h"
#include "util/ref_name.h"
#include "util/text.h"

namespace calvorine_core::json {
// These specialisations have to be declared before the codec macros below use them: C++ does not
// allow a template to be specialised after it has been implicitly instantiated for the same type.
template <>
constexpr auto record<calvorine_core::templates::Rendered> =
    record_def("Rendered", field("task", &calvorine_core::templates::Rendered::task),
               field("subtasks", &calvorine_core::templates::Rendered::subtasks));
template <>
constexpr auto record<calvorine_core::templates::Issue> =
    record_def("Issue", field("message", &calvorine_core::templates::Issue::message),
               field("blocking", &calvorine_core::templates::Issue::blocking),
               field("field", &calvorine_core::templates::Issue::field).omit_none().or_default());
}  // namespace calvorine_core::json

namespace calvorine_core::templates {

CALVORINE_JSON_RECORD_IMPL(Rendered)
CALVORINE_JSON_RECORD_IMPL(Issue)

namespace events = calvorine_core::store::events;
namespace sqlite = calvorine_core::store::sqlite;
using calvorine_core::domain::Task;
using calvorine_core::store::StoreError;
using calvorine_core::util::trim;

namespace {

// Calls `visit(open, end, name)` for each "{{name}}" in order: `open` at its "{{", `end` just past
// its "}}", the name trimmed. An unclosed "{{" ends the scan.
template <class Visit>
void each_placeholder(std::string_view text, Visit&& visit) {
  // In "Hi {{ x }}!" `open` is 3 and the "}}" is found at 8, so the visitor gets (3, 10, "x"). The
  // first "}}" after an opening closes it, so "{{a {{b}}" is one placeholder with the name "a
  // {{b".
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t open = text.find("{{", at);
    if (open == std::string_view::npos) return;
    // The search starts past the opening braces, so "{{}}" is a placeholder with an empty name. It
    // is still visited, and each caller decides what an empty name means.
    const std::size_t close = text.find("}}", open + 2);
    if (close == std::string_view::npos) return;
    visit(open, close + 2, trim(text.substr(open + 2, close - open - 2)));
    // Resuming after the closing braces keeps the visited ranges in increasing order and free of
    // overlap; interpolate relies on that when it copies the text between them.
    at = close + 2;
  }
}

}  // namespace

std::string interpolate(std::string_view text, const json::StringMap& values) {
  return interpolate(text, values, [](const std::string& value, std::size_t) { return value; });
}

std::string interpolate(std::string_view text, const json::StringMap& values, const ValueWriter& write) {
  // With no values nothing can be replaced, so the scan is skipped. `write` is not called on this
  // path.
  if (values.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  // `at` is the end of the part of `text` already copied to `out`. Each visit first copies the gap
  // before its placeholder, then the replacement, then moves `at` past the closing braces.
  std::size_t at = 0;
  each_placeholder(text, [&](std::size_t open, std::size_t end, const std::string& name) {
    out.append(text.substr(at, open - at));
    auto hit = values.find(name);
    if (hit != values.end()) {
      // The value goes straight to `out`, while the scan runs over `text` alone. A value that
      // itself contains "{{week}}" therefore appears literally and is not expanded.
      out += write(hit->second, open);
    } else {
      // An unknown name keeps its original spelling, inner spaces included, so "{{ week }}" stays
      // exactly as typed.
      out.append(text.substr(open, end - open));
    }
    at = end;
  });
  // Copies what follows the last closed placeholder, including an unclosed "{{". When no
  // placeholder was visited, `at` is still 0 and this copies the whole text.
  out.append(text.substr(at));
  return out;
}

namespace {

// Reads a string setting from the parameter's `rest` object. A missing key, a value that is not a
// string and a `rest` that is not an object all give an empty string, so callers need only one
// blank test.
std::string param_text(const Parameter& p, std::string_view key) {
  const json::Value* v = p.rest.is_object() ? p.rest.find(key) : nullptr;
  return (v != nullptr && v->is_string()) ? v->as_string() : std::string();
}

// Rebuilds the value recursively and interpolates only strings. Object keys are copied as they
// are, and numbers, booleans and null pass through unchanged, so a placeholder cannot change the
// shape of the document.
json::Value fill(const json::Value& v, const json::StringMap& args) {
  if (v.is_string()) return json::Value(interpolate(v.as_string(), args));
  if (v.is_array()) {
    json::Array out;
    for (const json::Value& e : v.as_array()) out.push_back(fill(e, args));
    return json::Value(std::move(out));
  }
  if (v.is_object()) {
    json::Object out;
    for (const auto& [k, e] : v.as_object()) out.emplace_back(k, fill(e, args));
    return json::Value::object(std::move(out));
  }
  return v;
}

// The task part: the choice of model, effort and circuit, the state and priority, and the
// repositories of code references are names, never filled in.
json::Value fill_task(const json::Value& task, const json::StringMap& args) {
  if (!task.is_object()) return task;
  static constexpr std::string_view kVerbatim[] = {"model", "effort", "circuitId", "state", "priority"};
  json::Object out;
  for (const auto& [k, v] : task.as_object()) {
    // The match is on the task's top-level keys only. Sub-tasks go through fill directly, so this
    // list does not apply to them.
    if (std::find(std::begin(kVerbatim), std::end(kVerbatim), k) != std::end(kVerbatim)) {
      out.emplace_back(k, v);
    } else if (k == "codeRefs" && v.is_array()) {
      // Each reference is rebuilt member by member so that "repo" can stay as written while "path"
      // and "symbol" are filled. Entries that are not objects are copied unchanged, which keeps
      // the positions in the list.
      json::Array refs;
      for (const json::Value& ref : v.as_array()) {
        if (!ref.is_object()) {
          refs.push_back(ref);
          continue;
        }
        json::Object o;
        for (const auto& [rk, rv] : ref.as_object()) o.emplace_back(rk, rk == "repo" ? rv : fill(rv, args));
        refs.emplace_back(json::Value::object(std::move(o)));
      }
      out.emplace_back(k, json::Value(std::move(refs)));
    } else {
      out.emplace_back(k, fill(v, args));
    }
  }
  return json::Value::object(std::move(out));
}

}  // namespace

json::StringMap sample_arguments(const TaskTemplate& tmpl) {
  json::StringMap out;
  for (const auto& p : tmpl.parameters) {
    std::string value = trim(param_text(p, "default"));
    // A parameter without a usable default shows its label in angle brackets: the starter's
    // "topic" gives "<Topic>", and with a blank label it would give "<topic>".
    if (value.empty()) {
      std::string label = trim(param_text(p, "label"));
      value = "<" + (label.empty() ? p.name : label) + ">";
    }
    out[p.name] = std::move(value);
  }
  return out;
}

Rendered render(const TaskTemplate& tmpl, const json::StringMap& arguments) {
  Rendered r;
  r.task = fill_task(tmpl.task, arguments);
  r.subtasks.reserve(tmpl.subtasks.size());
  for (const json::Value& s : tmpl.subtasks) r.subtasks.push_back(fill(s, arguments));
  return r;
}

// ---- Placeholders and validation ----------------------------------------------------------

namespace {

// A member of an object, sorted or not.
const json::Value* member(const json::Value& v, std::string_view key) {
  // Scans in stored order and returns the first match. The result points into `v`, so it must not
  // outlive `v` or be kept across a change to it.
  if (!v.is_object()) return nullptr;
  for (const auto& [k, m] : v.as_object()) {
    if (k == key) return &m;
  }
  return nullptr;
}

std::optional<std::string> text_member(const json::Value& v, std::string_view key) {
  const json::Value* m = member(v, key);
  if (m == nullptr || !m->is_string()) return std::nullopt;
  return m->as_string();
}

// A null member counts as absent. The starter relies on this: it writes its unset fields as null,
// and they neither count as specified in validate nor produce events in apply_fields.
bool present(const json::Value& v, std::string_view key) {
  const json::Value* m = member(v, key);
  return m != nullptr && !m->is_null();
}

const json::Array& list_member(const json::Value& v, std::string_view key) {
  // The static empty array gives the returned reference something lasting to refer to when the
  // member is missing or is not an array, so callers can loop without a check.
  static const json::Array kNone;
  const json::Value* m = member(v, key);
  return (m != nullptr && m->is_array()) ? m->as_array() : kNone;
}

std::string display_label(const Parameter& p) {
  std::string label = param_text(p, "label");
  return trim(label).empty() ? p.name : label;
}

// Only a JSON true makes a parameter required; the string "true" or the number 1 does not. The
// kind is tested before as_bool reads the value.
bool param_required(const Parameter& p) {
  const json::Value* v = member(p.rest, "required");
  return v != nullptr && v->kind() == json::Kind::Bool && v->as_bool();
}

}  // namespace

std::vector<std::string> placeholders(std::string_view text) {
  std::vector<std::string> out;
  // `name` is taken by value so that it can be moved into the result. "{{a}} {{ b }} {{a}}" gives
  // a, b.
  each_placeholder(text, [&](std::size_t, std::size_t, std::string name) {
    if (!name.empty() && std::find(out.begin(), out.end(), name) == out.end()) out.push_back(std::move(name));
  });
  return out;
}

bool is_identifier(std::string_view name) {
  if (name.empty()) return false;
  // The ranges are compared directly, so the result does not depend on the locale and bytes
  // outside ASCII are refused. "topic_2" passes; "2topic" and "my-topic" do not.
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!letter(name.front())) return false;
  return std::all_of(name.begin() + 1, name.end(), [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

bool is_trigger_parameter(std::string_view name) {
  static constexpr std::string_view kNames[] = {"trigger", "date",          "time",      "weekday", "week",   "month",
                                                "action",  "action_run",    "action_status", "exit_code", "branch", "commit"};
  return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

// Collects every finding instead of stopping at the first. The order matters to
// create_task_from_with, which reports the first blocking one: the template's name comes first,
// then the parameters in their own order. Everything after the parameter loop is advisory and does
// not stop a task from being made.
std::vector<Issue> validate(const TaskTemplate& tmpl) {
  std::vector<Issue> issues;
  auto add = [&](std::string message, bool blocking, std::optional<std::string> field) {
    issues.push_back(Issue{std::move(message), blocking, std::move(field)});
  };
  if (trim(tmpl.name).empty()) add(std::string(texts::kTemplateNeedsName), true, "name");

  std::vector<std::string> good;      // trimmed names that passed, first of each
  std::vector<std::string> declared;  // every non-blank trimmed name
  for (const auto& p : tmpl.parameters) {
    const std::string name = trim(p.name);
    const std::string field = "parameters." + p.name;
    if (name.empty()) {
      add(std::string(texts::kParameterNeedsName), true, field);
      continue;
    }
    // Recorded before the identifier and duplicate checks, so a badly named parameter still counts
    // as declared. A parameter "my-topic" used as "{{my-topic}}" gets the bad-name finding but not
    // an unknown-placeholder one as well.
    declared.push_back(name);
    if (!is_identifier(name)) {
      add(texts::bad_parameter_name(name), true, field);
    } else if (std::find(good.begin(), good.end(), name) != good.end()) {
      add(texts::duplicate_parameter(name), true, field);
    } else {
      good.push_back(name);
    }
  }

  // Which names the texts use; undeclared ones once each, where they first occur.
  std::vector<std::string> used;
  std::vector<std::pair<std::string, std::string>> undeclared;
  // Sorts the placeholders of one text into `used` and `undeclared`. `used` may hold repeats,
  // which is harmless because it is only searched; `undeclared` keeps the first place a name
  // occurs and ignores later ones.
  auto scan = [&](const std::optional<std::string>& text, const std::string& field) {
    if (!text) return;
    for (auto& name : placeholders(*text)) {
      if (std::find(declared.begin(), declared.end(), name) != declared.end()) {
        used.push_back(name);
      } else if (std::none_of(undeclared.begin(), undeclared.end(), [&](const auto& u) { return u.first == name; })) {
        undeclared.emplace_back(std::move(name), field);
      }
    }
  };
  const json::Value& task = tmpl.task;
  // The keys that fill_task copies verbatim are left out, because a placeholder there is never
  // filled. For the same reason the code references below are scanned for path and symbol but not
  // for repo.
  for (const char* key : {"title", "description", "assignee", "initiative", "baseBranch"}) {
    scan(text_member(task, key), std::string("task.") + key);
  }
  const json::Array& labels = list_member(task, "labels");
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (labels[i].is_string()) scan(labels[i].as_string(), "task.labels." + std::to_string(i));
  }
  const json::Array& refs = list_member(task, "codeRefs");
  for (std::size_t i = 0; i < refs.size(); ++i) {
    const std::string field = "task.codeRefs." + std::to_string(i);
    scan(text_member(refs[i], "path"), field);
    scan(text_member(refs[i], "symbol"), field);
  }
  for (std::size_t i = 0; i < tmpl.subtasks.size(); ++i) {
    const std::string at = "subtasks." + std::to_string(i);
    scan(text_member(tmpl.subtasks[i], "title"), at + ".title");
    scan(text_member(tmpl.subtasks[i], "description"), at + ".description");
  }
  for (const auto& [name, field] : undeclared) {
    add(is_trigger_parameter(name) ? texts::trigger_placeholder(name) : texts::unknown_placeholder(name), false, field);
  }

  for (const auto& p : tmpl.parameters) {
    const std::string name = trim(p.name);
    // Blank and malformed names already have a blocking finding above, so they are not reported as
    // unused too.
    if (name.empty() || !is_identifier(name)) continue;
    if (std::find(used.begin(), used.end(), name) != used.end()) continue;
    add(texts::unused_parameter(display_label(p), name), false, "parameters." + p.name);
  }

  for (std::size_t i = 0; i < tmpl.subtasks.size(); ++i) {
    if (trim(text_member(tmpl.subtasks[i], "title").value_or("")).empty()) {
      add(std::string(texts::kUntitledSubtask), false, "subtasks." + std::to_string(i) + ".title");
    }
  }

  // One label, code reference or sub-task is enough, as is one non-null key from the list below.
  // `|=` style accumulation keeps the first true result through the loop.
  bool specified = !labels.empty() || !refs.empty() || !tmpl.subtasks.empty();
  for (const char* key : {"title", "description", "state", "priority", "assignee", "initiative", "model", "circuitId",
                          "baseBranch"}) {
    specified = specified || present(task, key);
  }
  if (!specified) add(std::string(texts::kSpecifiesNothing), false, std::nullopt);
  return issues;
}

std::vector<std::string> missing_required(const TaskTemplate& tmpl, const json::StringMap& arguments) {
  // A parameter's default fills it as it would when the task is made.
  const json::StringMap values = resolve(tmpl, arguments);
  std::vector<std::string> out;
  for (const auto& p : tmpl.parameters) {
    if (!param_required(p)) continue;
    auto v = values.find(p.name);
    if (v == values.end() || trim(v->second).empty()) out.push_back(p.name);
  }
  return out;
}

// Every parameter gets an entry, even an empty one, so its placeholder is replaced by nothing
// instead of staying in the text. Arguments that match no parameter are dropped. An argument of "
// " counts as not given and falls back to the default.
json::StringMap resolve(const TaskTemplate& tmpl, const json::StringMap& arguments) {
  json::StringMap out;
  for (const auto& p : tmpl.parameters) {
    auto given = arguments.find(p.name);
    std::string value = given == arguments.end() ? std::string() : trim(given->second);
    if (value.empty()) value = trim(param_text(p, "default"));
    out[p.name] = std::move(value);
  }
  return out;
}

// ---- Starters -------------------------------------------------------------------------------

Parameter template_parameter(std::string name, std::string label, std::string description,
                                               std::string default_value, bool required) {
  // These are the keys that param_text and param_required look up in `rest`; renaming one here
  // would make the setting read as blank or not required.
  json::Object rest;
  rest.emplace_back("label", json::Value(std::move(label)));
  rest.emplace_back("description", json::Value(std::move(description)));
  rest.emplace_back("default", json::Value(std::move(default_value)));
  rest.emplace_back("required", json::Value(required));
  return Parameter{std::move(name), json::Value::object(std::move(rest))};
}

TaskTemplate weekly_research_starter() {
  TaskTemplate t;
  t.id = "starter:weekly-research";
  t.name = "Weekly research";
  t.description =
      "Research a topic every week and propose a parent task with a sub-task per opportunity worth pursuing. "
      "Fire it from a Trigger (\"every Monday at 09:00\") on the Weekly research circuit; you decide each "
      "proposed item before anything is filed.";
  // Required with an empty default, so creation is refused until a topic is given. "focus" has a
  // default and can be left out.
  t.parameters.push_back(template_parameter(
      "topic", "Topic", "What to research \u2014 a product and its market, a competitor, a technology.", "", true));
  t.parameters.push_back(template_parameter("focus", "Focus", "What matters most this time, or who it is for.",
                                            "new competitors, pricing moves, and what customers ask for", false));
  json::Object task;
  // "week" is not a parameter but one of the trigger names, so validate reports it without
  // blocking. It is filled only from fire values; through create_task_from the title keeps
  // "{{week}}" as written.
  task.emplace_back("title", json::Value("Weekly research: {{topic}} ({{week}})"));
  task.emplace_back("description",
                    json::Value("Research **{{topic}}** and propose the work it suggests.\n"
                                "\n"
                                "Focus on: {{focus}}.\n"
                                "\n"
                                "The circuit researches on the web, posts its brief here, and asks you to accept, "
                                "edit or discard each proposed task. Tasks it files carry the `weekly-research` "
                                "label, so next week's proposal leaves them out."));
  for (const char* key : {"state", "priority", "assignee", "initiative", "model", "effort", "modelReason",
                          "baseBranch"}) {
    task.emplace_back(key, json::Value());
  }
  task.emplace_back("labels", json::Value(json::Array{json::Value("research")}));
  task.emplace_back("circuitId", json::Value("builtin:tree:weekly-research"));
  task.emplace_back("codeRefs", json::Value(json::Array{}));
  t.task = json::Value::object(std::move(task));
  return t;
}

std::vector<TaskTemplate> starters() { return {weekly_research_starter()}; }

// ---- Creating tasks -------------------------------------------------------------------------

namespace {

namespace payload = calvorine_core::domain::payload;
using calvorine_core::domain::Actor;

constexpr std::string_view kNewLabelColor = "#6b7280";

// Folds missing, non-string and blank into nullopt, so a value returned from here is never empty.
std::optional<std::string> trimmed_member(const json::Value& v, std::string_view key) {
  auto text = text_member(v, key);
  if (!text) return std::nullopt;
  std::string t = trim(*text);
  if (t.empty()) return std::nullopt;
  return t;
}

// The entry names the repository itself, or ends in a folder of that name.
bool repo_listed(const std::vector<std::string>& repos, std::string_view repo) {
  return std::any_of(repos.begin(), repos.end(), [&](const std::string& entry) {
    // Accepts both kinds of path separator. For the entry "/work/api" the last part is "api", so a
    // reference to "api" matches, as does one giving the whole entry. An entry without a separator
    // is compared whole.
    const std::size_t cut = entry.find_last_of("/\\");
    const std::string_view last = cut == std::string::npos ? std::string_view(entry) : std::string_view(entry).substr(cut + 1);
    return last == repo || entry == repo;
  });
}

Result<void> append(sqlite::Connection& conn, std::string_view task_id, const calvorine_core::domain::EventPayload& p,
                       std::int64_t now) {
  CV_TRY_VOID(events::append_event(conn, task_id, Actor::user(), p, now));
  return {};
}

// The field events of a new task, in a fixed order; blank fields are skipped.
Result<void> apply_fields(sqlite::Connection& conn, const std::string& id, const json::Value& fields,
                             const std::optional<std::vector<std::string>>& repos, std::int64_t now) {
  if (auto d = text_member(fields, "description")) CV_TRY_VOID(append(conn, id, payload::DescriptionChanged{*d}, now));
  if (present(fields, "state")) {
    // Parsing happens after the task exists, so a name that is not a TaskState ends creation with
    // the task already on the ledger. Backlog, the first state, adds no event; priority below
    // works the same way with None.
    const auto state = CV_TRY(json::from_value<calvorine_core::domain::TaskState>(*member(fields, "state")));
    if (state != calvorine_core::domain::TaskState::Backlog) {
      CV_TRY_VOID(append(conn, id, payload::StateChanged{state, std::nullopt}, now));
    }
  }
  if (present(fields, "priority")) {
    const auto priority = CV_TRY(json::from_value<calvorine_core::domain::Priority>(*member(fields, "priority")));
    if (priority != calvorine_core::domain::Priority::None) {
      CV_TRY_VOID(append(conn, id, payload::PriorityChanged{priority}, now));
    }
  }
  if (auto a = trimmed_member(fields, "assignee")) CV_TRY_VOID(append(conn, id, payload::AssigneeChanged{*a}, now));
  if (auto i = trimmed_member(fields, "initiative")) {
    // One inherited from the parent stays.
    const Task task = CV_TRY(events::get_task(conn, id));
    if (!task.initiative) CV_TRY_VOID(append(conn, id, payload::InitiativeChanged{*i}, now));
  }
  auto model = trimmed_member(fields, "model");
  auto effort = trimmed_member(fields, "effort");
  // Model and effort travel in one event, and either is enough to send it. A reason on its own
  // adds no event.
  if (model || effort) {
    CV_TRY_VOID(append(conn, id, payload::ModelChanged{model, effort, trimmed_member(fields, "modelReason")}, now));
  }
  if (auto c = trimmed_member(fields, "circuitId")) CV_TRY_VOID(append(conn, id, payload::CircuitSelected{*c}, now));
  if (auto b = trimmed_member(fields, "baseBranch")) CV_TRY_VOID(append(conn, id, payload::BaseBranchChanged{*b}, now));
  for (const json::Value& l : list_member(fields, "labels")) {
    if (!l.is_string() || trim(l.as_string()).empty()) continue;
    // The label is created before the event that refers to it, and the event carries the name
    // create_label returned, not the template's text.
    const auto label = CV_TRY(events::create_label(conn, trim(l.as_string()), kNewLabelColor, now));
    CV_TRY_VOID(append(conn, id, payload::LabelAdded{label.name}, now));
  }
  for (const json::Value& ref : list_member(fields, "codeRefs")) {
    auto repo = trimmed_member(ref, "repo");
    auto path = trimmed_member(ref, "path");
    if (!repo || !path) continue;
    // No list at all means no filter, while an empty list matches nothing and drops every
    // reference. Dropped references are skipped silently and do not fail the task.
    if (repos && !repo_listed(*repos, *repo)) continue;
    calvorine_core::domain::CodeRef code_ref{*repo, *path, trimmed_member(ref, "symbol"), std::nullopt, std::nullopt};
    CV_TRY_VOID(append(conn, id, payload::CodeRefAdded{std::move(code_ref)}, now));
  }
  return {};
}

}  // namespace

Result<std::string> create_task_from(sqlite::Connection& conn, const TaskTemplate& tmpl,
                                        const json::StringMap& arguments,
                                        const std::optional<std::string>& title_override,
                                        const std::optional<std::vector<std::string>>& repos, bool cloud,
                                        std::int64_t now) {
  return create_task_from_with(conn, tmpl, arguments, {}, title_override, repos, cloud, now);
}

Result<std::string> create_task_from_with(sqlite::Connection& conn, const TaskTemplate& tmpl,
                                             const json::StringMap& arguments, const json::StringMap& fire_values,
                                             const std::optional<std::string>& title_override,
                                             const std::optional<std::vector<std::string>>& repos, bool cloud,
                                             std::int64_t now) {
  for (const Issue& issue : validate(tmpl)) {
    if (issue.blocking) return std::unexpected(StoreError::other(issue.message));
  }
  const json::StringMap values = resolve(tmpl, arguments);
  std::string missing;
  for (const auto& p : tmpl.parameters) {
    if (!param_required(p)) continue;
    auto v = values.find(p.name);
    // resolve has already trimmed these values, so empty() is enough to catch blank ones. The loop
    // goes on after a miss so that one message can name all the missing parameters by label.
    if (v != values.end() && !v->second.empty()) continue;
    if (!missing.empty()) missing += ", ";
    missing += display_label(p);
  }
  if (!missing.empty()) return std::unexpected(StoreError::other(texts::fill_in(missing)));

  // The order gives parameters precedence. As resolve yields an entry for every parameter, even a
  // blank one wins: with a parameter "date" left empty, "{{date}}" becomes empty text, not the
  // fire's date.
  json::StringMap filled = fire_values;
  for (const auto& [name, value] : values) filled[name] = value;
  const Rendered rendered = render(tmpl, filled);
  // The title falls back from the override to the rendered title and then to the template's name,
  // which validate has already required to be non-blank, so the title cannot end up empty. The
  // override is used literally, without filling placeholders.
  std::string title = title_override ? trim(*title_override) : std::string();
  if (title.empty()) title = trim(text_member(rendered.task, "title").value_or(""));
  if (title.empty()) title = trim(tmpl.name);

  // A base branch the template renders is checked before the task is made, as every other way a
  // branch name enters a task.
  if (auto base = trimmed_member(rendered.task, "baseBranch"); base && !util::valid_ref_name(*base)) {
    return std::unexpected(StoreError::other(texts::not_a_branch_name(*base)));
  }
  // The first write. The returns above leave the ledger untouched; from here on a failure returns
  // an error but does not undo what has been recorded.
  const auto created = CV_TRY(events::create_task_inner(conn, Actor::user(), title, std::nullopt, std::nullopt, now, cloud));
  const std::string id = created.task.id;
  CV_TRY_VOID(apply_fields(conn, id, rendered.task, repos, now));
  for (std::size_t i = 0; i < rendered.subtasks.size(); ++i) {
    const json::Value& sub = rendered.subtasks[i];
    const std::string sub_title = trim(text_member(sub, "title").value_or(""));
    // The title is tested after rendering, so a sub-task whose title is only a placeholder with an
    // empty value is skipped too.
    if (sub_title.empty()) continue;
    // The offset follows the position in the template, not the number created. With three
    // sub-tasks and a blank second title, the others get now + 1 and now + 3, so the stamps still
    // increase in template order.
    const std::int64_t at = now + 1 + static_cast<std::int64_t>(i);
    const auto child = CV_TRY(events::create_task_inner(conn, Actor::user(), sub_title, id, std::nullopt, at, cloud));
    const std::string description = text_member(sub, "description").value_or("");
    // Trimming is only for the blank test; the description is stored with its own spacing. Only
    // the title and description of a sub-task are used here.
    if (!trim(description).empty()) {
      CV_TRY_VOID(append(conn, child.task.id, payload::DescriptionChanged{description}, at));
    }
  }
  return id;
}

}  // namespace calvorine_core::templates
