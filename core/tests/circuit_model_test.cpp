// The circuit definition model: circuits, steps, step kinds, edges, joins, session goals and gate
// conditions read from and written to JSON, and the circuit's look-ups.
#include <gtest/gtest.h>

#include <cfloat>
#include <string>
#include <vector>

#include "circuit/circuit.h"
#include "circuit/expr.h"
#include "circuit/step.h"
#include "json/codec.h"

namespace calvorine_core::circuit {
namespace {

// Gives the refusal's message, or "(read)" when the text was accepted, so a case that should be
// refused but is not fails on an ordinary string comparison that shows what happened.
template <class T>
std::string text_error(std::string_view text) {
  auto r = json::from_text<T>(text);
  if (r) return "(read)";
  return r.error().message();
}

// Does the same by way of an in-memory value, which has its own reader. Text that is not JSON at
// all is marked as such, so it can't pass for a refusal by the type's reader.
template <class T>
std::string value_error(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return "(not json) " + v.error().message();
  auto r = json::from_value<T>(*v);
  if (r) return "(read)";
  return r.error().message();
}

// Every step kind with every field set (and the optional ones present), as the compact writer
// puts them; each reads and writes back byte for byte.
const std::vector<std::string> kEveryKind = {
    R"({"kind":"start"})",
    R"({"kind":"prepare_workspace"})",
    R"({"kind":"agent_session","model":{"claude":"opus","codex":"o3"},"harness":"same_as:a","plan":true,"prompt":"go {base}","resume":true,"goal":"rebase"})",
    R"({"kind":"agent_eval","model":"opus","harness":"claude","prompt":"judge","effort":"high","aspect":"tests"})",
    R"({"kind":"check","checks":["lint","unit"]})",
    R"({"kind":"action","actions":["Deploy"]})",
    R"({"kind":"run_subtasks","circuit":"c9","width":0,"maxSubtasks":4294967295})",
    R"({"kind":"create_task","template":"tpl","title":"T","description":"D","arguments":{"a":"1","b":"{{x}}"},"subtask":true,"fill":true,"prompt":"fill it","model":"m","harness":"other"})",
    R"({"kind":"ask_agent","prompt":"why?","choices":["yes","no"],"web":true,"comment":true,"model":null,"harness":null})",
    R"({"kind":"propose_tasks","prompt":"plan","label":"auto","web":true,"model":"m","harness":"pi"})",
    R"({"kind":"file_proposal","from":"p","subtask":true})",
    R"({"kind":"start_task","task":"{{node.c.output.taskId}}","circuit":"c2"})",
    R"({"kind":"gate","expr":{"op":"any","arg":[{"op":"step_output","arg":{"step":"m","key":"blockCode","cmp":"eq","value":"dirty_worktree"}},{"op":"not","arg":{"op":"attempts","arg":{"step":"r","cmp":"lt","value":2}}},{"op":"all","arg":[]}]}})",
    R"({"kind":"set_state","state":"in_review","reason":"ready"})",
    R"({"kind":"wait_for_user","title":"Merge?","body":"Look first","proposal":"p"})",
    R"({"kind":"merge"})",
    R"({"kind":"cleanup","deleteBranch":true})",
    R"({"kind":"notify","message":"Done"})",
    R"({"kind":"end","outcome":"failure"})",
};

TEST(CircuitModel, EveryStepKindRoundTripsByteForByte) {
  // The list and the tags are matched by position in the loop below. A new step kind therefore
  // needs an entry here, at the same position as its tag.
  ASSERT_EQ(kEveryKind.size(), step_kind_tags().size());
  for (std::size_t i = 0; i < kEveryKind.size(); ++i) {
    const std::string& text = kEveryKind[i];
    SCOPED_TRACE(text);
    auto kind = json::from_text<StepKind>(text);
    ASSERT_TRUE(kind) << kind.error().display();
    // Ties three orders together: the alternatives of the variant, the list of tags and the texts
    // above.
    EXPECT_EQ(kind->v.index(), i);
    EXPECT_EQ(kind->tag(), step_kind_tags()[i]);
    // Comparing text also fixes the order of the members, which comparing parsed values would not.
    EXPECT_EQ(json::to_text(*kind), text);
    // The value writer holds the same members; read back from a value, the kind is the same.
    EXPECT_EQ(to_value(*kind), *json::parse(text));
    // Goes from kind to value and back without any text between, so the value reader and writer
    // are tested against each other.
    auto again = json::from_value<StepKind>(to_value(*kind));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *kind);
    // A copy is independent of the kind it was made from.
    StepKind copy = *kind;
    // Changes the original after copying. The condition holds nested arguments, so a copy that
    // shared them would lose them as well.
    if (auto* g = kind->get_if<StepKind::Gate>()) g->expr.args.clear();
    // Only the gate was changed, so for the other kinds the copy still equals the original and
    // there is nothing to check.
    if (kind->is<StepKind::Gate>()) {
      EXPECT_NE(copy, *kind);
    }
  }
}

TEST(CircuitModel, WholeCircuitRoundTripsInEveryForm) {
  std::string steps;
  for (std::size_t i = 0; i < kEveryKind.size(); ++i) {
    if (i) steps += ',';
    // Each kind becomes one step, with settings that vary by position: x is -3 on even and 12.5 on
    // odd steps, and the join is "any" on every third step from the first and "all" on the others.
    steps += R"({"id":"s)" + std::to_string(i) + R"(","name":"Step )" + std::to_string(i) + R"(","kind":)" +
             kEveryKind[i] + R"(,"x":)" + (i % 2 ? "12.5" : "-3") + R"(,"y":0.1,"join":")" + (i % 3 ? "all" : "any") +
             R"("})";
  }
  const std::string text = R"({"id":"c1","name":"Every","description":"all kinds","projectId":"p1","steps":[)" +
                           steps +
                           R"(],"edges":[{"id":"s0.out->s1","from":"s0","port":"out","to":"s1"}],"maxStepRuns":7,)"
                           R"("createdAt":-5,"updatedAt":9})";
  auto c = json::from_text<Circuit>(text);
  ASSERT_TRUE(c) << c.error().display();
  // The text has no "tree" member, so this also shows that a circuit without a tree writes none.
  EXPECT_EQ(json::to_text(*c), text);
  // 0.1 has no exact binary form, so the step holds the nearest float. It must still be written as
  // 0.1 and not with the longer digits of that float, or the text comparison above would fail.
  EXPECT_EQ(c->steps[1].y, 0.1f);
  // Step 0 is the one checked because "all" is the default: an "any" can only have come from the
  // text.
  EXPECT_EQ(c->steps[0].join, Join::Any);
  // From an in-memory value (members sorted), and from indented text.
  auto from_value = json::from_value<Circuit>(*json::parse(text));
  // Parsing first sorts the members, so the reader has to take them in any order.
  ASSERT_TRUE(from_value) << from_value.error().display();
  EXPECT_EQ(*from_value, *c);
  EXPECT_EQ(to_value(*c), *json::parse(text));
  const std::string pretty = to_text_pretty(*c);
  // Looks for one member on a line of its own with two spaces of indent, rather than comparing the
  // whole layout.
  EXPECT_NE(pretty.find("\n  \"name\": \"Every\",\n"), std::string::npos);
  EXPECT_LT(pretty.find("\"id\""), pretty.find("\"name\""));  // declaration order, not sorted
  auto from_pretty = json::from_text<Circuit>(pretty);
  ASSERT_TRUE(from_pretty) << from_pretty.error().display();
  EXPECT_EQ(*from_pretty, *c);
}

TEST(CircuitModel, DefaultsAreWrittenBack) {
  struct Case {
    const char* in;
    const char* out;
  };
  // The table mixes three behaviours. Settings left out are written with their default, mostly as
  // null, false or an empty text. Members a kind does not know are dropped. Other spellings are
  // brought to one form, such as the goal given as an object with a null, or arguments out of
  // order. An empty "effort" is kept, while an absent "effort" or "aspect" is not written at all.
  const Case cases[] = {
      {R"({"kind":"run_subtasks"})", R"({"kind":"run_subtasks","circuit":null,"width":1,"maxSubtasks":20})"},
      {R"({"kind":"create_task"})",
       R"({"kind":"create_task","template":null,"title":"","description":"","arguments":{},"subtask":false,"fill":false,"prompt":"","model":null,"harness":null})"},
      {R"({"kind":"agent_session"})",
       R"({"kind":"agent_session","model":null,"harness":null,"plan":false,"prompt":null,"resume":false,"goal":"work"})"},
      {R"({"kind":"agent_eval","prompt":"p","effort":""})",
       R"({"kind":"agent_eval","model":null,"harness":null,"prompt":"p","effort":""})"},
      {R"({"kind":"check"})", R"({"kind":"check","checks":[]})"},
      {R"({"kind":"wait_for_user","title":"Q"})", R"({"kind":"wait_for_user","title":"Q","body":null})"},
      {R"({"kind":"end"})", R"({"kind":"end","outcome":"success"})"},
      {R"({"kind":"cleanup"})", R"({"kind":"cleanup","deleteBranch":false})"},
      {R"({"expr":{"op":"all","arg":[]},"kind":"gate"})", R"({"kind":"gate","expr":{"op":"all","arg":[]}})"},
      {R"({"kind":"merge","deleteBranch":true})", R"({"kind":"merge"})"},
      {R"({"kind":"start","anything":[1,2]})", R"({"kind":"start"})"},
      {R"({"kind":"notify","message":"Done","note":5})", R"({"kind":"notify","message":"Done"})"},
      {R"({"kind":"create_task","arguments":{"b":"2","a":"1"}})",
       R"({"kind":"create_task","template":null,"title":"","description":"","arguments":{"a":"1","b":"2"},"subtask":false,"fill":false,"prompt":"","model":null,"harness":null})"},
      {R"({"kind":"agent_session","goal":{"rebase":null}})",
       R"({"kind":"agent_session","model":null,"harness":null,"plan":false,"prompt":null,"resume":false,"goal":"rebase"})"},
      {R"({"kind":"prepare_workspace","x":1})", R"({"kind":"prepare_workspace"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto kind = json::from_text<StepKind>(c.in);
    ASSERT_TRUE(kind) << kind.error().display();
    // Compared as text, so a default has to appear in its proper position too.
    EXPECT_EQ(json::to_text(*kind), c.out);
  }
  // A step: all six members, in declaration order, whatever was left out.
  auto step = json::from_text<Step>(R"({"id":"begin","name":"Start","kind":{"kind":"start"},"state":"x","label":1})");
  // The source leaves out both coordinates and the join and adds two unknown members, "state" and
  // "label".
  ASSERT_TRUE(step);
  EXPECT_EQ(json::to_text(*step), R"({"id":"begin","name":"Start","kind":{"kind":"start"},"x":0,"y":0,"join":"all"})");
  // In a value, the members are sorted.
  std::string sorted;
  // Adds to the end of the string it is given, which is why the string starts out empty.
  json::write_value(sorted, to_value(*step));
  EXPECT_EQ(sorted, R"({"id":"begin","join":"all","kind":{"kind":"start"},"name":"Start","x":0,"y":0})");
  // The positional form takes its defaults too.
  auto positional = json::from_text<Step>(R"(["a","A",{"kind":"start"}])");
  ASSERT_TRUE(positional);
  // The array gives three of the six members, in declaration order: id, name and kind. That is the
  // shortest form accepted, since those three have no default; two elements are refused in the
  // next test.
  EXPECT_EQ(positional->id, "a");
  EXPECT_EQ(positional->join, Join::All);
  // Equal step ids and empty texts are accepted by the record.
  EXPECT_TRUE(json::from_text<Step>(R"({"id":"","name":"","kind":{"kind":"end"}})"));
}

TEST(CircuitModel, RefusalsNameWhatIsWrong) {
  // The refusal is worked out while the table is being built, so by the time the loop runs every
  // text has been read and only strings are compared.
  struct Case {
    const char* what;
    std::string error;
    std::string expected;
  };
  // Lists the tags in the order of the kinds themselves, so adding or moving a kind changes this
  // message too.
  const std::string all_kinds =
      "one of `start`, `prepare_workspace`, `agent_session`, `agent_eval`, `check`, `action`, `run_subtasks`, "
      "`create_task`, `ask_agent`, `propose_tasks`, `file_proposal`, `start_task`, `gate`, `set_state`, "
      "`wait_for_user`, `merge`, `cleanup`, `notify`, `end`";
  // Where a text has several faults, the case fixes which one is reported. A step with neither id
  // nor name is refused for the id, and an unknown tag before any look at the fields. A flag or
  // list with a default may be left out but not given as null, and whole numbers written as 1.0
  // are refused for the integer settings. A circuit with a tree still needs its "steps" member.
  const Case cases[] = {
      // Step kinds.
      {"bare tag", text_error<Step>(R"({"id":"a","name":"A","kind":"start"})"),
       "invalid type: string \"start\", expected internally tagged enum StepKind"},
      {"gate without expr", text_error<StepKind>(R"({"kind":"gate"})"), "missing field `expr`"},
      {"tag case", text_error<StepKind>(R"({"kind":"Gate","expr":{"op":"all","arg":[]}})"),
       "unknown variant `Gate`, expected " + all_kinds},
      {"tag type", text_error<StepKind>(R"({"kind":12,"expr":{}})"),
       "invalid type: integer `12`, expected variant identifier"},
      {"no tag", text_error<StepKind>(R"({"expr":{}})"), "missing field `kind`"},
      {"two tags", text_error<StepKind>(R"({"kind":"end","kind":"end"})"), "duplicate field `kind`"},
      {"null flag", text_error<StepKind>(R"({"kind":"cleanup","deleteBranch":null})"),
       "invalid type: null, expected a boolean"},
      {"repeated field", text_error<StepKind>(R"({"kind":"set_state","state":"done","reason":"a","reason":"b"})"),
       "duplicate field `reason`"},
      {"missing state", text_error<StepKind>(R"({"kind":"set_state","reason":"a"})"), "missing field `state`"},
      {"ask without prompt", text_error<StepKind>(R"({"kind":"ask_agent","choices":["yes","no"]})"),
       "missing field `prompt`"},
      {"eval Prompt", text_error<StepKind>(R"({"kind":"agent_eval","Prompt":"x"})"), "missing field `prompt`"},
      {"width fraction", text_error<StepKind>(R"({"kind":"run_subtasks","width":1.0})"),
       "invalid type: floating point `1.0`, expected u32"},
      {"width too big", text_error<StepKind>(R"({"kind":"run_subtasks","maxSubtasks":4294967296})"),
       "invalid value: integer `4294967296`, expected u32"},
      {"model number", text_error<StepKind>(R"({"kind":"agent_session","model":{"claude":"opus","pi":3}})"),
       "data did not match any variant of untagged enum ModelChoice"},
      {"plan as text", text_error<StepKind>(R"({"kind":"agent_session","plan":"true"})"),
       "invalid type: string \"true\", expected a boolean"},
      {"checks null", text_error<StepKind>(R"({"kind":"check","checks":null})"),
       "invalid type: null, expected a sequence"},
      {"web twice", text_error<StepKind>(R"({"kind":"ask_agent","prompt":"p","web":true,"web":false})"),
       "duplicate field `web`"},
      {"goal case", text_error<StepKind>(R"({"kind":"agent_session","goal":"Rebase"})"),
       "unknown variant `Rebase`, expected `work` or `rebase`"},
      // Steps.
      {"x twice", text_error<Step>(R"({"id":"a","name":"A","kind":{"kind":"start"},"x":1,"x":2})"),
       "duplicate field `x`"},
      {"no id nor name", text_error<Step>(R"({"kind":{"kind":"start"}})"), "missing field `id`"},
      {"no kind", text_error<Step>(R"({"id":"a","name":"A"})"), "missing field `kind`"},
      {"x null", text_error<Step>(R"({"id":"a","name":"A","kind":{"kind":"start"},"x":null})"),
       "invalid type: null, expected f64"},
      {"short step", text_error<Step>(R"(["a","A"])"), "invalid length 2, expected struct Step with 6 elements"},
      {"join null", text_error<Step>(R"({"id":"a","name":"A","kind":{"kind":"end"},"join":null})"),
       "expected value"},
      {"join case", text_error<Step>(R"({"id":"a","name":"A","kind":{"kind":"end"},"join":"ANY"})"),
       "unknown variant `ANY`, expected `all` or `any`"},
      {"step not object", text_error<Step>("5"), "invalid type: integer `5`, expected struct Step"},
      // Edges.
      {"edge without port", text_error<Edge>(R"({"id":"e1","from":"a","to":"b"})"), "missing field `port`"},
      {"edge without id", text_error<Edge>(R"({"from":"a","to":"b"})"), "missing field `id`"},
      {"edge without from", text_error<Edge>(R"({"id":"e1","port":"changes","to":"b"})"), "missing field `from`"},
      {"edge to twice", text_error<Edge>(R"({"id":"e","from":"a","port":"p","to":"b","to":"c"})"),
       "duplicate field `to`"},
      {"port null", text_error<Edge>(R"({"id":"e","from":"a","port":null,"to":"b"})"),
       "invalid type: null, expected a string"},
      {"short edge", text_error<Edge>(R"(["a","changes","b"])"),
       "invalid length 3, expected struct Edge with 4 elements"},
      // Circuits.
      {"circuit not object", text_error<Circuit>("true"), "invalid type: boolean `true`, expected struct Circuit"},
      {"tree without steps", text_error<Circuit>(R"({"id":"c","name":"n","edges":[],"tree":{"id":"r","kind":"in_order"}})"),
       "missing field `steps`"},
      {"name twice", text_error<Circuit>(R"({"id":"c","name":"n","name":"m","steps":[],"edges":[]})"),
       "duplicate field `name`"},
      {"description null", text_error<Circuit>(R"({"id":"c","name":"n","description":null,"steps":[],"edges":[]})"),
       "invalid type: null, expected a string"},
      {"short circuit", text_error<Circuit>(R"(["c","n","d",null,[]])"),
       "invalid length 5, expected struct Circuit with 10 elements"},
      {"second step bad",
       text_error<Circuit>(R"({"id":"c","name":"n","steps":[{"id":"a","name":"A","kind":{"kind":"start"}},)"
                           R"({"id":"b","kind":{"kind":"end"}},{"id":"c","name":"C","kind":{"kind":"end"}}],"edges":[]})"),
       "missing field `name`"},
  };
  // The name of the case is printed on a mismatch, because the loop carries on through the rest of
  // the table.
  for (const Case& c : cases) EXPECT_EQ(c.error, c.expected) << c.what << ": " << c.error;
  // A parsed value holds each key once (the last), so the value path never sees a repeat.
  auto state = json::from_value<StepKind>(*json::parse(R"({"kind":"set_state","state":"done","reason":"a","reason":"b"})"));
  // The same text is refused as a duplicate when read directly, as in the table above. Here
  // parsing has already reduced it to one "reason".
  ASSERT_TRUE(state);
  EXPECT_EQ(state->get_if<StepKind::SetState>()->reason, "b");
  // Text refusals carry where reading stopped.
  auto located = json::from_text<Circuit>("{\"id\":\"c\",\n\"name\":\"n\",\"steps\":[{\"id\":\"a\"}],\"edges\":[]}");
  ASSERT_FALSE(located);
  // Only the presence of a position is checked, not which line or column it names.
  EXPECT_TRUE(located.error().position().has_value());
}

TEST(CircuitModel, CircuitRecordDefaultsAndForms) {
  auto minimal = json::from_text<Circuit>(R"({"id":"c1","name":"Plain","steps":[],"edges":[],"builtin":true})");
  // The unknown member "builtin" doesn't stop the circuit from being read, and it is missing from
  // what is written back.
  ASSERT_TRUE(minimal);
  EXPECT_EQ(json::to_text(*minimal),
            R"({"id":"c1","name":"Plain","description":"","projectId":null,"steps":[],"edges":[],"maxStepRuns":100,"createdAt":0,"updatedAt":0})");
  auto null_tree = json::from_text<Circuit>(R"({"id":"c","name":"n","steps":[],"edges":[],"tree":null,"maxStepRuns":0})");
  ASSERT_TRUE(null_tree);
  // A null tree means the same as no tree, so this is still a graph circuit.
  EXPECT_FALSE(null_tree->is_tree());
  // A zero that is given is kept. The default of 100 applies only when the member is absent.
  EXPECT_EQ(null_tree->max_step_runs, 0u);
  auto positional = json::from_text<Circuit>(R"(["c","n","d",null,[],[]])");
  ASSERT_TRUE(positional);
  // Six of the ten elements are enough, since the last four have defaults. Five are refused in the
  // table of refusals, because the sixth, the edges, must be given.
  EXPECT_EQ(positional->max_step_runs, 100u);
  // Eleven elements are one too many, and the extra one is refused rather than ignored, unlike an
  // unknown member of an object.
  EXPECT_FALSE(json::from_text<Circuit>(R"(["c","n","d",null,[],[],null,1,2,3,4])"));
}

TEST(CircuitModel, FloatCoordinatesReadBackTheSame) {
  auto step = json::from_text<Step>(R"({"id":"a","name":"A","kind":{"kind":"start"},"x":0.1,"y":1e39})");
  ASSERT_TRUE(step);
  EXPECT_EQ(step->x, 0.1f);
  // 1e39 is above the largest float, about 3.4e38, and would turn into infinity, which JSON has no
  // way to write.
  EXPECT_EQ(step->y, FLT_MAX);  // beyond the float range: held as the largest float, so it writes
  // Writing and reading again must settle at once: the same floats come back, and a second writing
  // gives the same text.
  const std::string text = json::to_text(*step);
  auto back = json::from_text<Step>(text);
  ASSERT_TRUE(back) << text;
  EXPECT_EQ(back->x, step->x);
  EXPECT_EQ(back->y, step->y);
  EXPECT_EQ(json::to_text(*back), text);
}

// ---- Gate conditions --------------------------------------------------------------------------

TEST(GateExpr, ReadsWritesAndRefuses) {
  // One table holds both outcomes, with the flag saying whether the second text is the rewritten
  // condition or the message of the refusal.
  struct Case {
    const char* in;
    const char* out;  // written back, or the refusal
    bool reads;
  };
  // A condition can be an object or a two-element array of tag and argument, and in the array the
  // tag may be a position counted from zero, so 4 means "not". A comparison may be given as an
  // object with a null. For a step's output, a "value" of null is a real value to compare with,
  // while leaving "value" out is refused.
  const Case cases[] = {
      {R"({"op":"all","arg":[]})", R"({"op":"all","arg":[]})", true},
      {R"({"arg":{"step":"a","cmp":"gte","value":3},"op":"attempts"})",
       R"({"op":"attempts","arg":{"step":"a","cmp":"gte","value":3}})", true},
      {R"({"op":"attempts","arg":{"step":"a","cmp":"lt","value":2,"x":1},"note":"x"})",
       R"({"op":"attempts","arg":{"step":"a","cmp":"lt","value":2}})", true},
      {R"({"op":"step_output","arg":{"value":null,"cmp":"eq","key":"k","step":"a"}})",
       R"({"op":"step_output","arg":{"step":"a","key":"k","cmp":"eq","value":null}})", true},
      {R"({"op":"step_output","arg":{"step":"a","key":"k","cmp":{"lte":null},"value":{"b":1,"a":[2]}}})",
       R"({"op":"step_output","arg":{"step":"a","key":"k","cmp":"lte","value":{"a":[2],"b":1}}})", true},
      {R"(["not",{"op":"attempts","arg":{"step":"a","cmp":"eq","value":0}}])",
       R"({"op":"not","arg":{"op":"attempts","arg":{"step":"a","cmp":"eq","value":0}}})", true},
      {R"([4,{"op":"attempts","arg":{"step":"a","cmp":"eq","value":0}}])",
       R"({"op":"not","arg":{"op":"attempts","arg":{"step":"a","cmp":"eq","value":0}}})", true},
      {R"({"op":"all"})", "missing field `arg`", false},
      {R"({"arg":[]})", "missing field `op`", false},
      {R"({})", "missing field `op`", false},
      {R"({"op":"Not","arg":{}})",
       "unknown variant `Not`, expected one of `step_output`, `attempts`, `all`, `any`, `not`", false},
      {R"({"op":"all","op":"any","arg":[]})", "duplicate field `op`", false},
      {R"({"op":"step_output","arg":{"step":"a","key":"k","cmp":"eq"}})", "missing field `value`", false},
      {R"({"op":"step_output","arg":{"key":"k"}})", "missing field `step`", false},
      {R"({"op":"attempts","arg":{"step":"a","cmp":"eq","value":-1}})",
       "invalid value: integer `-1`, expected u32", false},
      {R"({"op":"attempts","arg":{"step":"a","cmp":"eq","value":2.5}})",
       "invalid type: floating point `2.5`, expected u32", false},
      {R"({"op":"attempts","arg":{"step":"a","cmp":"eq","value":2.0}})",
       "invalid type: floating point `2.0`, expected u32", false},
      {R"({"op":"attempts","arg":{"step":"a","cmp":"eq","value":4294967296}})",
       "invalid value: integer `4294967296`, expected u32", false},
      {R"({"op":"attempts","arg":{"step":"a","cmp":"le","value":1}})",
       "unknown variant `le`, expected one of `eq`, `ne`, `lt`, `lte`, `gt`, `gte`", false},
      {R"({"op":"step_output","arg":["a","k","eq",1]})",
       "invalid type: sequence, expected struct variant Expr::StepOutput", false},
      {R"(["not"])", "invalid length 1, expected adjacently tagged enum Expr", false},
      {R"([7,{}])", "invalid value: integer `7`, expected variant index 0 <= i < 5", false},
      {R"("all")", "invalid type: string \"all\", expected adjacently tagged enum Expr", false},
      {R"({"op":"any","arg":[{"op":"all","arg":[]},{"op":"step_output","arg":{}}]})", "missing field `step`", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto e = json::from_text<Expr>(c.in);
    if (!c.reads) {
      // The condition is written out only if the assertion fails, which is when there is one to
      // write. On the expected path the result holds an error instead.
      ASSERT_FALSE(e) << json::to_text(*e);
      EXPECT_EQ(e.error().message(), c.out);
      // The value path gives the same refusal (a value holds no repeated member to refuse).
      if (std::string(c.out).find("duplicate") == std::string::npos) {
        // Both readers must give the same wording, so whether a condition arrives as text or as a
        // value makes no difference to the message.
        EXPECT_EQ(value_error<Expr>(c.in), c.out);
      }
      continue;
    }
    ASSERT_TRUE(e) << e.error().display();
    EXPECT_EQ(json::to_text(*e), c.out);
    // Parsing sorts the members of the input, yet the condition must equal the one read from the
    // text.
    auto v = json::from_value<Expr>(*json::parse(c.in));
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, *e);
  }
  // The array form takes exactly a tag and an argument. One element is refused in the table, and
  // three are refused here.
  EXPECT_FALSE(json::from_text<Expr>(R"(["not",{"op":"all","arg":[]},1])"));
  // In a value, "arg" sorts before "op".
  std::string sorted;
  // The value is built straight from a condition, so its order comes from the value itself and not
  // from the text that was read.
  json::write_value(sorted, to_value(*json::from_text<Expr>(R"({"op":"attempts","arg":{"step":"a","cmp":"lt","value":2}})")));
  EXPECT_EQ(sorted, R"({"arg":{"cmp":"lt","step":"a","value":2},"op":"attempts"})");
}

TEST(GateExpr, EqualityIsStructural) {
  // Wraps a value in an otherwise fixed condition, so two results can differ only in that value.
  auto out = [](json::Value v) { return Expr::step_output("a", "k", CmpOp::Eq, std::move(v)); };
  const Expr a = Expr::attempts("a", CmpOp::Lt, 2);
  const Expr b = Expr::attempts("b", CmpOp::Lt, 2);
  // The order of the arguments counts, although swapping them would not change the answer of an
  // "any".
  EXPECT_NE(Expr::any({a, b}), Expr::any({b, a}));
  EXPECT_EQ(Expr::any({a, a}), Expr::any({a, a}));
  // Repeated arguments are not merged, so a condition with one differs from the same one given
  // twice.
  EXPECT_NE(Expr::any({a}), Expr::any({a, a}));
  // With one argument "any" and "all" give the same answer, yet they are different conditions.
  EXPECT_NE(Expr::any({a}), Expr::all({a}));
  // One side comes from each parser. The order of differently named members does not matter to
  // equality.
  EXPECT_EQ(out(*json::parse(R"({"x":1,"y":2})")), out(*json::parse_held(R"({"y":2,"x":1})")));
  // Held content keeps a name given twice: such an object equals itself, not its reordering.
  const auto twice = *json::parse_held(R"({"x":1,"y":0,"x":2})");
  EXPECT_EQ(out(twice), out(twice));
  // Moving "y" is allowed because the two entries for "x" keep their order, 1 and then 2.
  EXPECT_EQ(out(twice), out(*json::parse_held(R"({"y":0,"x":1,"x":2})")));
  // Here the entries for "x" come as 2 and then 1, so the objects differ even though they hold the
  // same pairs.
  EXPECT_NE(out(twice), out(*json::parse_held(R"({"x":2,"y":0,"x":1})")));
  // Both objects have three members, so comparing the number of members alone would not tell them
  // apart.
  EXPECT_NE(out(twice), out(*json::parse_held(R"({"x":1,"y":0,"z":2})")));
  // An integer and a floating-point number stay different even when they are equal in amount.
  EXPECT_NE(out(json::Value(1)), out(json::Value(1.0)));
  // The same holds for the way a number is written: 100 reads as an integer and 1e2 does not.
  EXPECT_NE(out(*json::parse("100")), out(*json::parse("1e2")));
  Expr original = Expr::negate(Expr::all({a}));
  const Expr copy = original;
  // Reaches through the "not" and the "all" to the innermost condition and changes its count from
  // 2 to 9. The copy must keep the 2 at every depth, as the last check confirms.
  original.args[0].args[0].count = 9;
  EXPECT_NE(copy, original);
  EXPECT_EQ(copy, Expr::negate(Expr::all({a})));
}

TEST(GateExpr, NestingIsBoundedWhenRead) {
  // Wraps the given number of "not" conditions around an empty "all", so a depth of 3 gives four
  // levels in total.
  auto nested = [](int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += R"({"op":"not","arg":)";
    s += R"({"op":"all","arg":[]})";
    for (int i = 0; i < depth; ++i) s += '}';
    return s;
  };
  // One less than the limit plus the innermost "all" is exactly the limit, which is still
  // accepted. The next case adds one more level and is refused.
  EXPECT_TRUE(json::from_text<Expr>(nested(kMaxExprDepth - 1)));
  auto deep = json::from_text<Expr>(nested(kMaxExprDepth));
  ASSERT_FALSE(deep);
  // Checks only part of the message, so that the limit can change without this test having to.
  EXPECT_NE(deep.error().message().find("nests more than"), std::string::npos);
  // An in-memory value has no nesting limit of its own: the condition reader still refuses.
  json::Value v = *json::parse(R"({"op":"all","arg":[]})");
  // Builds the value from the inside out, since no text parser is involved that could refuse it
  // first. The 300 levels have to stay above the limit for the refusal below to happen.
  for (int i = 0; i < 300; ++i) v = json::Value::object({{"arg", std::move(v)}, {"op", json::Value("not")}});
  auto from_value = json::from_value<Expr>(v);
  ASSERT_FALSE(from_value);
  EXPECT_NE(from_value.error().message().find("nests more than"), std::string::npos);
}

// ---- Ports and outcomes -----------------------------------------------------------------------

TEST(StepOutcomes, PortsMeanSuccessOrAFailure) {
  // The reason is compared only where the outcome is a failure, so successful cases leave it
  // empty.
  struct Case {
    const char* kind;
    const char* port;
    bool ok;
    const char* reason;
  };
  // Ports are matched exactly, so a capital letter or a leading space makes an unknown port, and
  // an unknown port is a failure that quotes what was given. "out" is known to other kinds but not
  // to a gate. An end step has no ports and succeeds whatever it is given, even an empty name.
  const Case cases[] = {
      {R"({"kind":"agent_session"})", "changes", true, ""},
      {R"({"kind":"agent_session"})", "no_changes", false, "The agent session ended without producing any changes."},
      {R"({"kind":"agent_session"})", "failed", false, "The agent session could not be started or ended in error."},
      {R"({"kind":"agent_eval","prompt":"p"})", "fail", false, "Review found problems with the work."},
      {R"({"kind":"agent_eval","prompt":"p"})", "failed", false, "The review could not be started or ended in error."},
      {R"({"kind":"check"})", "Failed", false, "The step finished on \"Failed\", which it does not have."},
      {R"({"kind":"check"})", " failed", false, "The step finished on \" failed\", which it does not have."},
      {R"({"kind":"gate","expr":{"op":"all","arg":[]}})", "out", false,
       "The step finished on \"out\", which it does not have."},
      {R"({"kind":"start"})", "", false, "The step finished on \"\", which it does not have."},
      {R"({"kind":"end"})", "", true, ""},
      {R"({"kind":"end"})", "whatever", true, ""},
      {R"({"kind":"merge"})", "blocked", false,
       "The merge could not be completed \u2014 most likely a conflict with the base branch."},
      {R"({"kind":"action"})", "rejected", false, "An action that asks first was declined."},
      {R"({"kind":"wait_for_user","title":"t"})", "approved", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.port);
    const StepKind kind = *json::from_text<StepKind>(c.kind);
    // The outcome is decided by the kind together with the port: "failed" gives one reason for an
    // agent session and another for a review.
    const Outcome o = kind.outcome(c.port);
    EXPECT_EQ(o.ok, c.ok);
    if (!c.ok) {
      // The code is the port itself, unchanged, even when the kind has no such port.
      EXPECT_EQ(o.code, c.port);
      EXPECT_EQ(o.reason, c.reason);
    }
  }
  const StepKind end = StepKind::End{};
  // Having no ports is what sets an end step apart in the table above, where every port name
  // counts as success.
  EXPECT_TRUE(end.ports().empty());
  const StepKind session = StepKind::AgentSession{};
  // Copied into a vector so that the whole list, order included, can be compared in one go.
  EXPECT_EQ(std::vector<std::string_view>(session.ports().begin(), session.ports().end()),
            (std::vector<std::string_view>{"changes", "no_changes", "failed"}));
  // A failure takes a non-blank "error" of the output, trimmed.
  const Outcome failed = Outcome::failure("failed", "default");
  // The spaces and the line break around the text are removed. A text that is blank after
  // trimming, or an "error" that is not text, leaves the default reason in place.
  EXPECT_EQ(Outcome::with_output(failed, *json::parse(R"({"error":"  disk full \n"})")).reason, "disk full");
  EXPECT_EQ(Outcome::with_output(failed, *json::parse(R"({"error":"   "})")).reason, "default");
  EXPECT_EQ(Outcome::with_output(failed, *json::parse(R"({"error":3})")).reason, "default");
  // An "error" in the output cannot turn a success into a failure; it only words a failure that
  // the port has already decided.
  EXPECT_TRUE(Outcome::with_output(Outcome::success(), *json::parse(R"({"error":"x"})")).ok);
}

// ---- Look-ups ---------------------------------------------------------------------------------

Circuit graph(std::vector<Step> steps, std::vector<Edge> edges) {
  // Nothing is checked on the way in, so the cases can hold graphs without a start step or with
  // two steps of the same id.
  Circuit c;
  c.id = "c";
  c.name = "C";
  c.steps = std::move(steps);
  c.edges = std::move(edges);
  return c;
}

TEST(CircuitLookups, AsksSomebodyFollowsEdgesFromTheStart) {
  // These four steps are shared by the cases, which differ in their edges and in which of the
  // steps they include.
  const Step start{.id = "s", .name = "S", .kind = StepKind::Start{}};
  const Step work{.id = "w", .name = "W", .kind = StepKind::AgentSession{}};
  const Step ask{.id = "q", .name = "Q", .kind = StepKind::WaitForUser{.title = "?"}};
  const Step end{.id = "e", .name = "E", .kind = StepKind::End{}};
  struct Case {
    const char* what;
    Circuit circuit;
    bool asks;
  };
  // A question counts only if some path of edges leads to it from the start, through any port,
  // failure ports included. In the first case the question is there but nothing starts the walk.
  // The last one goes round in a circle without a question, so the walk must also come to an end
  // by itself.
  const Case cases[] = {
      {"no start step", graph({work, ask}, {{"e1", "w", "changes", "q"}}), false},
      {"reached through a failure port",
       graph({start, work, ask, end}, {{"e1", "s", "out", "w"}, {"e2", "w", "failed", "q"}, {"e3", "w", "changes", "e"}}),
       true},
      {"nothing leads to it", graph({start, work, ask, end}, {{"e1", "s", "out", "w"}, {"e2", "w", "changes", "e"}}),
       false},
      {"a loop back to the start",
       graph({start, work, ask}, {{"e1", "s", "out", "w"}, {"e2", "w", "failed", "s"}}), false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.circuit.asks_somebody(), c.asks) << c.what;
  // The first of two steps with one id is the one found.
  const Circuit twice = graph({work, Step{.id = "w", .name = "Other", .kind = StepKind::End{}}}, {});
  EXPECT_EQ(twice.step("w")->name, "W");
  // An id that matches no step gives a null pointer, so callers have to check before using the
  // result.
  EXPECT_EQ(twice.step("x"), nullptr);
  // Both steps with the shared id are listed, though a look-up by id only ever finds the first.
  EXPECT_EQ(twice.all_steps().size(), 2u);
  // A copy is edited so that the original can show, at the end, that its steps were not touched.
  Circuit editable = twice;
  // The pointers lead to the circuit's own steps, so writing through them changes the circuit,
  // including the second step that a look-up by id cannot reach.
  for (Step* s : editable.steps_mut()) s->name = "renamed";
  EXPECT_EQ(editable.steps[1].name, "renamed");
  EXPECT_EQ(twice.steps[1].name, "Other");
}

TEST(CircuitLookups, LocalBaseRuleNamesTheBranchFourTimes) {
  // The text is compared in full, so any rewording has to be made here as well. The branch name
  // goes in by itself, twice after "origin/" and once in the range "HEAD..main".
  const std::string rule = local_base_rule("main");
  EXPECT_EQ(rule,
            "Rebase onto the **local** branch `main` \u2014 never `origin/main`, and never any other remote-tracking "
            "ref. Calvorine merges approved work into the local branch and never pushes, so `origin/main` is "
            "routinely many commits behind it and rebasing onto the remote silently does nothing at all. A rebase "
            "that reports \"up to date\" or \"nothing to do\" is therefore not a rebase: run `git rev-list --count "
            "HEAD..main`, and you are done only when it reports 0.");
}

}  // namespace
}  // namespace calvorine_core::circuit
