/*
 * Turns the diff between two commits into a picture of the data types it touches. data_model
 * resolves the change and both graphs, and data_model_in runs git and gathers the shared Work.
 * place_lines then charges each added or removed line to a head type and files it by head line
 * number, and assemble reads that record to choose types, relate them and lay out their lines, so
 * it must run second. Node indices of the base and head graphs are separate numberings: a base
 * index means nothing in the head graph until twin has mapped it across.
 */
#include "data_model/view.h"

#include <algorithm>
#include <unordered_set>

#include "code_map/diff.h"
#include "code_map/shared.h"
#include "facade/repo_graph.h"
#include "git_reads/git.h"
#include "impact/between.h"
#include "query/query.h"
#include "text/utf8.h"

namespace calvorine_index::data_model {

namespace {

using graph::NodeIndex;
using graph::SymbolGraph;

bool blank(std::string_view s) { return text::trim_unicode(s).empty(); }

// A revision's file lines, each file read once on first need.
class Lines {
 public:
  explicit Lines(query::Source& source) : source_(source) {}
  // The returned reference stays good while other files are loaded, since an unordered_map keeps
  // its elements in place when it grows.
  const std::vector<std::string>& of(const std::string& path) {
    auto it = lines_.find(path);
    if (it == lines_.end()) it = lines_.emplace(path, code_map::all_lines(source_, path)).first;
    return it->second;
  }
  bool has(const std::string& path) const { return lines_.contains(path); }

 private:
  query::Source& source_;
  std::unordered_map<std::string, std::vector<std::string>> lines_;
};

// The definition a comment, attribute or decorator line at `line` stands in front of.
std::optional<NodeIndex> lead_in_target(const SymbolGraph& g, const std::vector<std::string>& lines,
                                        const std::string& path, std::uint64_t line) {
  // Line numbers count from 1, so 0 names no line and would make the index n - 1 wrap around.
  if (line == 0) return std::nullopt;
  std::optional<std::uint64_t> first_other;
  for (std::uint64_t n = line; n < line + kLeadInReach && n <= lines.size(); ++n) {
    if (code_map::lead_in(lines[n - 1])) continue;
    first_other = n;
    break;
  }
  // If the search stopped on the queried line itself, that line is no lead-in and stands in front
  // of nothing.
  if (!first_other || *first_other <= line) return std::nullopt;
  for (NodeIndex ix : g.definitions_in(path)) {
    const auto* d = g.definition_of(ix);
    // The definition must start exactly on the line found; one that begins further down is not
    // taken.
    if (d && d->span.start_line == *first_other) return ix;
  }
  return std::nullopt;
}

std::optional<NodeIndex> definition_or_lead_in(const SymbolGraph& g, const std::vector<std::string>& lines,
                                               const std::string& path, std::uint64_t line) {
  // A definition that covers the line wins; the lead-in search only serves lines no definition
  // claims.
  if (auto d = g.definition_at(path, line)) return d;
  return lead_in_target(g, lines, path, line);
}

// The first shown line of a definition: its start, moved up over the attribute and comment lines
// directly above it.
std::uint64_t first_shown(const graph::Definition& d, const std::vector<std::string>& lines) {
  std::uint64_t first = d.span.start_line;
  // The second condition keeps the index first - 2 inside the file when the span starts beyond its
  // end.
  while (first > 1 && first - 1 <= lines.size()) {
    const std::string& above = lines[first - 2];
    if (blank(above) || !code_map::lead_in(above)) break;
    --first;
  }
  return first;
}

// Clamped to the lines the file has, so that callers can index lines[n - 1] up to this number.
std::uint64_t last_shown(const graph::Definition& d, const std::vector<std::string>& lines) {
  return std::min<std::uint64_t>(d.span.end_line, lines.size());
}

std::string module_of(const RepoGraph& rg, const std::string& path) {
  const auto* m = rg.modules.of(path);
  return m ? m->name : std::string(".");
}

std::uint32_t u32(std::uint64_t v) { return static_cast<std::uint32_t>(v); }

using Counts = std::map<std::pair<NodeIndex, NodeIndex>, std::uint32_t>;

// Adds the first kNeighbours of `ordered` to the shown set and counts the later ones that are not
// shown by then.
void show_nearest(const std::map<NodeIndex, std::uint32_t>& counts, std::set<NodeIndex>& shown, std::uint32_t& hidden) {
  auto ordered = nearest(counts);
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    // With ten neighbours the first eight are shown, and the ninth and tenth count as hidden
    // unless an earlier call already showed them.
    if (i < kNeighbours) shown.insert(ordered[i]);
    else if (!shown.contains(ordered[i])) ++hidden;
  }
}

// What the two passes share. It holds references to objects in data_model_in's frame, so it must
// not outlive that call. It is filled as an aggregate, so the order of the fields matters there.
struct Work {
  const impact::ChangeSet& change;
  const RepoGraph& head;
  const RepoGraph& base;
  Lines& head_lines;
  Lines& base_lines;
  // Base path to head path, the way survivor looks up a base definition's file.
  std::map<std::string, std::string> renames;
  std::unordered_map<std::string, std::string> old_paths;  // head path to its path at base, the first listed
  std::unordered_set<std::string> deleted;
  Types head_types;
  Types base_types;
  // Keyed by head type; a type that exists only at base never gets an entry.
  std::map<NodeIndex, Touch> touches;
  std::unordered_map<std::string, FileDiff> diffs;
};

// An added line is looked up in the head graph directly. A removed line is looked up in the base
// graph, and its type is then carried over to the head through twin, with the head line as a hint
// of where to look.
void place_lines(Work& w, const std::map<std::string, std::vector<code_map::DiffHunk>>& parsed) {
  const SymbolGraph& hg = w.head.graph;
  const SymbolGraph& bg = w.base.graph;
  for (const auto& [head_path, hunks] : parsed) {
    FileDiff& fd = w.diffs[head_path];
    for (const auto& hunk : hunks) {
      for (const auto& dl : hunk.lines) {
        if (dl.kind != '+' && dl.kind != '-') continue;
        std::string text = dl.text.size() > 1 ? dl.text.substr(1) : std::string();
        std::optional<NodeIndex> type;
        if (dl.kind == '-') {
          auto def = definition_or_lead_in(bg, w.base_lines.of(hunk.old_path), hunk.old_path, dl.old_line);
          std::optional<NodeIndex> base_type = def ? w.base_types.of(*def) : std::nullopt;
          std::optional<NodeIndex> counterpart =
              base_type ? twin(bg, *base_type, hg, head_path, dl.new_line) : std::nullopt;
          if (counterpart) type = w.head_types.of(*counterpart);
          // Filed even when no type was found, so that a listing can still show the line where it
          // fell inside a type's body.
          fd.removed[dl.new_line].push_back(RemovedLine{dl.old_line, text, type});
        } else {
          auto def = definition_or_lead_in(hg, w.head_lines.of(head_path), head_path, dl.new_line);
          if (def) type = w.head_types.of(*def);
          fd.added.insert(dl.new_line);
        }
        // A line outside all types stays in the file's diff but counts towards no touch.
        if (!type) continue;
        Touch& t = w.touches[*type];
        if (!blank(text)) t.nonblank = true;
        if (dl.kind == '+') ++t.added;
        else ++t.removed;
      }
    }
  }
  // Types whose changed lines are all blank count as untouched from here on. Their lines remain in
  // diffs, so they still show if the type is listed as a neighbour.
  std::erase_if(w.touches, [](const auto& kv) { return !kv.second.nonblank; });
}

DataModel assemble(Work& w) {
  const SymbolGraph& hg = w.head.graph;
  const SymbolGraph& bg = w.base.graph;

  // Types of the base revision without a counterpart at head.
  std::set<NodeIndex> removed;
  bool full = false;
  for (const auto& f : w.change.files) {
    // The break at the cap leaves only the inner loop; this flag ends the outer one.
    if (full) break;
    if (f.status == 'A') continue;
    const std::string& base_path = f.old_path ? *f.old_path : f.path;
    for (NodeIndex n : bg.definitions_in(base_path)) {
      // A definition that is its own type is a type; others, which merely belong to one, are
      // passed over.
      if (w.base_types.of(n) != n) continue;
      // In a deleted file every type is gone, so no twin is sought. In other files a type with a
      // counterpart under the head path has survived, even if the file was renamed.
      if (f.status != 'D' && twin(bg, n, hg, f.path, std::nullopt)) continue;
      if (removed.size() >= kRemovedCap) {
        full = true;
        break;
      }
      removed.insert(n);
    }
  }

  const Counts head_counts = w.head_types.edges();
  const Counts base_counts = w.base_types.edges();

  std::set<NodeIndex> shown;
  for (const auto& [t, _] : w.touches) shown.insert(t);
  std::map<NodeIndex, std::uint32_t> hidden, hidden_at_base;
  // Each type's references both ways, so that a change touching many types walks the counts once.
  std::unordered_map<NodeIndex, std::map<NodeIndex, std::uint32_t>> refers_to, referred_by;
  for (const auto& [pair, n] : head_counts) {
    // Touched types are shown anyway, so they are left out here and take none of the neighbour
    // places.
    if (!w.touches.contains(pair.second)) refers_to[pair.first][pair.second] = n;
    if (!w.touches.contains(pair.first)) referred_by[pair.second][pair.first] = n;
  }
  const std::map<NodeIndex, std::uint32_t> none;
  for (const auto& [t, _] : w.touches) {
    auto out_it = refers_to.find(t);
    auto in_it = referred_by.find(t);
    const auto& outgoing = out_it == refers_to.end() ? none : out_it->second;
    const auto& incoming = in_it == referred_by.end() ? none : in_it->second;
    // Both directions add to one count: ten outgoing and nine incoming neighbours, none shown
    // before, leave 2 + 1 = 3 hidden.
    std::uint32_t h = 0;
    show_nearest(outgoing, shown, h);
    show_nearest(incoming, shown, h);
    if (h) hidden[t] = h;
  }

  // Maps a base type to its head counterpart, following a rename of its file. Gives nothing if the
  // file was deleted, no twin is found, or the twin is not a type in its own right at head.
  auto survivor = [&](NodeIndex n) -> std::optional<NodeIndex> {
    const auto* d = bg.definition_of(n);
    if (!d || w.deleted.contains(d->path)) return std::nullopt;
    auto renamed = w.renames.find(d->path);
    const std::string& path = renamed == w.renames.end() ? d->path : renamed->second;
    auto tw = twin(bg, n, hg, path, std::nullopt);
    if (!tw || w.head_types.of(*tw) != *tw) return std::nullopt;
    return tw;
  };

  for (NodeIndex r : removed) {
    std::map<NodeIndex, std::uint32_t> around;
    for (const auto& [pair, n] : base_counts) {
      if (pair.first != r && pair.second != r) continue;
      NodeIndex other = pair.first == r ? pair.second : pair.first;
      // Removed types are listed already. This also skips a type's references to itself, where the
      // other end is the type again.
      if (removed.contains(other)) continue;
      // Both directions are summed: a removed type that refers to a survivor three times and is
      // referred to twice ranks it with 5.
      if (auto s = survivor(other)) around[*s] += n;
    }
    std::uint32_t h = 0;
    // This still adds to the shown set, so view_id and the edge loops below must come after it.
    show_nearest(around, shown, h);
    if (h) hidden_at_base[r] = h;
  }

  // Names a base type as the finished view does: a removed one by its base id behind a prefix that
  // sets it apart, a shown survivor by its head id. Types outside the view get no name, and their
  // relations drop out.
  auto view_id = [&](NodeIndex n) -> std::optional<std::string> {
    if (removed.contains(n)) return "gone:" + code_map::node_id(bg, n);
    auto s = survivor(n);
    if (s && shown.contains(*s)) return code_map::node_id(hg, *s);
    return std::nullopt;
  };
  // Base relations under view names, so that one between renamed types compares equal to its head
  // form instead of appearing as removed and added.
  std::map<std::pair<std::string, std::string>, std::uint32_t> base_pairs;
  for (const auto& [pair, n] : base_counts) {
    auto a = view_id(pair.first);
    if (!a) continue;
    auto b = view_id(pair.second);
    if (!b) continue;
    base_pairs[{*a, *b}] += n;
  }

  DataModel out{w.change.base, w.change.head, {}, {}};
  std::set<std::pair<std::string, std::string>> seen;
  for (const auto& [pair, n] : head_counts) {
    if (!shown.contains(pair.first) || !shown.contains(pair.second)) continue;
    std::pair<std::string, std::string> ids{code_map::node_id(hg, pair.first), code_map::node_id(hg, pair.second)};
    // Recorded before the skip below; otherwise an old relation between two neighbours would be
    // missing from seen and be reported as removed.
    seen.insert(ids);
    const bool at_base = base_pairs.contains(ids);
    const bool touched = w.touches.contains(pair.first) || w.touches.contains(pair.second);
    // Between two neighbours only a new relation is worth showing.
    if (!touched && at_base) continue;
    // What remains is either new, and so added, or an old relation of a touched type, kept as
    // unchanged.
    out.edges.push_back(ModelEdge{ids.first, ids.second, n, touched && at_base ? "unchanged" : "added"});
  }
  for (const auto& [ids, n] : base_pairs) {
    if (!seen.contains(ids)) out.edges.push_back(ModelEdge{ids.first, ids.second, n, "removed"});
  }
  std::stable_sort(out.edges.begin(), out.edges.end(), [](const ModelEdge& a, const ModelEdge& b) {
    if (a.from != b.from) return a.from < b.from;
    return a.to < b.to;
  });

  for (NodeIndex s : shown) {
    const auto* d = hg.definition_of(s);
    if (!d) continue;
    const auto& lines = w.head_lines.of(d->path);
    const std::uint64_t first = first_shown(*d, lines);
    const std::uint64_t last = last_shown(*d, lines);
    auto fd_it = w.diffs.find(d->path);
    const FileDiff* fd = fd_it == w.diffs.end() ? nullptr : &fd_it->second;
    std::vector<ModelLine> list;
    auto removed_at = [&](std::uint64_t n, bool only_own) {
      if (!fd) return;
      auto it = fd->removed.find(n);
      if (it == fd->removed.end()) return;
      for (const auto& r : it->second) {
        // A removed line without a type also differs from s, so it is left out when only own lines
        // are wanted.
        if (only_own && r.type != s) continue;
        list.push_back(ModelLine{'-', r.text, std::nullopt, u32(r.old)});
      }
    };
    // One hunk that rewrites several short types files all its removed lines under the head line
    // after them, the first type's; each other type's own old lines are laid before its first line.
    if (fd) {
      for (const auto& [at, removed] : fd->removed) {
        // Lines filed from first to last + 1 are laid in by the loop and the call after it; taking
        // them here would list them twice.
        if (at >= first && at <= last + 1) continue;
        for (const auto& r : removed) {
          if (r.type == s) list.push_back(ModelLine{'-', r.text, std::nullopt, u32(r.old)});
        }
      }
    }
    for (std::uint64_t n = first; n <= last; ++n) {
      // Lines filed under the first line were removed just above the type and may belong to
      // whatever stood there, so only its own are taken. Further down the position is inside the
      // type, and all are shown.
      removed_at(n, n == first);
      const char mark = fd && fd->added.contains(n) ? '+' : ' ';
      list.push_back(ModelLine{mark, lines[n - 1], u32(n), std::nullopt});
    }
    // Lines cut from the end of the type are filed under the head line after it, which the next
    // definition may share, hence only its own.
    removed_at(last + 1, true);
    auto [kept, clipped] = cap(std::move(list));

    ModelType t;
    t.id = code_map::node_id(hg, s);
    t.path = d->path;
    t.name = d->name;
    t.kind = d->kind;
    t.line = u32(d->span.start_line);
    t.end_line = u32(d->span.end_line);
    t.module = module_of(w.head, d->path);
    t.test = d->test;
    auto touch = w.touches.find(s);
    if (touch == w.touches.end()) {
      t.status = "unchanged";
    } else {
      auto old = w.old_paths.find(d->path);
      const std::string& base_path = old == w.old_paths.end() ? d->path : old->second;
      // The reverse lookup, from head to base under the file's old path: a touched type with no
      // counterpart there is new.
      t.status = twin(hg, s, bg, base_path, std::nullopt) ? "changed" : "added";
      t.added = touch->second.added;
      t.removed = touch->second.removed;
    }
    t.lines = std::move(kept);
    t.clipped = clipped;
    if (auto h = hidden.find(s); h != hidden.end()) t.hidden = h->second;
    out.types.push_back(std::move(t));
  }

  for (NodeIndex r : removed) {
    const auto* d = bg.definition_of(r);
    if (!d) continue;
    const auto& lines = w.base_lines.of(d->path);
    const std::uint64_t first = first_shown(*d, lines);
    const std::uint64_t last = last_shown(*d, lines);
    std::vector<ModelLine> list;
    for (std::uint64_t n = first; n <= last; ++n) list.push_back(ModelLine{'-', lines[n - 1], std::nullopt, u32(n)});
    // Counted before cap takes the list, so that the number covers the clipped lines too.
    const auto count = u32(list.size());
    auto [kept, clipped] = cap(std::move(list));
    ModelType t;
    t.id = "gone:" + code_map::node_id(bg, r);
    t.path = d->path;
    t.name = d->name;
    t.kind = d->kind;
    t.line = u32(d->span.start_line);
    t.end_line = u32(d->span.end_line);
    // The module comes from the base revision, as does everything else about a type that head no
    // longer has.
    t.module = module_of(w.base, d->path);
    t.test = d->test;
    t.status = "removed";
    t.removed = count;
    t.lines = std::move(kept);
    t.clipped = clipped;
    if (auto h = hidden_at_base.find(r); h != hidden_at_base.end()) t.hidden = h->second;
    out.types.push_back(std::move(t));
  }
  std::stable_sort(out.types.begin(), out.types.end(), [](const ModelType& a, const ModelType& b) {
    return std::tie(a.path, a.line, a.name) < std::tie(b.path, b.line, b.name);
  });
  return out;
}

}  // namespace

Result<DataModel> data_model(const Index& index, const std::string& base, const std::string& head) {
  auto change = impact::between(index.repo(), base, head);
  if (!change) return std::unexpected(change.error());
  // Graphs are built for the commits named in the change set, not for the arguments, so that they
  // match the diff and the file texts.
  auto head_graph = index.graph(change->head);
  if (!head_graph) return std::unexpected(head_graph.error());
  auto base_graph = index.graph(change->base);
  if (!base_graph) return std::unexpected(base_graph.error());
  return data_model_in(index, *change, *head_graph, *base_graph);
}

Result<DataModel> data_model_in(const Index& index, const impact::ChangeSet& change, const RepoGraph& head,
                                const RepoGraph& base) {
  // The options shut out user settings that would alter the output: external diff tools, text
  // conversion and colour. Without core.quotePath=false git would escape non-ASCII paths, and they
  // would not match those in the graphs.
  auto diff = git::run(index.repo(), {"-c", "core.quotePath=false", "diff", "--no-ext-diff", "--no-textconv",
                                      "--no-color", "-M", "-U3", change.base, change.head});
  if (!diff) return std::unexpected(Error(diff.error()));
  const auto parsed = code_map::parse_diff(*diff);
  auto head_source = query::Source::at(index.repo(), change.head);
  if (!head_source) return std::unexpected(Error(head_source.error()));
  auto base_source = query::Source::at(index.repo(), change.base);
  if (!base_source) return std::unexpected(Error(base_source.error()));
  Lines head_lines(*head_source), base_lines(*base_source);
  for (const auto& [path, hunks] : parsed) {
    head_lines.of(path);
    for (const auto& h : hunks) base_lines.of(h.old_path);
  }
  Work w{change, head, base, head_lines, base_lines, {}, {}, {}, Types(head.graph), Types(base.graph), {}, {}};
  // If several files come from one old path, renames keeps the last of them, while old_paths keeps
  // the first entry for a head path.
  for (const auto& f : change.files) {
    if (f.old_path) w.renames[*f.old_path] = f.path;
    if (f.old_path) w.old_paths.try_emplace(f.path, *f.old_path);
    if (f.status == 'D') w.deleted.insert(f.path);
  }
  place_lines(w, parsed);
  return assemble(w);
}

}  // namespace calvorine_index::data_model
