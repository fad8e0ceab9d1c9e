// What the code map's views share: a revision resolved to its commit, the non-source skip list,
// test and language-family tests by path, node and edge keys, graph nodes and edges as map records,
// edge merging, capped excerpts, line ranges and the definition that owns a line. Pure apart from
// commit_of (one git command); any thread.
//
// The room `index/src/code_map` as a whole owns the code map's records with their JSON, its shared
// helpers (commits of revisions, the non-source skip list, test and language-family tests by path,
// node and edge keys, edges and definitions as map records, capped excerpts, line ranges, the
// owner of a line), the one reading of git's patch text, lead-in lines, a file's lines at a
// revision, the code-map tree of a revision, and text search at a commit read from git grep while
// it runs with the fingerprints of what notes point at (`code_map/grep.h`), and the links from a
// file's lines to what they name and the references of a definition or a file (columns in UTF-16
// units).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "code_map/records.h"
#include "facade/index.h"
#include "graph/graph.h"

namespace calvorine_index::modules {
class Modules;
}
namespace calvorine_index::query {
class Source;
}

namespace calvorine_index::code_map {

// The full commit id; "git rev-parse {rev}: `{rev}` names no commit" when it names none.
Result<std::string> commit_of(const std::string& repo, const std::string& rev);
// Lock files, images, fonts, archives and databases, which the map leaves out.
bool skipped(std::string_view path);
// "js" for every JavaScript and TypeScript extension, else the extension as written.
std::string language_family(std::string_view path);
bool looks_like_test(std::string_view path);

// The name a file node goes by where a definition's name would stand, at line 0.
inline constexpr std::string_view kTopLevel = "(top level)";
// path#name@line, or path#(top level)@0 for a file node.
std::string node_id(const graph::SymbolGraph& g, graph::NodeIndex node);
// path#name (or path) of both ends and the kind, without lines: stable across revisions.
std::string edge_key(const graph::SymbolGraph& g, graph::NodeIndex a, graph::NodeIndex b, std::string_view kind);
MapDef bare_def(const graph::SymbolGraph& g, const modules::Modules& modules, query::Source& source,
                graph::NodeIndex node);
// Reference, test and rule edges only.
std::optional<MapEdge> map_edge(std::string from, std::string to, const graph::Edge& edge);
std::vector<MapEdge> merge_edges(std::vector<MapEdge> edges);

inline constexpr std::size_t kCappedLines = 60;
std::string capped(const std::vector<std::string>& lines);
std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges(std::vector<std::uint64_t> first,
                                                            std::vector<std::uint64_t> second);
// The definition that holds the line, or the one a comment or attribute block at the line leads into.
std::optional<graph::NodeIndex> owner_at(const graph::SymbolGraph& g, const std::vector<std::string>* lines,
                                         const std::string& path, std::size_t line);

}  // namespace calvorine_index::code_map
