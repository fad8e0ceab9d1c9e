// The repository overview of one revision: per module its facet shares, best-ranked definitions and
// entry points, the edges between modules, problems and counters. Runs on the caller's thread (only
// the facet labelling starts scoped threads of its own); progress reaches the callback on that thread.
//
// The room `index/src/repo_overview` as a whole owns the repository overview of a revision
// (namespace `overview`): per module its facet shares, best-ranked definitions and entry points,
// the edges between modules, its counters and its JSON, with the entry-point rule, and the flow
// graph of a commit (its symbol graph with those entry points, namespace `trace`) that traces
// search.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "facade/index.h"
#include "facets/facets.h"
#include "graph/graph.h"
#include "modules/modules.h"
#include "overview/file_facets.h"
#include "trace/trace.h"

namespace calvorine_index::query {
class Source;
}

namespace calvorine_index::overview {

// Why a definition is an entry point; the flow traces carry the same record.
using EntryKind = trace::EntryKind;

struct FacetShare {
  facets::FacetLabel label;
  std::uint64_t files = 0;
  std::uint64_t lines = 0;
  bool operator==(const FacetShare&) const = default;
};

struct RankedDefinition {
  std::string name, kind, path;
  std::size_t line = 0;
  std::string signature;
  double rank = 0;
  bool operator==(const RankedDefinition&) const = default;
};

struct EntryPoint {
  std::string name, kind, path;
  std::size_t line = 0;
  std::string signature;
  EntryKind entry;
  bool operator==(const EntryPoint&) const = default;
};

struct ModuleOverview {
  modules::ModuleSummary summary;
  std::vector<FacetShare> facets;
  std::vector<RankedDefinition> top;
  std::vector<EntryPoint> entry_points;
};

struct ModuleEdge {
  std::string from, to;
  std::uint32_t weight = 0, references = 0, tests = 0, rules = 0;
  bool operator==(const ModuleEdge&) const = default;
};

struct OverviewStats {
  std::uint64_t files = 0, parsed = 0, cached = 0, facets_labelled = 0, facets_cached = 0, definitions = 0;
  bool operator==(const OverviewStats&) const = default;
};

struct Overview {
  std::string commit;
  std::vector<ModuleOverview> modules;
  std::vector<ModuleEdge> edges;
  std::vector<std::string> problems;
  OverviewStats stats;
  // Compact JSON, keys in the order of the records; "framework" left out when there is none.
  std::string json() const;
};

// Every entry point of the revision, in path order and, within a file, in the graph's order.
std::vector<std::pair<graph::NodeIndex, EntryKind>> entry_points(const graph::SymbolGraph& g,
                                                                 const std::map<std::string, FileFacetLines>& facets);
// Edges between listed files of two modules, heaviest first, then by from and to.
std::vector<ModuleEdge> module_edges(const graph::SymbolGraph& g, const modules::Modules& modules);
// The definition's first line trimmed and cut to 120 characters, else "{kind} {name}".
std::string signature(query::Source& source, const graph::Definition& def);
// A module's shares of its files' labels, most lines first, then most files, then label order.
std::vector<FacetShare> facet_shares(const modules::Module& module, const std::map<std::string, FileFacetLines>& facets);
// The overview of the revision with at most `top_per_module` ranked definitions per module.
// Progress: the graph's parsing and graph reports, the facet reports, then one ranking report.
Result<Overview> overview_with_progress(const Index& index, const std::string& revision, std::size_t top_per_module,
                                        const ProgressFn& progress);

}  // namespace calvorine_index::overview
