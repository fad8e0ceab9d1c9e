/*
 * Answers questions about a repository's code from its code index: an overview, traces, callers,
 * source excerpts, and where a symbol is now. The revision-based views first resolve their
 * revision to a commit, then open the index and return failures as text, whereas the symbol
 * lookups answer with an empty list or a cannot-tell value. Costly results are kept in three
 * process-wide lists keyed by folder and commit, so a branch that moves leads to a new build and
 * not to a stale answer. Overviews and flow graphs look in the list, take a build mutex, look
 * again and only then build.
 */
#include "git/index_views.h"

#include <algorithm>
#include <filesystem>
#include <list>
#include <mutex>

#include "facade/repo_graph.h"
#include "git_reads/git.h"
#include "git/runner.h"
#include "json/record.h"
#include "query/query.h"
#include "repo_overview/flow_graph.h"
#include "repo_overview/overview.h"
#include "text/utf8.h"

namespace calvorine_core::json {
using calvorine_machine::git::CallerSymbol;
using calvorine_machine::git::FileSymbol;
using calvorine_machine::git::SourcePeek;
using calvorine_machine::git::TraceTarget;
using calvorine_machine::git::WalkCaller;
template <>
constexpr auto record<TraceTarget> =
    record_def("TraceTarget", field("path", &TraceTarget::path), field("line", &TraceTarget::line),
               field("name", &TraceTarget::name).or_default());
template <>
constexpr auto record<FileSymbol> = record_def("FileSymbol", field("name", &FileSymbol::name),
                                               field("kind", &FileSymbol::kind), field("line", &FileSymbol::line));
template <>
constexpr auto record<CallerSymbol> =
    record_def("CallerSymbol", field("name", &CallerSymbol::name), field("kind", &CallerSymbol::kind),
               field("line", &CallerSymbol::line), field("endLine", &CallerSymbol::end_line));
template <>
constexpr auto record<WalkCaller> =
    record_def("WalkCaller", field("path", &WalkCaller::path), field("symbol", &WalkCaller::symbol),
               field("confidence", &WalkCaller::confidence), field("rule", &WalkCaller::rule));
template <>
constexpr auto record<SourcePeek> =
    record_def("SourcePeek", field("start", &SourcePeek::start), field("lines", &SourcePeek::lines),
               field("sites", &SourcePeek::sites), field("clipped", &SourcePeek::clipped));
}  // namespace calvorine_core::json

namespace calvorine_machine::git {

CALVORINE_JSON_RECORD_IMPL(TraceTarget)
CALVORINE_JSON_RECORD_IMPL(FileSymbol)
CALVORINE_JSON_RECORD_IMPL(CallerSymbol)
CALVORINE_JSON_RECORD_IMPL(WalkCaller)
CALVORINE_JSON_RECORD_IMPL(SourcePeek)

namespace {

namespace fs = std::filesystem;
namespace ix = calvorine_index;

// The most lines one source_peek returns, however wide the asked range is.
constexpr std::uint64_t kPeekLines = 1500;

// A small list of built values, newest first, behind its mutex. Lookups compare the path component
// by component and the commit exactly, and never move an entry.
template <class V>
struct Kept {
  std::mutex mutex;
  std::list<std::pair<std::pair<fs::path, std::string>, V>> entries;
  // Counts every put since the last clear, also those whose entry has since been dropped, so it
  // can exceed the list's length.
  std::size_t builds = 0;

  // Returns a copy made under the lock, so the caller can use it after another thread has dropped
  // the entry. For the graphs the copy is only a shared pointer.
  std::optional<V> find(const fs::path& path, const std::string& commit) {
    std::lock_guard lock(mutex);
    for (const auto& [key, value] : entries) {
      if (key.first.compare(path) == 0 && key.second == commit) return value;
    }
    return std::nullopt;
  }
  void put(const fs::path& path, const std::string& commit, V value, std::size_t most) {
    std::lock_guard lock(mutex);
    // Removes an entry with the same key first, so a key occurs at most once and a repeated put
    // moves it to the front.
    entries.remove_if([&](const auto& e) { return e.first.first.compare(path) == 0 && e.first.second == commit; });
    // New entries go in front and the surplus leaves from the back. With room for two, storing A,
    // B and C keeps C and B, even if A was read a moment ago, because find does not reorder.
    entries.emplace_front(std::pair{path, commit}, std::move(value));
    while (entries.size() > most) entries.pop_back();
    ++builds;
  }
  void clear() {
    std::lock_guard lock(mutex);
    entries.clear();
    builds = 0;
  }
  std::size_t built() {
    std::lock_guard lock(mutex);
    return builds;
  }
};

// Both graph lists are keyed by the folder as the caller gave it, so two worktrees at the same
// commit have separate entries. The shared pointers let a caller go on using a graph after it has
// left the list.
Kept<std::shared_ptr<const ix::trace::FlowGraph>> flow_graphs;
Kept<std::shared_ptr<const ix::graph::SymbolGraph>> walk_graphs;
Kept<std::string> overviews;
// One build of each kind at a time in the whole process; always taken before the cache's mutex.
std::mutex flow_build;
std::mutex overview_build;

std::string names_no_commit(const std::string& revision) { return "`" + revision + "` names no commit in this repo"; }

// The canonical common git folder, so the main checkout and its worktrees share overviews.
std::optional<fs::path> common_folder(const std::string& dir) {
  // None when git names no common folder. If only the canonical form fails, the path as given
  // still serves as the key, at worst missing an entry stored under another spelling.
  auto common = ix::git::common_dir(dir);
  if (!common) return std::nullopt;
  std::error_code ec;
  auto canonical = fs::canonical(*common, ec);
  if (ec) return fs::path(*common);
  return canonical;
}

}  // namespace

std::expected<ImpactText, std::string> repo_overview(const std::string& dir, const ix::ProgressFn& progress) {
  const std::string branch = default_branch(dir);
  // A branch that names a commit names its tree; rev_parse stops an option-like text first.
  auto commit = rev_parse(dir, branch);
  // The commit and not the branch name goes into the key, so an overview stays valid for as long
  // as it is kept.
  if (!commit) return std::unexpected("the default branch `" + branch + "` names no commit in this repo");
  auto folder = common_folder(dir);
  if (!folder) return std::unexpected(ix::git::common_dir(dir).error().display());
  // Looked up before the build mutex is taken, so a stored overview is returned at once even while
  // another one is being built.
  if (auto hit = overviews.find(*folder, *commit)) return ImpactText{std::move(*hit)};

  std::lock_guard build(overview_build);
  // A second look, because another thread may have built this overview while this one waited for
  // the mutex. Without it, both would do the work.
  if (auto hit = overviews.find(*folder, *commit)) return ImpactText{std::move(*hit)};
  auto index = ix::Index::open(dir);
  if (!index) return std::unexpected(index.error().display());
  auto built = ix::overview::overview_with_progress(*index, *commit, 8, progress);
  // A failure is not stored, so the next call tries again.
  if (!built) return std::unexpected(built.error().display());
  std::string text = built->json();
  // The list gets a copy, since `text` is moved into the answer below.
  overviews.put(*folder, *commit, text, kOverviews);
  return ImpactText{std::move(text)};
}

std::expected<std::shared_ptr<const ix::trace::FlowGraph>, std::string> flow_graph_at(const std::string& dir,
                                                                                      const std::string& revision) {
  auto commit = rev_parse(dir, revision);
  if (!commit) return std::unexpected(names_no_commit(revision));
  // The folder is used as given, without the common-folder step of repo_overview.
  const fs::path key(dir);
  if (auto hit = flow_graphs.find(key, *commit)) return *hit;

  // Held for the whole build and shared by all repositories, so a miss in one waits for a build in
  // another. The lookup after it catches a graph finished in the meantime.
  std::lock_guard build(flow_build);
  if (auto hit = flow_graphs.find(key, *commit)) return *hit;
  auto index = ix::Index::open(dir);
  if (!index) return std::unexpected("repo index: " + index.error().display());
  auto built = ix::trace::flow_graph(*index, *commit);
  if (!built) return std::unexpected("repo index: " + built.error().display());
  // Const, because the same graph is handed to several callers, possibly on different threads.
  auto shared = std::make_shared<const ix::trace::FlowGraph>(std::move(*built));
  flow_graphs.put(key, *commit, shared, kFlowGraphs);
  return shared;
}

std::vector<ImpactText> trace_targets(const ix::trace::FlowGraph& graph, const std::vector<TraceTarget>& targets) {
  std::vector<ImpactText> out;
  out.reserve(targets.size());
  // One answer per target in the order asked, so callers can match them by position. Each trace is
  // limited by kTracePaths.
  for (const auto& t : targets) out.push_back(ImpactText{graph.trace(t.path, t.line, t.name, kTracePaths).json()});
  return out;
}

std::expected<std::vector<ImpactText>, std::string> trace_many(const std::string& dir, const std::string& revision,
                                                                const std::vector<TraceTarget>& targets) {
  // All targets are traced in one graph, so they speak of the same commit even if the revision
  // moves during the call.
  auto graph = flow_graph_at(dir, revision);
  if (!graph) return std::unexpected(graph.error());
  return trace_targets(**graph, targets);
}

std::expected<ImpactText, std::string> trace_to(const std::string& dir, const std::string& revision,
                                                 const std::string& path, std::uint64_t line,
                                                 const std::optional<std::string>& name) {
  auto graph = flow_graph_at(dir, revision);
  if (!graph) return std::unexpected(graph.error());
  // Asks the same as one target of trace_many, with the same limit on paths.
  return ImpactText{(*graph)->trace(path, line, name, kTracePaths).json()};
}

std::vector<WalkCaller> walk_callers(const std::vector<ix::query::Reference>& references) {
  std::vector<WalkCaller> out;
  out.reserve(references.size());
  for (const auto& r : references) {
    WalkCaller c;
    c.path = r.path;
    // A reference without an enclosing symbol leaves the field empty; its path and confidence are
    // still reported.
    if (r.symbol) c.symbol = CallerSymbol{r.symbol->name, r.symbol->kind, r.symbol->line, r.symbol->end_line};
    c.confidence = r.confidence;
    // A rule is passed on only for references of the Rule kind that name one; for others the field
    // stays empty.
    if (r.kind.tag == ix::query::RefKind::Tag::Rule && !r.kind.rule.empty()) c.rule = r.kind.rule;
    out.push_back(std::move(c));
  }
  return out;
}

std::expected<std::vector<WalkCaller>, std::string> caller_walk(const std::string& dir, const std::string& revision,
                                                                const std::string& path, const std::string& name,
                                                                std::uint64_t line) {
  auto commit = rev_parse(dir, revision);
  if (!commit) return std::unexpected(names_no_commit(revision));
  const fs::path key(dir);
  auto graph = walk_graphs.find(key, *commit);
  // No build mutex is taken here. Two threads that miss together each build a graph, the later put
  // replaces the earlier entry, and each thread goes on with its own pointer.
  if (!graph) {
    auto index = ix::Index::open(dir);
    if (!index) return std::unexpected("repo index: " + index.error().display());
    auto built = index->graph(*commit);
    if (!built) return std::unexpected("repo index: " + built.error().display());
    graph = std::make_shared<const ix::graph::SymbolGraph>(std::move(built->graph));
    walk_graphs.put(key, *commit, *graph, kWalkGraphs);
  }
  auto def = ix::query::definition_named(**graph, path, name, line);
  // An unknown definition is no error; the answer is an empty list, the same as for a symbol
  // nobody calls.
  if (!def) return std::vector<WalkCaller>{};
  return walk_callers(ix::query::callers(**graph, *def));
}

std::expected<SourcePeek, std::string> source_peek(const std::string& dir, const std::string& revision,
                                                   const std::string& path, std::uint64_t from, std::uint64_t to,
                                                   const std::optional<std::string>& callee) {
  auto commit = rev_parse(dir, revision);
  if (!commit) return std::unexpected(names_no_commit(revision));
  auto index = ix::Index::open(dir);
  if (!index) return std::unexpected("repo index: " + index.error().display());
  auto source = index->source(*commit);
  if (!source) return std::unexpected("repo index: " + source.error().display());
  SourcePeek out;
  // Lines count from 1, so a `from` of 0 is raised to 1.
  out.start = std::max<std::uint64_t>(from, 1);
  // A `to` before the start is raised to it, so the peek asks for at least one line.
  const std::uint64_t wanted = std::max(out.start, to);
  // The cap includes the first line: from 10 to 5000 the last line is 10 + 1500 - 1 = 1509, and
  // from 10 to 12 it stays 12.
  const std::uint64_t last = std::min(wanted, out.start + kPeekLines - 1);
  for (std::uint64_t n = out.start; n <= last; ++n) {
    auto text = source->line(path, n);
    // The first line that cannot be read ends the excerpt, which covers a range running past the
    // end of the file.
    if (!text) break;
    // A byte order mark opens the file, it is no text of its first line.
    if (n == 1) *text = std::string(ix::text::without_bom(*text));
    // The number of lines kept also decides `clipped`: asking up to 50 in a file of 40 lines ends
    // at 40, which is less than 50, so the flag is set.
    out.lines.push_back(std::move(*text));
  }
  // Short of the asked last line, whether the cap or the file's end cut it.
  out.clipped = (out.lines.empty() ? out.start : out.start + out.lines.size() - 1) < to;

  if (out.lines.empty() && !source->line(path, 1)) {
    return std::unexpected("`" + path + "` is not in " + revision.substr(0, 8));
  }
  // Call sites are asked only for the lines actually returned. The check for lines also matters
  // for the arithmetic, as start + 0 - 1 would give a range that ends before it begins.
  if (callee && !out.lines.empty()) {
    auto sites = index->call_sites(*commit, path, out.start, out.start + out.lines.size() - 1, *callee);
    if (!sites) return std::unexpected("repo index: " + sites.error().display());
    out.sites.assign(sites->begin(), sites->end());
  }
  return out;
}

std::optional<ix::tags::Symbol> pick_definition(const std::vector<ix::tags::Symbol>& symbols, const std::string& name,
                                                std::uint32_t line) {
  const ix::tags::Symbol* best = nullptr;
  std::uint64_t best_distance = 0;
  for (const auto& s : symbols) {
    if (s.role != ix::tags::Role::Definition || s.name != name) continue;
    const std::uint64_t at = s.span.start_line;
    // Subtracts the smaller from the larger, because the values are unsigned and a negative
    // difference would wrap to a huge one.
    const std::uint64_t distance = at > line ? at - line : line - at;
    // Strictly less, so the earlier entry in the list wins a tie.
    if (!best || distance < best_distance) {
      best = &s;
      best_distance = distance;
    }
  }
  if (!best) return std::nullopt;
  return *best;
}

// Lists each name once, at its first definition in the given order, so overloads collapse into one
// entry. The caller's sorting decides which one stays.
std::vector<FileSymbol> file_symbol_list(const std::vector<ix::tags::Symbol>& symbols) {
  std::vector<FileSymbol> out;
  for (const auto& s : symbols) {
    if (s.role != ix::tags::Role::Definition) continue;
    if (std::any_of(out.begin(), out.end(), [&](const FileSymbol& f) { return f.name == s.name; })) continue;
    out.push_back(FileSymbol{s.name, s.kind, static_cast<std::uint32_t>(s.span.start_line)});
  }
  return out;
}

std::vector<FileSymbol> file_symbols(const std::string& dir, const std::string& path) {
  auto commit = rev_parse(dir, "HEAD");
  // This view has no error channel: an unresolved HEAD, an index that does not open and an absent
  // file all give an empty list.
  if (!commit) return {};
  auto index = ix::Index::open(dir);
  if (!index) return {};
  auto extracted = index->file(*commit, path);
  // Two checks, since the read can fail or can succeed without finding the file at that commit.
  if (!extracted || !*extracted) return {};
  std::vector<ix::tags::Symbol> symbols = std::move((*extracted)->symbols);
  // Sorted by position so that file_symbol_list keeps the topmost definition of each name. The
  // stable sort leaves symbols starting at the same byte in the order they were extracted.
  std::stable_sort(symbols.begin(), symbols.end(), [](const ix::tags::Symbol& a, const ix::tags::Symbol& b) {
    return a.span.start_byte < b.span.start_byte;
  });
  return file_symbol_list(symbols);
}

SymbolWhereabouts resolve_symbol(const std::string& dir, const std::string& path, const std::string& symbol,
                                 std::optional<std::uint32_t> line_hint) {
  // A file whose language is not recognized says nothing about its symbols, so the answer is
  // cannot-tell and not gone.
  if (!ix::language::of_path(path)) return SymbolCannotTell{};
  auto index = ix::Index::open(dir);
  if (!index) return SymbolCannotTell{};
  if (!index->fingerprint(*ix::language::of_path(path))) return SymbolCannotTell{};
  // "Store::open", "Store.open" and "Store#open" all name `open`.
  std::string leaf = symbol;
  // Takes the last nonempty part between separators. In "Store::open" the cut is at 6 and the part
  // from 7 is "open". In "Store::" both colons leave an empty part, so the search steps back to
  // "Store". A text of separators only is kept whole.
  for (std::size_t end = symbol.size(); end > 0;) {
    const auto cut = symbol.find_last_of(".:#", end - 1);
    const std::size_t from = cut == std::string::npos ? 0 : cut + 1;
    if (from < end) {
      leaf = symbol.substr(from, end - from);
      break;
    }
    if (cut == std::string::npos) break;
    end = cut;
  }
  auto extracted = index->file("HEAD", path);
  if (!extracted) return SymbolCannotTell{};
  // The file exists at HEAD. If it no longer defines the name, control goes on to the search
  // through the repository below.
  if (*extracted) {
    const ix::tags::Symbol* best = nullptr;
    std::uint64_t best_distance = 0;
    for (const auto& s : (*extracted)->symbols) {
      if (s.role != ix::tags::Role::Definition || s.name != leaf) continue;
      const std::uint64_t at = s.name_span.start_line;
      // With a hint the nearest name wins, and the first one on a tie. Without a hint every
      // distance is 0 and the loop stops at the first definition.
      const std::uint64_t distance = !line_hint ? 0 : at > *line_hint ? at - *line_hint : *line_hint - at;
      if (best && distance >= best_distance) continue;
      best = &s;
      best_distance = distance;
      if (!line_hint) break;
    }
    if (best) return SymbolFound{static_cast<std::uint32_t>(best->name_span.start_line)};
  } else {
    // A file written but not committed yet: the committed head knows nothing of it.
    std::error_code ec;
    // A file on disk gives cannot-tell; one missing both at HEAD and on disk may have been moved
    // or deleted, so the search below goes on.
    if (std::filesystem::is_regular_file(std::filesystem::path(dir) / path, ec)) return SymbolCannotTell{};
  }
  auto elsewhere = index->definitions("HEAD", leaf, path);
  if (!elsewhere) return SymbolCannotTell{};
  // Only a single definition in another file counts as a move. If two files define `open`, nothing
  // says which one is meant, so the answer is gone, the same as for no definition.
  if (elsewhere->size() != 1 || elsewhere->front().first == path) return SymbolGone{};
  return SymbolMoved{elsewhere->front().first, static_cast<std::uint32_t>(elsewhere->front().second.name_span.start_line)};
}

// Each count is read under its own lock, so the three need not belong to the same instant while
// other threads are building.
IndexViewBuilds index_view_builds() { return {overviews.built(), flow_graphs.built(), walk_graphs.built()}; }

// Empties the three lists and sets their build counts back to 0, so a test can count builds from a
// known start.
void clear_index_views_for_tests() {
  overviews.clear();
  flow_graphs.clear();
  walk_graphs.clear();
}

}  // namespace calvorine_machine::git
