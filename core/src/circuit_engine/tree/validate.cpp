/*
 * Checks a circuit before it runs and collects the problems as a list of issues instead of
 * stopping at the first. A circuit that is not a tree goes straight to the graph checks. For a
 * tree, the circuit-wide rules come first, then one pass gathers the ids and a second pass applies
 * count and value rules to control nodes and the step checks to leaves. Reference issues and the
 * trial inlining come last, so the list keeps a fixed order.
 */
#include "circuit_engine/tree/validate.h"

#include <cmath>
#include <unordered_set>

#include "circuit_engine/eval.h"
#include "circuit_engine/harness_ref_resolve.h"
#include "circuit_engine/reference.h"
#include "circuit_engine/tree/quote.h"

namespace calvorine_core::circuit_engine::tree {

using circuit::Circuit;
using circuit::Step;
using circuit::StepKind;
using circuit::tree::CircuitLookup;
using circuit::tree::Control;
using circuit::tree::TreeNode;

namespace {

using K = Control::Kind;
using circuit_engine::Issue;

// Ties the message to the node's id. Issues block unless the caller says otherwise; in the control
// rules only a repeat without a maximum passes false, since such a circuit can still run.
Issue at(const TreeNode& n, std::string message, bool blocking = true) {
  return Issue{n.id(), std::move(message), blocking};
}

// The count rule, then the value rule, of one control node.
void control_rules(const TreeNode& n, std::vector<Issue>& out) {
  const Control& c = n.control;
  const std::size_t count = c.children.size();
  const std::string name = q(n.name());
  const std::string has = std::to_string(count);
  auto nothing = [&] { out.push_back(at(n, name + " has nothing in it")); };
  auto exactly_one = [&] {
    if (count != 1) out.push_back(at(n, name + " needs exactly one step inside it, and has " + has));
  };
  auto too_few = [&] {
    out.push_back(at(n, name + " needs " + std::to_string(c.n) + " of its steps to succeed but has only " + has));
  };
  switch (c.kind) {
    case K::InOrder:
    case K::FirstThatWorks:
    case K::Together:
    case K::Race:
      if (count == 0) nothing();
      return;
    case K::AtLeast:
      // The branches avoid reporting one shortage twice. With n = 2 and no children only too_few
      // speaks here, because the later test asks for count > 0; with n = 5 and 3 children only
      // that later test speaks. With n = 0 and no children both the empty message and the "not 0"
      // message appear.
      if (count == 0) {
        if (c.n != 0) too_few();
        else nothing();
      }
      if (c.n == 0) out.push_back(at(n, name + " needs at least 1 of its steps to succeed, not 0"));
      else if (count > 0 && count < c.n) too_few();
      return;
    case K::Retry:
      exactly_one();
      if (c.max == 0) out.push_back(at(n, name + " tries 0 times \u2014 it needs at least 1"));
      return;
    case K::Repeat:
      exactly_one();
      if (c.times == 0) out.push_back(at(n, name + " repeats 0 times \u2014 it needs at least 1"));
      return;
    case K::RepeatUntilFails:
      exactly_one();
      if (!c.until_max) {
        out.push_back(at(n,
                         "nothing limits how many times " + name +
                             " repeats \u2014 give it a maximum so it can't run forever",
                         false));
      } else if (*c.until_max == 0) {
        out.push_back(at(n, name + " may run 0 times \u2014 it needs at least 1"));
      }
      return;
    case K::Timeout:
      exactly_one();
      if (c.seconds == 0) out.push_back(at(n, name + " allows 0 seconds \u2014 it needs at least 1"));
      return;
    case K::Budget:
      exactly_one();
      // Written as a negated "finite and above zero", so NaN and infinity are refused along with
      // zero and negative amounts. A plain usd <= 0 would let NaN through.
      if (!(std::isfinite(c.usd) && c.usd > 0))
        out.push_back(at(n, name + " has no money to spend \u2014 give it a budget above $0"));
      return;
    case K::Invert:
    case K::AlwaysSucceed:
    case K::AlwaysFail:
      exactly_one();
      return;
    case K::IfElse:
      if (count != 2 && count != 3) {
        out.push_back(at(n, name +
                                " needs a condition, a step for when it holds and optionally one for when it "
                                "doesn't \u2014 it has " +
                                has));
      }
      return;
    // Has no count or value rule of its own; the circuit it names is only tried in the inlining at
    // the end of validate, and only when a lookup was given.
    case K::UseCircuit:
      return;
  }
}

}  // namespace

std::vector<Issue> validate(const Circuit& circuit, const circuit_engine::HarnessCatalog& catalog,
                            const CircuitLookup& lookup) {
  if (!circuit.is_tree()) return circuit_engine::validate(circuit, catalog);
  std::vector<Issue> out;
  if (!circuit.steps.empty() || !circuit.edges.empty())
    out.push_back(Issue{std::nullopt, "a tree circuit can't also have graph steps and edges", true});
  if (circuit.max_step_runs == 0) {
    out.push_back(Issue{std::nullopt,
                        "this circuit's step limit is 0, so a run would stop before doing anything \u2014 raise it "
                        "to at least 1",
                        true});
  }
  std::vector<const TreeNode*> nodes;
  // The pointers, and the id views taken from them below, refer into circuit.tree, so they hold
  // only while the caller's circuit does.
  circuit.tree->walk([&](const TreeNode& n) { nodes.push_back(&n); });
  // Ids first, over the whole tree, so a gate may name a leaf that comes after it.
  std::unordered_set<std::string_view> seen;
  std::unordered_set<std::string_view> leaves;
  for (const TreeNode* n : nodes) {
    if (!seen.insert(n->id()).second) out.push_back(at(*n, "two steps share the id " + q(n->id())));
    if (n->is_leaf) leaves.insert(n->id());
  }
  const TreeNode& root = *circuit.tree;
  // Answers for leaves only: a control node's id gives nullopt, just like an unknown id, so a
  // control node is never offered as a step.
  const harness_ref::StepLookup find_step = [&root](std::string_view id) -> std::optional<Step> {
    const TreeNode* n = root.find(id);
    if (!n || !n->is_leaf) return std::nullopt;
    return n->step;
  };
  for (const TreeNode* n : nodes) {
    if (!n->is_leaf) {
      // A control node has no step to check, so the leaf checks below are skipped for it.
      control_rules(*n, out);
      continue;
    }
    const Step& step = n->step;
    if (step.kind.is<StepKind::Start>())
      out.push_back(at(*n, q(n->name()) + " is a start step, which a tree doesn't have \u2014 it starts at the top"));
    if (const auto* g = step.kind.get_if<StepKind::Gate>()) {
      for (const std::string& ref : circuit_engine::referenced_steps(g->expr))
        if (!leaves.contains(ref)) out.push_back(at(*n, q(n->name()) + " checks a step that doesn't exist (" + ref + ")"));
    }
    if (auto i = circuit_engine::harness_issue(step, catalog)) out.push_back(std::move(*i));
    for (Issue& i : harness_ref::issues(step, find_step, &root, catalog)) out.push_back(std::move(i));
    if (auto i = circuit_engine::create_task_issue(step)) out.push_back(std::move(*i));
    if (auto i = circuit_engine::ask_agent_issue(step)) out.push_back(std::move(*i));
    for (Issue& i : circuit_engine::proposal_issues(step, circuit)) out.push_back(std::move(i));
  }
  for (Issue& i : reference::issues(*circuit.tree)) out.push_back(std::move(i));
  if (lookup) {
    // The inlining is done for its error alone: the resulting tree is dropped, and a failure
    // becomes one blocking issue on the circuit as a whole, with no node id.
    std::vector<std::string> chain{circuit.id};
    auto inlined = inline_node(*circuit.tree, lookup, chain);
    if (!inlined) out.push_back(Issue{std::nullopt, std::move(inlined.error()), true});
  }
  return out;
}

}  // namespace calvorine_core::circuit_engine::tree
