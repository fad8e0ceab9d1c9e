// Trigger and Task Template tools of the chat panel.
#include "mcp/tool_families.h"
#include "mcp/tool_schema.h"

namespace calvorine_machine::mcp::tools {

using calvorine_core::json::Array;
using calvorine_core::json::Value;

namespace {
// Builds the schema of an object whose keys are not known in advance. Its callers use it for
// template parameters, whose names come from whichever Task Template a Trigger points at, so they
// cannot be written out as properties here.
Value string_map(std::string_view description) {
  Value v = typed("object", description);
  // This puts the type on every key that is sent: {"topic": "pricing", "depth": "2"} fits the
  // schema, while {"depth": 2} does not, because a number has to arrive as a string.
  v.set("additionalProperties", typed("string", ""));
  return v;
}
}  // namespace

namespace {
// The empty property list makes this a tool without arguments. The texts of fire_trigger,
// upsert_trigger and delete_trigger quote its name to send the model here for a name or id, so
// renaming it means changing those strings too.
Value list_triggers_def() {
  return tool(
      "list_triggers",
      "List the project's Triggers. For each: its name; its own firing source (a schedule, the end of an Action, "
      "or none at all, when only a person fires it); its target (a new Task made from a Task Template, or a "
      "standing Task started again); the template's parameters with the values this Trigger fills in; and its "
      "last few fires. A Trigger makes ordinary Tasks. Read this before `fire_trigger`, so you name a Trigger "
      "that exists and fill its parameters.",
      {});
}

// Only name is required, and a partial arguments object is a normal call: with "news" saved for
// topic and "EU" for region, sending {"topic": "pricing"} is described as firing with "pricing"
// and "EU". The text has to keep saying that the fire is staged, because the model words its reply
// from it and could otherwise report a Task that does not exist yet.
Value fire_trigger_def() {
  return tool(
      "fire_trigger",
      "Ask to fire one of the project's Triggers, by its name. The fire is STAGED on the change card, like a "
      "change to a task: nothing is made or started until the user approves the card, which says in words what "
      "approving will do (for a template Trigger: make a Task from the template and start it on its Circuit). "
      "Once approved, the result is an ordinary Task with an ordinary Run. Pass `arguments` for the template's "
      "parameters when the user said something the Trigger should use (\"research pricing this time\"); every "
      "parameter you leave out takes the Trigger's saved value. Say in your reply that the fire is waiting on "
      "the card, not that it has happened.",
      {{"arguments", string_map("Values for the template's `{{name}}` parameters, by parameter name, over the Trigger's "
                                "saved ones.")},
       {"name", string_prop("The Trigger's name, from `list_triggers`.")}},
      {"name"});
}

// The id in this listing is what upsert_task_template asks for, and upsert_trigger accepts the id
// or the name for its template, so both of those texts rely on the listing carrying the two
// values.
Value list_task_templates_def() {
  return tool(
      "list_task_templates",
      "List the Task Templates this project can make Tasks from: its own and the global ones. For each: the id, "
      "the name, whether it is this project's or global, its `{{name}}` parameters, and the Task it makes "
      "(title, description, labels, priority). A Trigger that makes Tasks names one of these. Read this before "
      "`upsert_trigger` and before writing a template, so you edit the template that exists instead of making "
      "a second one.",
      {});
}

// One tool serves create and edit, and the presence of id decides which. Nothing is marked
// required, so an edit may carry just id and one changed field. For labels, a missing key and []
// mean different things (keep and clear), so the two must not be folded together when the call is
// handled.
Value upsert_task_template_def() {
  // Schema of one entry in parameters. It is built first as a named value so that the tool call
  // below can move it into array_of, and it must not be used after that. Only name is mandatory,
  // since an entry without one could not be matched to a placeholder.
  Value parameter = object_prop("", {{"default", string_prop("")},
                                     {"label", string_prop("")},
                                     {"name", string_prop("The identifier in `{{…}}` — letters, digits, underscores.")},
                                     {"required", boolean_prop("")}},
                                {"name"});
  // A parameters list that is sent replaces the saved one whole. With topic and region saved,
  // sending only topic drops region, so changing one entry means sending all of them.
  return tool(
      "upsert_task_template",
      "Create or edit ONE of this project's Task Templates: the reusable brief a Trigger makes a new Task from "
      "each time it fires. A per-row write: an `id` from `list_task_templates` edits that template; no `id` "
      "creates a new one scoped to this project. Every field you leave out keeps what it had. Global templates "
      "are shared by every project and cannot be edited here.\n\nWrite `task_description` as a brief that stands "
      "on its own every time: the agent working each new Task reads only that. `{{name}}` placeholders in the "
      "title or description are filled from the Trigger's `arguments`, else from the parameter's default. "
      "Three built-in placeholders need no parameter: `{{date}}`, `{{weekday}}` and `{{week}}`, all taken from "
      "when the Trigger fired; \"Docs audit ({{week}})\" gives each week's Task a title of its own.\n\nThe write "
      "lands immediately and the user sees it in the template editor: make it and report what you wrote, "
      "rather than asking permission first.",
      {{"description", string_prop("One line on what the template is for, shown beside its name.")},
       {"id", string_prop("The template to edit, from `list_task_templates`. Omit to create a new one.")},
       {"labels", string_array("Label names each Task gets. Omit to leave as is; an empty array clears them.")},
       {"name", string_prop("What the template is called in the picker (\"Weekly docs audit\"); not the Task's title.")},
       {"parameters", array_of(std::move(parameter), "The `{{name}}` holes, filled by a Trigger's `arguments` or when "
                                                     "somebody makes a Task by hand. Replaces the whole list.")},
       {"priority", string_enum("Each Task's priority.", priorities())},
       {"task_description", string_prop("The Task's description: the brief the agent works from, in Markdown. May use "
                                        "`{{name}}` placeholders.")},
       {"task_title", string_prop("The title each Task made from it gets. May use `{{name}}` placeholders.")}});
}

// No field is marked required here either. What a new Trigger needs is a choice, one of schedule,
// action or manual plus one of template or task_id, which a flat list of required names cannot
// express, so the description states it in words.
Value upsert_trigger_def() {
  return tool(
      "upsert_trigger",
      "Create or edit ONE Trigger: what starts work without somebody pressing Start, such as \"every Monday at "
      "09:00\", an Action finishing, or only a person asking. With an `id` from `list_triggers` it edits that "
      "Trigger, and every field you leave out keeps what it had; without an `id` it creates one.\n\nA new "
      "Trigger needs two things: what fires it (`schedule`, `action`, or `manual: true`) and what it starts: "
      "`template`, a new Task from a Task Template each time, the usual case (make the template first with "
      "`upsert_task_template` if none fits), or `task_id`, the same standing Task started again.\n\nCreating one "
      "is a real commitment: a schedule makes and STARTS a Task on its own at every occurrence, each with an "
      "agent Run that spends. So tell the user when it will first fire and what it makes. The write lands "
      "immediately and is not staged on the card; the user sees it in the Triggers editor and can switch it "
      "off there.",
      {{"action", string_prop("Fire when a run of this Action ends — its name from `list_actions`. Replaces any "
                              "schedule.")},
       {"allow_overlap", boolean_prop("Fire again even while the Task its last fire started is still running. Default "
                                      "off.")},
       {"arguments", string_map("Values for the template's `{{name}}` parameters, by name. Replaces the saved ones.")},
       {"description", string_prop("")},
       {"enabled", boolean_prop("Off means its schedule or Action fires nothing; it can still be run by hand. Default on "
                                "for a new Trigger.")},
       {"id", string_prop("The Trigger to edit, from `list_triggers`. Omit to create a new one.")},
       {"manual", boolean_prop("`true` for a Trigger that fires only when somebody asks — no schedule, no Action.")},
       {"name", string_prop("What it is called — how the user and you fire it by hand. Unique within the project.")},
       {"on", string_enum("With `action`: which endings fire it. Default `success`.", {"success", "failure", "either"})},
       {"schedule", string_prop("When it fires, in plain language (\"every Monday at 09:00\", \"every weekday at "
                                "17:30\", \"every 15 minutes\", \"every month on the 1st at 08:00\") or as a "
                                "five-field cron line. Read in `time_zone`. Replaces any `action` source.")},
       {"task_id", string_prop("Instead of `template`: the standing Task it starts again each time.")},
       {"template", string_prop("The Task Template it makes a new Task from, by id or name from `list_task_templates`.")},
       {"time_zone", string_prop("The IANA time-zone name the schedule is read in (e.g. \"Europe/Oslo\"). Left out, an "
                                 "existing Trigger keeps its zone and a new schedule takes this machine's zone.")}});
}

// The key is called id but is described as taking a name as well, whereas upsert_trigger describes
// its id as an id from the listing and fire_trigger goes by name. Keep the three apart when
// editing the texts.
Value delete_trigger_def() {
  return tool(
      "delete_trigger",
      "Delete one Trigger, by its `id` or its name from `list_triggers`, with its fire history. The Tasks it "
      "already made are ordinary Tasks and stay. To stop a Trigger firing for a while without losing it, call "
      "`upsert_trigger` with `enabled: false` instead.",
      {{"id", string_prop("The Trigger to delete: its id, or its name.")}}, {"id"});
}

// Each tool name stands twice, here and as the first argument of tool in its builder, and the two
// have to stay the same. A new tool in this family needs a builder above and a row here, since
// this table is all that trigger_template_tools hands out.
constexpr Builder kTriggerTemplateTools[] = {
    {"list_triggers", list_triggers_def},
    {"fire_trigger", fire_trigger_def},
    {"list_task_templates", list_task_templates_def},
    {"upsert_task_template", upsert_task_template_def},
    {"upsert_trigger", upsert_trigger_def},
    {"delete_trigger", delete_trigger_def},
};
}  // namespace

// The span points into an array that lives as long as the program, so a caller may keep it.
std::span<const Builder> trigger_template_tools() { return kTriggerTemplateTools; }

}  // namespace calvorine_machine::mcp::tools
