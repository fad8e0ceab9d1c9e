/*
 * Decides which tools each session kind may use and builds the JSON list it is offered. Constant
 * name tables feed `allows`; `builders` gathers the definition functions, and `chosen_builders`
 * keeps, once per kind, the first builder of each name that the gate passes. `list` then runs
 * those builders afresh at every call, so the later steps can edit the results in place without
 * touching shared state. Those steps fix the `task_id` argument and, for Steward, rewrite the
 * definitions. `localize_examples` is a separate pass over finished JSON.
 */
#include "mcp/tools.h"

#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "mcp/model_choice.h"
#include "mcp/neighbour_tools.h"
#include "mcp/tool_families.h"
#include "mcp/tool_schema.h"

namespace calvorine_machine::mcp::tools {

using calvorine_core::json::Array;
using calvorine_core::json::Kind;
using calvorine_core::json::Value;

namespace {

using Names = std::span<const std::string_view>;

// The one table of who may use what: an allow list per kind, except Full, whose list is what it may
// NOT use (everything else, unknown names included, passes and ends at the dispatcher).
constexpr std::string_view kCoding[] = {
    "add_code_reference", "add_comment", "add_dependency", "answer_finding", "copy_attachment", "create_subtask",
    "create_task", "find_symbol", "get_task", "impact", "list_subtasks", "references", "remove_dependency",
    "repo_map", "report_needs_attention", "report_progress", "request_start", "run_check", "set_base_branch",
    "set_description", "set_parent", "set_title", "submit_case", "submit_plan", "update_status"};
constexpr std::string_view kPlanning[] = {
    "add_code_reference", "add_comment", "add_dependency", "add_label", "create_subtask", "create_task",
    "get_initiative", "get_initiative_log", "get_remote_issue", "get_task", "list_initiatives",
    "list_remote_issues", "list_subtasks", "list_tasks", "remove_code_reference", "remove_dependency",
    "remove_label", "search_tasks", "set_base_branch", "set_description", "set_due_date", "set_initiative",
    "set_parent", "set_priority", "set_start_date", "set_title", "update_task"};
// Read in the opposite sense to the other tables: a tool added to the catalogue is offered to Full
// at once unless its name is also put here.
constexpr std::string_view kFullDenied[] = {
    "action_run_status", "delete_action", "delete_label", "delete_trigger", "fire_trigger", "get_diff",
    "list_actions", "list_labels", "list_repos", "list_task_templates", "list_triggers", "run_action",
    "run_command", "set_repo_checks", "set_state", "upsert_action", "upsert_label", "upsert_task_template",
    "upsert_trigger", "comment_on_initiative", "set_initiative_state", "upsert_initiative", "wake_steward",
    "get_circuit", "update_circuit", "add_evidence", "check_answer", "check_evidence", "draw_overlay",
    "get_findings", "get_fix_report", "get_review_context", "get_scope_diff", "get_slice", "get_slice_transcript",
    "record_tour", "verify_probe"};
constexpr std::string_view kChat[] = {
    "action_run_status", "add_code_reference", "add_comment", "add_dependency", "add_label",
    "comment_on_initiative", "create_subtask", "create_task", "delete_action", "delete_label", "delete_trigger",
    "find_symbol", "fire_trigger", "get_diff", "get_initiative", "get_initiative_log", "get_remote_issue",
    "get_task", "list_actions", "list_initiatives", "list_labels", "list_remote_issues", "list_repos",
    "list_subtasks", "list_task_templates", "list_tasks", "list_triggers", "references", "remove_code_reference",
    "remove_dependency", "remove_label", "repo_map", "run_action", "run_command", "search_tasks",
    "set_base_branch", "set_description", "set_due_date", "set_initiative", "set_initiative_state", "set_parent",
    "set_priority", "set_repo_checks", "set_start_date", "set_state", "set_title", "update_task",
    "upsert_action", "upsert_initiative", "upsert_label", "upsert_task_template", "upsert_trigger",
    "wake_steward"};
constexpr std::string_view kEval[] = {"add_comment", "add_review_comment", "get_task", "run_check", "submit_verdict"};
// Each name here is also in `kChat`, which adds more, such as the action and trigger tools.
// Nothing enforces that relation, so a change to one list does not reach the other.
constexpr std::string_view kGlobal[] = {
    "add_code_reference", "add_comment", "add_dependency", "add_label", "create_subtask", "create_task",
    "find_symbol", "get_diff", "get_initiative", "get_initiative_log", "get_remote_issue", "get_task",
    "list_initiatives", "list_remote_issues", "list_repos", "list_subtasks", "list_tasks", "references",
    "remove_code_reference", "remove_dependency", "remove_label", "repo_map", "search_tasks", "set_base_branch",
    "set_description", "set_due_date", "set_initiative", "set_parent", "set_priority", "set_start_date",
    "set_title", "update_task"};
constexpr std::string_view kFill[] = {"get_task", "list_subtasks", "submit_task"};
constexpr std::string_view kAsk[] = {"get_task", "list_subtasks", "submit_answer"};
constexpr std::string_view kPropose[] = {"get_task", "list_subtasks", "submit_proposal"};
// The only kind that passes these two names: `kFullDenied` refuses both and no other allow list
// has them. It is also the only allow list without `get_task`.
constexpr std::string_view kCircuitDesign[] = {"get_circuit", "update_circuit"};
constexpr std::string_view kSteward[] = {
    "add_comment", "add_dependency", "add_label", "cancel_task", "claim_goal", "create_subtask", "create_task",
    "fix_checks", "get_initiative", "get_task", "keep_apart", "list_subtasks", "list_tasks", "log_wake",
    "propose_change", "record_verdict", "release_task", "remove_dependency", "remove_label", "run_criteria",
    "search_tasks", "send_back", "set_description", "set_model", "set_priority", "set_start_order", "set_title",
    "start_task", "submit_initiative_plan", "update_task"};
constexpr std::string_view kShape[] = {"get_diff", "get_task", "search_tasks", "submit_shape"};
constexpr std::string_view kReview[] = {
    "add_evidence", "add_review_comment", "check_answer", "check_evidence", "create_task", "draw_overlay",
    "find_symbol", "get_findings", "get_fix_report", "get_review_context", "get_scope_diff", "get_slice",
    "get_slice_transcript", "get_task", "impact", "list_subtasks", "record_tour", "references", "repo_map",
    "submit_verdict", "verify_probe"};
// A subset of `kReview`, without `create_task` and the evidence tools.
constexpr std::string_view kReviewEval[] = {"add_review_comment", "find_symbol", "get_findings", "get_task",
                                            "impact", "references", "repo_map", "submit_verdict"};
// A subset of `kCoding` that leaves out the tools that submit work, such as `submit_plan` and
// `submit_case`, and `update_status`.
constexpr std::string_view kHelper[] = {"add_code_reference", "add_comment", "copy_attachment", "find_symbol",
                                        "get_task", "impact", "list_subtasks", "references", "repo_map",
                                        "run_check"};

// Indexed by SessionKind; Full's entry is its deny list.
constexpr std::array<Names, 15> kGate = {
    Names(kCoding), Names(kPlanning), Names(kFullDenied), Names(kChat), Names(kEval),
    Names(kGlobal), Names(kFill), Names(kAsk), Names(kPropose), Names(kCircuitDesign),
    Names(kSteward), Names(kShape), Names(kReview), Names(kReviewEval), Names(kHelper)};

// A linear scan, so the tables need not be sorted; `kFullDenied` is not.
bool holds(Names names, std::string_view name) { return std::find(names.begin(), names.end(), name) != names.end(); }

// The search resumes behind the inserted text, so a replacement that contains `from` cannot loop:
// turning "VOQ-42" into "XVOQ-42" happens once. `from` must not be empty, since an empty string
// matches at every position.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

}  // namespace

// The range test comes first, so a kind without a row in `kGate` is refused everything. For an
// unknown name such as "no_such_tool", Full answers true and Coding answers false. A new kind
// needs its row at the position of its enum value.
bool allows(SessionKind kind, std::string_view name) {
  auto index = static_cast<std::size_t>(kind);
  if (index >= kGate.size()) return false;
  if (kind == SessionKind::Full) return !holds(kGate[index], name);
  return holds(kGate[index], name);
}

namespace {

// Every definition's builder, all 98 in catalogue order. The table holds only names and functions,
// so it is put together once; the definitions themselves are built at each call.
const std::vector<Builder>& builders() {
  // A function-local static is initialised once even when several request threads arrive together,
  // and the vector is not changed afterwards, so it can be read without a lock.
  static const std::vector<Builder> all = [] {
    std::vector<Builder> out;
    out.reserve(98);
    for (auto family : {task_reading_tools, task_filing_tools, progress_tools, task_field_tools,
                        dependency_label_tools, reference_start_tools, review_verdict_tools, submission_tools,
                        check_repo_tools, project_action_tools, trigger_template_tools, initiative_reading_tools,
                        initiative_management_tools, action_status_tool, circuit_design_tools, initiative_plan_tools,
                        steward_member_tools, steward_verdict_tools}) {
      // The order of the families is the order of the catalogue, and it also settles duplicates:
      // `chosen_builders` keeps the first entry of a name, so moving a family can change which
      // definition is offered.
      auto made = family();
      out.insert(out.end(), made.begin(), made.end());
    }
    out.push_back({"submit_case", case_::tool_schema});
    out.push_back({"answer_finding", fix_report::tool_schema});
    for (auto neighbour : {review::tool_builders, index_tools::tool_builders}) {
      auto made = neighbour();
      out.insert(out.end(), made.begin(), made.end());
    }
    // Last in the table, so any earlier entry of the same name takes precedence in the lists,
    // while `catalogue` still returns both.
    out.push_back({"get_findings", review_eval::get_findings_schema});
    return out;
  }();
  return all;
}

// Per kind, the builders its list takes, in catalogue order: the first of each name, then what the
// gate allows. Both come from constant tables, so each kind's choice is made once.
const std::vector<const Builder*>& chosen_builders(SessionKind kind) {
  // Stores pointers into the vector of `builders`, which stays valid only because that table never
  // grows after its construction.
  static const auto by_kind = [] {
    std::array<std::vector<const Builder*>, kGate.size()> out;
    std::set<std::string_view> seen;
    std::vector<const Builder*> first;
    for (const Builder& b : builders())
      if (seen.insert(b.name).second) first.push_back(&b);
    // Duplicates are dropped before the gate is asked, so every kind that may use a name gets the
    // same builder for it.
    for (std::size_t k = 0; k < out.size(); ++k)
      for (const Builder* b : first)
        if (allows(static_cast<SessionKind>(k), b->name)) out[k].push_back(b);
    return out;
  }();
  // A kind outside the table gets this empty list, in step with `allows`, which refuses it
  // everything.
  static const std::vector<const Builder*> none;
  auto index = static_cast<std::size_t>(kind);
  return index < by_kind.size() ? by_kind[index] : none;
}

}  // namespace

// Neither the gate nor the removal of duplicates is applied here; `dedupe_by_name` and
// `select_for_kind` do that on built definitions.
Array catalogue() {
  Array all;
  all.reserve(builders().size());
  for (const Builder& b : builders()) all.push_back(b.build());
  return all;
}

// Keeps the first definition of each name and drops those whose name the caller already put in
// `seen`. With `seen` holding "get_task", the names get_task, impact, impact shrink to one impact.
// Definitions without a string name all count as "", so at most one of them survives. The set is a
// copy, so the caller's own is unchanged.
void dedupe_by_name(Array& definitions, std::set<std::string> seen) {
  std::erase_if(definitions, [&](const Value& def) { return !seen.emplace(tool_name(def)).second; });
}

Array select_for_kind(const Array& definitions, SessionKind kind) {
  Array out;
  for (const Value& def : definitions) {
    const Value* name = def.find("name");
    // A definition without a string name is dropped before the gate is asked, because Full passes
    // any name it does not deny, the empty one included.
    if (name == nullptr || !name->is_string() || !allows(kind, name->as_string())) continue;
    out.push_back(def);
  }
  return out;
}

// Fits the `task_id` argument to the kind. Planning and Full keep the definition as built; Chat,
// Global and Steward must name a task, so the argument becomes required. The other kinds lose it
// from most tools, and a call then acts on the session's own task. A definition without an object
// as its input schema is left alone.
void adjust_task_id_arg(SessionKind kind, Value& def) {
  std::string_view name = tool_name(def);
  Value* schema = member(def, "inputSchema");
  if (schema == nullptr || !schema->is_object()) return;
  switch (kind) {
    case SessionKind::Planning:
    case SessionKind::Full:
      return;
    case SessionKind::Chat:
    case SessionKind::Global:
    case SessionKind::Steward: {
      // These tools' `task_id` names a standing task, not the one acted on.
      if (name == "run_command" || name == "upsert_trigger") return;
      const Value* props = schema->find("properties");
      // A tool that has no `task_id` must not be made to require one.
      if (props == nullptr || props->find("task_id") == nullptr) return;
      Value* required = member(*schema, "required");
      if (required == nullptr) {
        schema->set("required", Value(Array{}));
        // Looked up again because the first search found nothing and `set` has since added the
        // member. The result is used without a null test, so this relies on `set` keeping the keys
        // sorted for the binary search in `member`.
        required = member(*schema, "required");
      }
      if (!required->is_array()) return;
      auto& names = required->as_array();
      // Prevents a second entry: ["title"] becomes ["title", "task_id"], while a list that already
      // names `task_id` stays as it is.
      bool listed = std::any_of(names.begin(), names.end(),
                                [](const Value& v) { return v.is_string() && v.as_string() == "task_id"; });
      if (!listed) names.emplace_back("task_id");
      return;
    }
    default:
      break;
  }
  // These keep `task_id` in every kind that reaches this point; the two lists below add exceptions
  // for a single kind.
  static constexpr std::string_view kKeep[] = {"get_task",      "set_parent",        "update_task",
                                               "list_subtasks", "request_start",     "add_dependency",
                                               "remove_dependency"};
  // Coding only: a Helper session is offered `add_comment` too, but without `task_id`.
  static constexpr std::string_view kCodingKeeps[] = {"add_comment", "add_code_reference", "set_description",
                                                      "create_subtask"};
  // A Review session's reader tools name the Slice's task whose Case they read.
  static constexpr std::string_view kReviewKeeps[] = {"get_slice", "get_slice_transcript", "check_evidence",
                                                      "add_evidence"};
  if (holds(kKeep, name)) return;
  if (kind == SessionKind::Review && holds(kReviewKeeps, name)) return;
  if (kind == SessionKind::Coding && holds(kCodingKeeps, name)) return;
  // Removes only the argument; the tool itself stays in the list.
  if (Value* props = member(*schema, "properties"); props != nullptr) erase_member(*props, "task_id");
}

// Each definition is adjusted after it is built, so the cached choice of builders stays the same
// for the next call.
Value list(SessionKind kind) {
  const auto& picks = chosen_builders(kind);
  Array chosen;
  chosen.reserve(picks.size());
  for (const Builder* b : picks) chosen.push_back(b->build());
  for (Value& def : chosen) {
    adjust_task_id_arg(kind, def);
    if (kind == SessionKind::Steward) steward_rewrite(def);
  }
  // Works on the whole array rather than on one definition, so it runs once, after the loop has
  // rewritten each entry.
  if (kind == SessionKind::Steward) steward_replace_get_initiative(chosen);
  return Value(std::move(chosen));
}

// Matters for Coding and Full, the two kinds whose gate passes `submit_plan`. Only the listing
// changes: `allows` knows nothing of the program and still answers true for that name. The
// comparison is exact, so `submit_initiative_plan` is not affected.
Value list_for(SessionKind kind, const harness::Harness& program) {
  Value out = list(kind);
  if (program.plan_tool() == harness::PlanTool::SubmitPlan) return out;
  std::erase_if(out.as_array(), [](const Value& def) { return tool_name(def) == "submit_plan"; });
  return out;
}

// Descends through arrays and object values and edits strings in place; numbers, booleans and
// nulls fall through to the default.
void walk_examples(Value& value, std::string_view key) {
  switch (value.kind()) {
    case Kind::Array:
      for (Value& item : value.as_array()) walk_examples(item, key);
      return;
    case Kind::Object:
      for (auto& [k, v] : value.as_object()) walk_examples(v, key);
      return;
    case Kind::String: {
      std::string& s = value.as_string();
      // For a project whose key is "MID", the example "MID-123" would look like one of its own
      // tasks, so it is renamed as well.
      bool mid = key == "MID";
      if (s.find("VOQ-") == std::string::npos && !(mid && s.find("MID-123") != std::string::npos)) return;
      // Has to run before the "VOQ" replacements: "VOQ-123" contains "VOQ-12" and turns into
      // "MID-123", which this step would then wrongly rename to "OTHER-123".
      if (mid) replace_all(s, "MID-123", "OTHER-123");
      replace_all(s, "VOQ-42", std::string(key) + "-42");
      // Matches prefixes too, so with key "ABC" the text "VOQ-123" becomes "ABC-123". Numbers that
      // start with neither 42 nor 12 keep the "VOQ" key, so new example texts should use one of
      // these two.
      replace_all(s, "VOQ-12", std::string(key) + "-12");
      return;
    }
    default:
      return;
  }
}

void localize_examples(Value& value, std::string_view key) {
  // The texts are written with this key, so the walk would replace each example with itself.
  if (key == "VOQ") return;
  walk_examples(value, key);
}

}  // namespace calvorine_machine::mcp::tools
