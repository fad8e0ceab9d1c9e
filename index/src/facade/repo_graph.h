// One revision of the index's repository as a graph: its symbol graph, modules, layout, the
// indexing report and the problems met on the way. Built by Index::graph on the calling thread;
// once returned it is never changed and may be shared read-only between threads.
#pragma once

#include <string>
#include <vector>

#include "facade/index.h"
#include "graph/graph.h"
#include "modules/modules.h"
#include "scope/resolver.h"

namespace calvorine_index {

struct RepoGraph {
  graph::SymbolGraph graph;
  modules::Modules modules;
  scope::RepoLayout layout;
  IndexReport report;
  std::vector<std::string> problems;  // the packs' problems first, then those of the build
};

// The symbol graph over already extracted files, with the problems of input it will not take
// whole (a file with more definitions than the graph holds per file).
graph::SymbolGraph build_graph(std::vector<graph::FileTags>& files, const scope::RepoLayout& layout,
                               std::vector<std::string>& problems);

// Most definitions one file brings into the graph; beyond it the file keeps its node only.
inline constexpr std::size_t kMaxDefinitionsPerFile = 50'000;

}  // namespace calvorine_index
