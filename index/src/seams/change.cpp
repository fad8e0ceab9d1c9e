// The seams query of one change: found ends of both revisions placed and paired, each turned into
// an end record with its status, lines, contract and carried types, then grouped into seams,
// ordered and limited.
#include <algorithm>
#include <deque>
#include <set>
#include <tuple>
#include <unordered_set>

#include "code_map/diff.h"
#include "code_map/shared.h"
#include "contract/queries.h"
#include "data_model/view.h"
#include "facade/repo_graph.h"
#include "git_reads/git.h"
#include "query/query.h"
#include "seams/seams.h"
#include "tests_of/tests_of.h"
#include "text/utf8.h"

namespace calvorine_index::seams {

namespace {

using graph::NodeIndex;
using graph::SymbolGraph;

std::uint32_t u32(std::uint64_t v) { return static_cast<std::uint32_t>(v); }

// One revision's reading context: its file lines and contract bodies, each read once per path.
struct Side {
  std::string revision;
  query::Source source;
  std::unordered_map<std::string, std::vector<std::string>> lines;
  std::unordered_map<std::string, std::optional<Bodies>> bodies;
  std::optional<std::unordered_map<std::string, git::Entry>> listed;  // on first need

  // The returned reference survives later calls, because inserting into an unordered_map moves no
  // element. seams_in relies on this when it holds one file's lines while loading another's.
  const std::vector<std::string>& lines_of(const std::string& path) {
    auto it = lines.find(path);
    if (it == lines.end()) it = lines.emplace(path, code_map::all_lines(source, path)).first;
    return it->second;
  }
  // Only looks, never reads: null also means that `Shared::bodies` has not been asked for this
  // path yet. Callers must go through `shape_end_of` first.
  const Bodies* cached_bodies(const std::string& path) const {
    auto it = bodies.find(path);
    return it == bodies.end() || !it->second ? nullptr : &*it->second;
  }
};

// What both sides share: the repository, one blob reader and the contract queries with their parsers.
struct Shared {
  const Index& index;
  // Empty after a failed read whose restart failed too; from then on files not yet cached get no
  // bodies.
  std::optional<git::BlobReader> reader;
  contract::Queries queries;

  // The file's bodies at the side's revision; absent when its language has no contract query or
  // the file cannot be read. Looked up once per path and side.
  const Bodies* bodies(Side& side, const std::string& path) {
    // An entry that holds nothing is a remembered failure, so the file is not tried again.
    if (auto it = side.bodies.find(path); it != side.bodies.end()) return it->second ? &*it->second : nullptr;
    // The empty slot goes in before the checks, so each early return below leaves "no bodies"
    // recorded for the path.
    auto& slot = side.bodies[path];
    auto l = language::of_path(path);
    if (!l || !index.analyzers().contains(*l)) return nullptr;
    const auto* query = queries.of(*l);
    if (!query) return nullptr;
    if (!side.listed) {
      // Set before the listing is run, so a failed listing counts as an empty one and is not
      // repeated for the next file.
      side.listed.emplace();
      // An unreadable listing leaves every file of the side without bodies.
      if (auto entries = git::ls_tree(index.repo(), side.revision)) {
        for (auto& e : *entries) side.listed->emplace(e.path, std::move(e));
      }
    }
    auto entry = side.listed->find(path);
    if (entry == side.listed->end() || entry->second.size > kSizeLimit || !reader) return nullptr;
    // Files are named by their blob id, never by a revision and path text git would parse.
    auto bytes = reader->read(entry->second.blob);
    if (!bytes) {
      // The reader is out of step after an error; a fresh one serves the next file.
      reader.reset();
      if (auto fresh = git::BlobReader::start(index.repo())) reader.emplace(std::move(*fresh));
      return nullptr;
    }
    if (!bytes->bytes) return nullptr;
    slot = bodies_of(*query, queries.parser(*l), *bytes->bytes);
    return &*slot;
  }

  // Besides giving the end line, this fills the side's body cache, which `cached_bodies` reads
  // later.
  std::uint64_t shape_end_of(Side& side, const std::string& path, const Placed& placed) {
    return shape_end(placed, bodies(side, path));
  }
};

// One end on its way into a seam, with the types it carries and the side it stands on. Rows for
// removed ends leave `carries` empty.
struct Row {
  SeamEnd end;
  std::vector<CarriedType> carries;
  bool from = true;
};

using PairingKey = std::tuple<std::string, std::string, bool, std::optional<std::string>, std::optional<std::string>, bool>;

// Nothing when the place lies in no definition or the graph has no symbol for it; such ends pair
// only with other nameless ones.
std::optional<std::string> name_of(const SymbolGraph& g, const Placed& p) {
  if (!p.definition) return std::nullopt;
  const auto* d = data_model::symbol(g, *p.definition);
  return d ? std::optional(d->name) : std::nullopt;
}

// The contract change of a definition: the delta's item of the same file and name nearest its line.
std::optional<SeamContract> contract_of(const std::vector<contract::ContractItem>& items, const std::string& path,
                                        const std::string& name, std::uint64_t line) {
  const contract::ContractItem* best = nullptr;
  std::uint64_t best_distance = 0;
  for (const auto& item : items) {
    // Removed items are passed over here; seams_in looks for those itself when it builds the rows
    // of removed ends.
    if (item.path != path || item.name != name || item.change == contract::ContractChange::Removed) continue;
    const std::uint64_t distance = item.line > line ? item.line - line : line - item.line;
    if (!best || distance < best_distance) {
      best = &item;
      best_distance = distance;
    }
  }
  if (!best) return std::nullopt;
  return SeamContract{best->change, best->members};
}

// Stops at zero instead of wrapping round: 5 and 2 give 3, 2 and 5 give 0.
std::uint32_t floor_minus(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : 0; }

// Sort order for ends and seams alike. The last rank takes "unchanged" ends and "carries" seams,
// so both are the first to fall off when a list is cut.
int status_rank(std::string_view s) {
  if (s == "removed") return 0;
  if (s == "changed") return 1;
  if (s == "added") return 2;
  return 3;
}

// Returns a reference, so the empty word has to be a static; callers keep the reference beyond the
// call.
const std::string& word_for(const Declared& d, bool from) {
  static const std::string kNone;
  const auto& w = from ? d.from : d.to;
  return w ? *w : kNone;
}

// Input of `assemble`. Groups are keyed by kind and key, and `base_pairs` holds each such pair
// that had an end in the base revision. The last three members only refer to data of seams_in,
// which must outlive this object.
struct Assembly {
  std::map<std::pair<std::string, std::string>, std::vector<Row>> groups;
  std::set<std::pair<std::string, std::string>> base_pairs;
  const std::vector<Declared>& head_declared;
  const std::vector<Declared>& base_declared;
  const std::unordered_map<std::string, data_model::ModelType>& changed;
};

// Builds one side of a seam from its rows, which must already be sorted, since only the first
// `kEndsPerSide` of that side are kept. Labels come from the declarations of both revisions, so a
// word used only in the base still shows; the set removes repeats and orders them.
SeamHalf side_of(const Assembly& a, const std::string& kind, const std::vector<Row>& rows, bool from) {
  SeamHalf half;
  std::set<std::string> labels;
  for (const auto* list : {&a.head_declared, &a.base_declared}) {
    for (const auto& d : *list) {
      if (d.kind == kind && (from ? d.from : d.to)) labels.insert(*(from ? d.from : d.to));
    }
  }
  half.labels.assign(labels.begin(), labels.end());
  std::size_t count = 0;
  for (const auto& r : rows) {
    if (r.from != from) continue;
    // Counting goes on past the limit so that `more` is exact: with a limit of 3 and 5 ends, 3 are
    // kept and `more` is 2.
    if (++count <= kEndsPerSide) half.ends.push_back(r.end);
  }
  half.more = u32(count > kEndsPerSide ? count - kEndsPerSide : 0);
  // With no end on this side, the first declaration of the kind that has no word for the side but
  // does have an `outside` text supplies it, head declarations before base ones.
  if (count == 0) {
    for (const auto* list : {&a.head_declared, &a.base_declared}) {
      for (const auto& d : *list) {
        if (half.outside) break;
        if (d.kind == kind && !(from ? d.from : d.to) && d.outside) half.outside = d.outside;
      }
    }
  }
  return half;
}

// Turns each group into a seam or drops it, then sorts the seams and applies the limits. The rows
// are reordered in place and the seams are moved out.
Seams assemble(Assembly& a, Seams out) {
  std::vector<Seam> all;
  for (auto& [group, rows] : a.groups) {
    const auto& [kind, key] = group;
    bool touched = false, carries = false;
    bool all_removed = true;
    for (const auto& r : rows) {
      touched |= r.end.status != "unchanged";
      carries |= !r.carries.empty();
      all_removed &= r.end.status == "removed";
    }
    // A group where no end changed and no end carries a type has nothing to show for this change.
    if (!touched && !carries) continue;
    Seam seam;
    seam.id = kind + ":" + key;
    seam.kind = kind;
    seam.key = key;
    // The order of the tests matters. Without a touched end only carried types kept the group.
    // With one removed and one unchanged end it is "changed", since the pair existed in the base;
    // with only added ends and no base pair it is "added".
    if (!touched) seam.status = "carries";
    else if (all_removed) seam.status = "removed";
    else seam.status = a.base_pairs.contains(group) ? "changed" : "added";
    for (const auto& r : rows) {
      if (a.changed.empty()) break;
      for (const auto& [id, via] : r.carries) {
        auto model = a.changed.find(id);
        if (model == a.changed.end()) continue;
        // Each type appears once per seam however many rows carry it. The shortest `via` wins, and
        // `from` and `to` record each side that carries it.
        auto kept = std::find_if(seam.carries.begin(), seam.carries.end(), [&](const SeamType& t) { return t.id == id; });
        if (kept == seam.carries.end()) {
          const auto& m = model->second;
          SeamType t{id, m.path, m.name, m.kind, m.line, m.status, m.added, m.removed, via, false, false, {}, 0};
          std::uint32_t changed_lines = 0;
          for (const auto& l : m.lines) {
            // Context lines are left out and do not count towards the limit; `clipped` tells how
            // many changed lines were cut.
            if (l.mark == ' ') continue;
            if (++changed_lines <= kCarriedLines) t.lines.push_back(l);
          }
          t.clipped = u32(changed_lines > kCarriedLines ? changed_lines - kCarriedLines : 0);
          seam.carries.push_back(std::move(t));
          // The push may have reallocated the vector, so the iterator has to be taken again before
          // it is used below.
          kept = seam.carries.end() - 1;
        } else if (via.size() < kept->via.size()) {
          kept->via = via;
        }
        (r.from ? kept->from : kept->to) = true;
      }
    }
    // Types with the shortest `via` come first, then by path and line. `std::cref` makes the
    // tuples hold references, which avoids copying strings in each comparison.
    std::stable_sort(seam.carries.begin(), seam.carries.end(), [](const SeamType& x, const SeamType& y) {
      return std::make_tuple(x.via.size(), std::cref(x.path), x.line) < std::make_tuple(y.via.size(), std::cref(y.path), y.line);
    });
    // Must run before `side_of`, which keeps the first rows. Within a status, ends outside tests
    // come before test ends, as false sorts before true.
    std::stable_sort(rows.begin(), rows.end(), [](const Row& x, const Row& y) {
      return std::make_tuple(status_rank(x.end.status), x.end.test, std::cref(x.end.path), x.end.line) <
             std::make_tuple(status_rank(y.end.status), y.end.test, std::cref(y.end.path), y.end.line);
    });
    seam.from = side_of(a, kind, rows, true);
    seam.to = side_of(a, kind, rows, false);
    all.push_back(std::move(seam));
  }
  std::stable_sort(all.begin(), all.end(), [](const Seam& x, const Seam& y) {
    return std::make_tuple(status_rank(x.status), std::cref(x.kind), std::cref(x.key)) <
           std::make_tuple(status_rank(y.status), std::cref(y.kind), std::cref(y.key));
  });
  // Sorting came first, so the limits cut from the tail. Seams that only carry types have a
  // smaller limit of their own within the overall one, and `more` counts what either limit
  // dropped: 10 seams with 7 kept give 3.
  const std::size_t before = all.size();
  std::size_t carrying = 0;
  for (auto& s : all) {
    if (s.status == "carries" && ++carrying > kCarriesSeams) continue;
    if (out.seams.size() >= kSeamsCap) break;
    out.seams.push_back(std::move(s));
  }
  out.more = u32(before - out.seams.size());
  return out;
}

}  // namespace

// Ends of the base are queued under a key that both revisions share, and each head end takes one
// from its queue. A head end that finds none is added, and base ends left in the queues are
// removed. Failing to load packs, matches, the diff, the sources or the data model fails the whole
// query, while a file without readable bodies does not.
Result<Seams> seams_in(const Index& index, const impact::ChangeSet& change, const RepoGraph& head, const RepoGraph& base,
                       const std::vector<contract::ContractItem>& items) {
  Seams out;
  out.base = change.base;
  out.head = change.head;

  // Each revision is read with its own packs, so a seam declared only in the base can still show
  // its ends as removed.
  auto head_packs = index.packs_in_force(change.head);
  if (!head_packs) return std::unexpected(head_packs.error());
  Declarations head_decl = declare(*head_packs);
  auto base_packs = index.packs_in_force(change.base);
  if (!base_packs) return std::unexpected(base_packs.error());
  Declarations base_decl = declare(*base_packs);
  // Problems and kinds are reported for the head alone; those of the base packs are not passed on.
  out.problems = head_decl.problems;
  std::set<std::string> kinds;
  for (const auto& d : head_decl.declared) kinds.insert(d.kind);
  out.kinds.assign(kinds.begin(), kinds.end());

  auto head_matches = seam_matches(index, change.head, head_decl.ends);
  if (!head_matches) return std::unexpected(head_matches.error());
  auto head_found = found(head_decl.declared, head_decl.ends, *head_matches);
  auto base_matches = seam_matches(index, change.base, base_decl.ends);
  if (!base_matches) return std::unexpected(base_matches.error());
  auto base_found = found(base_decl.declared, base_decl.ends, *base_matches);
  // Leaves before the diff and the blob reader are started; the head's problems and kinds are
  // already in the result.
  if (head_found.empty() && base_found.empty()) return out;

  // Unquoted paths keep non-ASCII names equal to those in the graphs. Switching off external diffs
  // and text conversion keeps the user's git configuration from changing the format, and zero
  // context leaves only changed lines in the hunks. Base comes before head, so "+" lines belong to
  // the head.
  auto diff = git::run(index.repo(), {"-c", "core.quotePath=false", "diff", "--no-ext-diff", "--no-textconv",
                                      "--no-color", "-M", "-U0", change.base, change.head});
  if (!diff) return std::unexpected(Error(diff.error()));
  std::unordered_map<std::string, FileDiff> diffs;
  for (const auto& [path, hunks] : code_map::parse_diff(*diff)) {
    FileDiff& fd = diffs[path];
    for (const auto& h : hunks) {
      for (const auto& l : h.lines) {
        // Added lines are kept by head line number. Removed lines have none of their own, so they
        // are filed under the head position the diff gives them, with their base number and their
        // text without its first character.
        if (l.kind == '+') fd.added.insert(l.new_line);
        else if (l.kind == '-') fd.removed[l.new_line].emplace_back(l.old_line, l.text.size() > 1 ? l.text.substr(1) : "");
      }
    }
  }
  // Null means the diff has no entry for the path, which the code below takes as no touched lines.
  auto diff_of = [&](const std::string& path) -> const FileDiff* {
    auto it = diffs.find(path);
    return it == diffs.end() ? nullptr : &it->second;
  };

  // Maps base path to head path, the direction needed to key base ends; `base_path_of` goes the
  // other way.
  std::map<std::string, std::string> renames;
  std::unordered_set<std::string> deleted;
  for (const auto& f : change.files) {
    if (f.old_path) renames[*f.old_path] = f.path;
    if (f.status == 'D') deleted.insert(f.path);
  }
  auto base_path_of = [&](const std::string& path) {
    for (const auto& f : change.files) {
      if (f.path == path && f.old_path) return *f.old_path;
    }
    return path;
  };

  auto head_source = query::Source::at(index.repo(), change.head);
  if (!head_source) return std::unexpected(Error(head_source.error()));
  auto base_source = query::Source::at(index.repo(), change.base);
  if (!base_source) return std::unexpected(Error(base_source.error()));
  auto reader = git::BlobReader::start(index.repo());
  if (!reader) return std::unexpected(Error(reader.error()));
  Side head_side{change.head, std::move(*head_source), {}, {}, std::nullopt};
  Side base_side{change.base, std::move(*base_source), {}, {}, std::nullopt};
  Shared shared{index, std::move(*reader), contract::Queries{index, {}, {}}};

  const SymbolGraph& hg = head.graph;
  const SymbolGraph& bg = base.graph;
  auto halves_of = [&](const std::vector<Found>& list, const SymbolGraph& g, Side& side) {
    std::vector<Half> halves;
    halves.reserve(list.size());
    for (const auto& f : list) {
      Placed p = place(g, f);
      // Only ends that are a whole definition need the bodies to find where their shape stops; the
      // others end where they were placed.
      const std::uint64_t end = p.whole ? shared.shape_end_of(side, f.rule_match.path, p) : p.end_line;
      halves.push_back(Half{f, p, end});
    }
    // Path and line order decides how ends with equal keys pair up: the first in the base file
    // goes with the first in the head file. The sort is stable, so ends on the same line keep the
    // order in which they were found.
    std::stable_sort(halves.begin(), halves.end(), [](const Half& x, const Half& y) {
      return std::tie(x.found.rule_match.path, x.placed.line) < std::tie(y.found.rule_match.path, y.placed.line);
    });
    return halves;
  };
  std::vector<Half> head_halves = halves_of(head_found, hg, head_side);
  std::vector<Half> base_halves = halves_of(base_found, bg, base_side);

  std::map<PairingKey, std::deque<std::size_t>> queues;
  std::map<std::pair<std::string, std::string>, std::vector<Row>> groups;
  std::set<std::pair<std::string, std::string>> base_pairs;
  for (std::size_t i = 0; i < base_halves.size(); ++i) {
    const Half& h = base_halves[i];
    const std::string& path = h.found.rule_match.path;
    std::optional<std::string> head_path;
    // An end in a deleted file gets no head path. Head keys always have one, so it can match
    // nothing and ends up as removed.
    if (!deleted.contains(path)) {
      auto renamed = renames.find(path);
      head_path = renamed == renames.end() ? path : renamed->second;
    }
    const std::string& kind = base_decl.declared[h.found.seam].kind;
    // The key has no line number, so an end that merely moved within its file still pairs. With
    // a.ts renamed to b.ts, a base end in a.ts is keyed under b.ts and meets its head end. An end
    // whose enclosing definition was renamed does not pair, and shows as one removed and one
    // added.
    queues[PairingKey{kind, h.found.rule_match.name, h.found.from, head_path, name_of(bg, h.placed), h.placed.whole}]
        .push_back(i);
    // Recorded for each base end, paired or not, because `assemble` needs to tell a changed seam
    // from a new one.
    base_pairs.emplace(kind, h.found.rule_match.name);
  }

  auto model = data_model::data_model_in(index, change, head, base);
  if (!model) return std::unexpected(model.error());
  std::unordered_map<std::string, data_model::ModelType> changed;
  for (auto& t : model->types) {
    // Types with another status are left out, so `carries` in the result only names types this
    // change added or altered.
    if (t.status == "added" || t.status == "changed") changed.emplace(t.id, std::move(t));
  }
  data_model::Types types(hg);
  std::map<NodeIndex, std::vector<NodeIndex>> adjacency;
  // The edges are only needed to reach changed types, so without any the work is skipped.
  if (!changed.empty()) {
    for (const auto& [pair, _] : types.edges()) adjacency[pair.first].push_back(pair.second);
  }
  std::unordered_map<NodeIndex, std::vector<CarriedType>> carry_cache;
  CarryContext carry{types, hg, changed, adjacency, carry_cache};

  for (const Half& h : head_halves) {
    const Declared& decl = head_decl.declared[h.found.seam];
    const std::string& path = h.found.rule_match.path;
    const auto name = name_of(hg, h.placed);
    // Built from the head path as it is, in the same field order as the base keys, which were
    // already translated to head paths.
    const PairingKey key{decl.kind, h.found.rule_match.name, h.found.from, path, name, h.placed.whole};
    bool matched = false;
    if (auto q = queues.find(key); q != queues.end() && !q->second.empty()) {
      // A base end is used up by one head end. With two base ends and three head ends under one
      // key, the first two head ends are matched and the third is added.
      q->second.pop_front();
      matched = true;
    }
    const auto& lines = head_side.lines_of(path);
    const std::uint64_t line = h.placed.line;
    // The recorded end may lie past the lines that could be read, so it is held to their count.
    const std::uint64_t end = std::min<std::uint64_t>(h.placed.end_line, lines.size());
    const FileDiff* fd = diff_of(path);
    std::pair<std::uint32_t, std::uint32_t> extent{0, 0}, shape{0, 0};
    if (fd) {
      // Two counts: over the whole extent, and over the shape alone. Their difference is reported
      // as the lines touched beyond the shape, so 5 in the extent and 2 in the shape leave 3.
      extent = fd->touched(lines, line, end);
      shape = fd->touched(lines, line, h.shape_end);
    }
    // The extent decides, not the shape, so a change deep in a body marks the end as changed.
    // Being moved by edits elsewhere does not.
    std::string status = !matched ? "added" : (extent.first || extent.second ? "changed" : "unchanged");
    const graph::Definition* def = h.placed.definition ? data_model::symbol(hg, *h.placed.definition) : nullptr;
    auto [marks, clipped] = marked(lines, fd, line, h.shape_end);
    std::optional<SeamContract> contract;
    if (def && h.placed.whole) contract = contract_of(items, path, def->name, def->span.start_line);
    // Filled by `halves_of`, which asked for the shape end of each whole definition.
    const Bodies* bodies = h.placed.whole ? head_side.cached_bodies(path) : nullptr;
    auto carries = carried(carry, bodies, path, line, h.shape_end);
    const std::string& label = word_for(decl, h.found.from);

    std::vector<Row> named;
    // An end that is not a whole definition may name the functions that do the work. Those
    // referred to within its lines become further ends of the same seam.
    if (!h.placed.whole) {
      std::set<NodeIndex> targets;
      for (const auto* site : hg.sites_in(path, line, end)) {
        // Drops references that were unscoped, too uncertain or resolved to nothing, so a doubtful
        // guess does not bring a stranger into the seam.
        if (site->via == graph::Resolution::Unscoped || site->confidence < 0.5 || site->to == graph::kNoNode) continue;
        // The definition the end stands in is not one of its targets, even when it refers to
        // itself.
        if (h.placed.definition && site->to == *h.placed.definition) continue;
        const auto* d = hg.definition_of(site->to);
        if (!d || (d->kind != "function" && d->kind != "method") || d->test) continue;
        targets.insert(site->to);
      }
      for (NodeIndex t : targets) {
        const auto* d = hg.definition_of(t);
        // Marked as whole so that `shape_end_of` treats the target like an end that is itself a
        // definition. That call must precede `cached_bodies` below, as it loads the file's bodies.
        const Placed whole{t, d->span.start_line, d->span.end_line, d->span.start_byte, d->span.end_byte, true};
        const std::uint64_t t_shape = shared.shape_end_of(head_side, d->path, whole);
        const auto& t_lines = head_side.lines_of(d->path);
        const std::uint64_t t_end = std::min<std::uint64_t>(d->span.end_line, t_lines.size());
        const FileDiff* t_fd = diff_of(d->path);
        std::pair<std::uint32_t, std::uint32_t> t_extent{0, 0}, t_shape_counts{0, 0};
        if (t_fd) {
          t_extent = t_fd->touched(t_lines, d->span.start_line, t_end);
          t_shape_counts = t_fd->touched(t_lines, d->span.start_line, t_shape);
        }
        const bool unchanged = !t_fd || (!t_extent.first && !t_extent.second);
        auto t_carries = carried(carry, head_side.cached_bodies(d->path), d->path, d->span.start_line, t_shape);
        // Untouched targets that carry nothing are left out, unlike the naming end itself, which
        // always gets a row.
        if (unchanged && t_carries.empty()) continue;
        std::string t_status = "unchanged";
        // No pairing here: a touched target is added if the base graph has no definition of that
        // name in the file's base path, else changed.
        if (!unchanged) t_status = bg.definition(base_path_of(d->path), d->name).empty() ? "added" : "changed";
        auto [t_marks, t_clipped] = marked(t_lines, t_fd, d->span.start_line, t_shape);
        Row r;
        // Takes the label and declaration of the end that names it, so it stands on the same side
        // under the same word.
        r.end = SeamEnd{d->path, u32(d->span.start_line), u32(t_shape), d->name, true, true, d->test, label, decl.id,
                        t_status, std::move(t_marks), t_clipped, floor_minus(t_extent.first, t_shape_counts.first),
                        floor_minus(t_extent.second, t_shape_counts.second),
                        contract_of(items, d->path, d->name, d->span.start_line)};
        r.carries = std::move(t_carries);
        r.from = h.found.from;
        named.push_back(std::move(r));
      }
    }

    Row own;
    // Without a definition to ask, the path decides whether this is a test end.
    own.end = SeamEnd{path, u32(line), u32(h.shape_end), name, h.placed.whole, false,
                      def ? def->test : tests_of::is_test_path(path), label, decl.id, status, std::move(marks), clipped,
                      floor_minus(extent.first, shape.first), floor_minus(extent.second, shape.second), std::move(contract)};
    own.carries = std::move(carries);
    own.from = h.found.from;
    auto& group = groups[{decl.kind, h.found.rule_match.name}];
    group.push_back(std::move(own));
    for (auto& r : named) {
      // Several ends may name the same function; it enters the group once per side, compared by
      // path and line. The naming end was pushed first and is compared too.
      const bool present = std::any_of(group.begin(), group.end(), [&](const Row& g) {
        return g.from == r.from && g.end.path == r.end.path && g.end.line == r.end.line;
      });
      if (!present) group.push_back(std::move(r));
    }
  }

  // The queues are ordered by key; collecting the indexes in a set brings them back into path and
  // line order.
  std::set<std::size_t> waiting;
  for (const auto& [_, q] : queues) waiting.insert(q.begin(), q.end());
  for (std::size_t i : waiting) {
    const Half& h = base_halves[i];
    const Declared& decl = base_decl.declared[h.found.seam];
    const std::string& path = h.found.rule_match.path;
    const auto& lines = base_side.lines_of(path);
    const std::uint64_t line = h.placed.line;
    // Held to the lines that exist, as the loop below indexes them directly.
    const std::uint64_t to = std::min<std::uint64_t>(h.shape_end, lines.size());
    std::vector<ModelLine> list;
    // Lines count from 1. Each line of the shape is listed as removed: from 4 to 6 gives three
    // lines with base numbers 4, 5 and 6 and no head number. A start of 0 gives none.
    for (std::uint64_t n = line; n >= 1 && n <= to; ++n) list.push_back(ModelLine{'-', lines[n - 1], std::nullopt, u32(n)});
    auto [kept, clipped] = seams::cap(std::move(list));
    const graph::Definition* def = h.placed.definition ? data_model::symbol(bg, *h.placed.definition) : nullptr;
    std::optional<SeamContract> contract;
    if (def && h.placed.whole) {
      for (const auto& item : items) {
        // Matched by base path and name only; the first hit is enough, since nothing but the
        // removal is recorded.
        if (item.path == path && item.name == def->name && item.change == contract::ContractChange::Removed) {
          contract = SeamContract{contract::ContractChange::Removed, {}};
          break;
        }
      }
    }
    Row r;
    r.end = SeamEnd{path, u32(line), u32(to), def ? std::optional(def->name) : std::nullopt, h.placed.whole, false,
                    def ? def->test : tests_of::is_test_path(path), word_for(decl, h.found.from), decl.id, "removed",
                    std::move(kept), clipped, 0, 0, std::move(contract)};
    r.from = h.found.from;
    // The same key as for head ends, so a removed end joins a seam that lives on, or forms one of
    // its own that `assemble` calls removed.
    groups[{decl.kind, h.found.rule_match.name}].push_back(std::move(r));
  }

  // The declarations and `changed` are passed by reference and stay alive here until `assemble`
  // returns.
  Assembly done{std::move(groups), std::move(base_pairs), head_decl.declared, base_decl.declared, changed};
  return assemble(done, std::move(out));
}

}  // namespace calvorine_index::seams
