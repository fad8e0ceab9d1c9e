// Per-step choice of coding agent and model: reading the choice, resolving it when a step starts,
// and the checks validation reports for graphs and trees.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "circuit_engine/harness_ref_resolve.h"
#include "circuit_engine/tree/validate.h"

namespace calvorine_core::circuit::harness_ref {
namespace {

using circuit_engine::harness_ref::Context;
using circuit_engine::harness_ref::Known;
using circuit_engine::harness_ref::known;
using circuit_engine::harness_ref::resolve_step;
using circuit_engine::harness_ref::standard_opposite;
using circuit_engine::harness_ref::StepLookup;
using tree::Control;
using tree::TreeNode;

using Choice = HarnessChoice::Kind;

// Builds small steps, runs, graphs and trees by hand and compares what the engine makes of an
// agent choice with exact values and message texts. A choice goes from parsed text to resolution
// against past runs when a step starts, or to what can be known before anything has run. The
// validation tests pass whole circuits to the graph or the tree validator with this three-agent
// catalog, while the resolving tests take the opposite agent straight from standard_opposite. The
// shared builders name each session "S " plus its id, and the expected messages depend on that.
class ThreeAgents : public circuit_engine::HarnessCatalog {
 public:
  std::optional<Harness> lookup(std::string_view h) const override {
    if (h == "claude") return Harness{"Claude Code", true};
    if (h == "codex") return Harness{"Codex", true};
    // The false flag is what the plan mode case rests on: a step that resolves to pi is told that
    // Pi doesn't have plan mode.
    if (h == "pi") return Harness{"Pi", false};
    return std::nullopt;
  }
  bool knows_which_exist() const override { return true; }
  std::optional<std::string> opposite(std::string_view h) const override { return standard_opposite(h); }
};

TEST(HarnessChoice, Parse) {
  struct Case {
    std::optional<std::string> text;
    HarnessChoice want;
  };
  // Outer blanks and blanks after the colon are trimmed, so " same_as:  build " gives SameAs with
  // "build". Keywords match by exact case and the relative forms need their colon, otherwise the
  // text counts as an agent's name, as "Other" and "other_than" do. A colon with nothing after it
  // is Malformed and keeps the trimmed text for the message to quote.
  const Case cases[] = {
      {std::nullopt, {Choice::Task, ""}},
      {"  ", {Choice::Task, ""}},
      {" codex ", {Choice::Named, "codex"}},
      {"other", {Choice::Other, ""}},
      {"Other", {Choice::Named, "Other"}},
      {"other_than", {Choice::Named, "other_than"}},
      {" same_as:  build ", {Choice::SameAs, "build"}},
      {"other_than:a.b", {Choice::OtherThan, "a.b"}},
      {"same_as:   ", {Choice::Malformed, "same_as:"}},
      {"other_than:", {Choice::Malformed, "other_than:"}},
      {"Same_as:x", {Choice::Named, "Same_as:x"}},
  };
  for (const Case& k : cases) EXPECT_EQ(HarnessChoice::parse(k.text), k.want) << k.text.value_or("(none)");
  EXPECT_TRUE(HarnessChoice::parse("other").is_relative());
  EXPECT_FALSE(HarnessChoice::parse("codex").is_relative());
  // A blank model counts as none given, so an entry of " " for claude must not come back as a
  // model name.
  EXPECT_EQ((ModelChoice{std::map<std::string, std::string>{{"claude", " "}}}).for_harness("claude"), std::nullopt);
}

Step session(std::string id, std::optional<std::string> harness, bool resume = false,
             std::optional<ModelChoice> model = std::nullopt, bool plan = false) {
  // id is copied here, not moved, because the name on the next line still reads it.
  return Step{.id = id,
              .name = "S " + id,
              .kind = StepKind::AgentSession{.model = std::move(model), .harness = std::move(harness), .plan = plan,
                                             .resume = resume}};
}

StepRun ran(std::string step, StepStatus status, std::optional<std::string> harness) {
  StepRun r;
  // The run's id has to be built before step is moved into step_id. Two runs of one step get the
  // same id, so their place in the list is what tells older from newer.
  r.id = "r-" + step;
  r.step_id = std::move(step);
  r.status = status;
  r.harness = std::move(harness);
  return r;
}

Context context(std::string base, std::optional<std::string> conversation = std::nullopt) {
  // base is copied into the context and again into the lambda, so the context stays usable after
  // this call returns.
  return Context{base, standard_opposite,
                 [base](const std::optional<std::string>& n) {
                   // No choice and an unknown name both fall back to the base agent: "gemini"
                   // under context("claude") gives "claude".
                   if (n && (*n == "claude" || *n == "codex" || *n == "pi")) return *n;
                   return base;
                 },
                 std::move(conversation)};
}

TEST(HarnessChoice, ResolveWhenTheStepStarts) {
  RunState run;
  run.circuit.steps = {session("a", std::nullopt), session("b", std::nullopt), session("c", std::nullopt),
                       Step{.id = "k", .name = "Checks", .kind = StepKind::Check{}}};
  // Runs are listed oldest first, and the order matters. For b, the later Superseded run on pi is
  // passed over and the earlier codex run counts. For c, the newest run is Skipped, which is not
  // passed over, so the step is refused and the older claude run is not used.
  run.steps = {ran("a", StepStatus::Succeeded, "pi"),     ran("b", StepStatus::Succeeded, "codex"),
               ran("b", StepStatus::Superseded, "pi"),    ran("c", StepStatus::Succeeded, "claude"),
               ran("c", StepStatus::Skipped, "claude"),   ran("k", StepStatus::Succeeded, std::nullopt)};
  // The blanks around the codex model are deliberate: the resolved copy must hold "gpt-5.5"
  // without them.
  const ModelChoice per_agent{std::map<std::string, std::string>{{"claude", "opus"}, {"codex", " gpt-5.5 "}}};
  struct Case {
    const char* what;
    Step step;
    Context ctx;
    std::optional<std::string> harness;  // resolved, or none when refused
    // Compared only when no harness is expected, so cases that resolve leave it empty.
    std::string refusal{};
    // A relative choice is replaced in the copy by the agent it resolved to, so "other" under
    // claude becomes "codex". A plain name stays as written even when it falls back: "gemini"
    // remains in the field while the run uses claude. A step without a choice keeps an empty
    // field.
    std::optional<std::string> field{};  // the copy's harness field
    std::optional<ModelChoice> model{};  // the copy's model
  };
  // A per-agent model map is reduced to the one model of the resolved agent, or to none when that
  // agent has no entry, while a single model passes through unchanged. The last two cases differ
  // in how the choice was made: leaving the conversation's agent is refused for a relative choice
  // but allowed for a named one.
  const Case cases[] = {
      {"task's agent", session("x", std::nullopt, false, per_agent), context("codex"), "codex", "", std::nullopt,
       ModelChoice{"gpt-5.5"}},
      {"named, unknown falls back", session("x", "gemini"), context("claude"), "claude", "", "gemini", std::nullopt},
      {"the other agent", session("x", "other", false, per_agent), context("claude"), "codex", "", "codex",
       ModelChoice{"gpt-5.5"}},
      {"no model for the agent it resolved to",
       session("x", "other", false, ModelChoice{std::map<std::string, std::string>{{"claude", "opus"}}}),
       context("claude"), "codex", "", "codex", std::nullopt},
      {"no other agent for pi", session("x", "other"), context("pi"), std::nullopt,
       "\"S x\" wants the other coding agent to pi, and there isn't one"},
      {"same as, superseded skipped over", session("x", "same_as:b"), context("claude"), "codex", "", "codex"},
      {"other than a step that ran on pi", session("x", "other_than:a"), context("claude"), std::nullopt,
       "\"S x\" wants the other coding agent to pi, and there isn't one"},
      {"newest run skipped", session("x", "same_as:c"), context("claude"), std::nullopt,
       "\"S x\" picks its coding agent relative to \"S c\", which hasn't run yet"},
      {"never ran", session("x", "same_as:zz"), context("claude"), std::nullopt,
       "\"S x\" picks its coding agent relative to \"zz\", which hasn't run yet"},
      {"ran no agent", session("x", "same_as:k"), context("claude"), std::nullopt,
       "\"S x\" picks its coding agent relative to \"Checks\", which didn't run one"},
      {"malformed", session("x", "same_as: "), context("claude"), std::nullopt,
       "\"S x\" names its coding agent as \"same_as:\", which doesn't say which step"},
      {"one model, codex", session("x", "codex", false, ModelChoice{"opus"}), context("claude"), "codex", "", "codex",
       ModelChoice{"opus"}},
      {"a resumed relative step leaving the conversation's vendor", session("x", "same_as:b", true),
       context("claude", "claude"), std::nullopt,
       "\"S x\" continues the task's conversation, which ran on claude, but its coding agent resolved to codex — a "
       "conversation can't move between vendors, so it didn't start a new one"},
      {"a resumed named step may start afresh", session("x", "codex", true), context("claude", "claude"), "codex", "",
       "codex"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // The result has two levels: the outer one is empty for steps this function doesn't handle,
    // and the inner one holds either the resolved step or the refusal text.
    const auto got = resolve_step(k.step, run, k.ctx);
    ASSERT_TRUE(got);
    if (!k.harness) {
      ASSERT_FALSE(*got);
      EXPECT_EQ(got->error(), k.refusal);
      // A refusal carries no resolved step, so the checks below can't be made for it.
      continue;
    }
    ASSERT_TRUE(*got) << got->error();
    EXPECT_EQ((*got)->harness, *k.harness);
    const auto* s = (*got)->step.kind.get_if<StepKind::AgentSession>();
    EXPECT_EQ(s->harness, k.field);
    EXPECT_EQ(s->model, k.model);
  }
  // Steps that aren't agent sessions give an empty outer result, not a refusal. That holds even
  // for a CreateTask asking for "other" under pi, a choice that a session would be refused.
  EXPECT_FALSE(resolve_step(Step{.id = "m", .kind = StepKind::Merge{}}, run, context("claude")));
  EXPECT_FALSE(resolve_step(Step{.id = "t", .kind = StepKind::CreateTask{.harness = "other"}}, run, context("pi")));
}

TEST(HarnessChoice, KnownBeforeAnythingRuns) {
  std::map<std::string, Step> steps;
  // The map is captured by reference, so steps added after this line are found too.
  const StepLookup lookup = [&steps](std::string_view id) -> std::optional<Step> {
    auto it = steps.find(std::string(id));
    if (it == steps.end()) return std::nullopt;
    return it->second;
  };
  steps["t"] = session("t", std::nullopt);
  steps["o"] = session("o", "other");
  steps["c"] = session("c", "codex");
  steps["p"] = session("p", "pi");
  steps["m"] = Step{.id = "m", .kind = StepKind::Merge{}};
  struct Case {
    std::string choice;
    Known want;
  };
  // t follows the task's agent, so other than t is known only as Other. o is already the other
  // agent, so other than o leads back to Task. An empty Known is expected when nothing can be
  // said: pi has no opposite, zz doesn't exist, m runs no agent, and "same_as:" names no step.
  const Case cases[] = {
      {"same_as:c", {Known::Kind::Named, "codex"}}, {"other_than:c", {Known::Kind::Named, "claude"}},
      {"other_than:p", {}},                         {"other_than:t", {Known::Kind::Other, ""}},
      {"other_than:o", {Known::Kind::Task, ""}},    {"same_as:zz", {}},
      {"same_as:m", {}},                            {"same_as:", {}},
  };
  for (const Case& k : cases) EXPECT_EQ(known(lookup, session("x", k.choice), standard_opposite), k.want) << k.choice;
  // Chains: 16 links still resolve, 17 do not.
  for (int i = 0; i < 17; ++i)
    steps["l" + std::to_string(i)] = session("l" + std::to_string(i), "same_as:l" + std::to_string(i + 1));
  // l17 ends the chain with a real name. From l1 it is 16 links away and from l0 it is 17, so the
  // two checks below sit on either side of the limit.
  steps["l17"] = session("l17", "codex");
  EXPECT_EQ(known(lookup, steps["l1"], standard_opposite), (Known{Known::Kind::Named, "codex"}));
  EXPECT_EQ(known(lookup, steps["l0"], standard_opposite), Known{});
}

// Validation of the agent choice through the graph and tree validators.
TEST(HarnessChoice, ValidationOfGraphSteps) {
  const ThreeAgents catalog;
  // Keeps just the issues whose text mentions a coding agent, plan mode or a model, because the
  // extra steps are left unconnected and other complaints about the graph don't matter here. A
  // reworded message without these words would be dropped, and a case expecting no issues would
  // then still pass.
  const auto only_choice_issues = [&](std::vector<Step> extra) {
    Circuit c;
    c.steps = {Step{.id = "s", .name = "Start", .kind = StepKind::Start{}},
               Step{.id = "e", .name = "End", .kind = StepKind::End{}}};
    for (Step& s : extra) c.steps.push_back(std::move(s));
    c.edges = {Edge{"s.out->e", "s", "out", "e"}};
    std::vector<circuit_engine::Issue> out;
    for (auto& i : circuit_engine::validate(c, catalog))
      if (i.message.find("coding agent") != std::string::npos || i.message.find("plan mode") != std::string::npos ||
          i.message.find("model") != std::string::npos)
        out.push_back(i);
    return out;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    // Each issue holds the step's id, the message and a flag. In these cases the flag is false
    // where the run can carry on regardless, as with a model no run will use or a session that
    // goes ahead without plan mode.
    std::vector<circuit_engine::Issue> want;
  };
  const ModelChoice map_with_unknown{std::map<std::string, std::string>{{"claude", "opus"}, {"gemini", "g"}}};
  // How much is known in advance decides the plan mode result. same_as:p leads to pi for certain,
  // so the flag is true, while "other" depends on the task's agent and gets the milder message. A
  // model map needs no entry for each agent, so one with claude alone passes for "other".
  const Case cases[] = {
      {"one model with the other agent", {session("x", "other", false, ModelChoice{"opus"})},
       {{"x",
         "\"S x\" picks its coding agent relative to another, so the model \"opus\" can't be right for both — give "
         "one per agent, such as {\"claude\": \"opus\", \"codex\": \"gpt-5.5\"}, or none for each one's default",
         true}}},
      {"a model per agent passes", {session("x", "other", false, ModelChoice{std::map<std::string, std::string>{{"claude", "opus"}}})}, {}},
      {"an unknown agent in the map", {session("x", std::nullopt, false, map_with_unknown)},
       {{"x", "\"S x\" gives a model for a coding agent this version doesn't know (gemini), which no run will use",
         false}}},
      {"malformed", {session("x", "other_than:")},
       {{"x", "\"S x\" names its coding agent as \"other_than:\" — write the id of an earlier step after the colon",
         true}}},
      {"relative to itself", {session("x", "same_as:x")},
       {{"x", "\"S x\" picks its coding agent relative to itself — name an earlier step", true}}},
      {"relative to nothing", {session("x", "same_as:gone")},
       {{"x", "\"S x\" picks its coding agent relative to a step that doesn't exist (gone)", true}}},
      {"relative to a step without an agent", {session("x", "same_as:e")},
       {{"x", "\"S x\" picks its coding agent relative to \"End\", which doesn't run one", true}}},
      {"plan mode on pi", {session("p", "pi"), session("x", "same_as:p", false, std::nullopt, true)},
       {{"x", "\"S x\" asks for plan mode, but its coding agent resolves to Pi, which doesn't have it", true}}},
      {"plan mode on an unknown agent",
       {session("x", "other", false, std::nullopt, true)},
       {{"x",
         "\"S x\" asks for plan mode, which only some coding agents have — when its agent resolves to one without "
         "it, the step runs an ordinary session",
         false}}},
      {"resumed in a graph: no conversation check", {session("a", "codex"), session("x", "same_as:a", true)}, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(only_choice_issues(k.steps), k.want);
  }
}

// The leaf takes over the step's id and name, so tree messages quote "S x" just as graph messages
// do.
TreeNode lf(Step s) { return TreeNode::leaf(s.id, s.name, s.kind); }
// The order of kids is the order in which they run, and that is how the validator can tell that a
// step names one that comes later.
TreeNode in_order(std::vector<TreeNode> kids) {
  Control c(Control::Kind::InOrder);
  c.children = std::move(kids);
  return TreeNode::make_control("root", "Root", std::move(c));
}

TEST(HarnessChoice, ValidationOfTreeLeaves) {
  const ThreeAgents catalog;
  // Only the tree is filled in, and the issues are again narrowed by their wording, this time to
  // coding agents and conversations.
  const auto choice_issues = [&](TreeNode root) {
    Circuit c;
    c.tree = std::move(root);
    std::vector<circuit_engine::Issue> out;
    for (auto& i : circuit_engine::tree::validate(c, catalog, {}))
      if (i.message.find("coding agent") != std::string::npos || i.message.find("conversation") != std::string::npos)
        out.push_back(i);
    return out;
  };
  struct Case {
    const char* what;
    TreeNode root;
    std::vector<circuit_engine::Issue> want;
  };
  // The resumed cases vary two things: whether the agents surely differ, and whether the choice is
  // relative. other_than:a differs from a whatever the task's agent is, and being relative it
  // would fail, so the flag is true. codex after claude differs just as surely, but a named choice
  // would start a new conversation, so the flag is false. codex after the task's agent may turn
  // out to be the same, so the message says only that.
  const Case cases[] = {
      {"relative to a later step", in_order({lf(session("x", "same_as:y")), lf(session("y", std::nullopt))}),
       {{"x", "\"S x\" picks its coding agent relative to \"S y\", which can't have run before it — the step would fail",
         true}}},
      {"same agent, resumed", in_order({lf(session("a", std::nullopt)), lf(session("x", "same_as:a", true))}), {}},
      {"other agent, resumed, relative",
       in_order({lf(session("a", std::nullopt)), lf(session("x", "other_than:a", true))}),
       {{"x",
         "\"S x\" continues the conversation \"S a\" had, but its coding agent resolves to a different one — it "
         "would fail rather than start a new one",
         true}}},
      {"named against the task's, resumed", in_order({lf(session("a", std::nullopt)), lf(session("x", "codex", true))}),
       {{"x",
         "\"S x\" continues the conversation \"S a\" had, and its coding agent may not be the same one — if they "
         "differ, it would start a new conversation instead",
         false}}},
      {"two names that differ, not relative",
       in_order({lf(session("a", "claude")), lf(session("x", "codex", true))}),
       {{"x",
         "\"S x\" continues the conversation \"S a\" had, but its coding agent resolves to a different one — it "
         "would start a new conversation instead",
         false}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(choice_issues(k.root), k.want);
  }
}

}  // namespace
}  // namespace calvorine_core::circuit::harness_ref
