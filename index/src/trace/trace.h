// Flow traces: how execution reaches a definition, searched backwards through reference and rule
// edges to entry points, top-level code or definitions nothing calls, answered as JSON. Pure reads
// of a frozen graph; any number of traces may run at once on any threads.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "graph/graph.h"

namespace calvorine_index::trace {

using graph::NodeIndex;
using graph::SymbolGraph;

// Why a node is an entry point: a main function, or framework glue marked by a pack rule.
struct EntryKind {
  bool main = true;
  std::optional<std::string> framework;  // glue only
  std::string rule;                      // glue only
  bool operator==(const EntryKind&) const = default;
};

enum class Outermost : std::uint8_t { Entry, TopLevel, None };

struct TraceLink {
  bool rule = false;  // a rule edge, else a reference
  graph::Resolution via = graph::Resolution::Local;
  std::string rule_id, edge;
  bool operator==(const TraceLink&) const = default;
};

struct TraceHop {
  std::string path;
  std::optional<std::string> name;
  std::string kind;
  std::size_t line = 1, end_line = 1500;
  std::optional<TraceLink> link;
  double confidence = 1.0;
  std::optional<EntryKind> entry;
  bool operator==(const TraceHop&) const = default;
};

struct TracePath {
  std::vector<TraceHop> hops;
  Outermost outermost = Outermost::None;
  double weakest = 1.0;
  double cost = 0;
  std::vector<TraceHop> also;
  std::size_t also_more = 0;
};

struct Trace {
  std::optional<TraceHop> target;
  std::vector<TracePath> paths;
  std::size_t others = 0;
  std::optional<std::string> note;
  // Compact JSON with every key written, in the order of the records above.
  std::string json() const;
};

using Entries = std::map<NodeIndex, EntryKind>;

// The cost of one step over an edge of confidence c: (0.1 - ln c) millionths, c clamped to [1e-6, 1].
std::uint64_t step_cost(double confidence);
Trace trace(const SymbolGraph& g, const Entries& entries, NodeIndex target, std::size_t max_paths);
TraceHop hop_of(const SymbolGraph& g, const Entries& entries, NodeIndex node, const graph::Edge* edge);
// Whether the node's file stem is lib, mod, App, index or main.
bool conventional_root(const SymbolGraph& g, NodeIndex node);
// By path, then first line (0 for a file's node).
bool order_before(const SymbolGraph& g, NodeIndex a, NodeIndex b);
// The trace of the definition named at a line (or the one at the line), or the note that there is none.
Trace trace_at(const SymbolGraph& g, const Entries& entries, const std::string& path, std::size_t line,
               const std::optional<std::string>& name, std::size_t max_paths);

}  // namespace calvorine_index::trace
