// Joining the matches of pack edge rules into rule edges: from-ends and to-ends that carry the same
// key (a literal, or a constant's value). Pure function; the graph adds the edges on its build thread.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "graph/graph.h"
#include "rules/end_match.h"

namespace calvorine_index::graph {

// The value a named use stands for: the values of the constant definitions in its own file (or,
// when that file has none, of all of them) when they are all equal.
std::optional<std::string> resolve_constant(const std::string& file,
                                            const std::vector<std::pair<std::string, std::string>>& definitions);

// Each rule's from-end and to-end matches with their keys settled, indexed by rule position:
// constant definitions are taken out, and a named use takes its constant's value or is dropped
// when that value is unknown or disputed. Matches of a position beyond `rule_count` are ignored.
struct SettledEnds {
  std::vector<std::vector<RuleMatch>> from, to;
};
SettledEnds settle_ends(std::size_t rule_count,
                        const std::vector<std::pair<std::string, std::vector<rules::EndMatch>>>& files);

// `rules` in the compiled order the matches' `rule` numbers index; matches per file in listing order.
std::vector<RuleEdge> join_rule_matches(const std::vector<RuleInfo>& rules,
                                        const std::vector<std::pair<std::string, std::vector<rules::EndMatch>>>& files);

}  // namespace calvorine_index::graph
