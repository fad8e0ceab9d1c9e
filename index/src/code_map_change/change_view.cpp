/*
 * Builds the code map of a change by joining a git diff with the symbol graphs of its two
 * revisions. Each changed line is given to a head definition or, failing that, to its file, and
 * counts and patches gather per owner in Lines. From those owners come the neighbourhood, the
 * shown definitions, the edges and the touched nodes that the architecture probe takes. The order
 * matters: owners with nothing but white space changes are dropped before anything is derived, and
 * the untested probe reads the finished list of changed definitions.
 */
#include "code_map_change/change_view.h"

#include <algorithm>
#include <deque>
#include <set>
#include <unordered_map>

#include "code_map/diff.h"
#include "code_map/shared.h"
#include "code_map_change/probes.h"
#include "cochange/cochange.h"
#include "contract/delta.h"
#include "facade/repo_graph.h"
#include "git_reads/git.h"
#include "impact/between.h"
#include "query/query.h"
#include "seams/seams.h"
#include "text/utf8.h"

namespace calvorine_index::code_map {

namespace {

using graph::NodeIndex;
using Tag = graph::EdgeKind::Tag;

// What the change did to one owner: a head definition, or a file outside every definition.
struct Lines {
  // Hunk headers, each followed by this owner's lines from that hunk, context lines included.
  std::vector<std::string> patch;
  std::vector<std::uint64_t> added_lines;
  // Head line numbers at which removed lines used to stand; a removed line has no number of its
  // own in the head file.
  std::vector<std::uint64_t> removal_anchors;
  std::uint32_t added_count = 0, removed_count = 0;
  // Set once a changed line has something other than white space after its diff marker; owners
  // that never get it are erased.
  bool substantive = false;
};

using FileLines = std::unordered_map<std::string, std::vector<std::string>>;

// Confident, scoped references and tests, and rule edges; a confidence that is no number fails.
bool qualifies(const graph::Edge& e) {
  if (e.kind.tag == Tag::Rule) return true;
  if (e.kind.tag != Tag::Reference && e.kind.tag != Tag::Test) return false;
  // The bound is inclusive, so a confidence of exactly 0.5 passes.
  return e.kind.via != graph::Resolution::Unscoped && e.confidence >= 0.5;
}

const std::vector<std::string>* lines_of(const FileLines& lines, const std::string& path) {
  auto it = lines.find(path);
  return it == lines.end() ? nullptr : &it->second;
}

// The head definition a removed line belongs to: the namesake of the same kind in the file's new
// path nearest the removal point.
std::optional<NodeIndex> head_twin(const graph::SymbolGraph& head, const graph::Definition& base_def,
                                   const std::string& new_path, std::uint64_t new_line) {
  std::optional<NodeIndex> best;
  std::uint64_t best_distance = 0;
  for (NodeIndex ix : head.definition(new_path, base_def.name)) {
    const graph::Definition* d = head.definition_of(ix);
    if (!d || d->kind != base_def.kind) continue;
    std::uint64_t first = d->span.start_line, last = d->span.end_line;
    std::uint64_t distance =
        first <= new_line && new_line <= last ? 0 : (first > new_line ? first - new_line : new_line - first) + 1;
    // The strict comparison keeps the first candidate when two are equally near.
    if (!best || distance < best_distance) {
      best = ix;
      best_distance = distance;
    }
  }
  return best;
}

// The definitions around the changed ones: 0 for a changed definition, 1 for a neighbour; and the
// nodes whose source is shown.
struct Neighbourhood {
  std::map<NodeIndex, int> distance;
  std::set<NodeIndex> with_source;
};

// Walks one hop out from the changed definitions along qualifying edges in both directions.
// Changed nodes are all entered at distance 0 before the walk starts, so try_emplace can't demote
// one that is also a neighbour of another.
Neighbourhood neighbourhood(const graph::SymbolGraph& g, const std::map<NodeIndex, Lines>& changed) {
  Neighbourhood out;
  std::deque<NodeIndex> queue;
  for (const auto& [node, lines] : changed) {
    out.distance[node] = 0;
    out.with_source.insert(node);
    queue.push_back(node);
  }
  while (!queue.empty()) {
    NodeIndex node = queue.front();
    queue.pop_front();
    if (out.distance[node] != 0) continue;  // one hop only
    std::vector<NodeIndex> around;
    std::set<NodeIndex> seen;
    auto take = [&](NodeIndex other, const graph::Edge& e) {
      // The insert into seen comes last, so an edge that doesn't qualify can't block a later one
      // to the same node that does. A node joined by several edges, or in both directions, is
      // taken once.
      if (other == node || !qualifies(e) || !seen.insert(other).second) return;
      around.push_back(other);
    };
    for (auto e = g.graph.first_in(node); e != graph::DiGraph::kEnd; e = g.graph.edge(e).next_in)
      take(g.graph.edge(e).from, g.graph.edge(e).weight);
    for (auto e = g.graph.first_out(node); e != graph::DiGraph::kEnd; e = g.graph.edge(e).next_out)
      take(g.graph.edge(e).to, g.graph.edge(e).weight);
    // All or nothing for each changed node: 30 neighbours are shown with source, 31 add none. A
    // neighbour left out here can still get its source through another changed node.
    if (around.size() <= kNeighboursWithSource) out.with_source.insert(around.begin(), around.end());
    for (NodeIndex n : around) {
      if (out.distance.try_emplace(n, 1).second) queue.push_back(n);
    }
  }
  return out;
}

// Fills the record for one head node. A file node has no definition and returns early with a
// placeholder name, without line numbers, signature or source.
MapDef shown_def(const RepoGraph& rg, NodeIndex node, FileLines& head_lines, query::Source& source,
                 bool with_source) {
  const graph::SymbolGraph& g = rg.graph;
  const graph::Node& n = g.node(node);
  MapDef out;
  out.path = n.path();
  out.test = n.test();
  const modules::Module* m = rg.modules.of(out.path);
  out.module = m ? m->name : ".";
  const graph::Definition* d = n.definition();
  if (!d) {
    out.name = "(top level)";
    out.kind = "file";
    return out;
  }
  out.name = d->name;
  out.kind = d->kind;
  out.line = static_cast<std::uint32_t>(d->span.start_line);
  out.end_line = static_cast<std::uint32_t>(d->span.end_line);
  out.container = d->owner;
  // Neighbours can lie in files the diff doesn't touch, so their text is read on first need and
  // kept in head_lines for the next definition of that file.
  auto it = head_lines.find(d->path);
  if (it == head_lines.end()) it = head_lines.emplace(d->path, all_lines(source, d->path)).first;
  const std::vector<std::string>& lines = it->second;
  std::size_t count = lines.size();
  std::size_t from = std::min<std::size_t>(d->span.start_line == 0 ? 0 : d->span.start_line - 1, count);
  std::size_t to = std::max(std::min({static_cast<std::size_t>(d->span.end_line), from + kSourceLines, count}), from);
  if (from < count) {
    out.sig = std::string(text::first_chars(text::trim_unicode(text::without_bom(lines[from])), kSignatureChars));
  }
  if (with_source) {
    for (std::size_t i = from; i < to; ++i) {
      if (i > from) out.src += '\n';
      out.src += lines[i];
    }
  }
  return out;
}

}  // namespace

// Each step that returns an error ends the call with that error, so a caller gets a complete map
// or none.
Result<CodeMapChange> code_map_change(const Index& index, const std::string& from, const std::string& to) {
  const std::string& repo = index.repo();
  auto set = impact::between(repo, from, to);
  if (!set) return std::unexpected(set.error());
  CodeMapChange out;
  out.base = set->base;
  out.head = set->head;

  auto head = index.graph_with_progress(set->head, [](const Progress&) {});
  if (!head) return std::unexpected(head.error());
  const graph::SymbolGraph& hg = head->graph;

  // The flags keep the user's git settings from changing the text to be parsed: no external diff
  // tool, no text conversion, no colour, and paths outside ASCII left unquoted. -M pairs renamed
  // files, and -U3 fixes the three context lines that also end up in the patches.
  auto diff_text = git::run(repo, {"-c", "core.quotePath=false", "diff", "--no-ext-diff", "--no-textconv", "--no-color",
                                   "-M", "-U3", set->base, set->head});
  if (!diff_text) return std::unexpected(Error(diff_text.error()));
  const auto diff = parse_diff(*diff_text);

  auto head_source = query::Source::at(repo, set->head);
  if (!head_source) return std::unexpected(Error(head_source.error()));
  FileLines head_lines;
  for (const auto& [path, hunks] : diff) head_lines.emplace(path, all_lines(*head_source, path));

  auto base = index.graph_with_progress(set->base, [](const Progress&) {});
  if (!base) return std::unexpected(base.error());
  const graph::SymbolGraph& bg = base->graph;
  auto base_source = query::Source::at(repo, set->base);
  if (!base_source) return std::unexpected(Error(base_source.error()));
  FileLines base_lines;
  // Removed lines are numbered in the old file, whose path differs from the new one after a
  // rename, so base texts are keyed by the hunk's old path. The contains test avoids reading a
  // file again for each hunk.
  for (const auto& [path, hunks] : diff)
    for (const DiffHunk& h : hunks)
      if (!base_lines.contains(h.old_path)) base_lines.emplace(h.old_path, all_lines(*base_source, h.old_path));

  // Files, in the change set's order.
  for (const impact::ChangedFile& f : set->files) {
    MapChangedFile file;
    file.path = f.path;
    file.status = std::string(1, f.status);
    if (auto it = diff.find(f.path); it != diff.end())
      for (const DiffHunk& h : it->second)
        for (const DiffLine& l : h.lines) {
          if (l.kind == '+') ++file.added;
          if (l.kind == '-') ++file.removed;
        }
    // Names the base module of a deleted file, and only when the diff shows removed lines and the
    // path isn't skipped.
    if (f.status == 'D' && file.removed > 0 && !skipped(f.path))
      if (const modules::Module* m = base->modules.of(f.path)) file.was_in = MapModuleAt{m->name, m->dir};
    out.files.push_back(std::move(file));
  }

  // Every changed line to its owner, and each owner's piece of every hunk it has changes in.
  std::map<NodeIndex, Lines> def_changes;
  std::map<std::string, Lines> file_changes;
  for (const auto& [path, hunks] : diff) {
    const std::vector<std::string>* new_lines = lines_of(head_lines, path);
    for (const DiffHunk& hunk : hunks) {
      const std::vector<std::string>* old_lines = lines_of(base_lines, hunk.old_path);
      // Runs parallel to hunk.lines. An empty entry means that the line belongs to the file
      // itself.
      std::vector<std::optional<NodeIndex>> owners;
      owners.reserve(hunk.lines.size());
      for (const DiffLine& l : hunk.lines) {
        // Added and context lines exist in the head file, so the head graph can name their owner
        // directly.
        if (l.kind != '-') {
          owners.push_back(owner_at(hg, new_lines, path, l.new_line));
          continue;
        }
        // A removed line is first placed in the base graph and then carried over to its twin in
        // the head. Without a twin, as when the whole definition is gone, the owner stays empty
        // and the line counts for the file.
        std::optional<NodeIndex> owner;
        if (auto at = owner_at(bg, old_lines, hunk.old_path, l.old_line))
          if (const graph::Definition* d = bg.definition_of(*at)) owner = head_twin(hg, *d, path, l.new_line);
        owners.push_back(owner);
      }
      std::vector<std::optional<NodeIndex>> in_hunk;
      for (std::size_t i = 0; i < hunk.lines.size(); ++i) {
        const DiffLine& l = hunk.lines[i];
        // Context lines create no owner and add to no count; they join a patch below if their
        // owner has a real change in this hunk.
        if (l.kind == ' ') continue;
        const std::optional<NodeIndex>& owner = owners[i];
        if (std::find(in_hunk.begin(), in_hunk.end(), owner) == in_hunk.end()) in_hunk.push_back(owner);
        Lines& rec = owner ? def_changes[*owner] : file_changes[path];
        if (!text::trim_unicode(std::string_view(l.text).substr(1)).empty()) rec.substantive = true;
        if (l.kind == '+') {
          ++rec.added_count;
          rec.added_lines.push_back(l.new_line);
        } else {
          ++rec.removed_count;
          rec.removal_anchors.push_back(std::max<std::uint64_t>(l.new_line, 1));
        }
      }
      // A hunk that changes the end of one definition and the start of the next goes to both, each
      // with the same header but only its own lines. The line counts in the header can therefore
      // exceed what follows it.
      for (const std::optional<NodeIndex>& owner : in_hunk) {
        Lines& rec = owner ? def_changes[*owner] : file_changes[path];
        rec.patch.push_back(hunk.header);
        for (std::size_t i = 0; i < hunk.lines.size(); ++i)
          if (owners[i] == owner) rec.patch.push_back(hunk.lines[i].text);
      }
    }
  }
  // Changes of white space alone are no change of the code.
  std::erase_if(def_changes, [](const auto& e) { return !e.second.substantive; });
  std::erase_if(file_changes, [](const auto& e) { return !e.second.substantive; });

  // Runs after the erasing above, so a definition with only white space changes draws in no
  // neighbours. It can still enter the view through its file below.
  Neighbourhood around = neighbourhood(hg, def_changes);
  std::set<NodeIndex> view;
  for (const auto& [node, d] : around.distance) view.insert(node);
  for (const impact::ChangedFile& f : set->files) {
    if (auto file = hg.files.find(f.path); file != hg.files.end()) view.insert(file->second);
    // Unchanged definitions of the changed files join the view as well, but get no source unless
    // the neighbourhood asked for it.
    for (NodeIndex ix : hg.definitions_in(f.path)) {
      const graph::Definition* d = hg.definition_of(ix);
      // Skips fields and variants in this bulk step only; one that changed itself is already in
      // the view.
      if (d && (d->kind == "field" || d->kind == "variant")) continue;
      view.insert(ix);
    }
  }
  // Ascending node index, so that of two nodes sharing one id the later one stays.
  for (NodeIndex node : view)
    out.defs[node_id(hg, node)] = shown_def(*head, node, head_lines, *head_source, around.with_source.contains(node));

  std::vector<MapEdge> edges;
  for (std::uint32_t e = 0; e < hg.graph.edge_count(); ++e) {
    const auto& rec = hg.graph.edge(e);
    if (!qualifies(rec.weight) || !view.contains(rec.from) || !view.contains(rec.to)) continue;
    // An edge between two unchanged definitions is left out even when both are in view.
    if (!def_changes.contains(rec.from) && !def_changes.contains(rec.to)) continue;
    if (auto edge = map_edge(node_id(hg, rec.from), node_id(hg, rec.to), rec.weight)) edges.push_back(std::move(*edge));
  }
  out.edges = merge_edges(std::move(edges));

  for (auto& [node, rec] : def_changes) {
    const graph::Definition* d = hg.definition_of(node);
    if (!d) continue;
    out.changed.push_back(MapChangedDef{node_id(hg, node), d->path, d->name, d->kind,
                                        static_cast<std::uint32_t>(d->span.start_line),
                                        static_cast<std::uint32_t>(d->span.end_line), rec.added_count,
                                        rec.removed_count, ranges(rec.added_lines, rec.removal_anchors),
                                        capped(rec.patch)});
  }
  // def_changes iterates by node index, so the list is put into path, line and name order here.
  std::stable_sort(out.changed.begin(), out.changed.end(), [](const MapChangedDef& a, const MapChangedDef& b) {
    if (a.path != b.path) return a.path < b.path;
    if (a.line != b.line) return a.line < b.line;
    return a.name < b.name;
  });
  for (auto& [path, rec] : file_changes)
    out.file_only.push_back(MapFileOnly{path, rec.added_count, rec.removed_count,
                                        ranges(rec.added_lines, rec.removal_anchors), capped(rec.patch)});

  // The probes see the changed definitions and the files changed outside every definition.
  TouchedNodes touched;
  // Holds node indexes of the head graph, which mean nothing in the base graph. A changed path
  // without a file node in the head adds none.
  for (const auto& [node, rec] : def_changes) touched.insert(node);
  for (const auto& [path, rec] : file_changes)
    if (auto file = hg.files.find(path); file != hg.files.end()) touched.insert(file->second);
  // Computed once and used twice, for the architecture probe and for the edge count in checked.
  const ModulePairs head_pairs = module_pairs(hg, head->modules);
  out.probes.architecture = architecture_probe(*head, head_pairs, *base, touched);
  auto history = cochange::co_change(index.cache().connection(), repo, set->head,
                                     cochange::CoChangeLimits{kCoChangeCommits, kCoChangeMaxFiles});
  if (!history) return std::unexpected(history.error());
  out.probes.forgotten = forgotten_files(*history, *set, head->modules);
  out.probes.deleted_still_referenced = deleted_still_named(repo, *set, *head, *base);
  // The delta feeds both the seams and the contract probe, so it has to come before them.
  auto delta = contract::contract_delta_in(index, *set, &*base);
  if (!delta) return std::unexpected(delta.error());
  auto seams = seams::seams_in(index, *set, *head, *base, delta->items);
  if (!seams) return std::unexpected(seams.error());
  out.seams = std::move(*seams);
  out.probes.contract = contract_probe(*delta, hg, bg);
  out.probes.untested = untested(hg, out.changed);
  out.probes.checked = checked(index, *set, *head, head_pairs);
  return out;
}

}  // namespace calvorine_index::code_map
