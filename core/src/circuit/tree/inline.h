// Inlining: every use_circuit node of a tree replaced by the used circuit's tree, its ids
// prefixed by the using node's. Pure over the caller's lookup; any thread.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "circuit/circuit.h"

namespace calvorine_core::circuit::tree {

using CircuitLookup = std::function<std::optional<Circuit>(const std::string& circuit_id)>;

// The most nodes an inlined tree may hold: a circuit that uses another twice, which uses a third
// twice, and so on, grows exponentially, and circuits also arrive from other machines.
inline constexpr std::size_t kMaxInlinedNodes = 10000;

// A copy of the circuit with every used circuit inlined, or the refusal. A graph circuit comes
// back unchanged without the lookup being asked.
std::expected<Circuit, std::string> inline_circuit(const Circuit& circuit, const CircuitLookup& lookup);

// One node and everything below it; `chain` holds the circuits being copied, outermost first.
std::expected<TreeNode, std::string> inline_node(const TreeNode& node, const CircuitLookup& lookup,
                                                 std::vector<std::string>& chain);

void prefix_ids(TreeNode& node, const std::string& prefix);
void prefix_node(TreeNode& node, const std::string& prefix, const std::unordered_set<std::string>& ids);
void prefix_expr(Expr& expr, const std::string& prefix, const std::unordered_set<std::string>& ids);

}  // namespace calvorine_core::circuit::tree
