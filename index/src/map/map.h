// The ranking of a revision's definitions by how much the rest of the code leans on them
// (PageRank over files) and the ranked text map that fits a token budget. Pure computation over a
// graph the caller holds; any thread, the Source belonging to the calling one.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "facade/index.h"
#include "graph/graph.h"

namespace calvorine_index::modules {
class Modules;
}
namespace calvorine_index::query {
class Source;
}

namespace calvorine_index::map {

struct RepoMapOptions {
  std::vector<std::string> focus_files;
  std::vector<std::string> focus_symbols;
  std::uint64_t max_tokens = 1024;
};

struct RepoMap {
  std::string text;
  std::uint64_t tokens = 0;
  std::uint64_t shown = 0;
  std::uint64_t total = 0;
  std::uint64_t files = 0;
  std::uint64_t modules = 0;
  // What the graph the map was drawn from could not take in (packs, rules, files left out).
  std::vector<std::string> problems;
};

struct Rendered {
  std::string text;
  std::uint64_t files = 0;
  std::uint64_t modules = 0;
};

// Shown definitions, best first, each with its rank.
std::vector<std::pair<graph::NodeIndex, double>> rank(const graph::SymbolGraph& g, const RepoMapOptions& options);
// Inside a function or method body: never ranked.
bool is_local(const graph::SymbolGraph& g, graph::NodeIndex node);
// The first k ranked entries grouped by module and file.
Rendered render(const graph::SymbolGraph& g, const modules::Modules& modules, query::Source& source,
                const std::vector<std::pair<graph::NodeIndex, double>>& ranked, std::size_t k);
// One token per four characters, a remainder counting as one more.
std::uint64_t tokens_of(std::string_view text);
// As many of the best-ranked definitions as fit the budget.
RepoMap repo_map(const graph::SymbolGraph& g, const modules::Modules& modules, query::Source& source,
                 const RepoMapOptions& options);
// The map of a revision: its graph and a reader of its files, both dropped at the end.
Result<RepoMap> repo_map_at(const Index& index, const std::string& revision, const RepoMapOptions& options);

}  // namespace calvorine_index::map
