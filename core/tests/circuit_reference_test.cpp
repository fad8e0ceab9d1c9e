// Step references: finding them in texts, filling them in from a run, the failure a handler is
// dealing with, and the warnings validation gives for references that cannot work.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "circuit_engine/reference.h"
#include "json/codec.h"

namespace calvorine_core::circuit_engine::reference {
namespace {

using circuit::Circuit;
using circuit::NodeRun;
using circuit::NodeStatus;
using circuit::RunState;
using circuit::Step;
using circuit::StepKind;
using circuit::StepRun;
using circuit::StepStatus;
using circuit::tree::Control;
using circuit::tree::TreeNode;

// The parse result is dereferenced without a check, so the text passed in must be valid JSON.
json::Value obj(std::string_view text) { return *json::parse(text); }

// Each run gets attempt 1, so several runs of one step differ only in id, status, port, output and
// place in the list. Leaving out the port or output builds a run that recorded neither.
StepRun run_of(std::string id, std::string step, StepStatus status, std::optional<std::string> port = std::nullopt,
               json::Value output = {}) {
  StepRun r;
  r.id = std::move(id);
  r.step_id = std::move(step);
  r.attempt = 1;
  r.status = status;
  r.port = std::move(port);
  r.output = std::move(output);
  return r;
}

// The name is the id with its first letter raised, so "build" becomes "Build". That lets the
// expected texts show whether a message quotes the name or the id. The cast to unsigned char is
// needed because toupper is undefined for negative char values.
Step named(std::string id, StepKind kind) {
  std::string name = id;
  name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  return Step{.id = id, .name = name, .kind = std::move(kind)};
}

// Goes through named() so that a tree leaf and a graph step with the same id carry the same
// display name.
TreeNode leaf(std::string id, StepKind kind) {
  const Step s = named(id, std::move(kind));
  return TreeNode::leaf(s.id, s.name, s.kind);
}

// Sets nothing on the control but its children. A control that needs more, such as a retry with
// its limit and before-retrying nodes, has to be built by hand, as failure_tree() does.
TreeNode node(std::string id, Control::Kind kind, std::vector<TreeNode> children) {
  Control c(kind);
  c.children = std::move(children);
  std::string name = id;
  name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  return TreeNode::make_control(id, name, std::move(c));
}

StepKind notify(std::string text) { return StepKind::Notify{.message = std::move(text)}; }

// Pins down what counts as a reference and which span it covers. Braces around unrelated text such
// as {{foo}} are passed over, while a malformed node or task form is still reported as
// Unrecognised so that validation can warn about it.
TEST(References, Scan) {
  using T = RefTarget::Kind;
  using F = NodeField::Kind;
  struct Case {
    const char* text;
    std::vector<Found> found;
  };
  // For a node reference the last member, the raw text, stays empty; the id and field say
  // everything.
  const auto node_ref = [](std::string id, F f, std::string key, std::size_t b, std::size_t e) {
    return Found{RefTarget{T::Node, std::move(id), NodeField{f, std::move(key)}, ""}, b, e};
  };
  // The counterpart for targets that name no node: id and field keep their defaults, and the text
  // is filled only for unrecognised forms.
  const auto other = [](T kind, std::string text, std::size_t b, std::size_t e) {
    return Found{RefTarget{kind, "", NodeField{}, std::move(text)}, b, e};
  };
  // Offsets count bytes and the end is exclusive. In the third case the braces take 4 bytes, the
  // em space 3, node.b.reason 13 and the no-break space 2, which gives 22. Ids may contain dots,
  // so a final .reason wins over .output and the id in node.a.output.reason is "a.output". An
  // opening pair met later inside an unclosed one starts afresh, hence 3 to 18, but three braces
  // in a row match nothing.
  const Case cases[] = {
      {"{{ node.build.port }}", {node_ref("build", F::Port, "", 0, 21)}},
      {"a {{node.build.port}} b", {node_ref("build", F::Port, "", 2, 21)}},
      {"{{\u2003node.b.reason\u00a0}}", {node_ref("b", F::Reason, "", 0, 22)}},
      {"{{node.build\n.port}}", {}},
      {"{{foo}} {{}} {{abc}} {{ }}", {}},
      {"{{node.build}}", {other(T::Unrecognised, "node.build", 0, 14)}},
      {"{{node.build.output}}", {other(T::Unrecognised, "node.build.output", 0, 21)}},
      {"{{node..port}}", {other(T::Unrecognised, "node..port", 0, 14)}},
      {"{{task.model}}", {other(T::Unrecognised, "task.model", 0, 14)}},
      {"{{task.harness}}{{failure}}", {other(T::TaskHarness, "", 0, 16), other(T::Failure, "", 16, 27)}},
      {"{{node.a.output.reason}}", {node_ref("a.output", F::Reason, "", 0, 24)}},
      {"{{node.a.b.output.files.0.path}}", {node_ref("a.b", F::Output, "files.0.path", 0, 32)}},
      {"{{{node.a.port}}", {}},
      {"{{ {{node.a.port}}", {node_ref("a", F::Port, "", 3, 18)}},
      {"{{node.a.port", {}},
  };
  for (const Case& k : cases) EXPECT_EQ(scan(k.text), k.found) << k.text;
}

// A graph run: each step in a different state.
RunState graph_run() {
  RunState run;
  // The kinds matter for "broke" and "plain": both end on the port "failed", but one is an agent
  // session and the other a check.
  run.circuit.steps = {
      named("build", StepKind::AgentSession{}), named("skip", StepKind::Check{}),
      named("live", StepKind::Check{}),          named("cut", StepKind::Check{}),
      named("broke", StepKind::AgentSession{}),  named("plain", StepKind::Check{}),
      named("fresh", StepKind::Check{}),
  };
  // "build" has three runs, and the last one, r1, must be read. r0b shares its port "changes", so
  // only the summary tells those two apart. "fresh" succeeded without a port, which reads as
  // having no result yet.
  run.steps = {
      run_of("r0", "build", StepStatus::Succeeded, "no_changes", obj(R"({"summary":"old"})")),
      run_of("r0b", "build", StepStatus::Superseded, "changes", obj(R"({"summary":"superseded"})")),
      run_of("r1", "build", StepStatus::Succeeded, "changes",
             obj(R"({"summary":"did it","n":3,"ok":true,"blank":"  ","none":null,"files":[{"path":"a.cc"}],)"
                 R"("nested":"{{node.build.port}}","a.b":"whole key"})")),
      run_of("r2", "skip", StepStatus::Skipped),
      run_of("r3", "live", StepStatus::Running),
      run_of("r4", "cut", StepStatus::Interrupted),
      run_of("r5", "broke", StepStatus::Succeeded, "failed", obj(R"({"error":"boom"})")),
      run_of("r6", "plain", StepStatus::Succeeded, "failed", obj(R"({})")),
      run_of("r7", "fresh", StepStatus::Succeeded),
  };
  return run;
}

TEST(References, ExpandFromAGraphRun) {
  const RunState run = graph_run();
  // The expected reason is taken from the check kind itself, so the test doesn't break when that
  // wording changes.
  const std::string plain_failed = StepKind(StepKind::Check{}).outcome("failed").reason;
  struct Case {
    std::string text;
    std::string want;
  };
  // Missing values turn into a readable sentence instead of an empty gap. A null counts as absent,
  // while a string of blanks counts as empty. "a.b" is found as one whole key although dots
  // otherwise walk into the value, as in files.0.path. The text of "nested" comes back with its
  // braces intact, because inserted values aren't expanded again. Unrecognised forms and unclosed
  // braces stay as written.
  const Case cases[] = {
      {"{{node.build.port}}", "changes"},
      {"{{node.build.reason}}", "(\"Build\" succeeded)"},
      {"Summary: {{ node.build.output.summary }}.", "Summary: did it."},
      {"{{node.build.output.n}}/{{node.build.output.ok}}", "3/true"},
      {"{{node.build.output.files}}", R"([{"path":"a.cc"}])"},
      {"{{node.build.output.files.0.path}}", "a.cc"},
      {"{{node.build.output.a.b}}", "whole key"},
      {"{{node.build.output.blank}}", "(\"blank\" in the result from \"Build\" is empty)"},
      {"{{node.build.output.none}}", "(no \"none\" in the result from \"Build\")"},
      {"{{node.build.output.missing}}", "(no \"missing\" in the result from \"Build\")"},
      {"{{node.build.output.nested}}", "{{node.build.port}}"},
      {"{{node.skip.port}} {{node.skip.reason}} {{node.skip.output.x}}",
       "(\"Skip\" was skipped) (\"Skip\" was skipped) (\"Skip\" was skipped)"},
      {"{{node.live.reason}}|{{node.fresh.port}}", "(no result from \"Live\" yet)|(no result from \"Fresh\" yet)"},
      {"{{node.cut.reason}} {{node.cut.port}} {{node.cut.output.k}}",
       "interrupted (\"Cut\" was interrupted) (\"Cut\" was interrupted)"},
      {"{{node.broke.reason}}", "boom"},
      {"{{node.plain.reason}}", plain_failed},
      {"{{node.nope.port}}", "(no step \"nope\" in this circuit)"},
      {"{{failure}}", "(no failure to report here)"},
      {"{{task.harness}}", "codex"},
      {"left {{ open and no close", "left {{ open and no close"},
      {"x{{node.build}}y{{task.model}}", "x{{node.build}}y{{task.model}}"},
  };
  // No step is called "here", so {{failure}} has no handler to look up and gives its fallback
  // sentence.
  for (const Case& k : cases) EXPECT_EQ(expand_for(k.text, run, "here", "codex"), k.want) << k.text;
  EXPECT_EQ(expand_for("{{task.harness}}", run, "here", std::nullopt), "(the task's coding agent isn't known here)");
  // Guards the "plain" case above: with an empty reason it would only compare one empty string
  // with another.
  ASSERT_FALSE(plain_failed.empty());
}

TEST(References, ExpandStep) {
  const RunState run = graph_run();
  // Mixes the situations one step can hold: an unrecognised form in the title, real references in
  // the description and one argument, and plain text elsewhere.
  Step create = named("make", StepKind::CreateTask{.title = "{{node.bogus}} title",
                                                   .description = "after {{node.build.port}}",
                                                   .arguments = {{"goal", "{{node.build.output.summary}}"},
                                                                 {"plain", "nothing here"}},
                                                   .prompt = "p"});
  const auto got = expand_step_for(create, run, std::nullopt);
  ASSERT_TRUE(got);
  // The second part lists only the fields that were filled in, keyed by label, with their final
  // text. The title is absent because its only braces are unrecognised, and so are the plain
  // argument and the prompt.
  EXPECT_EQ(got->second, (json::StringMap{{"arguments.goal", "did it"}, {"description", "after changes"}}));
  const auto* k = got->first.kind.get_if<StepKind::CreateTask>();
  EXPECT_EQ(k->title, "{{node.bogus}} title");
  EXPECT_EQ(k->arguments.at("goal"), "did it");
  EXPECT_EQ(k->arguments.at("plain"), "nothing here");
  // Nothing recognised, or no text fields at all: run as written.
  EXPECT_FALSE(expand_step_for(named("n", notify("{{node.build}} {{foo}}")), run, "claude"));
  EXPECT_FALSE(expand_step_for(named("g", StepKind::Merge{}), run, "claude"));
  EXPECT_FALSE(expand_step_for(named("s", StepKind::AgentSession{}), run, "claude"));
  // The fields of each kind, in order; optional ones only when set.
  struct Case {
    StepKind kind;
    std::vector<std::string> labels;
  };
  // A required field is listed even when empty, as the evaluation's prompt and the user wait's
  // title show. Each argument gets its own label made from its key.
  const Case cases[] = {
      {StepKind::AgentSession{.prompt = "p"}, {"prompt"}},
      {StepKind::AgentEval{}, {"prompt"}},
      {StepKind::StartTask{}, {"task"}},
      {StepKind::SetState{}, {}},
      {StepKind::SetState{.reason = "r"}, {"reason"}},
      {StepKind::WaitForUser{}, {"title"}},
      {StepKind::WaitForUser{.title = "t", .body = "b"}, {"title", "body"}},
      {create.kind, {"title", "description", "arguments.goal", "arguments.plain", "prompt"}},
      {notify("m"), {"message"}},
      {StepKind::Gate{}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> labels;
    for (const auto& [label, text] : texts(c.kind)) labels.push_back(label);
    EXPECT_EQ(labels, c.labels) << c.kind.tag();
  }
}

// root: in_order [ r: retry(both: together [a, b]; before: fix), after ]; `after` cleans up on
// failure with `mop`.
TreeNode failure_tree() {
  Control retry(Control::Kind::Retry);
  retry.max = 3;
  retry.children.push_back(node("both", Control::Kind::Together,
                                {leaf("a", StepKind::Check{}), leaf("b", StepKind::Check{})}));
  // "fix" hangs on the retry beside its children, not among them, so the failure it handles is
  // that of "both", the node being retried.
  retry.before_retrying.push_back(leaf("fix", StepKind::AgentSession{.prompt = "Fix:\n{{failure}}"}));
  std::vector<TreeNode> top;
  top.push_back(TreeNode::make_control("r", "R", std::move(retry)));
  // "after" and its cleanup use the same text on purpose: {{failure}} means something in "mop" but
  // not in "after" itself.
  top.push_back(leaf("after", notify("{{failure}}")).with_cleanup(leaf("mop", notify("{{failure}}"))));
  return node("root", Control::Kind::InOrder, std::move(top));
}

// Leaving the reason out tests the fallback wording. A run's node list may hold the same id more
// than once, with later entries being newer.
NodeRun state(std::string id, NodeStatus status, std::optional<std::string> reason = std::nullopt) {
  NodeRun n;
  n.node_id = std::move(id);
  n.status = status;
  n.reason = std::move(reason);
  return n;
}

TEST(References, FailureOfTheHandledNode) {
  RunState run;
  run.circuit.tree = failure_tree();
  // These step runs stay in place for the whole test. The summary of "a" has outer blanks to show
  // that it is trimmed, and that of "b" equals the reason given to its node later on.
  run.steps = {run_of("s1", "a", StepStatus::Succeeded, "failed", obj(R"({"summary":" 3 tests fail "})")),
               run_of("s2", "b", StepStatus::Succeeded, "failed", obj(R"({"summary":"B broke"})"))};
  const std::string fix = "Fix:\n{{failure}}";
  // Nothing failed yet.
  run.nodes = {state("both", NodeStatus::Running)};
  EXPECT_EQ(expand_for(fix, run, "fix", std::nullopt), "Fix:\n(no failure from \"Both\" yet)");
  // Both children failed: one text each, a blank line between; a summary equal to the reason is
  // not repeated.
  run.nodes = {state("both", NodeStatus::Running), state("a", NodeStatus::Failed, "A broke"),
               state("b", NodeStatus::Failed, "B broke"), state("both", NodeStatus::Failed, "two failed")};
  EXPECT_EQ(expand_for(fix, run, "fix", std::nullopt),
            "Fix:\n\"A\" failed: A broke\n3 tests fail\n\n\"B\" failed: B broke");
  // Only an interrupted child: the node itself is blamed.
  run.nodes = {state("b", NodeStatus::Interrupted, "interrupted"), state("both", NodeStatus::Interrupted, "interrupted")};
  EXPECT_EQ(expand_for(fix, run, "fix", std::nullopt), "Fix:\n\"Both\" was interrupted.");
  run.nodes = {state("both", NodeStatus::Failed)};
  // With no reason recorded, the word "failed" stands in. The step runs of "a" and "b" still show
  // the port "failed", but neither has a node entry now, so the blame stays on "both".
  EXPECT_EQ(expand_for(fix, run, "fix", std::nullopt), "Fix:\n\"Both\" failed: failed");
  // Outside any handler; inside an on-failure node the owner is the source.
  EXPECT_EQ(expand_for("{{failure}}", run, "after", std::nullopt), "(no failure to report here)");
  run.nodes = {state("after", NodeStatus::CleaningUp, "it went wrong")};
  // The owner is still in CleaningUp while its cleanup runs, so that status has to read as a
  // failure too.
  EXPECT_EQ(expand_for("{{failure}}", run, "mop", std::nullopt), "\"After\" failed: it went wrong");
  // Control nodes as referenced nodes.
  run.nodes = {state("both", NodeStatus::Failed, "first"), state("both", NodeStatus::Succeeded)};
  // The newer entry for "both" succeeded and has no reason, yet the reason from the earlier failed
  // entry is still found. Control nodes have no port or output of their own, so those fields
  // explain that instead.
  EXPECT_EQ(expand_for("{{node.both.reason}}|{{node.both.port}}|{{node.both.output.k}}", run, "x", std::nullopt),
            "first|(\"Both\" runs other steps and has no port)|(no \"k\" in the result from \"Both\": it runs other "
            "steps)");
  run.nodes = {state("r", NodeStatus::Stopped)};
  EXPECT_EQ(expand_for("{{node.r.reason}} {{node.root.reason}}", run, "x", std::nullopt),
            "(\"R\" was stopped) (no result from \"Root\" yet)");
  EXPECT_EQ(failure_source(*run.circuit.tree, "fix")->id(), "both");
  EXPECT_EQ(failure_source(*run.circuit.tree, "mop")->id(), "after");
  // An ordinary child handles no failure, so there is no source, even though "a" sits inside a
  // retry.
  EXPECT_EQ(failure_source(*run.circuit.tree, "a"), nullptr);
  // An unknown id gives no value, whereas the root is found and gives an empty list. "mop" lies
  // under "root" and "after", so the owner of a cleanup counts as an ancestor.
  EXPECT_FALSE(ancestry(*run.circuit.tree, "zz"));
  EXPECT_TRUE(ancestry(*run.circuit.tree, "root")->empty());
  EXPECT_EQ(ancestry(*run.circuit.tree, "mop")->size(), 2u);
}

TEST(References, CouldRunBefore) {
  using Set = std::unordered_set<std::string>;
  const TreeNode t = failure_tree();
  struct Case {
    const char* id;
    Set want;
  };
  // Ancestors are left out because they are still running: "after" lists the whole retry but not
  // "root". "mop" does include its owner, which must have failed before the cleanup starts. A node
  // isn't in its own set, even inside a retry, and an unknown id gives an empty set just like the
  // root.
  const Case cases[] = {
      {"a", {"b", "fix"}},  // beside b in together; the retry's before-retrying node ran on an earlier try
      {"fix", {"both", "a", "b"}},
      {"after", {"r", "both", "a", "b", "fix"}},
      {"mop", {"r", "both", "a", "b", "fix", "after"}},
      {"root", {}},
      {"zz", {}},
  };
  for (const Case& k : cases) EXPECT_EQ(could_run_before(t, k.id), k.want) << k.id;
}

TEST(References, ValidationWarnings) {
  struct Case {
    const char* what;
    TreeNode root;
    std::vector<circuit_engine::Issue> want;
  };
  // The last field is false in each expected issue, and whole issues are compared, so one raised
  // with true would fail the test.
  const auto warn = [](std::string id, std::string message) {
    return circuit_engine::Issue{id, std::move(message), false};
  };
  // Two references from "a" to itself give a single warning. Steps side by side may refer to each
  // other without one, since either could finish first. In failure_tree() only "after" is warned
  // about, while "fix" and "mop" use {{failure}} where it works.
  const Case cases[] = {
      {"a later step in order",
       node("root", Control::Kind::InOrder,
            {leaf("a", notify("{{node.b.port}}")), leaf("b", notify("{{node.a.port}}"))}),
       {warn("a", "\"A\" refers to \"B\", which can't have run before it — it will read as having no result")}},
      {"side by side", node("root", Control::Kind::Together,
                            {leaf("a", notify("{{node.b.port}}")), leaf("b", notify("{{node.a.port}}"))}),
       {}},
      {"itself, twice, a missing step and an odd form",
       node("root", Control::Kind::InOrder,
            {leaf("a", notify("{{node.a.port}} {{ node.a.reason }} {{node.gone.port}} {{node.x}} {{task.harness}}"))}),
       {warn("a", "\"A\" refers to \"A\", which can't have run before it — it will read as having no result"),
        warn("a", "\"A\" refers to a step that doesn't exist (gone)"),
        warn("a",
             "\"A\" has {{node.x}}, which isn't a reference Calvorine understands — write {{node.<id>.reason}}, "
             "{{node.<id>.port}}, {{node.<id>.output.<key>}} or {{task.harness}}")}},
      {"failure outside a handler", node("root", Control::Kind::InOrder, {leaf("a", notify("{{failure}}"))}),
       {warn("a",
             "\"A\" uses {{failure}}, which only means something inside Before retrying or On failure — here it "
             "will read \"(no failure to report here)\"")}},
      {"failure inside handlers", failure_tree(),
       {warn("after",
             "\"After\" uses {{failure}}, which only means something inside Before retrying or On failure — here it "
             "will read \"(no failure to report here)\"")}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Compares whole lists, so the order of the warnings and their exact wording count too.
    EXPECT_EQ(issues(k.root), k.want);
  }
  // A graph circuit gets no such warnings, even for a step that doesn't exist; in a tree the same
  // kind of reference is reported, as with "gone" above.
  Circuit graph;
  graph.steps = {named("a", notify("{{node.zz.port}}"))};
  EXPECT_TRUE(issues(graph).empty());
}

}  // namespace
}  // namespace calvorine_core::circuit_engine::reference
