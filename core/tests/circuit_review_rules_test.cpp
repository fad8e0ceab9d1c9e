// Review circuits: which circuits may run as a review, which steps a review run may start, and
// the one verdict of a review panel.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "circuit/builtin.h"
#include "circuit_engine/review.h"
#include "json/codec.h"

namespace calvorine_core::circuit_engine::review {
namespace {

using circuit::Circuit;
using circuit::RunState;
using circuit::Step;
using circuit::StepKind;
using circuit::StepRun;
using circuit::StepStatus;
using circuit::tree::Control;
using circuit::tree::TreeNode;

// The name is built from the id, so step "m" is called "N m", and the expected messages and
// reports below quote names in that form.
Step st(std::string id, StepKind kind) { return Step{.id = id, .name = "N " + id, .kind = std::move(kind)}; }

// Gives the circuit steps but no edges, so the results expected from these circuits rest on the
// step list alone.
Circuit graph(std::vector<Step> steps) {
  Circuit c;
  c.steps = std::move(steps);
  return c;
}

// Checks issues and is_review_circuit side by side: a circuit counts as a review circuit exactly
// when its issue list is empty, so the two must not drift apart.
TEST(ReviewRules, Issues) {
  using circuit_engine::Issue;
  const StepKind eval = StepKind::AgentEval{.prompt = "review"};
  Control use(Control::Kind::UseCircuit);
  use.circuit = "builtin:default";
  Control order(Control::Kind::InOrder);
  // The control is moved into node "u" here, so its circuit name has to be set before this line.
  order.children.push_back(TreeNode::make_control("u", "Borrowed", std::move(use)));
  order.children.push_back(TreeNode::leaf("n", "Say", StepKind::Notify{.message = "hi"}));
  // The steps list stays empty and everything sits in the tree. The notify leaf draws no issue of
  // its own, which leaves the borrowed circuit and the lack of a reviewer as the expected pair.
  Circuit with_use;
  with_use.tree = TreeNode::make_control("root", "Root", std::move(order));
  struct Case {
    const char* what;
    Circuit circuit;
    std::vector<Issue> want;
  };
  const std::string none = "A review needs at least one agent_eval step to do the reviewing.";
  // Issues about single steps come in step order and name the step's id. The one about the whole
  // circuit has no id and comes last, as the tree case shows with "u" first and then nullopt.
  const Case cases[] = {
      {"start, reviewer, end", graph({st("s", StepKind::Start{}), st("r", eval), st("e", StepKind::End{})}), {}},
      {"a merge step",
       graph({st("s", StepKind::Start{}), st("r", eval), st("m", StepKind::Merge{}), st("e", StepKind::End{})}),
       {{"m", "\"N m\" is a merge step, which a review cannot run: it changes the task, and a review only reads.", true}}},
      {"no reviewer", graph({st("s", StepKind::Start{}), st("g", StepKind::Gate{}), st("e", StepKind::End{})}),
       {{std::nullopt, none, true}}},
      {"no steps", graph({}), {{std::nullopt, none, true}}},
      {"check, question and action",
       graph({st("r", eval), st("c", StepKind::Check{}), st("w", StepKind::WaitForUser{}), st("a", StepKind::Action{}),
              st("p", StepKind::ProposeTasks{})}),
       {{"c", "\"N c\" is a check step, which a review cannot run: it records check results on the task, and a review only reads.", true},
        {"w", "\"N w\" is a wait_for_user step, which a review cannot run: it stops to ask a person, and a review runs on its own.", true},
        {"a", "\"N a\" is a action step, which a review cannot run: it stops to ask a person, and a review runs on its own.", true},
        {"p", "\"N p\" is a propose_tasks step, which a review cannot run: it is not a review step.", true}}},
      {"a tree that uses another circuit", with_use,
       {{"u", "\"Borrowed\" uses another circuit (builtin:default), which a review cannot read ahead of running it.", true},
        {std::nullopt, none, true}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(issues(k.circuit), k.want);
    EXPECT_EQ(is_review_circuit(k.circuit), k.want.empty());
  }
  // Each built-in circuit must be refused as a review, so adding a built-in that could run as one
  // fails here.
  for (const Circuit& c : circuit::builtin::all()) EXPECT_FALSE(is_review_circuit(c)) << c.id;
}

// Default-constructs one StepKind per alternative of the variant by expanding the index pack. A
// kind added to the variant joins the list without an edit here, provided it can be
// default-constructed.
template <std::size_t... I>
std::vector<StepKind> every_kind(std::index_sequence<I...>) {
  return {StepKind(std::variant_alternative_t<I, decltype(StepKind::v)>{})...};
}

// The expected tags follow the order of the variant's alternatives. A new kind that allows accepts
// shows up as an extra tag and fails the comparison, so it has to be admitted here on purpose.
TEST(ReviewRules, AllowsOnlyReadingKinds) {
  std::vector<std::string_view> allowed;
  // The vector of kinds is a temporary that ends with the loop, while the collected views are
  // compared afterwards, so a tag must view text that outlives its kind.
  for (const StepKind& k : every_kind(std::make_index_sequence<std::variant_size_v<decltype(StepKind::v)>>{}))
    if (allows(st("x", k))) allowed.push_back(k.tag());
  EXPECT_EQ(allowed, (std::vector<std::string_view>{"start", "agent_eval", "gate", "notify", "end"}));
}

// The id comes from the step alone and the attempt is left at its default, so several runs of one
// step differ here by status, port, output and place in the list, not by id or attempt.
StepRun ran(std::string step, StepStatus status, std::optional<std::string> port, std::string_view output = "{}") {
  StepRun r;
  r.id = "r" + step;
  r.step_id = std::move(step);
  r.status = status;
  r.port = std::move(port);
  // The parse result is dereferenced unchecked, so callers must pass valid JSON.
  r.output = *json::parse(output);
  return r;
}

// Steps "s" and "g" are in the circuit but get no run in the cases. Reviewers "a" and "b" alone
// supply verdicts.
TEST(ReviewRules, PanelVerdict) {
  RunState run;
  run.circuit = graph({st("s", StepKind::Start{}), st("a", StepKind::AgentEval{}), st("b", StepKind::AgentEval{}),
                       st("g", StepKind::Gate{})});
  struct Case {
    const char* what;
    std::vector<StepRun> runs;
    std::optional<PanelVerdict> want;
  };
  using V = domain::ReviewVerdict;
  // Ports "pass" and "fail" are verdicts, while "failed" means the reviewer could not run. One
  // "fail" makes the panel fail. Summaries are trimmed, so "  all good " becomes "all good" and a
  // blank one is dropped together with its colon. Reviewers without a verdict go into the separate
  // note, and if nobody reached a verdict the result is nullopt. In the newest-attempt case the
  // last run of "a" in the list counts, giving Pass despite two earlier "fail" runs, and the
  // skipped "b" is not mentioned.
  const Case cases[] = {
      {"pass with a summary, fail without",
       {ran("a", StepStatus::Succeeded, "pass", R"({"summary":"  all good "})"),
        ran("b", StepStatus::Succeeded, "fail")},
       PanelVerdict{V::Fail, "N a (pass): all good\nN b (fail)", std::nullopt}},
      {"stopped and broken reviewers give no verdict",
       {ran("a", StepStatus::Interrupted, std::nullopt), ran("b", StepStatus::Succeeded, "failed", R"({"error":"x"})")},
       std::nullopt},
      {"one verdict and one that could not run",
       {ran("a", StepStatus::Running, std::nullopt), ran("b", StepStatus::Succeeded, "pass", R"({"summary":"   "})")},
       PanelVerdict{V::Pass, "N b (pass)", "N a was stopped before it reached a verdict."}},
      {"failed without an error text",
       {ran("a", StepStatus::Succeeded, "failed", R"({"error":" "})"), ran("b", StepStatus::Succeeded, "pass")},
       PanelVerdict{V::Pass, "N b (pass)", "N a could not run."}},
      {"error texts, in step order",
       {ran("b", StepStatus::Succeeded, "failed", R"({"error":"no diff"})"), ran("a", StepStatus::Succeeded, "pass")},
       PanelVerdict{V::Pass, "N a (pass)", "N b could not run: no diff"}},
      {"judged by the newest attempt",
       {ran("a", StepStatus::Succeeded, "fail"), ran("a", StepStatus::Superseded, "fail"),
        ran("a", StepStatus::Succeeded, "pass"), ran("b", StepStatus::Skipped, std::nullopt)},
       PanelVerdict{V::Pass, "N a (pass)", std::nullopt}},
      {"nobody ran", {}, std::nullopt},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // The run is shared by the cases, so its step runs are replaced as a whole and nothing carries
    // over from the case before.
    run.steps = k.runs;
    EXPECT_EQ(panel_verdict(run), k.want);
  }
}

}  // namespace
}  // namespace calvorine_core::circuit_engine::review
