/*
 * Lists, edits and deletes a project's Triggers and stages the firing of one. Edits and deletions
 * are written to the registry at once and followed by a notice to the trigger service, whereas a
 * fire is only placed on the chat's card in the task ledger. An edit copies the stored Trigger,
 * settles what fires it, then what it starts, then the values it fills in, and validates the whole
 * before saving. Name matching ignores surrounding spaces and ASCII case throughout, and the check
 * for duplicate names relies on the same comparison.
 */
#include "tool_handlers/trigger_tools.h"

#include <algorithm>

#include "domain/event.h"
#include "json/write.h"
#include "registry/actions.h"
#include "store/events_tasks.h"
#include "registry/registry.h"
#include "registry/registry_settings.h"
#include "registry/projects.h"
#include "store/staged.h"
#include "registry/templates.h"
#include "registry/triggers.h"
#include "task_tools/dispatch.h"
#include "task_tools/targets.h"
#include "tool_handlers/reply_values.h"
#include "tool_handlers/tool_refusal.h"
#include "trigger/schedule.h"
#include "triggers/fire_summary.h"
#include "triggers/service.h"
#include "util/text.h"

namespace calvorine_lib::mcp::tools {

namespace json = calvorine_core::json;
namespace registry = calvorine_lib::store::registry;
namespace stored_triggers = calvorine_lib::store::triggers;
namespace trig = calvorine_machine::trigger;
using calvorine_core::templates::Parameter;
using calvorine_core::util::ascii_equal_ignore_case;
using calvorine_core::util::trim;
using trig::Trigger;
using trig::TriggerSource;
using trig::TriggerTarget;

namespace {

// " Nightly " and "nightly" are equal. Letters outside ASCII must match exactly, so "É" and "é"
// differ.
bool name_equal(std::string_view a, std::string_view b) { return ascii_equal_ignore_case(trim(a), trim(b)); }

// The shared source of Triggers for lookup, listing, the duplicate check and firing, so they all
// see the same set for a project.
std::expected<std::vector<stored_triggers::StoredTrigger>, StoreError> of_project(
    calvorine_core::store::sqlite::Connection& db, const std::string& project_id) {
  return stored_triggers::query(db, stored_triggers::Listing::OfProject, {project_id});
}

// A string argument trimmed; none when absent, not a string or blank.
std::optional<std::string> trimmed_arg(const json::Value& arguments, std::string_view key) {
  // A value of the wrong type looks the same as none at all: schedule: 5 is handled as if no
  // schedule had been passed.
  const json::Value* v = arguments.find(key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  std::string text(trim(v->as_string()));
  if (text.empty()) return std::nullopt;
  return text;
}

std::string param_text(const Parameter& p, std::string_view key) {
  const json::Value* v = p.rest.is_object() ? p.rest.find(key) : nullptr;
  return v != nullptr && v->is_string() ? v->as_string() : std::string();
}

bool param_required(const Parameter& p) {
  const json::Value* v = p.rest.is_object() ? p.rest.find("required") : nullptr;
  return v != nullptr && v->kind() == json::Kind::Bool && v->as_bool();
}

// Gives the end of a sentence that starts "when a run of the Action ...". The return after the
// switch covers a value outside the three enumerators.
std::string_view outcome_words(trig::ActionOutcome on) {
  switch (on) {
    case trig::ActionOutcome::Success: return "succeeds";
    case trig::ActionOutcome::Failure: return "fails";
    case trig::ActionOutcome::Either: return "ends, however it ends";
  }
  return "ends";
}

// A schedule that doesn't parse is described by its raw rule instead of failing, so one bad rule
// can't stop the whole listing.
std::string fires_on_its_own(const TriggerSource& source) {
  if (std::holds_alternative<TriggerSource::Manual>(source.v)) return "only by a person (Run now, or you)";
  if (const auto* s = std::get_if<TriggerSource::Schedule>(&source.v)) {
    auto parsed = trig::schedule::Schedule::parse(s->rule, s->time_zone);
    if (!parsed) return "a schedule that doesn't parse: " + s->rule;
    return parsed->describe() + " (" + s->time_zone + ")";
  }
  // With manual and schedule ruled out, the source has to be an Action; std::get would throw for
  // any other alternative.
  const auto& a = std::get<TriggerSource::Action>(source.v);
  return "when a run of the Action \"" + a.action_name + "\" " + std::string(outcome_words(a.on));
}

void notify(App& app, const std::string& project_id) { calvorine_lib::triggers::notify(app, project_id); }

// The string members of an object argument, as given; anything else gives none.
json::StringMap string_members(const json::Value* v) {
  // Members that aren't strings are dropped without a refusal: {"branch": "main", "count": 3}
  // gives only branch.
  json::StringMap out;
  if (v == nullptr || !v->is_object()) return out;
  for (const auto& [k, value] : v->as_object()) {
    if (value.is_string()) out[k] = value.as_string();
  }
  return out;
}

}  // namespace

// Accepts an id or a name. Both are tested in one pass, so the first match in listed order wins,
// and an id must match in exact case. The result is a copy, which upsert_trigger can change freely
// before it decides to save.
std::expected<Trigger, StoreError> find_trigger(calvorine_core::store::sqlite::Connection& db, const std::string& project_id,
                                               const std::string& wanted) {
  const auto triggers = CV_TRY(of_project(db, project_id));
  const std::string text(trim(wanted));
  for (const auto& t : triggers) {
    if (t.trigger.id == text || name_equal(t.trigger.name, text)) return t.trigger;
  }
  std::string names;
  // The refusal lists the names so that the agent can correct itself without another call.
  for (const auto& t : triggers) names += (names.empty() ? "" : ", ") + t.trigger.name;
  return std::unexpected(refuse("no Trigger \"" + text + "\" in this project; its Triggers are: " +
                                (names.empty() ? std::string("none") : names)));
}

// Any read that fails on the way, be it a template, the fires or the pause setting, fails the
// whole listing; partial rows are never returned.
std::expected<std::string, StoreError> list_triggers(const std::string& project_id) {
  auto reg = CV_TRY(registry::open());
  auto& db = reg.connection();
  const auto triggers = CV_TRY(of_project(db, project_id));
  if (triggers.empty()) {
    return std::string(
        "This project has no Triggers. Make one with `upsert_trigger` \u2014 it needs a Task Template to make Tasks from "
        "(`list_task_templates`, `upsert_task_template`) \u2014 or the user can in the Triggers editor (command palette: "
        "Open Triggers).");
  }
  json::Array rows;
  for (const auto& st : triggers) {
    const Trigger& t = st.trigger;
    std::string starts;
    json::Array parameters;
    if (const auto* start = std::get_if<TriggerTarget::StartTask>(&t.target.v)) {
      starts = "the standing Task " + start->task_id + " again";
    } else {
      const auto& make = std::get<TriggerTarget::MakeTask>(t.target.v);
      auto tmpl = CV_TRY(calvorine_lib::store::templates::get(db, make.template_id));
      // A Trigger outlives its template: the row is still listed, with an empty parameter list and
      // words saying that it starts nothing.
      if (!tmpl) {
        starts = "nothing \u2014 its template has been deleted";
      } else {
        starts = "a new Task from the template \"" + tmpl->name + "\"";
        for (const Parameter& p : tmpl->parameters) {
          const std::string label = param_text(p, "label");
          auto fills = t.arguments.find(p.name);
          json::Value row(json::Object{});
          row.set("default", json::Value(param_text(p, "default")));
          row.set("label", json::Value(trim(label).empty() ? p.name : label));
          row.set("name", json::Value(p.name));
          row.set("required", json::Value(param_required(p)));
          // Null means the Trigger has no value for this parameter; an empty string means it was
          // given one that is empty. The template's own default is shown separately above.
          row.set("triggerFillsIn", fills == t.arguments.end() ? json::Value() : json::Value(fills->second));
          parameters.push_back(std::move(row));
        }
      }
    }
    json::Array fires;
    // The last argument caps the history at three fires per Trigger.
    for (const auto& f : CV_TRY(stored_triggers::fires_where(db, stored_triggers::FireFilter::Trigger, t.id, 3))) {
      json::Value row(json::Object{});
      row.set("firedAt", json::Value(f.fired_at));
      row.set("how", json::Value(to_string(f.cause)));
      row.set("reason", optional_text(f.reason));
      row.set("status", json::Value(to_string(f.status)));
      row.set("taskNumber", f.task_number ? json::Value(*f.task_number) : json::Value());
      row.set("taskTitle", optional_text(f.task_title));
      fires.push_back(std::move(row));
    }
    json::Value row(json::Object{});
    row.set("description", json::Value(t.description));
    row.set("enabled", json::Value(t.enabled));
    row.set("firesOnItsOwn", json::Value(fires_on_its_own(t.source)));
    row.set("id", json::Value(t.id));
    row.set("name", json::Value(t.name));
    row.set("parameters", json::Value(std::move(parameters)));
    row.set("recentFires", json::Value(std::move(fires)));
    row.set("starts", json::Value(starts));
    rows.push_back(std::move(row));
  }
  std::string text = json::to_string_pretty(json::Value(std::move(rows)));
  const auto paused = CV_TRY(registry::get_app_setting(db, "triggers_paused"));
  // The notice is appended after the JSON text, so the reply while paused is an array followed by
  // a plain sentence.
  if (paused && *paused == "true") {
    text +=
        "\n\nAll Triggers are PAUSED on this machine: schedules and Actions fire nothing until the user resumes them. A "
        "fire you ask for and the user approves still happens.";
  }
  return text;
}

// An existing Trigger keeps whatever the call leaves out, but a new one must say both what fires
// it and what it starts. Each refusal comes before the save, so a refused call changes nothing.
std::expected<std::string, StoreError> upsert_trigger(App& app, McpState& state, const TaskScope& scope,
                                                      const json::Value& arguments) {
  auto reg = CV_TRY(registry::open());
  auto& db = reg.connection();
  Trigger t;
  bool existing = false;
  if (auto wanted = trimmed_arg(arguments, "id")) {
    // The lookup also takes a name in the id argument, and it searches only this project's
    // Triggers.
    t = CV_TRY(find_trigger(db, scope.project_id, *wanted));
    existing = true;
  } else {
    t.id = calvorine_core::domain::Event::new_id();
    t.project_id = scope.project_id;
  }
  // A blank name is ignored, so a name can't be emptied this way, while a description of "" does
  // clear the old one.
  if (auto name = trimmed_arg(arguments, "name")) t.name = *name;
  if (const json::Value* v = arguments.find("description"); v != nullptr && v->is_string()) t.description = v->as_string();
  if (const json::Value* v = arguments.find("enabled"); v != nullptr && v->kind() == json::Kind::Bool) t.enabled = v->as_bool();
  if (const json::Value* v = arguments.find("allow_overlap"); v != nullptr && v->kind() == json::Kind::Bool) {
    t.allow_overlap = v->as_bool();
  }

  const auto schedule = trimmed_arg(arguments, "schedule");
  const auto action = trimmed_arg(arguments, "action");
  const json::Value* manual_arg = arguments.find("manual");
  const bool manual = manual_arg != nullptr && manual_arg->kind() == json::Kind::Bool && manual_arg->as_bool();
  const auto zone = trimmed_arg(arguments, "time_zone");
  // Each source given adds one, so schedule with manual: true makes 2 and is refused. manual:
  // false adds nothing and counts as not passed.
  if (int{schedule.has_value()} + int{action.has_value()} + int{manual} > 1) {
    return std::unexpected(refuse("pass one of schedule, action or manual: a Trigger has one thing that fires it"));
  }
  // Points into the Trigger's current source and is null when that isn't a schedule. Replacing the
  // source ends its use, which is why the zone is copied out before the assignment below.
  auto* current_schedule = std::get_if<TriggerSource::Schedule>(&t.source.v);
  if (schedule) {
    // The zone comes from the argument, else from the schedule already there, else from the
    // system. Changing only the rule of a schedule in Asia/Tokyo therefore keeps Asia/Tokyo.
    std::string tz = zone ? *zone : current_schedule != nullptr ? current_schedule->time_zone : trig::system_time_zone();
    t.source.v = TriggerSource::Schedule{*schedule, std::move(tz)};
  } else if (action) {
    const auto actions = CV_TRY(calvorine_lib::store::actions::list(db, scope.project_id));
    // Takes an id in exact case or a name in loose case, among this project's Actions only.
    auto it = std::ranges::find_if(actions, [&](const auto& a) { return a.id == *action || name_equal(a.name, *action); });
    if (it == actions.end()) {
      return std::unexpected(refuse("no Action \"" + *action + "\" in this project; call list_actions for their names"));
    }
    // Naming an Action without "on" means success, also on an edit: a Trigger that fired on
    // failure switches to success unless "on" is passed again. "on" is read only in this branch.
    trig::ActionOutcome on = trig::ActionOutcome::Success;
    if (auto given = trimmed_arg(arguments, "on")) {
      if (*given == "success") {
        on = trig::ActionOutcome::Success;
      } else if (*given == "failure") {
        on = trig::ActionOutcome::Failure;
      } else if (*given == "either") {
        on = trig::ActionOutcome::Either;
      } else {
        return std::unexpected(refuse("on must be success, failure or either, not \"" + *given + "\""));
      }
    }
    // The name is stored next to the id, so the wording elsewhere can mention the Action without
    // looking it up.
    t.source.v = TriggerSource::Action{it->id, it->name, on};
  } else if (manual) {
    t.source.v = TriggerSource::Manual{};
  } else if (zone) {
    // A zone alone can only adjust a stored schedule. The test for an existing Trigger is needed
    // because the source of a new one is just its initial value, not something the agent chose.
    if (current_schedule == nullptr || !existing) {
      return std::unexpected(refuse("time_zone only applies to a schedule; pass schedule with it"));
    }
    current_schedule->time_zone = *zone;
  } else if (!existing) {
    return std::unexpected(refuse(
        "say what fires it: schedule (\"every Monday at 09:00\"), action (an Action's name), or manual: true"));
  }

  const auto template_arg = trimmed_arg(arguments, "template");
  const auto task_arg = trimmed_arg(arguments, "task_id");
  if (template_arg && task_arg) {
    return std::unexpected(
        refuse("pass template or task_id, not both: a Trigger makes a new Task or starts a standing one"));
  }
  if (task_arg) {
    // The checker expects a tool's arguments object, so the trimmed id is wrapped in one. What it
    // returns, not the raw argument, is used from here on.
    const std::string task_id = CV_TRY(calvorine_machine::mcp::tools::target_task_checked(
        state, scope, json::Value::object({{"task_id", json::Value(*task_arg)}})));
    auto conn = CV_TRY(calvorine_machine::mcp::tools::ledger(state, scope));
    // The task has to be in the ledger already; one that is only proposed on the card is refused,
    // and the message offers a template as the other way.
    if (!calvorine_core::store::events::get_task(conn, task_id)) {
      return std::unexpected(refuse("task " + task_id +
                                    " is only proposed on the card so far \u2014 a Trigger can start it once the user "
                                    "approves it. Or make a Task Template from its brief and use template."));
    }
    t.target.v = TriggerTarget::StartTask{task_id};
    // Values kept from an earlier template target have no parameters to fill any more. Values
    // passed in this same call are read further down.
    t.arguments.clear();
  } else if (template_arg) {
    const auto templates = CV_TRY(calvorine_lib::store::templates::list(db, scope.project_id));
    // Ids are searched through the whole list before any name. If one template is named "abc" and
    // a later one has the id "abc", the later one is chosen.
    auto it = std::ranges::find_if(templates, [&](const auto& x) { return x.id == *template_arg; });
    if (it == templates.end()) {
      it = std::ranges::find_if(templates, [&](const auto& x) { return name_equal(x.name, *template_arg); });
    }
    if (it == templates.end()) {
      return std::unexpected(refuse("no Task Template \"" + *template_arg +
                                    "\" in this project; call list_task_templates, or make one with "
                                    "upsert_task_template first"));
    }
    t.target.v = TriggerTarget::MakeTask{it->id};
  } else if (!existing) {
    return std::unexpected(refuse(
        "say what it starts: template (a Task Template's id or name \u2014 make one with upsert_task_template if none "
        "fits) or task_id (a standing Task)"));
  }

  if (const json::Value* v = arguments.find("arguments"); v != nullptr && !v->is_null()) {
    if (!v->is_object()) return std::unexpected(refuse("arguments must be an object of name to value"));
    // The map is replaced, not merged: with {a, b} stored, passing {a} drops b, and {} clears
    // everything. Null or no argument leaves it alone.
    t.arguments = string_members(v);
  }

  for (const auto& other : CV_TRY(of_project(db, scope.project_id))) {
    // The id test skips the Trigger being edited, so saving it under its own name passes. Lookups
    // by name take the first match, so two equal names would leave the second out of reach by
    // name.
    if (other.trigger.id != t.id && name_equal(other.trigger.name, t.name)) {
      return std::unexpected(refuse("this project already has a Trigger named \"" + std::string(trim(t.name)) +
                                    "\" \u2014 pass its id to edit it, or pick another name"));
    }
  }
  // Validates the merged Trigger, stored fields included; issues that don't block are not
  // reported.
  for (const auto& issue : trig::validate(t)) {
    if (issue.blocking) return std::unexpected(refuse(issue.message));
  }
  // One clock reading, held at zero or above, serves both as the save time and as the start for
  // finding the next fire.
  const std::int64_t now = std::max<std::int64_t>(0, calvorine_machine::mcp::tools::now_millis());
  CV_TRY_VOID(stored_triggers::save(db, t, now));
  notify(app, scope.project_id);

  // The Trigger is stored by now; the reads below only add wording to the reply.
  std::string text = std::string(existing ? "Updated" : "Created") + " the Trigger \"" + std::string(trim(t.name)) +
                     "\". It is saved now \u2014 not staged on the card \u2014 and the user sees it in the Triggers editor.";
  if (const auto* start = std::get_if<TriggerTarget::StartTask>(&t.target.v)) {
    text += " Each fire starts the standing Task " + start->task_id + " again.";
  } else {
    const auto& make = std::get<TriggerTarget::MakeTask>(t.target.v);
    if (auto tmpl = CV_TRY(calvorine_lib::store::templates::get(db, make.template_id))) {
      text += " Each fire makes a new Task from the template \"" + tmpl->name + "\" and starts it.";
      std::string unfilled;
      for (const Parameter& p : tmpl->parameters) {
        // A required parameter is named in the warning only when both its default and the
        // Trigger's value are blank. With the default "main" it is skipped, with the value "dev"
        // it is skipped, and with a default of "" and a value of "  " it is listed.
        if (!param_required(p) || !trim(param_text(p, "default")).empty()) continue;
        auto given = t.arguments.find(p.name);
        if (given != t.arguments.end() && !trim(given->second).empty()) continue;
        unfilled += (unfilled.empty() ? "" : ", ") + p.name;
      }
      if (!unfilled.empty()) {
        text += " WARNING: it fills in nothing for the required parameter(s) " + unfilled +
                " \u2014 a fire on its own will fail until arguments give them a value.";
      }
    }
  }
  if (std::holds_alternative<TriggerSource::Manual>(t.source.v)) {
    text += " It fires only when somebody asks \u2014 Run now, the palette, or `fire_trigger`.";
  } else if (const auto* a = std::get_if<TriggerSource::Action>(&t.source.v)) {
    text += " It fires when a run of the Action \"" + a->action_name + "\" ends.";
  } else if (const auto* s = std::get_if<TriggerSource::Schedule>(&t.source.v)) {
    if (auto parsed = trig::schedule::Schedule::parse(s->rule, s->time_zone)) {
      // The description is put in lower case because it continues a sentence here, unlike in
      // list_triggers, where it stands alone.
      text += " It fires " + calvorine_core::util::lower_full(parsed->describe()) + " (" + s->time_zone + ")";
      const auto next = parsed->upcoming(now, 1);
      // A rule without a coming date is reported ahead of the switched-off state, and only an
      // enabled Trigger is promised a first fire.
      if (next.empty()) {
        text += ", but that rule never comes round.";
      } else if (!t.enabled) {
        text += ", but it is switched off, so it fires nothing on its own yet.";
      } else {
        text += "; the first fire is " + parsed->local_label(next.front()) + ".";
      }
    }
  }
  if (CV_TRY(registry::get_triggers_paused(db))) {
    text += " All Triggers on this machine are PAUSED, so nothing fires until the user resumes them.";
  }
  return text;
}

// The id argument may also hold a name, since the lookup goes through find_trigger. An unknown one
// is refused before anything is deleted.
std::expected<std::string, StoreError> delete_trigger(App& app, const std::string& project_id, const json::Value& arguments) {
  const std::string wanted = CV_TRY(calvorine_machine::mcp::tools::arg_str(arguments, "id"));
  auto reg = CV_TRY(registry::open());
  auto& db = reg.connection();
  const Trigger t = CV_TRY(find_trigger(db, project_id, wanted));
  // The fires go before their Trigger, so an error in the first statement leaves the Trigger in
  // place, where a repeated call can still find it.
  for (const char* sql : {"DELETE FROM trigger_fires WHERE trigger_id = ?1", "DELETE FROM triggers WHERE id = ?1"}) {
    auto stmt = CV_TRY(db.prepare(sql));
    CV_TRY_VOID(stmt.bind(1, t.id));
    CV_TRY(stmt.step());
  }
  notify(app, project_id);
  // The name comes from the copy made by the lookup, so it can still be read after the row is
  // gone.
  return "Deleted the Trigger \"" + t.name +
         "\" and its fire history \u2014 gone from the editor now, not staged. The Tasks it already made stay.";
}

std::expected<std::string, StoreError> fire_trigger(McpState& state, const TaskScope& scope, const json::Value& arguments) {
  // Only the chat's approval card can carry a fire out; no session fires one itself.
  if (scope.kind != calvorine_machine::mcp::SessionKind::Chat) {
    return std::unexpected(refuse("only the chat panel can ask to fire a Trigger, and only through its approval card"));
  }
  const std::string name = CV_TRY(calvorine_machine::mcp::tools::arg_str(arguments, "name"));
  auto reg = CV_TRY(registry::open());
  auto& db = reg.connection();
  const auto triggers = CV_TRY(of_project(db, scope.project_id));
  // Only the name is matched here, not the id, unlike the edit and delete tools.
  auto it = std::ranges::find_if(triggers, [&](const auto& st) { return name_equal(st.trigger.name, name); });
  if (it == triggers.end()) {
    std::string names;
    for (const auto& st : triggers) names += (names.empty() ? "" : ", ") + st.trigger.name;
    return std::unexpected(refuse("no Trigger named \"" + name + "\"; the project's Triggers are: " + names));
  }
  const Trigger& t = it->trigger;
  // These values belong to this one fire and are staged with it; the Trigger's stored arguments
  // aren't changed.
  const json::StringMap values = string_members(arguments.find("arguments"));
  auto conn = CV_TRY(calvorine_machine::mcp::tools::ledger(state, scope));
  // Stays empty for a Trigger that makes a Task from a template, and when the standing Task isn't
  // found in the ledger.
  std::optional<std::string> label;
  if (const auto* start = std::get_if<TriggerTarget::StartTask>(&t.target.v)) {
    auto project = registry::get_project(db, scope.project_id);
    const std::string key = project ? project->key : std::string();
    if (auto task = calvorine_core::store::events::get_task(conn, start->task_id)) {
      // With the key "APP", the number 12 and the title "Nightly", the label is APP-12 “Nightly”.
      label = key + "-" + std::to_string(task->number) + " \u201c" + task->title + "\u201d";
    }
  }
  const std::int64_t now = std::max<std::int64_t>(0, calvorine_machine::mcp::tools::now_millis());
  // The summary is built before anything is staged, so an error here leaves the card untouched.
  // The same text goes onto the card and into the reply.
  const std::string summary = CV_TRY(calvorine_lib::triggers::fire_summary(db, t, values, label, now));
  // The fire has to belong to a staged set, so the calling chat's open one is obtained first and
  // its id is passed on.
  const auto set = CV_TRY(calvorine_core::store::staged::ensure_open_set(conn, scope.task_id, now));
  CV_TRY(calvorine_core::store::staged::stage_fire(conn, set.id, t.id, t.name, values, summary, now));
  // Announced after the staging has succeeded, so whoever reads the card on this signal finds the
  // fire there.
  state.chat_changes(scope.project_id, scope.task_id);
  return "Staged: firing the Trigger \"" + t.name + "\". " + summary +
         " Nothing is made or started until the user approves the card in the chat panel.";
}

}  // namespace calvorine_lib::mcp::tools
