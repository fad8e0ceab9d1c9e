/*
 * Answers questions about a circuit and turns it into text, for both of its forms. Each look-up
 * first tests whether a tree is set; if so, the tree alone is consulted and the steps and edges
 * lists are ignored. The pointers handed out refer into the circuit itself, so they last only
 * while it lives and its steps or tree are not restructured.
 */
#include "circuit/circuit.h"

#include <unordered_set>

#include "json/record.h"

namespace calvorine_core::json {

// A text without "maxStepRuns" reads as 100, the same number as the member's initialiser; change
// both together, or read and freshly built circuits will differ.
template <>
constexpr auto record<circuit::Circuit> =
    record_def("Circuit", field("id", &circuit::Circuit::id), field("name", &circuit::Circuit::name),
               field("description", &circuit::Circuit::description).or_default(),
               field("projectId", &circuit::Circuit::project_id), field("steps", &circuit::Circuit::steps),
               field("edges", &circuit::Circuit::edges),
               field("tree", &circuit::Circuit::tree).omit_none().or_default(),
               field("maxStepRuns", &circuit::Circuit::max_step_runs).or_default(+[] { return std::uint32_t{100}; }),
               field("createdAt", &circuit::Circuit::created_at).or_default(),
               field("updatedAt", &circuit::Circuit::updated_at).or_default());

}  // namespace calvorine_core::json

namespace calvorine_core::circuit {

CALVORINE_JSON_RECORD_IMPL(Circuit)

const Step* Circuit::step(std::string_view step_id) const {
  if (is_tree()) {
    const tree::TreeNode* n = tree->find(step_id);
    return n && n->is_leaf ? &n->step : nullptr;
  }
  for (const Step& s : steps)
    if (s.id == step_id) return &s;
  return nullptr;
}

std::vector<const Step*> Circuit::all_steps() const {
  if (is_tree()) return tree->leaves();
  std::vector<const Step*> out;
  out.reserve(steps.size());
  for (const Step& s : steps) out.push_back(&s);
  return out;
}

std::vector<Step*> Circuit::steps_mut() {
  std::vector<Step*> out;
  if (is_tree()) {
    tree->collect_leaves_mut(out);
    return out;
  }
  out.reserve(steps.size());
  for (Step& s : steps) out.push_back(&s);
  return out;
}

bool Circuit::asks_somebody() const {
  if (is_tree()) {
    bool asks = false;
    tree->walk([&](const tree::TreeNode& n) {
      // A use_circuit node counts as asking because the circuit it refers to is not looked into
      // here.
      asks |= (n.is_leaf && n.step.kind.is<StepKind::WaitForUser>()) || n.is(tree::Control::Kind::UseCircuit);
    });
    return asks;
  }
  const Step* start = nullptr;
  for (const Step& s : steps) {
    if (s.kind.is<StepKind::Start>()) {
      start = &s;
      break;
    }
  }
  // Without a start step nothing is reachable, so the answer is false even if a wait_for_user step
  // exists.
  if (!start) return false;
  std::vector<std::string_view> stack{start->id};
  std::unordered_set<std::string_view> visited;
  while (!stack.empty()) {
    const std::string_view id = stack.back();
    stack.pop_back();
    // Drops ids already seen, which ends the loop on cycles: with A->B->A, the second A is popped
    // and skipped.
    if (!visited.insert(id).second) continue;
    const Step* s = step(id);
    if (s && s->kind.is<StepKind::WaitForUser>()) return true;
    // Edges are followed whatever their port, so the result means a run may ask, not that it will.
    for (const Edge& e : edges)
      if (e.from == id) stack.push_back(e.to);
  }
  return false;
}

std::string to_text_pretty(const Circuit& c) {
  // Held content keeps member order, so indenting it keeps the compact writer's order.
  auto held = json::parse_held(json::to_text(c));
  if (!held) return json::to_text(c);
  return json::to_string_pretty(*held);
}

std::string local_base_rule(std::string_view branch) {
  const std::string b(branch);
  // For "main" the closing check is `git rev-list --count HEAD..main`, which counts commits on
  // main that HEAD lacks; 0 means the branch contains them all.
  return "Rebase onto the **local** branch `" + b + "` \u2014 never `origin/" + b +
         "`, and never any other remote-tracking ref. Calvorine merges approved work into the local branch and "
         "never pushes, so `origin/" +
         b +
         "` is routinely many commits behind it and rebasing onto the remote silently does nothing at all. A "
         "rebase that reports \"up to date\" or \"nothing to do\" is therefore not a rebase: run `git rev-list "
         "--count HEAD.." +
         b + "`, and you are done only when it reports 0.";
}

}  // namespace calvorine_core::circuit
