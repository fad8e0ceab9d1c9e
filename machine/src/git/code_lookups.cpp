/*
 * Turns what a repository's code index holds into plain answers, which the records at the top map
 * to JSON. Symbol resolution and file listing read HEAD and fold trouble into the answer itself,
 * while the line window and the caller walk take a revision and return an error. Only the caller
 * walk keeps state between calls: it resolves the revision to a commit, then takes that commit's
 * graph from a short mutex-guarded list or builds it. Graphs are handed out as shared pointers, so
 * one in use survives its eviction.
 */
#include "git/code_lookups.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "facade/index.h"
#include "facade/repo_graph.h"
#include "git/runner.h"
#include "json/record.h"
#include "language/language.h"
#include "query/query.h"

namespace calvorine_core::json {
using calvorine_machine::git::FileSymbol;
using calvorine_machine::git::SourcePeek;
using calvorine_machine::git::WalkCaller;
using calvorine_machine::git::WalkSymbol;
template <>
constexpr auto record<FileSymbol> = record_def("FileSymbol", field("name", &FileSymbol::name),
                                               field("kind", &FileSymbol::kind), field("line", &FileSymbol::line));
template <>
constexpr auto record<SourcePeek> = record_def("SourcePeek", field("start", &SourcePeek::start),
                                               field("lines", &SourcePeek::lines), field("sites", &SourcePeek::sites),
                                               field("clipped", &SourcePeek::clipped));
// The JSON key is endLine though the member is end_line: renaming the member leaves the written
// form alone, while changing the string changes it for readers.
template <>
constexpr auto record<WalkSymbol> = record_def("WalkSymbol", field("name", &WalkSymbol::name),
                                               field("kind", &WalkSymbol::kind), field("line", &WalkSymbol::line),
                                               field("endLine", &WalkSymbol::end_line));
template <>
constexpr auto record<WalkCaller> = record_def("WalkCaller", field("path", &WalkCaller::path),
                                               field("symbol", &WalkCaller::symbol),
                                               field("confidence", &WalkCaller::confidence),
                                               field("rule", &WalkCaller::rule));
}  // namespace calvorine_core::json

namespace calvorine_machine::git {

CALVORINE_JSON_RECORD_IMPL(FileSymbol)
CALVORINE_JSON_RECORD_IMPL(SourcePeek)
CALVORINE_JSON_RECORD_IMPL(WalkSymbol)
CALVORINE_JSON_RECORD_IMPL(WalkCaller)

namespace fs = std::filesystem;
namespace tags = calvorine_index::tags;
using whereabouts::CannotTell;
using whereabouts::Found;
using whereabouts::Gone;
using whereabouts::Moved;

// Keeps the last non-empty piece between separators. In "Store::open" the first colon saves
// "Store", the second finds an empty piece and changes nothing, and the end of the text saves
// "open". A trailing separator is harmless for the same reason: "Store::" gives "Store".
std::string symbol_leaf(const std::string& symbol) {
  std::string leaf, piece;
  for (char c : symbol) {
    if (c == '.' || c == ':' || c == '#') {
      if (!piece.empty()) leaf = piece;
      piece.clear();
    } else {
      piece += c;
    }
  }
  if (!piece.empty()) leaf = piece;
  return leaf.empty() ? symbol : leaf;
}

namespace {

// A line beyond 32 bits stops at UINT32_MAX, where a bare cast would wrap round to a small,
// unrelated line.
std::uint32_t line32(std::size_t line) {
  return static_cast<std::uint32_t>(std::min<std::size_t>(line, UINT32_MAX));
}

// The one definition of the leaf elsewhere in the language family, else Gone.
SymbolWhereabouts elsewhere(const calvorine_index::Index& index, const std::string& path, const std::string& leaf) {
  auto defs = index.definitions("HEAD", leaf, path);
  if (!defs) return CannotTell{};
  // Two or more definitions answer Gone as none does, because nothing here could choose between
  // them. A sole definition in `path` itself is not a move either.
  if (defs->size() != 1 || defs->front().first == path) return Gone{};
  return Moved{defs->front().first, line32(defs->front().second.name_span.start_line)};
}

}  // namespace

// Gone and Moved are claims, so they are made only once the index has opened, knows the language
// and has answered for HEAD; a failure before that is CannotTell. The file itself is searched
// first, and other files only when it holds no definition of the leaf.
SymbolWhereabouts resolve_symbol(const std::string& repo, const std::string& path, const std::string& symbol,
                                 std::optional<std::uint32_t> line_hint) {
  auto language = calvorine_index::language::of_path(path);
  if (!language) return CannotTell{};
  auto index = calvorine_index::Index::open(repo);
  if (!index) return CannotTell{};
  if (!index->fingerprint(*language)) return CannotTell{};
  const std::string leaf = symbol_leaf(symbol);
  auto extracted = index->file("HEAD", path);
  if (!extracted) return CannotTell{};
  if (!*extracted) {
    // A file on disk that HEAD does not hold yet cannot be told about.
    std::error_code ec;
    if (fs::is_regular_file(fs::path(repo) / path, ec)) return CannotTell{};
    return elsewhere(*index, path, leaf);
  }
  const tags::Symbol* best = nullptr;
  for (const tags::Symbol& s : (*extracted)->symbols) {
    if (s.role != tags::Role::Definition || s.name != leaf) continue;
    if (!line_hint) {
      best = &s;
      break;
    }
    auto distance = [&](const tags::Symbol& x) {
      const auto l = static_cast<std::int64_t>(x.name_span.start_line);
      return std::llabs(l - static_cast<std::int64_t>(*line_hint));
    };
    if (best == nullptr || distance(s) < distance(*best)) best = &s;
  }
  if (best != nullptr) return Found{line32(best->name_span.start_line)};
  return elsewhere(*index, path, leaf);
}

std::vector<FileSymbol> file_symbols(const std::string& repo, const std::string& path) {
  std::vector<FileSymbol> out;
  auto index = calvorine_index::Index::open(repo);
  if (!index) return out;
  auto extracted = index->file("HEAD", path);
  if (!extracted || !*extracted) return out;
  std::vector<const tags::Symbol*> defs;
  for (const tags::Symbol& s : (*extracted)->symbols) {
    if (s.role == tags::Role::Definition) defs.push_back(&s);
  }
  // Sorting comes before the duplicate check, so of several definitions sharing a name the one
  // earliest in the file is kept, whatever order the index lists them in.
  std::ranges::stable_sort(defs, {}, [](const tags::Symbol* s) { return s->name_span.start_byte; });
  std::unordered_set<std::string> seen;
  for (const tags::Symbol* s : defs) {
    if (!seen.insert(s->name).second) continue;
    out.push_back(FileSymbol{s->name, s->kind, line32(s->name_span.start_line)});
  }
  return out;
}

calvorine_core::store::Result<SourcePeek> source_peek(const std::string& repo, const std::string& revision,
                                                      const std::string& path, std::uint64_t from, std::uint64_t to,
                                                      const std::optional<std::string>& callee) {
  auto index_failure = [](const calvorine_index::Error& e) {
    return std::unexpected(StoreError::other("repo index: " + e.display()));
  };
  SourcePeek out;
  out.start = from == 0 ? 1 : from;
  // A `to` before the start still asks for one line. From 10 to 5000, `end` is 5000 but `last` is
  // 1509, as kPeekLines is 1500; the answer is then clipped, because 1509 lies before 5000.
  const std::uint64_t end = std::max(out.start, to);
  const std::uint64_t last = std::min(end, out.start + kPeekLines - 1);
  auto index = calvorine_index::Index::open(repo);
  if (!index) return index_failure(index.error());
  auto source = index->source(revision);
  if (!source) return index_failure(source.error());
  for (std::uint64_t n = out.start; n <= last; ++n) {
    auto line = source->line(path, n);
    if (!line) break;
    out.lines.push_back(std::move(*line));
  }
  if (out.lines.empty() && !source->line(path, 1)) {
    return std::unexpected(StoreError::other("`" + path + "` is not in " + revision.substr(0, 8)));
  }
  if (callee && !out.lines.empty()) {
    // Sites are asked for up to `end`, not `last`, so a clipped window can list calls on lines it
    // does not show.
    auto sites = index->call_sites(revision, path, out.start, end, *callee);
    if (!sites) return index_failure(sites.error());
    out.sites.assign(sites->begin(), sites->end());
  }
  const std::uint64_t shown_last = out.lines.empty() ? out.start : out.start + out.lines.size() - 1;
  out.clipped = shown_last < to;
  return out;
}

namespace {

struct WalkEntry {
  std::string repo, commit;
  std::shared_ptr<const calvorine_index::graph::SymbolGraph> graph;
};
std::mutex walk_mutex;  // guards walk_graphs
// Ordered by when a graph was built; a hit does not move its entry forward, so a much-used graph
// still leaves once kWalkGraphs newer ones are stored.
std::list<WalkEntry> walk_graphs;

// The graph of (repo, commit): from the cache, else built without the lock and stored first.
calvorine_core::store::Result<std::shared_ptr<const calvorine_index::graph::SymbolGraph>> walk_graph(
    const std::string& repo, const std::string& commit) {
  {
    std::lock_guard lock(walk_mutex);
    for (const WalkEntry& e : walk_graphs) {
      if (e.repo == repo && e.commit == commit) return e.graph;
    }
  }
  auto index = calvorine_index::Index::open(repo);
  if (!index) return std::unexpected(StoreError::other("repo index: " + index.error().display()));
  auto built = index->graph(commit);
  if (!built) return std::unexpected(StoreError::other("repo index: " + built.error().display()));
  auto graph = std::make_shared<const calvorine_index::graph::SymbolGraph>(std::move(built->graph));
  std::lock_guard lock(walk_mutex);
  // The lock was free during the build, so another thread may have stored the same pair meanwhile.
  // Removing that entry first keeps one per pair, and a duplicate cannot push out a different
  // graph.
  walk_graphs.remove_if([&](const WalkEntry& e) { return e.repo == repo && e.commit == commit; });
  walk_graphs.push_front(WalkEntry{repo, commit, graph});
  while (walk_graphs.size() > kWalkGraphs) walk_graphs.pop_back();
  return graph;
}

}  // namespace

// The cache is keyed by the resolved commit, not the revision's text, so a branch that has moved
// on gets a new graph instead of the one built for its old tip.
calvorine_core::store::Result<std::vector<WalkCaller>> caller_walk(const std::string& repo, const std::string& revision,
                                                                   const std::string& path, const std::string& name,
                                                                   std::uint64_t line) {
  // rev_parse refuses an option-like text before git sees it.
  auto commit = rev_parse(repo, revision);
  if (!commit) return std::unexpected(StoreError::other("`" + revision + "` names no commit in this repo"));
  auto graph = walk_graph(repo, *commit);
  if (!graph) return std::unexpected(std::move(graph).error());
  std::vector<WalkCaller> out;
  auto def = calvorine_index::query::definition_named(**graph, path, name, static_cast<std::size_t>(line));
  if (!def) return out;
  for (const auto& r : calvorine_index::query::callers(**graph, *def)) {
    WalkCaller c{r.path, std::nullopt, r.confidence, std::nullopt};
    if (r.symbol) c.symbol = WalkSymbol{r.symbol->name, r.symbol->kind, r.symbol->line, r.symbol->end_line};
    if (r.kind.tag == calvorine_index::query::RefKind::Tag::Rule && !r.kind.rule.empty()) c.rule = r.kind.rule;
    out.push_back(std::move(c));
  }
  return out;
}

std::size_t walk_graphs_held() {
  std::lock_guard lock(walk_mutex);
  return walk_graphs.size();
}

// Compares the texts exactly, so `commit` must be the id as rev_parse gave it; a branch name finds
// nothing even when its commit's graph is held.
bool walk_graph_held(const std::string& repo, const std::string& commit) {
  std::lock_guard lock(walk_mutex);
  return std::ranges::any_of(walk_graphs, [&](const WalkEntry& e) { return e.repo == repo && e.commit == commit; });
}

void clear_walk_graphs_for_tests() {
  std::lock_guard lock(walk_mutex);
  walk_graphs.clear();
}

}  // namespace calvorine_machine::git
