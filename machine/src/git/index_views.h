// The code index's views of one revision as the page and agents ask for them: the repository
// overview, flow traces, caller walks, a window of a file's source and a file's symbols, with the
// small process-wide caches that keep recent results by repository and commit (each behind its own
// mutex, held for a lookup or an insertion only; builds of overviews and flow graphs one at a time
// under their build mutex, always taken first). Any thread; runs git and opens the code index.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "facade/index.h"
#include "git/impact_range.h"
#include "json/codec.h"
#include "tags/tags.h"

namespace calvorine_index::overview {
struct Overview;
}
namespace calvorine_index::trace {
struct FlowGraph;
struct Trace;
}  // namespace calvorine_index::trace
namespace calvorine_index::query {
struct Reference;
}

namespace calvorine_machine::git {

// What a trace is asked for: keys "path", "line", "name" (null or left out for none), or the
// array [path, line] or [path, line, name].
struct TraceTarget {
  std::string path;
  std::uint64_t line = 0;
  std::optional<std::string> name;
  bool operator==(const TraceTarget&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(TraceTarget)

// Keys "name", "kind", "line".
struct FileSymbol {
  std::string name, kind;
  std::uint32_t line = 0;
  bool operator==(const FileSymbol&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(FileSymbol)

// The calling definition as the index names it: keys "name", "kind", "line", "endLine".
struct CallerSymbol {
  std::string name, kind;
  std::uint64_t line = 0, end_line = 0;
  bool operator==(const CallerSymbol&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(CallerSymbol)

// Keys "path", "symbol", "confidence", "rule", all written.
struct WalkCaller {
  std::string path;
  std::optional<CallerSymbol> symbol;
  double confidence = 0;
  std::optional<std::string> rule;
  bool operator==(const WalkCaller&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(WalkCaller)

// Keys "start", "lines", "sites", "clipped".
struct SourcePeek {
  std::uint64_t start = 1;
  std::vector<std::string> lines;
  std::vector<std::uint64_t> sites;
  bool clipped = false;
  bool operator==(const SourcePeek&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(SourcePeek)

// Most entries each cache keeps; the newest built goes first and the oldest falls away.
inline constexpr std::size_t kFlowGraphs = 3;
inline constexpr std::size_t kWalkGraphs = 3;
inline constexpr std::size_t kOverviews = 8;
// The ways in each trace keeps.
inline constexpr std::size_t kTracePaths = 5;

// The overview of the repository's default branch with 8 ranked definitions per module, from the
// cache (no progress then) or built with its progress reported on the calling thread. "the default
// branch `{}` names no commit in this repo" when the branch does not resolve; the index's error text.
std::expected<ImpactText, std::string> repo_overview(const std::string& dir,
                                                       const calvorine_index::ProgressFn& progress);

// The flow graph of the commit the revision names, built once per (directory, commit) while it
// stays among the three newest. "`{}` names no commit in this repo"; "repo index: {}".
std::expected<std::shared_ptr<const calvorine_index::trace::FlowGraph>, std::string> flow_graph_at(
    const std::string& dir, const std::string& revision);
// One trace per target in the given order; the flow graph's error before any target is traced.
std::expected<std::vector<ImpactText>, std::string> trace_many(const std::string& dir, const std::string& revision,
                                                                const std::vector<TraceTarget>& targets);
std::expected<ImpactText, std::string> trace_to(const std::string& dir, const std::string& revision,
                                                 const std::string& path, std::uint64_t line,
                                                 const std::optional<std::string>& name);
// The traces of a built graph, one per target.
std::vector<ImpactText> trace_targets(const calvorine_index::trace::FlowGraph& graph,
                                       const std::vector<TraceTarget>& targets);

// The callers of the definition `name` at `path` and `line`; none when there is no such definition.
std::expected<std::vector<WalkCaller>, std::string> caller_walk(const std::string& dir, const std::string& revision,
                                                                const std::string& path, const std::string& name,
                                                                std::uint64_t line);
std::vector<WalkCaller> walk_callers(const std::vector<calvorine_index::query::Reference>& references);

// Lines max(from, 1) to at most 1,500 lines on, with the lines where `callee` is called.
// "`{}` is not in {}" (the path, the revision's first eight characters) for a file without lines.
std::expected<SourcePeek, std::string> source_peek(const std::string& dir, const std::string& revision,
                                                   const std::string& path, std::uint64_t from, std::uint64_t to,
                                                   const std::optional<std::string>& callee);

// The symbol of that name defined nearest the line hint; the first of equally near ones.
std::optional<calvorine_index::tags::Symbol> pick_definition(const std::vector<calvorine_index::tags::Symbol>& symbols,
                                                             const std::string& name, std::uint32_t line);
// The file's definitions in the order given, each name once.
std::vector<FileSymbol> file_symbol_list(const std::vector<calvorine_index::tags::Symbol>& symbols);
// The definitions of the file as committed at "HEAD", by where they start (equal starts in the
// index's order), each name once; empty when the index or the file cannot be read there.
std::vector<FileSymbol> file_symbols(const std::string& dir, const std::string& path);

// Where a code reference's symbol stands at "HEAD": in its own file at a line, moved to exactly one
// other file, gone, or past what the index can tell (no language, no index, an uncommitted file).
struct SymbolFound {
  std::uint32_t line = 0;
};
struct SymbolMoved {
  std::string path;
  std::uint32_t line = 0;
};
struct SymbolGone {};
struct SymbolCannotTell {};
using SymbolWhereabouts = std::variant<SymbolFound, SymbolMoved, SymbolGone, SymbolCannotTell>;
// The symbol's last segment after ".", ":" or "#" looked up among the definitions at "HEAD": in
// `path` the one nearest the hint (the first without one), else the one definition elsewhere in
// the path's language family. Never an error: any trouble reads as cannot tell.
SymbolWhereabouts resolve_symbol(const std::string& dir, const std::string& path, const std::string& symbol,
                                 std::optional<std::uint32_t> line_hint);

// How many builds each cache has made, and emptying them, for tests.
struct IndexViewBuilds {
  std::size_t overviews = 0, flow_graphs = 0, walk_graphs = 0;
};
IndexViewBuilds index_view_builds();
void clear_index_views_for_tests();

}  // namespace calvorine_machine::git
