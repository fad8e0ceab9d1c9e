/*
 * Answers what a change between two commits, or a set of named targets, may affect. For a change,
 * collect_file maps the hunk lines of each file to definitions; for targets, the named nodes are
 * marked as modified directly. Both ways fill two records side by side: the node map that seeds
 * the backward walk, and the list of changed items shown in the answer. Both then end in finish,
 * which needs the two complete, since it walks the graph from the map and marks the list with test
 * coverage. On the change path, the base side of the files is indexed before collect_file asks for
 * its symbols.
 */
#include "impact/queries.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

#include "cochange/cochange.h"
#include "facade/repo_graph.h"
#include "facade/shared_graphs.h"
#include "git_reads/git.h"
#include "impact/between.h"
#include "impact/reach.h"
#include "language/language.h"
#include "query/query.h"
#include "text/utf8.h"

namespace calvorine_index::impact {

namespace {

std::uint64_t millis_since(std::chrono::steady_clock::time_point start) {
  auto d = std::chrono::steady_clock::now() - start;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// The head revision's graph, with co-change edges when the options ask for history.
Result<RepoGraph> head_graph(const Index& index, const std::string& revision, const ImpactOptions& options) {
  auto g = index.graph(revision);
  if (!g) return std::unexpected(g.error());
  if (!options.co_change) return g;
  auto counts = cochange::co_change(index.cache().connection(), index.repo(), revision, *options.co_change);
  if (!counts) return std::unexpected(counts.error());
  g->graph.add_co_change(counts->stats(), options.min_support);
  return g;
}

// True only when the path maps to a language and the index holds an analyzer for that language.
bool analyzed(const Index& index, const std::string& path) {
  auto l = language::of_path(path);
  return l && index.analyzers().contains(*l);
}

// Line n of the file ends up at index n - 1. A final newline adds no empty last line: "a\r\n\nb\n"
// gives "a", "" and "b".
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t i = 0;
  while (i < text.size()) {
    auto nl = text.find('\n', i);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(i, nl - i);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    i = nl + 1;
  }
  return lines;
}

// The line after a run of lead-in lines from `from`, when the run ends on a line of code.
std::optional<std::uint64_t> lead_in_target(const std::vector<std::string>& lines, std::uint64_t from) {
  std::uint64_t m = from;
  while (m >= 1 && m <= lines.size() && is_lead_in(lines[m - 1])) ++m;
  if (m < 1 || m > lines.size() || text::trim_unicode(lines[m - 1]).empty()) return std::nullopt;
  // The starting line was no lead-in itself, so there is nothing to redirect.
  if (m == from) return std::nullopt;
  return m;
}

// The innermost base definition holding the line: the fewest bytes, the earliest on a tie.
const tags::Symbol* innermost(const std::vector<tags::Symbol>& defs, std::uint64_t line) {
  const tags::Symbol* best = nullptr;
  for (const auto& d : defs) {
    if (d.span.start_line > line || d.span.end_line < line) continue;
    if (!best || d.span.end_byte - d.span.start_byte < best->span.end_byte - best->span.start_byte) best = &d;
  }
  return best;
}

bool contains(const std::vector<std::uint64_t>& v, std::uint64_t x) { return std::find(v.begin(), v.end(), x) != v.end(); }

// The missing symbol is what marks an item as a whole file; sort_items and mark_tested both tell
// the two sorts of item apart by it.
Changed file_item(const std::string& path, Change change, bool is_analyzed) {
  return Changed{path, change, std::nullopt, is_analyzed, false, false, std::nullopt};
}

Changed definition_item(const graph::SymbolGraph& g, graph::NodeIndex node, Change change) {
  auto [path, symbol] = describe(g, node);
  return Changed{std::move(path), change, std::move(symbol), true, g.node(node).test(), false, std::nullopt};
}

void sort_items(std::vector<Changed>& items) {
  // Orders by path, then the whole-file item before the definitions, then definitions by line.
  // Items that tie keep the order in which they were found.
  std::stable_sort(items.begin(), items.end(), [](const Changed& a, const Changed& b) {
    if (a.path != b.path) return a.path < b.path;
    if (a.symbol.has_value() != b.symbol.has_value()) return !a.symbol.has_value();
    if (a.symbol && b.symbol) return a.symbol->line < b.symbol->line;
    return false;
  });
  // std::unique compares neighbours only, so it has to follow the sort.
  items.erase(std::unique(items.begin(), items.end()), items.end());
}

// A base file's symbols: straight from the parse cache by the blob the base listing names (one
// listing for the whole change rather than a git call per file), else through the index.
Result<std::optional<tags::Extracted>> base_symbols(const Index& index, const ChangeSet& set, const std::string& path,
                                                    const std::unordered_map<std::string, std::string>& base_blobs) {
  auto l = language::of_path(path);
  auto analyzer = l ? index.analyzers().find(*l) : index.analyzers().end();
  // A language without an analyzer is no error: the result is a success that holds no symbols.
  if (analyzer == index.analyzers().end()) return std::optional<tags::Extracted>{};
  auto blob = base_blobs.find(path);
  if (blob == base_blobs.end()) return index.file(set.base, path);
  // The lookup takes the analyzer's fingerprint along with the blob, so a stored parse is tied to
  // the analyzer as well as to the content.
  auto loaded = index.cache().load(blob->second, analyzer->second.fingerprint);
  if (!loaded) return std::unexpected(Error(loaded.error()));
  // An empty result is a cache miss and falls through to the index; only a failed load is returned
  // as an error.
  if (*loaded) return std::move(*loaded);
  return index.file(set.base, path);
}

// One changed file's items and changed nodes.
Result<void> collect_file(const Index& index, const ChangeSet& set, const ChangedFile& file, const graph::SymbolGraph& g,
                          const std::unordered_map<std::string, std::string>& base_blobs, std::vector<Changed>& items,
                          ChangedNodes& changed) {
  const std::string& head_path = file.path;
  // The old line numbers of a renamed or copied file refer to its source path, so base symbols and
  // base text are read from there.
  const std::string& base_path = file.old_path ? *file.old_path : file.path;
  const Change file_change = change_of_status(file.status);
  const bool is_analyzed = analyzed(index, head_path);
  auto file_node = g.files.find(head_path);
  // Without an analyzer or without hunks no line can be tied to a definition, so the file is
  // reported as a whole. A deleted file has no node in the head graph and then adds an item but no
  // starting point for the walk.
  if (!is_analyzed || file.hunks.empty()) {
    items.push_back(file_item(head_path, file_change, is_analyzed));
    if (file_node != g.files.end()) changed[file_node->second] = file_change;
    return {};
  }

  std::vector<tags::Symbol> base_defs;
  // An added file has no base side; base_defs stays empty, and the definitions found in it
  // therefore come out as Added.
  if (file.status != 'A') {
    auto extracted = base_symbols(index, set, base_path, base_blobs);
    if (!extracted) return std::unexpected(extracted.error());
    if (*extracted) {
      for (auto& s : (*extracted)->symbols) {
        if (s.role == tags::Role::Definition) base_defs.push_back(std::move(s));
      }
    }
  }
  // Takes a pointer to one of the line lists in Hunk and tells whether some hunk has entries in
  // it, so file text is read only when lead-in lines must be resolved.
  auto needs = [&](auto member) {
    return std::any_of(file.hunks.begin(), file.hunks.end(), [&](const Hunk& h) { return !(h.*member).empty(); });
  };
  std::vector<std::string> head_lines, base_lines;
  if (file.status != 'D' && needs(&Hunk::lead_in_added)) {
    // If the text cannot be read, head_lines stays empty, lead_in_target finds nothing, and the
    // lines are matched by their own position.
    if (auto t = Index::text_at(index.repo(), set.head, head_path)) head_lines = split_lines(*t);
  }
  if (file.status != 'A' && needs(&Hunk::lead_in_removed)) {
    if (auto t = Index::text_at(index.repo(), set.base, base_path)) base_lines = split_lines(*t);
  }

  std::map<graph::NodeIndex, Change> here;
  // Set once a changed line that is not blank falls in no definition; the file itself is then
  // reported next to its definitions.
  bool outside = false;
  auto record = [&](graph::NodeIndex node, Change change) {
    here[node] = change;
    items.push_back(definition_item(g, node, change));
  };
  // Called for each removed line, so the search keeps a definition with ten removed lines from
  // being listed ten times. The item carries the head path but base line numbers, and no node is
  // recorded because the definition is absent from the head graph.
  auto add_removed = [&](const tags::Symbol& d) {
    Changed item{head_path, Change::Removed,
                 SymbolRef{d.name, d.kind, d.name_span.start_line, d.span.end_line}, true, false, false, std::nullopt};
    if (std::find(items.begin(), items.end(), item) == items.end()) items.push_back(std::move(item));
  };

  for (const auto& h : file.hunks) {
    if (file.status != 'D') {
      // The range is half open: new_start 12 with new_lines 3 visits 12, 13 and 14, and a pure
      // removal with new_lines 0 visits none.
      for (std::uint64_t l = h.new_start; l < h.new_start + h.new_lines; ++l) {
        if (contains(h.blank_added, l)) continue;
        std::optional<graph::NodeIndex> node;
        // A comment above a function lies outside the function's span, so position alone would
        // miss it or hit an enclosing class. The line counts for the definition it leads to.
        if (contains(h.lead_in_added, l)) {
          if (auto m = lead_in_target(head_lines, l)) {
            auto at = g.definition_at(head_path, *m);
            // The target line must be the definition's first line. A comment inside a body leads
            // to a plain statement, fails this test, and falls back to the definition that holds
            // the comment.
            if (at && g.definition_of(*at)->span.start_line == *m) node = at;
          }
        }
        if (!node) node = g.definition_at(head_path, l);
        if (!node) {
          outside = true;
          continue;
        }
        const auto* d = g.definition_of(*node);
        // One record per definition is enough; later lines of the same definition are passed over.
        if (!d || here.contains(*node)) continue;
        // Compared by name and kind, not by position, so a definition that only moved within the
        // file counts as Modified rather than Added.
        bool existed = std::any_of(base_defs.begin(), base_defs.end(),
                                   [&](const tags::Symbol& b) { return b.name == d->name && b.kind == d->kind; });
        record(*node, existed ? Change::Modified : Change::Added);
      }
    }
    // Removed lines are looked up among the base definitions and then matched to the head graph,
    // where the walk takes place.
    for (std::uint64_t l = h.old_start; l < h.old_start + h.old_lines; ++l) {
      if (contains(h.blank_removed, l)) continue;
      const tags::Symbol* def = nullptr;
      if (contains(h.lead_in_removed, l)) {
        if (auto m = lead_in_target(base_lines, l)) {
          const auto* at = innermost(base_defs, *m);
          if (at && at->span.start_line == *m) def = at;
        }
      }
      if (!def) def = innermost(base_defs, l);
      if (!def) {
        outside = true;
        continue;
      }
      // With the whole file deleted there is no head definition to look for.
      if (file.status == 'D') {
        add_removed(*def);
        continue;
      }
      // Several head definitions may share the name and kind, as overloads do; the one that starts
      // closest to the hunk's new position is taken, and the first one found on a tie.
      std::optional<graph::NodeIndex> nearest;
      std::uint64_t distance = 0;
      for (auto ix : g.definitions_in(head_path)) {
        const auto* d = g.definition_of(ix);
        if (!d || d->name != def->name || d->kind != def->kind) continue;
        std::uint64_t start = d->span.start_line;
        // Subtracts the smaller from the larger because the values are unsigned and would wrap.
        // For a hunk at 40, candidates at 12 and 55 are 28 and 15 away, so the second is chosen.
        std::uint64_t dist = start > h.new_start ? start - h.new_start : h.new_start - start;
        if (!nearest || dist < distance) {
          nearest = ix;
          distance = dist;
        }
      }
      // No definition of that name and kind is left in the head file, so it counts as removed.
      if (!nearest) {
        add_removed(*def);
        continue;
      }
      if (!here.contains(*nearest)) record(*nearest, Change::Modified);
    }
  }
  for (const auto& [node, change] : here) changed[node] = change;
  if (outside) {
    items.push_back(file_item(head_path, file_change, true));
    // Keeps an entry the file node already has, where the definitions above overwrite theirs.
    if (file_node != g.files.end()) changed.try_emplace(file_node->second, file_change);
  }
  return {};
}

// The walk, the test marks, the grouping and the module names shared by both questions.
void finish(const RepoGraph& rg, const ChangedNodes& changed, const std::set<std::string>& changed_paths,
            const ImpactOptions& options, Impact& answer) {
  auto reached = reverse_reach(rg.graph, changed, changed_paths, options);
  // co_changed settles ties by the order of this list, and copying from a set gives it a sorted
  // one.
  std::vector<std::string> sorted(changed_paths.begin(), changed_paths.end());
  auto partners = co_changed(rg.graph, rg.modules, sorted, changed_paths, changed, options);
  // Graph results and co-change partners must be in one list before grouping, so that the options
  // apply to both together.
  reached.insert(reached.end(), std::make_move_iterator(partners.begin()), std::make_move_iterator(partners.end()));
  mark_tested(rg.graph, changed, changed_paths, options, answer.changed);
  auto [groups, truncated] = group(std::move(reached), options);
  answer.groups = std::move(groups);
  answer.truncated = truncated;
  // Runs after the groups are stored in the answer, because it works on them and on the changed
  // items in place.
  name_modules(rg.modules, answer.changed, answer.groups);
  answer.modules = rg.modules.summaries();
}

}  // namespace

Result<Impact> impact(const Index& index, const std::string& base, const std::string& head, const ImpactOptions& options) {
  // Taken before the git calls so that the reported time includes reading the change set.
  auto start = std::chrono::steady_clock::now();
  auto set = between(index.repo(), base, head);
  if (!set) return std::unexpected(set.error());
  return impact_of(index, *set, options, start);
}

Result<Impact> impact_of(const Index& index, const ChangeSet& set, const ImpactOptions& options,
                         std::chrono::steady_clock::time_point start) {
  auto rg = head_graph(index, set.head, options);
  if (!rg) return std::unexpected(rg.error());
  std::vector<std::string> base_paths;
  for (const auto& f : set.files) {
    // Picks the name each file had at base; added files had none.
    if (f.status != 'A') base_paths.push_back(f.old_path ? *f.old_path : f.path);
  }
  std::size_t parsed = rg->report.parsed;
  if (!base_paths.empty()) {
    auto base_run = index.index_with_progress(set.base, IndexScope::only(base_paths), [](const Progress&) {});
    if (!base_run) return std::unexpected(base_run.error());
    // The reported count covers both runs, the head graph's and this one over the base files.
    parsed += base_run->parsed;
  }

  Impact answer;
  answer.base = set.base;
  answer.head = set.head;
  answer.parsed = parsed;
  std::unordered_map<std::string, std::string> base_blobs;
  if (!base_paths.empty()) {
    auto listed = git::ls_tree(index.repo(), set.base);
    if (!listed) return std::unexpected(Error(listed.error()));
    std::set<std::string> wanted(base_paths.begin(), base_paths.end());
    for (auto& e : *listed) {
      // One listing of the base commit serves the whole change; only the blobs of the wanted paths
      // are kept.
      if (wanted.contains(e.path)) base_blobs.emplace(std::move(e.path), std::move(e.blob));
    }
  }
  ChangedNodes changed;
  for (const auto& f : set.files) {
    if (auto ok = collect_file(index, set, f, rg->graph, base_blobs, answer.changed, changed); !ok) {
      return std::unexpected(ok.error());
    }
  }
  sort_items(answer.changed);
  // Holds both names of a renamed file, so that its old path is not offered as a co-change partner
  // of the new one.
  std::set<std::string> changed_paths;
  for (const auto& f : set.files) {
    changed_paths.insert(f.path);
    if (f.old_path) changed_paths.insert(*f.old_path);
  }
  finish(*rg, changed, changed_paths, options, answer);
  answer.problems = rg->problems;
  answer.millis = millis_since(start);
  return answer;
}

Result<Impact> impact_of_targets(const Index& index, const std::string& revision, const std::vector<Target>& targets,
                                 const ImpactOptions& options, bool shared) {
  auto start = std::chrono::steady_clock::now();
  auto id = commit(index.repo(), revision);
  if (!id) return std::unexpected(id.error());
  // The memo's graph is read as it is unless co-change edges go into it: then into a copy, which
  // still spares the build.
  SharedGraph held;
  // A graph this call may alter. The query reads own when it is set and otherwise the graph behind
  // held, which must stay in scope as long as rg is used.
  std::optional<RepoGraph> own;
  if (shared) {
    auto got = shared_graphs().get(index, *id);
    if (!got) return std::unexpected(got.error());
    held = std::move(*got);
  }
  if (!held || options.co_change) {
    auto built = held ? Result<RepoGraph>(*held) : index.graph(*id);
    if (!built) return std::unexpected(built.error());
    own = std::move(*built);
    if (options.co_change) {
      auto counts = cochange::co_change(index.cache().connection(), index.repo(), *id, *options.co_change);
      if (!counts) return std::unexpected(counts.error());
      own->graph.add_co_change(counts->stats(), options.min_support);
    }
  }
  const RepoGraph* rg = own ? &*own : held.get();
  const auto& g = rg->graph;
  Impact answer;
  answer.base = *id;
  answer.head = *id;
  answer.parsed = rg->report.parsed;
  answer.problems = rg->problems;
  ChangedNodes changed;
  std::set<std::string> target_paths;
  // Filled at most once, by the first file target the graph does not know, and reused for later
  // ones.
  std::optional<std::set<std::string>> listed;
  for (const auto& target : targets) {
    if (const auto* s = std::get_if<SymbolTarget>(&target)) {
      std::vector<graph::NodeIndex> nodes;
      for (auto ix : g.definitions_named(s->name)) {
        if (!s->under || query::under(g.node(ix).path(), *s->under)) nodes.push_back(ix);
      }
      // A name that matches nothing becomes a problem in the answer, and the remaining targets are
      // still handled.
      if (nodes.empty()) {
        answer.problems.push_back("no definition named `" + s->name + "`" + (s->under ? " under `" + *s->under + "`" : ""));
        continue;
      }
      for (auto ix : nodes) {
        if (!g.definition_of(ix)) continue;
        // Modified rather than Added matters here: reverse_reach confines the walk from an added
        // node to the changed paths, which would hide callers in other files.
        changed[ix] = Change::Modified;
        target_paths.insert(g.node(ix).path());
        answer.changed.push_back(definition_item(g, ix, Change::Modified));
      }
      continue;
    }
    const auto& path = std::get<FileTarget>(target).path;
    // A file absent from the graph may still exist in the commit, for instance without an
    // analyzer, so the commit's listing decides before the path is reported as a problem.
    if (auto node = g.files.find(path); node != g.files.end()) {
      changed[node->second] = Change::Modified;
    } else {
      if (!listed) {
        listed.emplace();
        if (auto entries = git::ls_tree(index.repo(), *id)) {
          for (auto& e : *entries) listed->insert(std::move(e.path));
        }
      }
      if (!listed->contains(path)) {
        answer.problems.push_back("`" + path + "` is not a file at " + id->substr(0, 10));
        continue;
      }
    }
    // The walk starts from each definition in the file as well as from the file node, yet the
    // answer lists a single file item.
    for (auto ix : g.definitions_in(path)) {
      if (g.definition_of(ix)) changed[ix] = Change::Modified;
    }
    target_paths.insert(path);
    answer.changed.push_back(file_item(path, Change::Modified, analyzed(index, path)));
  }
  sort_items(answer.changed);
  finish(*rg, changed, target_paths, options, answer);
  answer.millis = millis_since(start);
  return answer;
}

}  // namespace calvorine_index::impact
