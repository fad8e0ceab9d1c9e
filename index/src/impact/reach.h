// What reaches a change over the head revision's symbol graph: the best-first backward walk, the
// search for a test that reaches each changed item, and the files history pairs with the changed
// ones. Pure functions over a read-only graph; any thread.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "impact/records.h"

namespace calvorine_index::impact {

using ChangedNodes = std::map<graph::NodeIndex, Change>;

std::vector<Impacted> reverse_reach(const graph::SymbolGraph& g, const ChangedNodes& changed,
                                    const std::set<std::string>& changed_paths, const ImpactOptions& options);
void mark_tested(const graph::SymbolGraph& g, const ChangedNodes& changed, const std::set<std::string>& changed_paths,
                 const ImpactOptions& options, std::vector<Changed>& items);
// `sorted_paths` in ascending order; the answer ordered by partner path.
std::vector<Impacted> co_changed(const graph::SymbolGraph& g, const modules::Modules& modules,
                                 const std::vector<std::string>& sorted_paths, const std::set<std::string>& changed_paths,
                                 const ChangedNodes& changed, const ImpactOptions& options);

}  // namespace calvorine_index::impact
