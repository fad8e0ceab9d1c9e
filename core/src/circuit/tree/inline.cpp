/*
 * Replaces each use_circuit node of a tree with a copy of the circuit it names, and refuses with a
 * sentence when that circuit is missing, is a graph, leads back to itself or makes the tree too
 * large. inline_circuit starts the chain with the circuit's own id, and inline_node runs one
 * Inliner whose node count and chain are shared by the whole recursion. An inlined tree is renamed
 * right after it is copied, so ids from nested circuits gain their prefixes from the inside out.
 */
#include "circuit/tree/inline.h"

namespace calvorine_core::circuit::tree {

namespace {

using Result = std::expected<TreeNode, std::string>;

struct Inliner {
  const CircuitLookup& lookup;
  std::vector<std::string>& chain;
  std::size_t nodes = 0;

  std::optional<std::string> count(const TreeNode& at) {
    if (++nodes <= kMaxInlinedNodes) return std::nullopt;
    return "\"" + at.name() + "\" makes the tree larger than " + std::to_string(kMaxInlinedNodes) +
           " nodes once the circuits it uses are put in place \u2014 use fewer circuits, or use them fewer times";
  }

  Result copy(const TreeNode& node) {
    // Counted before anything below is copied, so growth stops at the first node past the limit
    // and not after the whole expansion.
    if (auto too_big = count(node)) return std::unexpected(std::move(*too_big));
    std::vector<TreeNode> cleanup;
    if (const TreeNode* c = node.cleanup()) {
      auto copied = copy(*c);
      if (!copied) return copied;
      cleanup.push_back(std::move(*copied));
    }
    if (node.is_leaf) {
      TreeNode out;
      out.step = node.step;
      out.failure_reason = node.failure_reason;
      out.on_failure = std::move(cleanup);
      return out;
    }
    if (!node.is(Control::Kind::UseCircuit)) {
      // The fields are copied one by one and the two node lists left out, because those have to go
      // through copy() themselves.
      Control control(node.control.kind);
      control.n = node.control.n;
      control.max = node.control.max;
      control.times = node.control.times;
      control.until_max = node.control.until_max;
      control.seconds = node.control.seconds;
      control.usd = node.control.usd;
      control.circuit = node.control.circuit;
      for (const TreeNode& child : node.control.children) {
        auto copied = copy(child);
        if (!copied) return copied;
        control.children.push_back(std::move(*copied));
      }
      for (const TreeNode& before : node.control.before_retrying) {
        auto copied = copy(before);
        if (!copied) return copied;
        control.before_retrying.push_back(std::move(*copied));
      }
      TreeNode out = TreeNode::make_control(node.id(), node.name(), std::move(control));
      out.on_failure = std::move(cleanup);
      return out;
    }
    const std::string& used = node.control.circuit;
    // The chain holds only the circuits being copied right now, so using one circuit twice side by
    // side is allowed, while a using b using a is refused.
    for (const std::string& outer : chain) {
      if (outer == used)
        return std::unexpected("\"" + node.name() + "\" uses the circuit \"" + used + "\", which leads back to itself");
    }
    const std::optional<Circuit> found = lookup(used);
    if (!found) return std::unexpected("\"" + node.name() + "\" uses a circuit that doesn't exist (" + used + ")");
    if (!found->tree) {
      return std::unexpected("\"" + node.name() + "\" uses \"" + found->name +
                             "\", which is a graph circuit \u2014 only a tree circuit can run inside a tree");
    }
    chain.push_back(used);
    auto inner = copy(*found->tree);
    if (!inner) return inner;
    chain.pop_back();
    // With node id "a", an inner leaf "b/c" becomes "a/b/c". The cleanup copied earlier belongs to
    // the using circuit and keeps its ids.
    prefix_ids(*inner, node.id() + "/");
    // The wrapper takes over the using node's id and name, so an outer expression that refers to
    // that id still finds a node.
    Control wrapper(Control::Kind::InOrder);
    wrapper.children.push_back(std::move(*inner));
    TreeNode out = TreeNode::make_control(node.id(), node.name(), std::move(wrapper));
    out.on_failure = std::move(cleanup);
    return out;
  }
};

}  // namespace

std::expected<Circuit, std::string> inline_circuit(const Circuit& circuit, const CircuitLookup& lookup) {
  if (!circuit.tree) return circuit;
  std::vector<std::string> chain{circuit.id};
  auto root = inline_node(*circuit.tree, lookup, chain);
  if (!root) return std::unexpected(std::move(root).error());
  Circuit out = circuit;
  out.tree = std::move(*root);
  return out;
}

std::expected<TreeNode, std::string> inline_node(const TreeNode& node, const CircuitLookup& lookup,
                                                 std::vector<std::string>& chain) {
  Inliner inliner{lookup, chain};
  return inliner.copy(node);
}

void prefix_ids(TreeNode& node, const std::string& prefix) {
  // The ids are gathered before any is renamed, since the gate expressions still refer to the old
  // ones.
  std::unordered_set<std::string> ids;
  node.walk([&](const TreeNode& n) { ids.insert(n.id()); });
  prefix_node(node, prefix, ids);
}

void prefix_node(TreeNode& node, const std::string& prefix, const std::unordered_set<std::string>& ids) {
  if (node.is_leaf) {
    node.step.id = prefix + node.step.id;
    if (auto* gate = node.step.kind.get_if<StepKind::Gate>()) prefix_expr(gate->expr, prefix, ids);
  } else {
    node.control_id = prefix + node.control_id;
    for (TreeNode& child : node.control.children) prefix_node(child, prefix, ids);
    for (TreeNode& before : node.control.before_retrying) prefix_node(before, prefix, ids);
  }
  for (TreeNode& cleanup : node.on_failure) prefix_node(cleanup, prefix, ids);
}

void prefix_expr(Expr& expr, const std::string& prefix, const std::unordered_set<std::string>& ids) {
  if (expr.op == Expr::Op::StepOutput || expr.op == Expr::Op::Attempts) {
    // A step id from outside the renamed tree is left as written.
    if (ids.contains(expr.step)) expr.step = prefix + expr.step;
    return;
  }
  for (Expr& operand : expr.args) prefix_expr(operand, prefix, ids);
}

}  // namespace calvorine_core::circuit::tree
