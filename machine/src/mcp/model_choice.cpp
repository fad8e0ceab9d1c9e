/*
 * Builds the texts that tell an agent which models and effort levels it may pass, and rewrites
 * tool definitions for a Steward. The texts come from the harness drivers, walked in one fixed
 * order, and end up in the Model Choice properties. steward_rewrite merges those properties into
 * the filing and model tools and changes the wording of the other member tools. Nothing is cached:
 * texts are built anew on each call, and definitions are changed in place.
 */
#include "mcp/model_choice.h"

#include <array>

#include "harness/harness.h"
#include "util/text.h"

namespace calvorine_machine::mcp::tools {

using calvorine_core::json::Array;
using calvorine_core::json::Value;
using harness::HarnessId;

namespace {

// Sets the order of the sentences in both the model and the effort text; a harness not listed here
// appears in neither.
constexpr std::array<HarnessId, 3> kHarnessOrder = {HarnessId::Claude, HarnessId::Codex, HarnessId::Pi};

// `keep` is asked with each alias id and decides whether it is listed. Each harness gives one
// sentence: with only `sonnet` kept, its display name is followed by " takes `sonnet` (its
// description), or a full model id."
template <class Keep>
std::string model_text(Keep keep) {
  std::string out;
  for (HarnessId id : kHarnessOrder) {
    const harness::Harness& h = harness::driver(id);
    std::string listed;
    for (const auto& alias : h.model_aliases()) {
      if (!keep(alias.id)) continue;
      if (!listed.empty()) listed += ", ";
      listed += "`" + alias.id + "` (" + alias.description + ")";
    }
    if (!out.empty()) out += ' ';
    out += h.display_name();
    // Empty both when the harness has no aliases and when `keep` turned all of them away.
    if (listed.empty()) out += " takes a concrete model id only.";
    else out += " takes " + listed + ", or a full model id.";
  }
  return out;
}

constexpr std::string_view kMemberComment =
    "Comment on a member of your Initiative: a note the person working it, or its agent, will read.";
constexpr std::string_view kOwnMember =
    "Edit a member of your Initiative that you filed yourself. A member a person filed is theirs: propose the "
    "rewrite with `propose_change` instead.";
constexpr std::string_view kOrdering =
    "Order a member of your Initiative, named by `task_id` (the one that waits), after another task, named by "
    "`depends_on`, which may lie outside the Initiative.";
constexpr std::string_view kSubtask =
    "Break a member you filed into a sub-task, written as your own. It counts toward the limit on open tasks you "
    "filed; past the limit the filing still goes through, and a person is told.";
constexpr std::string_view kStewardFiling =
    "File a new task in your Initiative, written as your own. It joins the Initiative, and the driver considers "
    "it for starting as soon as it is filed and starts it when it is Ready: file prerequisites first and name "
    "them in `depends_on`. It counts toward the limit on open tasks you filed; past the limit the filing still "
    "goes through, and a person is told so they can look. Check with `search_tasks` first for one already "
    "filed. Where the project has Vaz, the filing is first scored for Overlap with open work outside the "
    "Initiative; a likely Overlap is not filed but becomes a Proposal naming the other task, for a person to "
    "decide. Every task you file carries its Model Choice (`model`, `effort` and `reason`) as your Initiative "
    "Plan gave it: a filing without one is refused.";
constexpr std::string_view kStewardModel =
    "Make the Model Choice of a member of your Initiative: the model its agent runs on, how hard it thinks, and "
    "why. For any member, whoever filed it, until a person makes one: a person's choice stands, and you propose "
    "a change to it with `propose_change` (kind `model`). Raise it when a member failed or stalled for want of "
    "capability, lower it for routine work, and always say why. It takes effect from the member's next session; "
    "a session already running keeps what it started with.";

// Keeps the existing description after the new sentence, so a second run on the same definition
// would put the sentence there twice. A missing or non-string description is replaced by the
// sentence alone.
void prefix_description(Value& def, std::string_view sentence) {
  Value* d = member(def, "description");
  if (d != nullptr && d->is_string()) {
    d->as_string() = std::string(sentence) + " " + d->as_string();
    return;
  }
  def.set("description", Value(sentence));
}

// The returned vector lives for the whole loop, so its schemas can be moved out instead of copied.
void add_model_choice_props(Value& properties) {
  for (auto& [name, schema] : model_choice_props()) properties.set(name, std::move(schema));
}

}  // namespace

// A substring test on the lower-cased name, so it catches full model ids as well as the alias:
// "My-HAIKU-1" is refused, "sonnet" is allowed.
bool steward_may_choose(std::string_view model) {
  return calvorine_core::util::ascii_lower(model).find("haiku") == std::string::npos;
}

std::string model_choices() {
  return model_text([](const std::string&) { return true; });
}

// Filters with steward_may_choose, so the listed aliases follow the same rule as the check. The
// closing sentences are fixed text: `sonnet` as the cheapest choice is written by hand and does
// not follow the alias list.
std::string steward_model_choices() {
  return model_text([](const std::string& alias) { return steward_may_choose(alias); }) +
         " Never a Haiku-class model: the cheapest you may choose is `sonnet`. Which models each agent lists, and "
         "which agent each member runs, are under *Models* in your brief (`get_initiative`). A model runs only on "
         "its own agent: to put a member on another agent's model, give that `agent` with it.";
}

std::string effort_choices() {
  std::string out;
  for (HarnessId id : kHarnessOrder) {
    const harness::Harness& h = harness::driver(id);
    if (!out.empty()) out += ' ';
    out += h.display_name();
    if (h.effort_levels().empty()) {
      out += " has no effort setting.";
      continue;
    }
    out += " takes ";
    // A flag is needed because `out` already holds the harness name here, so testing it for empty
    // could not tell the first level from later ones.
    bool first = true;
    for (const auto& level : h.effort_levels()) {
      if (!first) out += ", ";
      first = false;
      out += "`" + level.id + "`";
    }
    out += '.';
  }
  return out;
}

// The allowed values are written out and not derived from kHarnessOrder, so a new harness has to
// be added here by hand.
Value steward_agent_prop() {
  return string_enum(
      "The coding agent the member runs the model on: `claude` (Claude Code) or `codex` (Codex). Give it when the "
      "model belongs to another agent than the one the member runs: a Codex model on a member left on Claude Code "
      "fails to start. Omitted, the agent is inferred from a model that *Models* lists; otherwise the member keeps "
      "its agent. Moving a member to another agent clears its Agent Config.",
      {"claude", "codex", "pi"});
}

// These are only the property schemas; which of them are required is decided where they are
// merged, in steward_rewrite.
std::vector<Prop> model_choice_props() {
  std::vector<Prop> props;
  props.emplace_back("model", string_prop("The model its agent runs on: a cheaper tier for a mechanical change, the most "
                                          "capable for a hard one. " +
                                          steward_model_choices()));
  props.emplace_back("effort", string_prop("How hard that model thinks, in the harness's own levels: low for routine "
                                           "work, higher where the work is subtle. Required where the harness has an "
                                           "effort setting. " +
                                           effort_choices()));
  props.emplace_back("reason", string_prop("Why this model and effort for this piece of work, in a sentence. A person "
                                           "reads it beside the choice to see where you chose to spend more."));
  props.emplace_back("agent", steward_agent_prop());
  return props;
}

// Meant to run once per definition: the prefix branches would repeat their sentence, and
// create_task would gain its required names a second time. A definition without a name is left as
// it is.
void steward_rewrite(Value& def) {
  std::string_view name = tool_name(def);
  if (name.empty()) return;
  if (name == "add_comment") return prefix_description(def, kMemberComment);
  if (name == "update_task" || name == "set_title" || name == "set_description" || name == "set_priority" ||
      name == "add_label" || name == "remove_label")
    return prefix_description(def, kOwnMember);
  if (name == "add_dependency" || name == "remove_dependency") return prefix_description(def, kOrdering);
  // Replaces the description outright, unlike the prefix branches, so nothing of the general
  // wording remains.
  if (name == "create_subtask") return def.set("description", Value(kSubtask));
  if (name == "create_task") {
    def.set("description", Value(kStewardFiling));
    // Looked up after the description is set, because adding a member to `def` may move the others
    // and leave an earlier pointer dangling.
    Value* schema = member(def, "inputSchema");
    if (schema == nullptr) return;
    if (Value* props = member(*schema, "properties"); props != nullptr && props->is_object()) {
      // Removed so that the Steward is not offered a choice of project or a wait; `depends_on`
      // gets the Steward's wording.
      erase_member(*props, "project");
      erase_member(*props, "wait");
      props->set("depends_on", string_array("Optional: the tasks this one has to wait on, by id or number (`VOQ-42`). "
                                            "Recorded before the driver can start it."));
      add_model_choice_props(*props);
    }
    // Appends, so the tool's own required members stay. `effort` is not added, because a harness
    // may have no effort setting; its description says when it is needed.
    if (Value* req = member(*schema, "required"); req != nullptr && req->is_array()) {
      req->as_array().emplace_back("model");
      req->as_array().emplace_back("reason");
    }
    return;
  }
  if (name == "set_model") {
    def.set("description", Value(kStewardModel));
    Value* schema = member(def, "inputSchema");
    // After this block `schema` is a non-null object, as the lines below assume. It is fetched
    // again because the pointer from before the set no longer describes the new member.
    if (schema == nullptr || !schema->is_object()) {
      def.set("inputSchema", Value::object({}));
      schema = member(def, "inputSchema");
    }
    if (Value* props = member(*schema, "properties"); props != nullptr && props->is_object())
      add_model_choice_props(*props);
    // Replaces the whole list, so `effort` and `agent` stay optional whatever the definition
    // required before.
    schema->set("required", Value(Array{Value("task_id"), Value("model"), Value("reason")}));
  }
}

// Assigns over the entry, so it keeps its place in the list. A list without `get_initiative` is
// left unchanged.
void steward_replace_get_initiative(Array& list) {
  for (Value& def : list) {
    if (tool_name(def) != "get_initiative") continue;
    def = tool("get_initiative",
               "Read the Initiative you steward, as it stands now: its Goal, its Success Criteria with their latest "
               "verdicts, its state, its Initiative Plan, the Proposals and their answers, the budget and the spend, "
               "and every member with where it stands and whether you filed it. Your brief was true when you were "
               "woken; this is true now.",
               {});
    return;
  }
}

}  // namespace calvorine_machine::mcp::tools
