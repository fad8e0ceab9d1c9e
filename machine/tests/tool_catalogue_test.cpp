// The agent tool catalogue: each kind's list and order, the per-kind task_id forms, the Steward's own
// wording, the model texts, the example rewrite, and each definition's required keys and promises.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "json/write.h"
#include "mcp/model_choice.h"
#include "mcp/tools.h"

namespace calvorine_machine::mcp::tools {
namespace {

using calvorine_core::json::Array;
using calvorine_core::json::Value;
using harness::HarnessId;

// Collects the names in list order and keeps repeats, so comparing the result with another vector
// checks order and count as well as membership. The strings are copies, which lets callers pass a
// temporary list and keep the names after it is gone. The lookup of `name` is dereferenced
// unchecked, so a definition without that key must not be passed in.
std::vector<std::string> names_of(const Value& list) {
  std::vector<std::string> out;
  for (const Value& d : list.as_array()) out.push_back(d.find("name")->as_string());
  return out;
}

// Returns a reference into `list`, to the first definition of that name. The list therefore has to
// outlive the reference: tests that keep the result hold the list in a local, while a temporary
// list works just within the one full expression.
const Value& by_name(const Value& list, std::string_view name) {
  for (const Value& d : list.as_array())
    if (d.find("name")->as_string() == name) return d;
  // Static, because the function returns a reference and a local value would be gone by then.
  // ADD_FAILURE records the miss without ending the test, so a caller that goes on to look inside
  // the result has to check is_null() first, as the task_id test does.
  static const Value none;
  ADD_FAILURE() << "no tool " << name;
  return none;
}

// Gives the required names in schema order. A schema without `required` and one with an empty
// array both come back as an empty vector, so a test that cares about the difference has to look
// at the key itself. `inputSchema` must be present, as its lookup is dereferenced unchecked.
std::vector<std::string> required_of(const Value& def) {
  std::vector<std::string> out;
  const Value* r = def.find("inputSchema")->find("required");
  if (r == nullptr) return out;
  for (const Value& v : r->as_array()) out.push_back(v.as_string());
  return out;
}

// Tells whether the property is declared at all, whether or not it is required. Both `inputSchema`
// and `properties` must exist; a missing property is the one absence this handles.
bool has_prop(const Value& def, std::string_view prop) {
  return def.find("inputSchema")->find("properties")->find(prop) != nullptr;
}

// Returns a copy, so the text stays usable when the definition came from a temporary list.
std::string description(const Value& def) { return def.find("description")->as_string(); }

// Turns the space-separated tables of this test into vectors. Runs of blanks count as one
// separator, and an empty string gives an empty vector rather than one empty word, which is how a
// row with "" says that nothing is required.
std::vector<std::string> split(std::string_view text) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : text) {
    if (c == ' ') {
      // A blank straight after another blank, or at the very start, finds `cur` empty and adds
      // nothing: "a  b" gives two words, not three.
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  // The last word has no blank after it, so the loop leaves it in `cur`; without this step "title
  // model reason" would lose "reason".
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// The loops over all kinds run on this array, and they look the expected list up with kLists.at,
// which throws for a missing key. A new kind therefore needs an entry here and in kLists; left out
// here, it is simply not tested by those loops.
constexpr SessionKind kAllKinds[] = {
    SessionKind::Coding, SessionKind::Planning, SessionKind::Full,          SessionKind::Chat,
    SessionKind::Eval,   SessionKind::Global,   SessionKind::Fill,          SessionKind::Ask,
    SessionKind::Propose, SessionKind::CircuitDesign, SessionKind::Steward, SessionKind::Shape,
    SessionKind::Review, SessionKind::ReviewEval, SessionKind::Helper};

// The lists each kind is offered, before the plan tool is dropped for a program without it.
const std::map<SessionKind, std::string> kLists = {
    {SessionKind::Coding,
     "get_task list_subtasks create_task add_comment update_status add_code_reference report_progress submit_plan "
     "report_needs_attention create_subtask set_title set_description set_base_branch set_parent add_dependency "
     "remove_dependency request_start copy_attachment run_check submit_case answer_finding repo_map find_symbol "
     "references impact"},
    {SessionKind::Planning,
     "get_task list_subtasks list_tasks search_tasks list_remote_issues get_remote_issue create_task update_task "
     "add_comment add_code_reference create_subtask set_title set_description set_base_branch set_priority "
     "set_due_date set_start_date set_initiative set_parent add_dependency remove_dependency add_label "
     "remove_label remove_code_reference list_initiatives get_initiative get_initiative_log"},
    {SessionKind::Full,
     "get_task list_subtasks list_tasks search_tasks list_remote_issues get_remote_issue create_task update_task "
     "add_comment update_status add_code_reference report_progress submit_plan report_needs_attention "
     "create_subtask set_title set_description set_base_branch set_priority set_model set_due_date set_start_date "
     "set_initiative set_parent add_dependency remove_dependency add_label remove_label remove_code_reference "
     "request_start copy_attachment add_review_comment submit_verdict submit_task submit_answer submit_shape "
     "submit_proposal run_check list_initiatives get_initiative get_initiative_log submit_initiative_plan "
     "propose_change cancel_task release_task fix_checks send_back start_task set_start_order keep_apart "
     "record_verdict run_criteria claim_goal log_wake submit_case answer_finding repo_map find_symbol references "
     "impact"},
    {SessionKind::Chat,
     "get_task get_diff list_subtasks list_tasks search_tasks list_remote_issues get_remote_issue create_task "
     "update_task add_comment set_state add_code_reference create_subtask set_title set_description "
     "set_base_branch set_priority set_due_date set_start_date set_initiative set_parent add_dependency "
     "remove_dependency add_label remove_label remove_code_reference run_command list_repos set_repo_checks "
     "list_actions upsert_action delete_action list_labels upsert_label delete_label run_action list_triggers "
     "fire_trigger list_task_templates upsert_task_template upsert_trigger delete_trigger list_initiatives "
     "get_initiative get_initiative_log upsert_initiative set_initiative_state comment_on_initiative wake_steward "
     "action_run_status repo_map find_symbol references"},
    {SessionKind::Eval, "get_task add_comment add_review_comment submit_verdict run_check"},
    {SessionKind::Global,
     "get_task get_diff list_subtasks list_tasks search_tasks list_remote_issues get_remote_issue create_task "
     "update_task add_comment add_code_reference create_subtask set_title set_description set_base_branch "
     "set_priority set_due_date set_start_date set_initiative set_parent add_dependency remove_dependency "
     "add_label remove_label remove_code_reference list_repos list_initiatives get_initiative get_initiative_log "
     "repo_map find_symbol references"},
    {SessionKind::Fill, "get_task list_subtasks submit_task"},
    {SessionKind::Ask, "get_task list_subtasks submit_answer"},
    {SessionKind::Propose, "get_task list_subtasks submit_proposal"},
    {SessionKind::CircuitDesign, "get_circuit update_circuit"},
    {SessionKind::Steward,
     "get_task list_subtasks list_tasks search_tasks create_task update_task add_comment create_subtask set_title "
     "set_description set_priority set_model add_dependency remove_dependency add_label remove_label "
     "get_initiative submit_initiative_plan propose_change cancel_task release_task fix_checks send_back "
     "start_task set_start_order keep_apart record_verdict run_criteria claim_goal log_wake"},
    {SessionKind::Shape, "get_task get_diff search_tasks submit_shape"},
    {SessionKind::Review,
     "get_task list_subtasks create_task add_review_comment submit_verdict get_review_context get_scope_diff "
     "get_slice get_slice_transcript check_evidence add_evidence get_fix_report record_tour verify_probe "
     "draw_overlay check_answer get_findings repo_map find_symbol references impact"},
    {SessionKind::ReviewEval,
     "get_task add_review_comment submit_verdict get_findings repo_map find_symbol references impact"},
    {SessionKind::Helper,
     "get_task list_subtasks add_comment add_code_reference copy_attachment run_check repo_map find_symbol "
     "references impact"},
};

// Compares whole vectors, so a tool that is missing, extra, repeated or out of order fails. The
// words in kLists have to stand in the order in which list() returns them, and a tool inserted in
// the middle of the catalogue belongs in the middle of these strings too.
TEST(ToolCatalogue, EveryKindGetsItsListInCatalogueOrder) {
  for (SessionKind kind : kAllKinds) {
    SCOPED_TRACE(std::string(to_string(kind)));
    EXPECT_EQ(names_of(list(kind)), split(kLists.at(kind)));
  }
}

// allows() and list() answer the same question by two routes: one judges a name when it is given,
// the other builds the offer. This test asks both about every catalogue entry for every kind, so a
// tool cannot be offered and then refused, or accepted without being offered.
TEST(ToolCatalogue, TheGateAndTheListsAgreeOnEveryName) {
  Array all = catalogue();
  // The catalogue size counts entries, not distinct names: get_findings stands in it twice. Adding
  // or removing a definition changes this number, and may shift the fixed positions that other
  // tests here index by.
  ASSERT_EQ(all.size(), 98u);
  for (SessionKind kind : kAllKinds) {
    // Taken once per kind, outside the inner loop, since the list does not depend on the
    // definition being asked about.
    auto offered = names_of(list(kind));
    for (const Value& def : all) {
      const std::string& name = def.find("name")->as_string();
      bool in_list = std::find(offered.begin(), offered.end(), name) != offered.end();
      // EXPECT rather than ASSERT, so one run reports all the kinds and names on which the two
      // disagree.
      EXPECT_EQ(allows(kind, name), in_list) << to_string(kind) << " " << name;
    }
  }
  // The deny list of Full lets through names that are no tool; the others compare byte for byte.
  EXPECT_TRUE(allows(SessionKind::Full, "no_such_tool"));
  // Coding works from the names it permits, so an unknown name, another capitalisation and a
  // trailing blank are all refused; nothing is trimmed or folded before the comparison.
  EXPECT_FALSE(allows(SessionKind::Coding, "no_such_tool"));
  EXPECT_FALSE(allows(SessionKind::Coding, "Get_task"));
  EXPECT_FALSE(allows(SessionKind::Coding, "get_task "));
  // get_diff is a real tool that Full is denied. This is the counterpart of the unknown name
  // above: under a deny list, a tool stays out because it is named there.
  EXPECT_FALSE(allows(SessionKind::Full, "get_diff"));
}

// list_for() narrows a kind's list by the agent program. For the two kinds whose list holds
// submit_plan, Claude loses that one tool, while Codex and Pi get the list exactly as kLists has
// it.
TEST(ToolCatalogue, PlanToolFollowsTheAgentProgram) {
  for (SessionKind kind : {SessionKind::Coding, SessionKind::Full}) {
    auto with_claude = names_of(list_for(kind, harness::driver(HarnessId::Claude)));
    auto with_codex = names_of(list_for(kind, harness::driver(HarnessId::Codex)));
    auto with_pi = names_of(list_for(kind, harness::driver(HarnessId::Pi)));
    EXPECT_EQ(std::count(with_claude.begin(), with_claude.end(), "submit_plan"), 0);
    EXPECT_EQ(with_codex, split(kLists.at(kind)));
    EXPECT_EQ(with_pi, with_codex);
    // Together with the zero count above, this shows that submit_plan is the single tool dropped:
    // one entry fewer, and that entry is gone. Dropping a second tool along with it would break
    // the sum.
    EXPECT_EQ(with_claude.size() + 1, with_codex.size());
    auto at = std::find(with_codex.begin(), with_codex.end(), "submit_plan");
    // Has to stop the test when submit_plan is absent, because the next line steps back from `at`
    // and reads what is there.
    ASSERT_NE(at, with_codex.end());
    // Pins the place of the plan tool inside the list: it is put in its catalogue position after
    // report_progress, not appended at the end.
    EXPECT_EQ(*(at - 1), "report_progress");
  }
  // The same sum with numbers: kLists gives Coding 25 tools, and without submit_plan 24 remain.
  EXPECT_EQ(list_for(SessionKind::Coding, harness::driver(HarnessId::Claude)).as_array().size(), 24u);
  for (HarnessId h : {HarnessId::Claude, HarnessId::Codex, HarnessId::Pi}) {
    // Planning has no submit_plan in its list to begin with, so the program must make no
    // difference; this catches a list_for() that adds the tool instead of merely removing it.
    auto planning = names_of(list_for(SessionKind::Planning, harness::driver(h)));
    EXPECT_EQ(std::count(planning.begin(), planning.end(), "submit_plan"), 0);
  }
}

// get_findings is defined twice in the catalogue with different contents, and both review kinds
// must receive the definition at position 92. Since a name lookup cannot tell the two apart, the
// test compares whole definitions.
TEST(ToolCatalogue, ReviewKindsGetTheReviewFamilysFindings) {
  Array all = catalogue();
  // Both positions are asserted first, so that a shifted catalogue fails here with a clear name
  // mismatch instead of making the comparisons below compare unrelated tools.
  ASSERT_EQ(all[92].find("name")->as_string(), "get_findings");
  ASSERT_EQ(all[97].find("name")->as_string(), "get_findings");
  // If the two definitions were equal, the checks that follow could not tell which of them a kind
  // had been given.
  EXPECT_NE(all[92], all[97]);
  EXPECT_EQ(by_name(list(SessionKind::Review), "get_findings"), all[92]);
  EXPECT_EQ(by_name(list(SessionKind::ReviewEval), "get_findings"), all[92]);
  EXPECT_NE(description(all[92]).find("these Changes"), std::string::npos);
}

TEST(ToolCatalogue, DedupeKeepsTheFirstOfEachNameAndCountsNamelessAsEmpty) {
  Array defs = {Value::object({{"name", Value("a")}, {"n", Value(1)}}), Value::object({{"name", Value(5)}}),
                Value::object({{"name", Value("a")}, {"n", Value(2)}}), Value::object({}),
                Value::object({{"name", Value("b")}})};
  // Five definitions go in. The second "a" goes because its name was seen. The name 5 is not a
  // string, so it counts as the empty name, and the object with no name at all then goes as a
  // repeat of it. What remains is "a", 5 and "b", in their first order.
  dedupe_by_name(defs, {});
  ASSERT_EQ(defs.size(), 3u);
  // `n` tells the two "a" entries apart: 1 means that the first was kept, 2 would mean that the
  // later one had replaced it.
  EXPECT_EQ(*defs[0].find("n"), Value(1));
  // The stored value is still the number 5. Counting it as an empty name is for the comparison
  // alone and does not rewrite the definition.
  EXPECT_EQ(defs[1].find("name")->as_u64(), 5u);
  EXPECT_EQ(defs[2].find("name")->as_string(), "b");
  // A nameless definition is never selected, even for Full, which lets unknown names through.
  Array chosen = select_for_kind(defs, SessionKind::Full);
  // Three definitions go in and two come out: the one named 5 is left behind. Neither "a" nor "b"
  // is a catalogue tool, yet both pass, because Full refuses by its deny list alone.
  ASSERT_EQ(chosen.size(), 2u);
  EXPECT_EQ(chosen[0].find("name")->as_string(), "a");
  EXPECT_EQ(chosen[1].find("name")->as_string(), "b");
}

// The per-kind task_id forms, tool by tool.
struct TaskIdCase {
  SessionKind kind;
  const char* tool;
  // Whether the schema declares `task_id` at all. Together with `required` this gives three forms:
  // declared and required, declared but optional, and absent.
  bool has_task_id;
  const char* required;  // space-separated, in order
};

// One definition takes different forms by kind. add_comment requires "body" as built; Chat
// requires "body task_id", Coding keeps task_id as an optional property, and Eval has no such
// property. The rows pin the form for the kinds and tools where it matters.
TEST(ToolCatalogue, TaskIdIsAdjustedPerKind) {
  // The order inside `required` counts, since whole vectors are compared. A task_id made required
  // for a kind goes to the end, as in "repo path task_id"; one that the definition already
  // requires keeps its place, as in cancel_task's "task_id reason".
  const TaskIdCase cases[] = {
      {SessionKind::Chat, "get_task", true, "task_id"},
      {SessionKind::Chat, "get_diff", true, "task_id"},
      {SessionKind::Chat, "list_subtasks", true, "task_id"},
      {SessionKind::Chat, "update_task", true, "task_id"},
      {SessionKind::Chat, "add_comment", true, "body task_id"},
      {SessionKind::Chat, "set_state", true, "state task_id"},
      {SessionKind::Chat, "add_code_reference", true, "repo path task_id"},
      {SessionKind::Chat, "remove_code_reference", true, "repo path task_id"},
      {SessionKind::Chat, "add_dependency", true, "depends_on task_id"},
      {SessionKind::Chat, "create_subtask", true, "title task_id"},
      {SessionKind::Chat, "run_command", true, "command"},
      {SessionKind::Chat, "upsert_trigger", true, ""},
      {SessionKind::Global, "get_diff", true, "task_id"},
      {SessionKind::Global, "set_parent", true, "parent_id task_id"},
      {SessionKind::Global, "remove_label", true, "label task_id"},
      {SessionKind::Steward, "get_task", true, "task_id"},
      {SessionKind::Steward, "propose_change", true, "kind reason task_id"},
      {SessionKind::Steward, "add_comment", true, "body task_id"},
      {SessionKind::Steward, "cancel_task", true, "task_id reason"},
      {SessionKind::Steward, "set_model", true, "task_id model reason"},
      {SessionKind::Coding, "get_task", true, ""},
      {SessionKind::Coding, "add_comment", true, "body"},
      {SessionKind::Coding, "add_code_reference", true, "repo path"},
      {SessionKind::Coding, "set_description", true, "description"},
      {SessionKind::Coding, "create_subtask", true, "title"},
      {SessionKind::Coding, "set_parent", true, "parent_id"},
      {SessionKind::Coding, "request_start", true, "task_id"},
      {SessionKind::Coding, "set_title", false, "title"},
      {SessionKind::Coding, "set_base_branch", false, "base_branch"},
      {SessionKind::Eval, "add_comment", false, "body"},
      {SessionKind::Helper, "add_comment", false, "body"},
      {SessionKind::Helper, "add_code_reference", false, "repo path"},
      {SessionKind::Shape, "get_diff", false, ""},
      // The reader tools that read a Case name its task: the Changes' own or a Slice's.
      {SessionKind::Review, "get_slice", true, ""},
      {SessionKind::Review, "get_slice_transcript", true, ""},
      {SessionKind::Review, "check_evidence", true, "evidence_index verdict note"},
      {SessionKind::Review, "add_evidence", true, "claim kind"},
      {SessionKind::Review, "get_scope_diff", false, ""},
      {SessionKind::Review, "get_review_context", false, ""},
      {SessionKind::Review, "record_tour", false, "stops"},
      {SessionKind::Review, "verify_probe", false, "probe places summary"},
      {SessionKind::Review, "draw_overlay", false, "caption anchors"},
      {SessionKind::Planning, "set_title", true, "title"},
      {SessionKind::Full, "get_diff", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(to_string(c.kind)) + " " + c.tool);
    // Held in a local because `def` below is a reference into it.
    Value l = list(c.kind);
    // This row states an absence: Full is not offered get_diff at all. It has to be handled before
    // by_name, which would record a failure for a name that is rightly missing.
    if (c.kind == SessionKind::Full && std::string(c.tool) == "get_diff") {
      auto names = names_of(l);
      EXPECT_EQ(std::count(names.begin(), names.end(), "get_diff"), 0);
      continue;
    }
    const Value& def = by_name(l, c.tool);
    // by_name has already recorded the failure and handed back a null value with no schema to look
    // into, so the remaining checks are skipped and the next row still runs.
    if (def.is_null()) continue;
    EXPECT_EQ(has_prop(def, "task_id"), c.has_task_id);
    EXPECT_EQ(required_of(def), split(c.required));
    // No schema ends with an empty `required`.
    const Value* req = def.find("inputSchema")->find("required");
    // A missing key is the accepted way to say that nothing is required. required_of turns a
    // missing and an empty array into the same empty vector, so the difference has to be checked
    // on the key itself.
    if (req != nullptr) {
      EXPECT_FALSE(req->as_array().empty());
    }
  }
}

// Several review tools repeat the same property. The test compares the values themselves, so
// rewording one of the copies makes it fail, and an agent keeps reading the same rule under each
// tool.
TEST(ToolCatalogue, ReviewToolsShareTheirTextsAndItemSchemas) {
  const Value l = list(SessionKind::Review);
  // The references returned here point into `l`, which lives to the end of the test. Neither
  // lookup is checked for null, so this is for properties that have to exist.
  auto prop = [&](std::string_view tool, std::string_view name) -> const Value& {
    return *by_name(l, tool).find("inputSchema")->find("properties")->find(name);
  };
  // The three verdicts are a bare list of words.
  for (std::string_view tool : {"check_evidence", "check_answer"}) {
    // Comparing the serialised text makes the check exact: the words, their order and the two
    // keys. A description added to the property would fail it, because the string would then hold
    // a third key.
    EXPECT_EQ(calvorine_core::json::to_string(prop(tool, "verdict")),
              R"({"enum":["holds","does_not_hold","could_not_check"],"type":"string"})");
  }
  // The verdict of a single place sits one level deeper, in the schema of the array's items, yet
  // must be the same bare list as in the two check tools.
  const Value& place = *prop("verify_probe", "places").find("items");
  EXPECT_EQ(calvorine_core::json::to_string(*place.find("properties")->find("verdict")),
            R"({"enum":["holds","does_not_hold","could_not_check"],"type":"string"})");
  EXPECT_EQ(calvorine_core::json::to_string(*place.find("required")), R"(["n","verdict","why"])");
  const Value& stop = *prop("record_tour", "stops").find("items");
  EXPECT_EQ(calvorine_core::json::to_string(*stop.find("required")), R"(["path","start_line","note"])");
  const Value& anchor = *prop("draw_overlay", "anchors").find("items");
  EXPECT_EQ(calvorine_core::json::to_string(*anchor.find("required")), R"(["path"])");
  // One text for the Case's task, the repo, the path and the note wherever they recur.
  const Value& task = prop("get_slice", "task_id");
  // Value equality goes through the whole property, type and description alike, so a different
  // wording in one of the three tools is enough to fail.
  for (std::string_view tool : {"get_slice_transcript", "check_evidence", "add_evidence"}) EXPECT_EQ(prop(tool, "task_id"), task);
  EXPECT_NE(task.find("description")->as_string().find("`VOQ-42`"), std::string::npos);
  // Here one of the two sits inside an array's items and the other at the top level of its tool,
  // so the shared text must not depend on where the property is used.
  EXPECT_EQ(*stop.find("properties")->find("repo"), prop("add_evidence", "repo"));
  EXPECT_EQ(*stop.find("properties")->find("path"), *anchor.find("properties")->find("path"));
  EXPECT_EQ(prop("check_evidence", "note"), prop("check_answer", "note"));
  EXPECT_EQ(prop("verify_probe", "probe").find("enum")->as_array().size(), 4u);
  // Just the enum is compared, which leaves the two tools free to describe their `probe`
  // differently while offering the same four choices.
  EXPECT_EQ(*prop("draw_overlay", "probe").find("enum"), *prop("verify_probe", "probe").find("enum"));
  // The two tools without arguments have empty properties and no `required`.
  for (std::string_view tool : {"get_review_context", "get_fix_report"}) {
    // `properties` has to be there even when it is empty, since the helpers in this test and the
    // schema walk further down look it up without expecting null.
    EXPECT_TRUE(by_name(l, tool).find("inputSchema")->find("properties")->as_object().empty()) << tool;
    EXPECT_EQ(by_name(l, tool).find("inputSchema")->find("required"), nullptr) << tool;
  }
}

// Planning and Full take definitions without any per-kind change, so each listed one must equal
// its catalogue entry in full. That makes them the plain reference against which the rewritten
// kinds can be read.
TEST(ToolCatalogue, PlanningAndFullGetDefinitionsAsBuilt) {
  Array all = catalogue();
  // After this each name stands once in `all`, so the lookup by name below has a single candidate.
  // Neither of the two kinds lists get_findings, the name with two definitions.
  dedupe_by_name(all, {});
  for (SessionKind kind : {SessionKind::Planning, SessionKind::Full}) {
    Value listed = list(kind);
    for (const Value& def : listed.as_array()) {
      auto it = std::find_if(all.begin(), all.end(),
                             [&](const Value& d) { return *d.find("name") == *def.find("name"); });
      // Ends the test before `it` is dereferenced for a tool that the catalogue does not have.
      ASSERT_NE(it, all.end());
      EXPECT_EQ(def, *it) << def.find("name")->as_string();
    }
  }
  // CircuitDesign likewise gets its two tools unchanged.
  Value cd = list(SessionKind::CircuitDesign);
  // Positions in the full catalogue: get_circuit is entry 64 and update_circuit entry 65, counted
  // from 0. They move when a definition is inserted before them.
  EXPECT_EQ(cd.as_array()[0], all[64]);
  EXPECT_EQ(cd.as_array()[1], all[65]);
}

// The Steward gets the catalogue's tools with changed texts and schemas: a sentence put in front
// of the member-editing tools, a create_task and set_model that demand a reason, and a
// get_initiative without arguments. The end of the test reads the same tools from Full, to show
// that the rewrite stays with this one kind.
TEST(ToolCatalogue, StewardRewritesMemberEditingTools) {
  Value steward = list(SessionKind::Steward);
  EXPECT_EQ(description(by_name(steward, "add_label")),
            "Edit a member of your Initiative that you filed yourself. A member a person filed is theirs: propose "
            "the rewrite with `propose_change` instead. Add a label to a task.");
  // rfind with position 0 can match at the very start and nowhere else, so this is a starts-with
  // test. The prefix includes its closing blank, which shows that the tool's own description
  // follows.
  EXPECT_EQ(description(by_name(steward, "add_comment"))
                .rfind("Comment on a member of your Initiative: a note the person working it, or its agent, will read. ", 0),
            0u);
  const Value& subtask = by_name(steward, "create_subtask");
  // The base description speaks of "smaller, trackable pieces". Its absence shows that the text
  // was replaced here, whereas add_label above has a sentence put before the text it already had.
  EXPECT_EQ(description(subtask).find("trackable"), std::string::npos);
  EXPECT_NE(description(subtask).find("sub-task"), std::string::npos);

  const Value& create = by_name(steward, "create_task");
  // Full still has `project`, as checked at the end of this test, so its absence here is the
  // Steward's rewrite at work and not a property that was never there.
  EXPECT_FALSE(has_prop(create, "project"));
  EXPECT_FALSE(has_prop(create, "wait"));
  for (const char* p : {"agent", "depends_on", "description", "effort", "model", "reason", "title"})
    EXPECT_TRUE(has_prop(create, p)) << p;
  // The base definition requires the title alone; the rewrite also makes the model and the reason
  // mandatory, in this order.
  EXPECT_EQ(required_of(create), split("title model reason"));
  EXPECT_NE(description(create).find("a filing without one is refused."), std::string::npos);

  const Value& model = by_name(steward, "set_model");
  // As built, set_model requires just "model". The Steward has to name the task and give a reason,
  // and task_id comes first here instead of being appended at the end.
  EXPECT_EQ(required_of(model), split("task_id model reason"));
  for (const char* p : {"agent", "effort", "model", "reason", "task_id"}) EXPECT_TRUE(has_prop(model, p)) << p;
  const std::string model_text =
      model.find("inputSchema")->find("properties")->find("model")->find("description")->as_string();
  // The backticked word is how the choice list offers the model. The closing rule about a
  // "Haiku-class model" has a capital and no backticks, so it does not trip this search.
  EXPECT_EQ(model_text.find("`haiku`"), std::string::npos);
  EXPECT_NE(model_text.find("Codex takes a concrete model id only."), std::string::npos);
  EXPECT_NE(model_text.find("pi takes a concrete model id only."), std::string::npos);
  EXPECT_NE(model_text.find("Never a Haiku-class model: the cheapest you may choose is `sonnet`."), std::string::npos);

  const Value& initiative = by_name(steward, "get_initiative");
  // For everyone else get_initiative requires `initiative`. Here the argument is removed
  // altogether, and `required` must go with it, because a leftover entry would name a property
  // that no longer exists.
  EXPECT_TRUE(initiative.find("inputSchema")->find("properties")->as_object().empty());
  EXPECT_EQ(initiative.find("inputSchema")->find("required"), nullptr);
  EXPECT_TRUE(description(initiative).ends_with("Your brief was true when you were woken; this is true now."));

  // Everyone else gets these as built.
  Value full = list(SessionKind::Full);
  EXPECT_TRUE(has_prop(by_name(full, "create_task"), "project"));
  EXPECT_EQ(required_of(by_name(full, "set_model")), split("model"));
  EXPECT_EQ(required_of(by_name(full, "get_initiative")), split("initiative"));
  EXPECT_EQ(description(by_name(full, "add_label")), "Add a label to a task.");
}

// Feeds the rewrite definitions that lack the parts it works on. It must neither fail on them nor
// invent a name, and it still has to enforce what does not depend on the missing part.
TEST(ToolCatalogue, StewardRewriteLeavesDefinitionsItCannotReadAlone) {
  Value nameless = Value::object({{"description", Value("x")}});
  Value copy = nameless;
  steward_rewrite(nameless);
  // The copy was taken before the call, so equality shows that nothing was added, not even an
  // empty schema.
  EXPECT_EQ(nameless, copy);
  // A set_model without a schema still ends with the three required names.
  Value bare = Value::object({{"name", Value("set_model")}});
  steward_rewrite(bare);
  // required_of goes through `inputSchema`, which `bare` did not have, so the rewrite has to
  // create the schema as well as the array.
  EXPECT_EQ(required_of(bare), split("task_id model reason"));
  // A prefixed tool without a string description gets the sentence alone.
  Value no_text = Value::object({{"name", Value("add_comment")}});
  steward_rewrite(no_text);
  // Without a text to join, the sentence ends at its full stop. The blank that separates it from a
  // description, seen in the test before this one, must not be left hanging.
  EXPECT_EQ(description(no_text),
            "Comment on a member of your Initiative: a note the person working it, or its agent, will read.");
}

// The rule looks for the word anywhere in the model name, in any mix of capitals:
// "claude-HAIKU-4-5" is refused for its middle part. An empty name contains no such word and
// passes.
TEST(ModelChoice, StewardRefusesHaikuClassModelsOnly) {
  const std::pair<const char*, bool> cases[] = {{"haiku", false},          {"Haiku", false},
                                                {"claude-HAIKU-4-5", false}, {"sonnet", true},
                                                {"opus", true},            {"", true}};
  for (auto [model, ok] : cases) EXPECT_EQ(steward_may_choose(model), ok) << model;
}

TEST(ModelChoice, TextsNameEachProgramInOrder) {
  // These texts are compared in full because they are put into tool descriptions word for word, as
  // the last check of this test shows for set_model. A changed model or program name has to be
  // changed here as well.
  EXPECT_EQ(model_choices(),
            "Claude Code takes `haiku` (Latest Haiku — fastest, lowest cost), `sonnet` (Latest Sonnet — balanced), "
            "`opus` (Latest Opus — most capable), or a full model id. Codex takes a concrete model id only. pi takes "
            "a concrete model id only.");
  EXPECT_EQ(effort_choices(),
            "Claude Code takes `low`, `medium`, `high`, `xhigh`, `max`. Codex takes `minimal`, `low`, `medium`, "
            "`high`. pi takes `off`, `minimal`, `low`, `medium`, `high`, `xhigh`, `max`.");
  // The Steward's list begins with `sonnet` where the general one begins with `haiku`, so the text
  // offers nothing that steward_may_choose would refuse.
  EXPECT_TRUE(steward_model_choices().starts_with(
      "Claude Code takes `sonnet` (Latest Sonnet — balanced), `opus` (Latest Opus — most capable), or a full "
      "model id."));
  auto props = model_choice_props();
  // Asserted before the indexing below. The order matters too: the properties come back as a
  // sequence of pairs, and the test reads them by position.
  ASSERT_EQ(props.size(), 4u);
  EXPECT_EQ(props[0].first, "model");
  EXPECT_EQ(props[1].first, "effort");
  EXPECT_EQ(props[2].first, "reason");
  EXPECT_EQ(props[3].first, "agent");
  Array agents = {Value("claude"), Value("codex"), Value("pi")};
  EXPECT_EQ(*props[3].second.find("enum"), Value(agents));
  // The base set_model ends with the model text joined by one blank.
  EXPECT_TRUE(description(by_name(list(SessionKind::Full), "set_model"))
                  .ends_with("A model belongs to one harness: " + model_choices()));
}

// Each definition as built: its required names, in order, and phrases the agent has to read.
struct DefinitionCase {
  // Must be the name at the same position in the catalogue, because the test pairs the rows with
  // catalogue entries by index.
  const char* name;
  const char* required;
  // Written as plain text, without JSON escapes; the test escapes them itself. A phrase may come
  // from any part of the definition, a property's description included, and capitals count.
  std::vector<const char*> phrases;
};

// Checks the raw catalogue, before any per-kind change to task_id or wording. The phrases are the
// parts of a text that an agent's behaviour hangs on, so a description may be reworded around them
// but not lose them.
TEST(ToolCatalogue, EachDefinitionCarriesItsRequiredKeysAndPromises) {
  const DefinitionCase cases[] = {
      {"get_task", "", {"`VOQ-42`", "`MID-123`", "Reading a task is never a write", "`reviewFindings`", "ANY"}},
      {"get_diff", "", {"This is the only way you can see that code", "only the diff says what was done", "CODE CHANGES"}},
      {"list_subtasks", "", {"Sub-tasks are independent tasks: each is worked by its own session.", "`request_start`"}},
      {"list_tasks", "", {"the board as an inventory", "ABOUT", "`search_tasks`"}},
      {"search_tasks", "query", {"BEFORE `create_task`", "COMMENTS", "more of nothing is nothing", "default 20, max 50"}},
      {"list_remote_issues", "", {"OPEN", "This only reads", "`gh issue close`", "(default 50, max 200)"}},
      {"get_remote_issue", "key", {"the summary line those give is only the first line of the body", "`#118`"}},
      {"create_task", "title", {"created in Backlog state", "`request_start`", "`MID`", "`wait`"}},
      {"update_task", "task_id", {"the human owns the lifecycle", "New due date as YYYY-MM-DD, or an empty string to clear it."}},
      {"add_comment", "body", {"Questions for the user in a session that stays open belong in that session, not here.",
                               "10 MB", "`answer`"}},
      {"update_status", "status", {"You cannot mark a task done — that happens on merge.", "`submit_case`",
                                   "rather than working around it"}},
      {"set_state", "state", {"`VOQ-12`", "Moving a task to In Progress does NOT start it",
                              "the answer is to have that stopped first, not to try again", "Say the problem, not the move"}},
      {"add_code_reference", "repo path", {"Record that a task relates to a location in the code, so it can be found by code area later."}},
      {"report_progress", "", {"at least every five minutes", "reported 20m ago", "12 of them at most", "0 to 100"}},
      {"submit_plan", "plan", {"for the user to review in Calvorine", "'planning'", "Plan Revision"}},
      {"report_needs_attention", "reason", {"Needs Attention", "I am blocked"}},
      {"create_subtask", "title", {"to break down complex work into smaller, trackable pieces", "Backlog state"}},
      {"set_title", "title", {"branch keeps its current name", "**asking the user**"}},
      {"set_description", "description", {"a whole-field write, not an append", "`add_comment`"}},
      {"set_base_branch", "base_branch", {"its branch is MOVED onto the new base right away", "`git rebase --onto`"}},
      {"set_priority", "priority", {"Set a task's priority."}},
      {"set_model", "model", {"A model belongs to one harness: ", "An empty string clears the task's own choice."}},
      {"set_due_date", "due_date", {"YYYY-MM-DD", "An empty string clears it."}},
      {"set_start_date", "start_date", {"a plan, not a trigger", "Gantt"}},
      {"set_initiative", "initiative", {"as a Draft", "`list_initiatives`", "Reached or Abandoned"}},
      {"set_parent", "parent_id", {"cannot be the task itself or one of its own descendants", "the empty string makes the task"}},
      {"add_dependency", "depends_on", {"`VOQ-42`", "`MID-123`", "since a cycle has no first step"}},
      {"remove_dependency", "depends_on", {"Removing an edge that isn't there is not an error.", "`MID-123`"}},
      {"add_label", "label", {"Add a label to a task."}},
      {"remove_label", "label", {"Remove a label from a task."}},
      {"remove_code_reference", "repo path", {"Remove a code reference from a task (identified by repo + path, and optional symbol).",
                                              "Optional symbol; omit to match a file-level reference."}},
      {"request_start", "task_id", {"record the suggestion and finish your work", "The id of the task to start."}},
      {"copy_attachment", "", {"with no arguments", "Omit to list available attachments."}},
      {"add_review_comment", "title body", {"ONE specific finding", "the rating is the order a human reads your findings in",
                                            "Retry loop never gives up", "Token logged in plain text", "*after*", "SAME"}},
      {"submit_verdict", "verdict", {"is treated as having failed to run", "NOT", "Whether the work passes your review."}},
      {"submit_task", "", {"This is how you finish", "the last accepted call is the one used", "what is still missing"}},
      {"submit_answer", "", {"This is how you finish", "Lead with the conclusion."}},
      {"submit_shape", "", {"This is how you finish", "nothing is saved by this call", "two to five"}},
      {"submit_proposal", "parent", {"This is how you finish", "Nothing is filed by this call", "(from 1)"}},
      {"run_check", "", {"authoritative", "`test`"}},
      {"run_command", "command", {"ONE terminal command", "MEANT", "do not paste the output back at them", "VOQ-42",
                                  "read a denial as the answer rather than as an obstacle to route around", "Capped at 1800",
                                  "`sh -c`"}},
      {"list_repos", "", {"**names**", "`envNames`", "`set_repo_checks`"}},
      {"set_repo_checks", "repo checks", {"pass every check you want the repo to have, or it is gone", "**fresh worktree**",
                                          "An empty array declares none.", "9 minutes"}},
      {"list_actions", "", {"`upsert_action`", "names are unique"}},
      {"upsert_action", "name repo command", {"a deploy button that fires on a stray click is worse than the terminal it replaces",
                                              "ON A TASK", "NO deadline", "\"timed out\"", "Default false."}},
      {"delete_action", "id", {"The action to delete.", "run history"}},
      {"list_labels", "", {"`agentBriefing`", "NAME"}},
      {"upsert_label", "", {"turning every tag into an instruction buries the one that is", "RENAMES", "`agent_briefing`",
                            "Write your findings up as a document; don't ship a diff", "refused"}},
      {"delete_label", "id", {"KEEP the name", "The label to delete."}},
      {"run_action", "name", {"NEVER runs it directly", "no auto-accept applies, by design", "`action_run_status`"}},
      {"list_triggers", "", {"`fire_trigger`"}},
      {"fire_trigger", "name", {"STAGED", "Say in your reply that the fire is waiting on the card, not that it has happened.",
                                "research pricing this time"}},
      {"list_task_templates", "", {"`upsert_trigger`", "global"}},
      {"upsert_task_template", "", {"ONE", "`{{date}}`", "`{{weekday}}`", "`{{week}}`", "Docs audit ({{week}})", "Weekly docs audit"}},
      {"upsert_trigger", "", {"ONE", "STARTS", "every Monday at 09:00", "every 15 minutes", "Europe/Oslo", "Default `success`."}},
      {"delete_trigger", "id", {"`enabled: false`", "The Trigger to delete: its id, or its name."}},
      {"list_initiatives", "", {"as a Draft", "`get_initiative`"}},
      {"get_initiative", "initiative", {"The Initiative's name (any capitalisation) or id.", "Goal Claim"}},
      {"get_initiative_log", "initiative", {"oldest first", "Only the most recent this-many entries (still oldest first). Omit for all of them."}},
      {"upsert_initiative", "", {"OBJECTIVE", "ADD", "SAVED immediately — not staged on the card", "WHOLE", "APPEND", "NEW",
                                 "Prefer objective when a command can tell.", "9 minutes"}},
      {"set_initiative_state", "initiative state", {"SAVED immediately, not staged.", "refuses"}},
      {"comment_on_initiative", "initiative body", {"SAVED immediately, not staged.", "leave the mobile work for later"}},
      {"wake_steward", "initiative", {"SAVED immediately, not staged.", "Wake the Steward", "budget is spent"}},
      {"action_run_status", "request_id", {"The id `run_action` returned."}},
      {"get_circuit", "", {"`tree`", "Read it before your first edit"}},
      {"update_circuit", "", {"not a patch", "Save", "{\"kind\":\"agent_session\",\"resume\":true}", "\"same_as:<id>\"",
                              "\"onFailure\"", "`beforeRetrying`", "merge_blocked", "Workspace failed"}},
      {"submit_initiative_plan", "plan", {"`sonnet · low — a mechanical rename across three files`", "`codex · <model> · <effort> — why`",
                                          "`log_wake`", "never go below `sonnet`"}},
      {"propose_change", "kind reason", {"Accepting applies exactly what you proposed.", "`VOQ-42`", "never a Haiku-class model",
                                         "`add_task`", "`duplicate`"}},
      {"cancel_task", "task_id reason", {"`propose_change`", "`VOQ-42`", "Why it is no longer needed. Shown on the task."}},
      {"release_task", "task_id reason", {"a bug noticed in passing, an idea for later"}},
      {"fix_checks", "task_id notes", {"At most three times per member; after that, it is a person's to look at.",
                                       "Members stopped on failing checks", "`set_model`", "`VOQ-42`"}},
      {"send_back", "task_id notes", {"the session reads nothing else from you", "`fix_checks`", "`VOQ-42`"}},
      {"start_task", "task_id reason", {"`set_start_order`", "refused", "`VOQ-42`"}},
      {"set_start_order", "task_ids reason", {"`add_dependency`", "an empty list goes back to the usual order", "`VOQ-42`"}},
      {"keep_apart", "groups reason", {"`impact`", "Vaz", "each of at least two", "`VOQ-42`"}},
      {"record_verdict", "criterion outcome evidence", {"`run_criteria`", "1-based"}},
      {"run_criteria", "", {"It is the only run that counts", "Refused while a run is already going.", "Run criteria"}},
      {"claim_goal", "summary changes_summary evidence", {"### Where to look first", "`KEY-12`", "400 words", "`run_criteria`"}},
      {"log_wake", "saw decided", {"Call it once, last."}},
  };
  // Not deduplicated, so that the positions stay those of the catalogue itself.
  Array all = catalogue();
  // The rows cover positions 0 to 78. A definition added among them needs a row at the same place,
  // or all the later rows are compared with the wrong tool.
  ASSERT_EQ(std::size(cases), 79u);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(all[i].find("name")->as_string(), c.name) << "position " << i;
    EXPECT_EQ(required_of(all[i]), split(c.required));
    std::string text;
    // Serialising the whole definition lets one search cover the description, the property texts
    // and the enum words, wherever in the schema they stand.
    calvorine_core::json::write_value(text, all[i]);
    for (const char* phrase : c.phrases) {
      std::string escaped;
      // The phrase goes through the same writer as the definition, so both carry the same escapes.
      // A phrase with quotes, such as "timed out" in upsert_action, stands in the JSON with a
      // backslash before each quote and would not be found as plain text.
      calvorine_core::json::write_string(escaped, phrase);
      // write_string puts quotes around its result. They are cut off because a phrase mostly sits
      // in the middle of a longer string, where no quotes surround it.
      escaped = escaped.substr(1, escaped.size() - 2);
      EXPECT_NE(text.find(escaped), std::string::npos) << "missing: " << phrase;
    }
  }
}

// Walks every schema of every definition and refuses keywords the catalogue never uses.
void check_schema(const Value& schema, const std::string& where) {
  // Static, so that the recursion does not build the list again at each level. A keyword that a
  // new definition needs has to be added here, and if its value holds a schema, the walk below
  // must also be taught to enter it.
  static const std::vector<std::string> allowed = {"type", "description", "properties", "required",
                                                   "items", "enum", "additionalProperties"};
  for (const auto& [key, value] : schema.as_object()) {
    EXPECT_NE(std::find(allowed.begin(), allowed.end(), key), allowed.end()) << where << ": " << key;
    // The keys under `properties` are argument names chosen by the tool, not schema keywords. They
    // are therefore not held against the allowed list; the walk goes straight to the schema behind
    // each of them.
    if (key == "properties") {
      for (const auto& [p, sub] : value.as_object()) check_schema(sub, where + "." + p);
    }
    // Both keywords are taken to hold a schema of their own, so `additionalProperties` has to be
    // an object here and not a plain true or false. The path grows by "[]": the items of
    // keep_apart's `groups` report as "keep_apart.groups[]".
    if (key == "items" || key == "additionalProperties") check_schema(value, where + "[]");
    if (key == "required") {
      // The same rule as for the top level, applied at every depth: nested objects with nothing to
      // require must leave the key out as well.
      EXPECT_FALSE(value.as_array().empty()) << where;
      for (const Value& r : value.as_array()) {
        // A required name that is not declared could never be explained to the agent. The lookup
        // goes through `properties` unchecked, so a schema with `required` must have `properties`
        // too.
        EXPECT_NE(schema.find("properties")->find(r.as_string()), nullptr) << where << " requires " << r.as_string();
      }
    }
  }
}

// Runs on the lists as they are offered, after the per-kind changes, so it also catches a rewrite
// that removes a property but leaves its name in `required`.
TEST(ToolCatalogue, SchemasUseOnlyTheCataloguesKeywords) {
  for (SessionKind kind : kAllKinds) {
    Value listed = list(kind);
    for (const Value& def : listed.as_array()) {
      // Exactly three keys at the top of a definition. A helper key left over from building the
      // catalogue would make it four and fail here.
      ASSERT_EQ(def.as_object().size(), 3u);
      const Value* schema = def.find("inputSchema");
      ASSERT_NE(schema, nullptr);
      EXPECT_EQ(*schema->find("type"), Value("object"));
      // Required even for a tool without arguments, which then carries an empty object.
      ASSERT_NE(schema->find("properties"), nullptr);
      check_schema(*schema, def.find("name")->as_string());
    }
  }
}

TEST(ToolCatalogue, TwoCallsGiveEqualLists) {
  // Building a list must not change anything that the next call reads; a rewrite applied in place
  // to shared definitions, for example, would show up here as a second, different result.
  for (SessionKind kind : kAllKinds) EXPECT_EQ(list(kind), list(kind));
}

TEST(ToolCatalogue, SharedTargetTaskPropertyIsOneText) {
  Value chat = list(SessionKind::Full);
  // A pointer into `chat`, which has to stay alive for the whole loop. The property of set_title
  // in Full's list serves as the pattern for all the other tools.
  const Value* shared = by_name(chat, "set_title").find("inputSchema")->find("properties")->find("task_id");
  ASSERT_NE(shared, nullptr);
  for (const char* t : {"set_state", "add_code_reference", "set_description", "set_base_branch", "set_priority",
                        "set_model", "set_due_date", "set_start_date", "set_initiative", "add_label", "remove_label",
                        "remove_code_reference"}) {
    // set_state is not offered to Full, so it is read from Chat. That the property is still equal
    // shows that Chat's change touches `required` and not the text of task_id.
    Value l = list(std::string(t) == "set_state" ? SessionKind::Chat : SessionKind::Full);
    EXPECT_EQ(*by_name(l, t).find("inputSchema")->find("properties")->find("task_id"), *shared) << t;
  }
  EXPECT_NE(shared->find("description")->as_string().find("**asking the user**"), std::string::npos);
}

// The sample holds what must change and what must not: VOQ-42 and VOQ-12 are the two example ids,
// VOQ-7 is a similar one that stays, and one object key looks like an example id itself.
TEST(LocalizeExamples, RewritesOnlyTheTwoExampleIdsInStringValues) {
  // Builds a fresh value on each call, since localize_examples changes its argument in place and
  // one case must not see the result of another.
  auto make = [] {
    return Value(Array{Value::object({{"VOQ-42", Value("see VOQ-42, VOQ-12 and VOQ-7; MID-123")},
                                      {"n", Value(42)},
                                      {"other", Value("only MID-123 here")}})});
  };
  Value same = make();
  localize_examples(same, "VOQ");
  // With VOQ as the project's own key the replacement equals the original, so nothing may differ.
  EXPECT_EQ(same, make());

  Value abc = make();
  localize_examples(abc, "ABC");
  const Value& o = abc.as_array()[0];
  // The value is still found under "VOQ-42": keys are left alone and just string values are
  // rewritten. MID-123 stays too, as it stands for another project and ABC does not clash with it.
  EXPECT_EQ(o.find("VOQ-42")->as_string(), "see ABC-42, ABC-12 and VOQ-7; MID-123");
  EXPECT_EQ(o.find("other")->as_string(), "only MID-123 here");
  EXPECT_EQ(*o.find("n"), Value(42));

  Value mid = make();
  localize_examples(mid, "MID");
  // When the project's own key is MID, the example for another project would look like one of its
  // own, so MID-123 becomes OTHER-123. The new MID-42 and MID-12 are not touched by that second
  // replacement.
  EXPECT_EQ(mid.as_array()[0].find("VOQ-42")->as_string(), "see MID-42, MID-12 and VOQ-7; OTHER-123");
  EXPECT_EQ(mid.as_array()[0].find("other")->as_string(), "only OTHER-123 here");

  Value lower = make();
  localize_examples(lower, "voq");
  // The key goes in just as it is given, with no change of case.
  EXPECT_EQ(lower.as_array()[0].find("VOQ-42")->as_string(), "see voq-42, voq-12 and VOQ-7; MID-123");

  Value fallback = Value("VOQ-12");
  // The value may itself be a string, with no array or object around it.
  localize_examples(fallback, "TASK");
  EXPECT_EQ(fallback.as_string(), "TASK-12");
}

// Repeats the MID case on a real list. Searching the serialised text covers descriptions at any
// depth of the schemas, so an example that the rewrite fails to reach would be found.
TEST(LocalizeExamples, MidProjectNeverSeesItsOwnKeyAsAnotherProject) {
  Value l = list(SessionKind::Full);
  localize_examples(l, "MID");
  std::string text;
  calvorine_core::json::write_value(text, l);
  EXPECT_EQ(text.find("MID-123"), std::string::npos);
  EXPECT_EQ(text.find("VOQ-42"), std::string::npos);
  // The two absences above would also hold for a list whose examples had simply vanished; these
  // last checks show that they were replaced.
  EXPECT_NE(text.find("MID-42"), std::string::npos);
  EXPECT_NE(text.find("OTHER-123"), std::string::npos);
}

}  // namespace
}  // namespace calvorine_machine::mcp::tools
