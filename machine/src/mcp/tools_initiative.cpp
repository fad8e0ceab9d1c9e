// Initiative reading and management tools, circuit design tools, and the Steward's plan and proposal
// tools.
#include "mcp/model_choice.h"
#include "mcp/tool_families.h"
#include "mcp/tool_schema.h"

namespace calvorine_machine::mcp::tools {

using calvorine_core::json::Array;
using calvorine_core::json::Value;

namespace {
// `get_initiative` and `get_initiative_log` share this, so both tell the caller in the same words
// that capitalisation doesn't matter and that an id works too.
Value initiative_by_name_prop() { return string_prop("The Initiative's name (any capitalisation) or id."); }
// The shorter wording, for tools that act on an existing Initiative. `upsert_initiative` has its
// own text instead, because there leaving the argument out means starting a new one.
Value initiative_prop() { return string_prop("The Initiative, by name or id."); }

// Schema for one Success Criterion, used for both lists of `upsert_initiative`. The caller
// supplies only the timeout wording. `propose_change` builds its own object with the same three
// members, so a new kind or a changed field has to go into both places if the two tools are to
// keep accepting the same criteria.
Value criterion_item(std::string_view timeout_text) {
  // What `text` holds depends on `kind`: `{"kind":"command","text":"npm test"}` carries a command
  // line, while `{"kind":"check","text":"test"}` names a declared Check. `timeout_secs` stays out
  // of the required list because it has a meaning only for a `command`.
  return object_prop(
      "", {{"kind", string_enum("A `command` criterion is a shell command that passes when it exits 0 on the "
                                "Initiative's work; a `check` criterion names one of the project's Checks (see "
                                "`list_repos`); a `judged` criterion is a sentence assessed against the work.",
                                {"command", "check", "judged"})},
           {"text", string_prop("The command, the Check's name, or the sentence.")},
           {"timeout_secs", integer_prop(timeout_text)}},
      {"kind", "text"});
}
}  // namespace

namespace {
// Like the other builders here, this runs nothing: it returns a tool's name, prose and argument
// schema as one JSON value. Reading the list first matters because a misspelt name given to
// `set_initiative` isn't an error but starts a new Draft.
Value list_initiatives_def() {
  // The long texts are adjacent string literals, joined by the compiler with nothing between them,
  // so each piece has to end in its own space. Without the one after "For each: its" the caller
  // would read "itsstate".
  return tool(
      "list_initiatives",
      "List the project's Initiatives (end goals that tasks under unrelated parents can serve). For each: its "
      "state, its Goal, how many Success Criteria it has, how many tasks are in it and how many of those are "
      "done, whether a Steward drives it, and whether its work lands as it goes or collects on an Initiative "
      "Branch. Read this before putting a task into an Initiative with `set_initiative` (a name not on the list "
      "starts a new Initiative as a Draft) and before writing to an Initiative. `get_initiative` reads one in "
      "full.",
      {});
}

// Besides showing where an Initiative stands, this is the source of values other tools want handed
// back: the criterion numbers `propose_change` takes, and the timeouts `upsert_initiative` asks
// for unchanged. Those forms have to stay in step across the three tools.
Value get_initiative_def() {
  return tool(
      "get_initiative",
      "Read one Initiative in full, by its name or id from `list_initiatives`: the Goal; the Success Criteria "
      "with their latest verdicts; the state; how it lands; its Steward's settings, its spend and its Initiative "
      "Plan; any Goal Claim or Proposals waiting on a person; and every task in it with where that task stands.",
      {{"initiative", initiative_by_name_prop()}}, {"initiative"});
}

// `limit` picks from the newest end but doesn't turn the order round: with 50 entries and a
// `limit` of 5, the caller gets entries 46 to 50, with 46 first. Left out, the whole history comes
// back.
Value get_initiative_log_def() {
  return tool(
      "get_initiative_log",
      "Read an Initiative's Log, by its name or id: its whole history, oldest first, as the Initiatives page "
      "shows it under the Initiative's record. It holds who changed what (the Goal, the criteria, the state, the "
      "landing, the Steward settings); every comment in its thread, in full; every criterion run and its "
      "verdict; the Plan revisions and how each was answered; every Proposal and its answer; Goal Claims; parks; "
      "Check-ins; and every Steward Wake, with what woke it, what it saw, what it decided and what it cost. "
      "`get_initiative` says where an Initiative stands; this says how it got there and why. Pass `limit` to "
      "read only the most recent entries.",
      {{"initiative", initiative_by_name_prop()},
       {"limit", integer_prop("Only the most recent this-many entries (still oldest first). Omit for all of them.")}},
      {"initiative"});
}

// Each row pairs a tool name with the function that builds its definition, and that function
// passes the same name to `tool` again. A rename has to change both, and also the backticked
// mentions in other tools' descriptions, which the compiler can't check.
constexpr Builder kInitiativeReadingTools[] = {
    {"list_initiatives", list_initiatives_def},
    {"get_initiative", get_initiative_def},
    {"get_initiative_log", get_initiative_log_def},
};
}  // namespace

// Returns a view of the table, not a copy. The span stays valid because the array is a
// namespace-scope constant that lives as long as the program; a table local to this function would
// leave it dangling. The other accessors rely on the same thing.
std::span<const Builder> initiative_reading_tools() { return kInitiativeReadingTools; }

namespace {
// One tool both starts and edits, and `initiative` decides which. There is no required list
// because each mode needs a different argument: `{"name":"Beta"}` starts Beta as a Draft, while
// `{"initiative":"Beta","name":"Launch"}` renames it and moves its tasks along.
Value upsert_initiative_def() {
  // The two criteria lists can be combined, replacement first, then the append. With A and B
  // stored, `add_success_criteria` [B, C] gives A, B, C, since B isn't added twice;
  // `success_criteria` [C] leaves only C; [C] with an append of [D] gives C, D. An empty `goal` or
  // `[]` clears, whereas omission keeps, so the two cases have to stay distinct.
  return tool(
      "upsert_initiative",
      "Start an Initiative or edit one: its name, its Goal, its Success Criteria, and whether its tasks land as "
      "they go. Without `initiative` it starts a new Initiative named `name`; a new one always starts as a "
      "Draft, and its tasks collect on an Initiative Branch unless the call says it lands as it goes. With "
      "`initiative` (a name or id, as `list_initiatives` gives them) it edits that Initiative; `name` then "
      "renames it and its tasks move onto the new name. A field you leave out keeps what it had.\n\nWrite the "
      "Goal as what the Initiative is trying to achieve, in a few sentences, and the criteria as how anyone can "
      "tell it got there. A `command` criterion or a project `check` is OBJECTIVE: it passes when it exits 0 "
      "against the Initiative's work. A `judged` sentence is assessed by an agent against evidence in that "
      "work, and its verdict is a claim. Prefer objective when a command can tell. To ADD criteria pass "
      "`add_success_criteria`, which appends; `success_criteria` replaces the whole list and is for rewriting "
      "or removing only. On an Initiative with a Steward, a new Goal or new criteria wake the Steward to "
      "re-plan, and its new Plan waits for the user's approval.\n\nThe write is SAVED immediately — not staged "
      "on the card — and the user sees it on the Initiatives page: make it, then tell the user what you wrote. "
      "Putting tasks into an Initiative is `set_initiative`, which, unlike this tool, is staged like any task "
      "edit.",
      {{"add_success_criteria",
        array_of(criterion_item("Only for `command`: seconds a run gets before it is killed and fails as timed out. "
                                "Omitted, the default limit of 9 minutes; `0` means no limit. Pass it as "
                                "`get_initiative` shows it: that keeps the criterion's verdict."),
                 "Criteria to APPEND after those already on the list (or after `success_criteria`, when both are "
                 "passed): the way to add one without retyping the rest. A criterion already on the list is not "
                 "added twice.")},
       {"goal", string_prop("What it is trying to achieve, in Markdown. Pass an empty string to clear it; omit to leave "
                            "it.")},
       {"initiative", string_prop("The Initiative to edit, by name or id. Omit to start a new one.")},
       {"land_as_it_goes", boolean_prop("`true`: each task merges to the base branch on its own. `false`, the default for a "
                                        "new Initiative: its tasks collect on an Initiative Branch a person lands once, "
                                        "when the Goal is reached. Changing it decides where tasks not yet started "
                                        "branch from; tasks already started keep the base they branched from.")},
       {"name", string_prop("On a start: the new Initiative's name. Names ignore capitalisation, and starting one whose "
                            "name the project already has is refused. On an edit: the Initiative's NEW name; every "
                            "task in it moves over.")},
       {"success_criteria",
        array_of(criterion_item("Only for `command`: seconds a run gets before it is killed and fails as timed out. "
                                "Omitted, the default limit of 9 minutes; `0` means no limit. Pass it as "
                                "`get_initiative` shows it: that keeps the criterion's verdict."),
                 "The WHOLE list, replacing what is there: a criterion left out is deleted. Omitted, the list is "
                 "left alone (`add_success_criteria` adds); `[]` clears it. Order matters, since criteria are "
                 "referred to by number. A criterion whose text stays exactly as it was keeps its verdict.")}});
}

// The enum is deliberately narrower than the states an Initiative can be in: the schema gives no
// way to ask for reached or abandoned. `active` is offered but refused where there is a Steward.
// That rule depends on which Initiative is named, so an enum can't express it and the description
// has to.
Value set_initiative_state_def() {
  return tool(
      "set_initiative_state",
      "Move an Initiative to `draft`, `active` or `paused`. Pausing stops the Steward's driver from starting "
      "anything; members can still be worked by hand. Pausing is always yours to do when the user asks. Making "
      "an Initiative with a Steward `active` is not yours to do: that sets its agents working and spending, so "
      "it is the user's, in the Initiatives page (by resuming it, or approving its Plan), and the tool refuses "
      "it. An Initiative worked by hand has nothing to start, so for it `active` is only its status. Reaching an "
      "Initiative means accepting its Goal Claim, and abandoning one cancels or releases its tasks: both are the "
      "user's, in the Initiatives page, and this tool offers neither state. SAVED immediately, not staged.",
      {{"initiative", initiative_prop()}, {"state", string_enum("", {"draft", "active", "paused"})}},
      {"initiative", "state"});
}

// On an Initiative with a Steward this does more than store text: it also wakes the Steward, and a
// Wake costs against the Initiative Budget. Nothing is staged, so there is no later step at which
// the comment could be dropped.
Value comment_on_initiative_def() {
  return tool(
      "comment_on_initiative",
      "Write in an Initiative's thread, where the people working toward it talk and where its Steward reads what "
      "it is told. On an Initiative with a Steward a comment wakes the Steward, so commenting is the way to steer "
      "one (\"leave the mobile work for later\"). Write it as coming from the user's assistant, saying what the "
      "user asked for. SAVED immediately, not staged.",
      {{"body", string_prop("The comment, in Markdown.")}, {"initiative", initiative_prop()}},
      {"initiative", "body"});
}

// Carries no message, so the Steward wakes to look round rather than to follow an instruction. A
// valid name isn't enough for success: the refusals depend on the Initiative's condition, so
// repeating the call for a Paused one, or one whose budget is spent, changes nothing until that
// condition does.
Value wake_steward_def() {
  return tool(
      "wake_steward",
      "Wake an Initiative's Steward now, as the Initiatives page's \"Wake the Steward\" button does: the Steward "
      "looks over where the Initiative stands and logs what it saw and decided, without waiting for something "
      "else to wake it. It is refused, saying why, where no Wake could follow: the Initiative has no Steward; it "
      "is Paused; a Goal Claim is waiting; it has ended; it is driven from no machine yet; or its budget is "
      "spent. On the machine that drives the Initiative the Steward wakes at once; on any other, at the driver's "
      "next look. A Steward already awake answers when its current Wake ends. A Wake is an agent session and "
      "costs against the Initiative Budget: wake the Steward when the user asks for that, not to make something "
      "happen; to tell the Steward something use `comment_on_initiative`, which wakes it too. SAVED "
      "immediately, not staged.",
      {{"initiative", initiative_prop()}}, {"initiative"});
}

// These four write at once, in contrast to the reading table above. Being separate tables, the two
// can be handed out independently.
constexpr Builder kInitiativeManagementTools[] = {
    {"upsert_initiative", upsert_initiative_def},
    {"set_initiative_state", set_initiative_state_def},
    {"comment_on_initiative", comment_on_initiative_def},
    {"wake_steward", wake_steward_def},
};
}  // namespace

std::span<const Builder> initiative_management_tools() { return kInitiativeManagementTools; }

namespace {
// Returns one of two shapes, steps with edges or a `tree`, and `update_circuit` takes the same
// two. The read has to come first because the update replaces everything: a step the user drew by
// hand and the caller never read would be missing from the next write.
Value get_circuit_def() {
  return tool(
      "get_circuit",
      "Read, as JSON, the circuit the user has open in the designer: its name and description, and either its "
      "steps and edges (a graph circuit) or its `tree` (a tree circuit). Read it before your first edit, so you "
      "change what is actually in front of the user; it includes everything they edited by hand.",
      {});
}

// No list of required arguments is given, since what must be present depends on the circuit:
// `steps` and `edges` for a graph, `tree` for a tree. In a graph of steps a, b and c, passing only
// a and b deletes c. `description`, `name` and `maxStepRuns` are the exceptions that survive being
// left out.
Value update_circuit_def() {
  // `kind` is an object that itself has a member called `kind`, so an end step is
  // `{"id":"done","kind":{"kind":"end"}}` and not `"kind":"end"`. It is typed as a bare object, so
  // the settings of each kind are conveyed by the prose and its examples, not by the schema.
  Value step = object_prop(
      "", {{"id", string_prop("A stable id, unique within the circuit, by which edges refer to the step. Use short "
                              "readable slugs: \"implement\", \"review\", \"merge_blocked\".")},
           {"join", string_enum("How a step with several inbound edges decides it may run. Defaults to \"all\", and to "
                                "\"any\" for an end step.",
                                {"all", "any"})},
           {"kind", typed("object", "The step kind and its configuration in one object: its member \"kind\" names the "
                                    "kind and the other members are that kind's settings, e.g. "
                                    "`{\"kind\":\"agent_session\",\"resume\":true}` or "
                                    "`{\"kind\":\"set_state\",\"state\":\"in_review\"}`. A graph circuit has "
                                    "exactly one step of kind `start` and at least one of kind `end`. The outputs "
                                    "a kind offers are the ports edges leave from, spelled exactly.")},
           {"name", string_prop("The label shown on the canvas, written for the branch the step ends (\"Workspace "
                                "failed\"), not as an instruction. Defaults to the kind's name.")},
           {"x", number_prop("Canvas position. Omit it — Calvorine lays out new steps and leaves ones the user has "
                             "dragged where they are.")},
           {"y", number_prop("Canvas position. Omit it.")}},
      {"id", "kind"});
  // All three members are required: a step can have several outputs, and `from` alone would not
  // say which one the edge leaves. Both ends refer to step ids, so changing an id in `steps` means
  // changing it in the edges of the same call.
  Value edge = object_prop("", {{"from", string_prop("Source step id.")},
                                {"port", string_prop("Which of the source kind's outputs this edge leaves from, spelled "
                                                     "exactly.")},
                                {"to", string_prop("Target step id.")}},
                           {"from", "port", "to"});
  // `step` and `edge` are moved into `array_of` here and must not be used afterwards. The tool's
  // result is part of the workflow: it lists what is now wrong, and the caller repairs and calls
  // again. A broken circuit can therefore be on the canvas between calls, though it isn't saved
  // until the user presses Save.
  return tool(
      "update_circuit",
      "Replace the circuit with the one this call describes. It is a whole-circuit write, not a patch: for a "
      "graph circuit pass every step and every edge you want to keep, for a tree circuit the whole `tree`; "
      "whatever you leave out is gone. Keep the shape the circuit already has. The user watches the change land "
      "at once, but nothing is saved until they press Save, so make the edit rather than asking permission "
      "first. The tool returns what is now wrong with the circuit: if anything blocking comes back, fix it and "
      "call again.",
      {{"description", string_prop("What this circuit is for, in a sentence. Omit to leave it alone.")},
       {"edges", array_of(std::move(edge), "Graph circuits only: the connections. Two edges leaving the same output run "
                                           "in parallel.")},
       {"maxStepRuns", integer_prop("Runaway-loop backstop: a run may not exceed this many step runs. Omit to leave it "
                                    "alone.")},
       {"name", string_prop("Rename the circuit. Omit to leave it alone.")},
       {"steps", array_of(std::move(step), "Graph circuits only: every step in the circuit. Exactly one must be `start`, "
                                           "and there must be at least one `end`.")},
       {"tree", typed("object", "Tree circuits only: the root node, holding the whole tree; leave `steps` and `edges` "
                                "out. A node is \"id\", an optional \"name\", \"kind\", the kind's own fields, an "
                                "optional \"onFailure\" and an optional \"failureReason\". A control step keeps the "
                                "nodes under it in `children`; a `retry` also keeps its `beforeRetrying`. Ids are "
                                "unique across the whole tree. An agent step's `harness` may be relative: "
                                "\"other\", \"same_as:<id>\" or \"other_than:<id>\"; then its `model` is either an "
                                "object keyed by harness or absent.")}});
}

constexpr Builder kCircuitDesignTools[] = {
    {"get_circuit", get_circuit_def},
    {"update_circuit", update_circuit_def},
};
}  // namespace

std::span<const Builder> circuit_design_tools() { return kCircuitDesignTools; }

namespace {
// Submitting files no tasks. The Initiative stays in Draft while a person decides, so the session
// has to log its Wake and end; the answer arrives in a later Wake, as approval to act on or as
// feedback in the brief.
Value submit_initiative_plan_def() {
  // The plan is a single Markdown string, so its item layout is held up by the prose alone. In
  // `sonnet · low — a mechanical rename`, the model is `sonnet`, the effort `low` and the rest the
  // reason; a leading `codex ·` adds the harness. Tasks filed later carry these choices, so a
  // change of format affects that step too.
  return tool(
      "submit_initiative_plan",
      "Propose the Initiative Plan: the tasks you would file, the order among them, and how each Success "
      "Criterion will be tested. It is put to a person, and the Initiative waits in Draft until they approve it: "
      "after submitting, log your Wake (`log_wake`) and end. Approved, you are woken to act on it; sent back, "
      "the person's feedback is in your next brief.\n\nWrite it in Markdown: one numbered item per task, a "
      "sentence on what the task delivers and, on a line of its own, its Model Choice as `model · effort — why` "
      "(e.g. `sonnet · low — a mechanical rename across three files`). Where a person's agent guidance asks for "
      "a mix of harnesses, lead the line with the harness: `codex · <model> · <effort> — why`. After the items, "
      "a short section on how each criterion will be tested.\n\nThe Model Choice is where the Initiative's "
      "money goes, so approving the plan approves the choices: spend on the hard, risky work, save on the "
      "routine, never go below `sonnet` (no Haiku-class model), and say why for every item. Each task you file "
      "later carries the Model Choice the plan gave it.",
      {{"plan", string_prop("The plan, in Markdown.")}}, {"plan"});
}

// Which arguments matter depends on `kind`, but the schema can require only `kind` and `reason`.
// The rest is stated in the bulleted list and in the property texts that begin with "For". A new
// kind has to be added to the list, the enum and those texts, or the caller is offered a kind
// without instructions.
Value propose_change_def() {
  // Same members as `criterion_item`, with the three forms explained on the object instead of on
  // `kind`. An omitted timeout means 9 minutes, or 540 seconds, so a command that takes 12 minutes
  // needs more than 720. `0` turns the limit off and must not be read as "not given".
  Value new_criterion = object_prop(
      "For `criterion`: the criterion's new form, or the criterion to add. A `command` criterion is a shell "
      "command that exits 0 when the criterion is met, a `check` criterion the name of one of the project's "
      "declared Checks, a `judged` criterion a sentence assessed against the work.",
      {{"kind", string_enum("", {"command", "check", "judged"})},
       {"text", string_prop("")},
       {"timeout_secs", integer_prop("Only for `command`: seconds a run gets before it is killed and fails as timed out. "
                                     "Omitted, the default limit of 9 minutes; `0` means no limit. Raise it when the "
                                     "command is right but slower than its limit.")}},
      {"kind", "text"});
  // For the kind `criterion`, the arguments combine: number 2 with `new_criterion` replaces the
  // second criterion, number 2 with `remove` deletes it, and `new_criterion` alone adds one. For
  // `move`, a missing `parent_id` is itself a request, to make the task top-level. For
  // `duplicate`, `task_id` is the task that gets closed and `of` the one that did the work;
  // swapping them names the wrong task for closing.
  return tool(
      "propose_change",
      "Propose a change you may not make yourself, for a person to accept or reject. Accepting applies exactly "
      "what you proposed. A proposal never blocks anything else: keep working on the rest while the person "
      "decides. The kinds:\n"
      "- `rewrite`: rewrite a member a person filed (`task_id`; `title` and/or `description` as they change).\n"
      "- `cancel`: cancel a member a person filed (`task_id`).\n"
      "- `add_task`: pull an existing task into your Initiative (`task_id`). It moves the task's work onto the "
      "Initiative Branch, which is why it is always the person's to say.\n"
      "- `move`: file a member under another member, or with no `parent_id` make it top-level again (`task_id`, "
      "`parent_id`). This holds for every member, the ones you filed included: how the work is grouped is how "
      "the person reads it.\n"
      "- `merge`: merge a member whose own merge failed and left it for a person (a conflict, uncommitted work, "
      "a merge that never ran); the reason says what went wrong and why it is ready now (`task_id`). You never "
      "land work yourself, so this holds for the tasks you filed too.\n"
      "- `criterion`: fix a Success Criterion that is wrong (a command that cannot pass as written, a Check no "
      "repository declares), reword one that makes no sense, add a missing one, or remove one (`criterion`, "
      "`new_criterion`, `remove`). The criteria are the person's measure of the Goal; you never change them "
      "yourself.\n"
      "- `duplicate`: close a task as a duplicate when a member (`of`) already did its work (`task_id`, `of`). "
      "The task may be any open task, inside your Initiative or not; it is closed where it is, not pulled in "
      "first.\n"
      "- `model`: change the Model Choice of a member whose current choice a person made, to the `model` and "
      "`effort` you would give it (`task_id`, `model`, `effort`, `agent`). A person's choice stands, so changing "
      "it is theirs to accept; your reason becomes the reason of the new choice.",
      {{"agent", steward_agent_prop()},
       {"criterion", integer_prop("For `criterion`: the number of the criterion to change or remove, 1-based, as "
                                  "`get_initiative` lists them. Omitted, the proposal adds a new criterion.")},
       {"description", string_prop("For `rewrite`: the whole new description (Markdown), if it changes.")},
       {"effort", string_prop("For `model`: the effort, in the harness's own levels; required where the harness has an "
                              "effort setting.")},
       {"kind", string_enum("", {"rewrite", "cancel", "add_task", "move", "merge", "criterion", "duplicate", "model"})},
       {"model", string_prop("For `model`: the model its agent would run on — never a Haiku-class model.")},
       {"new_criterion", std::move(new_criterion)},
       {"of", string_prop("For `duplicate`: the member of your Initiative that already did the work, by id or number "
                          "(`VOQ-42`).")},
       {"parent_id", string_prop("For `move`: the member the task becomes a sub-task of, by id or number (`VOQ-42`). "
                                 "Omitted or empty, the task becomes top-level; it stays in the Initiative.")},
       {"reason", string_prop("Why, in a sentence or two. The person answering reads this first.")},
       {"remove", boolean_prop("For `criterion`: true to remove the numbered criterion instead of changing it.")},
       {"task_id", string_prop("For `rewrite`, `cancel`, `add_task`, `move`, `merge`, `duplicate` and `model`: the task "
                               "the change is about.")},
       {"title", string_prop("For `rewrite`: the new title, if it changes.")}},
      {"kind", "reason"});
}

// Both tools put something to a person instead of applying it, unlike the management tools above,
// whose writes are saved at once.
constexpr Builder kInitiativePlanTools[] = {
    {"submit_initiative_plan", submit_initiative_plan_def},
    {"propose_change", propose_change_def},
};
}  // namespace

std::span<const Builder> initiative_plan_tools() { return kInitiativePlanTools; }

}  // namespace calvorine_machine::mcp::tools
