// Tree circuits' nodes: leaves that run a step, and control nodes whose kind decides which
// children run, how often, for how long and for how much; with their JSON form and the walks
// over a tree. Plain values; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "circuit/step.h"
#include "json/codec.h"

namespace calvorine_core::circuit::tree {

struct TreeNode;

// The kind of a control node with its parameters. Only the members of its kind are meaningful.
struct Control {
  enum class Kind : std::uint8_t {
    InOrder, FirstThatWorks, Together, Race, AtLeast, Retry, Repeat, RepeatUntilFails, Timeout, Budget, Invert,
    AlwaysSucceed, AlwaysFail, IfElse, UseCircuit
  };
  // Defined where TreeNode is complete: the node lists hold an incomplete type here.
  Control();
  explicit Control(Kind k);
  Control(const Control&);
  Control(Control&&) noexcept;
  Control& operator=(const Control&);
  Control& operator=(Control&&) noexcept;
  ~Control();

  Kind kind = Kind::InOrder;
  std::vector<TreeNode> children;           // every kind but use_circuit
  std::uint32_t n = 0;                      // at_least
  std::uint32_t max = 0;                    // retry
  std::vector<TreeNode> before_retrying;    // retry: none or one node
  std::uint32_t times = 0;                  // repeat
  std::optional<std::uint32_t> until_max{}; // repeat_until_fails: none runs without limit
  std::uint64_t seconds = 0;                // timeout
  double usd = 0;                           // budget
  std::string circuit{};                    // use_circuit

  std::string_view tag() const;
  bool operator==(const Control& other) const;
};

// The fifteen control tags in declaration order.
std::span<const std::string_view> control_tags();

struct TreeNode {
  bool is_leaf = true;
  Step step{};                                  // leaves: the step, whose id and name are the node's
  std::string control_id{};                     // control nodes
  std::string control_name{};
  Control control{};
  std::optional<std::string> failure_reason{};  // leaves only
  std::vector<TreeNode> on_failure{};           // none or one cleanup node

  static TreeNode leaf(std::string id, std::string name, StepKind kind);
  static TreeNode make_control(std::string id, std::string name, Control control);
  // A leaf's failure sentence; a control node ignores it.
  TreeNode failing_with(std::string reason) &&;
  TreeNode with_cleanup(TreeNode cleanup) &&;

  const std::string& id() const { return is_leaf ? step.id : control_id; }
  const std::string& name() const { return is_leaf ? step.name : control_name; }
  const TreeNode* cleanup() const { return on_failure.empty() ? nullptr : &on_failure.front(); }
  const TreeNode* before() const {
    return !is_leaf && !control.before_retrying.empty() ? &control.before_retrying.front() : nullptr;
  }
  bool is(Control::Kind k) const { return !is_leaf && control.kind == k; }

  // A control node's children in order; none for a leaf (and a use_circuit node).
  std::span<const TreeNode> children() const;
  // Children, then a retry's before-retrying node, then the cleanup.
  std::vector<const TreeNode*> subnodes() const;
  // The first node in walk order with that id, the node itself included.
  const TreeNode* find(std::string_view id) const;
  // Pre-order over the node and everything below it, sub-nodes in order.
  void walk(const std::function<void(const TreeNode&)>& visit) const;
  std::vector<const Step*> leaves() const;
  void collect_leaves_mut(std::vector<Step*>& out);
  // The number of nodes at and below this one.
  std::size_t size() const;

  bool operator==(const TreeNode& other) const;
};
CALVORINE_JSON_CODEC(TreeNode)

// How deeply nodes may nest when read: walks, copies and comparisons descend the nesting, and
// trees arrive from other machines.
inline constexpr int kMaxTreeDepth = 64;

}  // namespace calvorine_core::circuit::tree
