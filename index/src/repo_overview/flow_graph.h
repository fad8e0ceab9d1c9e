// The flow graph of one commit: its symbol graph with rule edges and the entry points the overview
// finds, which traces search backwards through. Built on the caller's thread; once built it is never
// changed, and any number of traces may read it at once from any threads.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "facade/index.h"
#include "graph/graph.h"
#include "trace/trace.h"

namespace calvorine_index::trace {

struct FlowGraph {
  std::string commit;
  graph::SymbolGraph graph;
  std::vector<std::string> problems;
  Entries entries;

  // The ways in to the definition named at the line (or the one at the line); a note when the
  // index has none there.
  Trace trace(const std::string& path, std::size_t line, const std::optional<std::string>& name,
              std::size_t max_paths) const {
    return trace_at(graph, entries, path, line, name, max_paths);
  }
};

// Progress: the graph's parsing and graph reports, then the facet reports.
Result<FlowGraph> flow_graph_with_progress(const Index& index, const std::string& revision, const ProgressFn& progress);
Result<FlowGraph> flow_graph(const Index& index, const std::string& revision);

}  // namespace calvorine_index::trace
