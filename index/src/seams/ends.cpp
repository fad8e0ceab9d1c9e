// Seam declarations, their found ends over a revision, placing an end in its graph, its shape,
// its marked lines and the changed types it carries.
#include <algorithm>
#include <deque>
#include <set>
#include <tuple>
#include <unordered_set>

#include "code_map/shared.h"
#include "contract/shapes.h"
#include "git_reads/git.h"
#include "graph/rule_edges.h"
#include "graph_cache/graph_cache.h"
#include "seams/seams.h"

namespace calvorine_index::seams {

// `all` and `items` grow in step, so one position names the same declaration in both. Only the
// positions that compiled move on to `declared`, which keeps it aligned with the rules that
// `found` indexes beside it.
Declarations declare(const std::vector<const pack::Analyzer*>& packs) {
  std::vector<Declared> all;
  std::vector<rules::EndsOf> items;
  for (const auto* p : packs) {
    for (const auto& r : p->edges) {
      if (!r.seam) continue;
      all.push_back(Declared{p->name + "/" + r.id, r.seam->kind, r.seam->from, r.seam->to, std::nullopt});
      items.push_back(rules::EndsOf{r.id, &r.from, &r.to});
    }
    for (const auto& r : p->seams) {
      // A seam rule has a single label: it goes to the from side when `r.from` is set, otherwise
      // to the to side, and the other side's words stay empty.
      const bool from = r.from.has_value();
      all.push_back(Declared{p->name + "/" + r.id, r.seam, from ? std::optional(r.label) : std::nullopt,
                             from ? std::nullopt : std::optional(r.label), r.outside});
      items.push_back(rules::EndsOf{r.id, r.from ? &*r.from : nullptr, r.to ? &*r.to : nullptr});
    }
  }
  Declarations out{{}, rules::EdgeRules::compile_ends(items), {}};
  for (std::size_t position : out.ends.positions()) out.declared.push_back(std::move(all[position]));
  for (const auto& e : out.ends.errors()) out.problems.push_back(e.display());
  return out;
}

Result<FileMatches> seam_matches(const Index& index, const std::string& revision, const rules::EdgeRules& ends) {
  // Without rules the answer is empty before the cache or git is touched, so neither can fail
  // here.
  if (ends.rules().empty()) return FileMatches{};
  if (auto ok = graph_cache::ensure_schema(index.cache().connection()); !ok) return std::unexpected(Error(ok.error()));
  auto reader = git::BlobReader::start(index.repo());
  if (!reader) return std::unexpected(Error(reader.error()));
  auto listed = git::ls_tree(index.repo(), revision);
  if (!listed) return std::unexpected(Error(listed.error()));
  return index.end_matches(*listed, *reader, ends);
}

std::vector<Found> found(const std::vector<Declared>& declared, const rules::EdgeRules& ends, const FileMatches& matches) {
  // The smaller count keeps `r` inside both lists even if a caller passes a mismatched pair.
  const std::size_t count = std::min(declared.size(), ends.rules().size());
  auto settled = graph::settle_ends(count, matches);
  // The key holds the first byte but not the last, so two matches that start together and end
  // apart still count as one end.
  std::set<std::tuple<std::string, std::string, bool, std::string, std::size_t>> seen;
  std::vector<Found> out;
  for (std::size_t r = 0; r < count; ++r) {
    for (bool from : {true, false}) {
      for (auto& m : from ? settled.from[r] : settled.to[r]) {
        // Two declarations of one kind over the same code give one end, the earlier one's.
        if (!seen.emplace(declared[r].kind, m.name, from, m.path, m.start_byte).second) continue;
        out.push_back(Found{std::move(m), r, from});
      }
    }
  }
  return out;
}

// Picks the largest definition lying wholly inside the match and accepts it if it fills at least
// half. For a match of bytes 100 to 200, a definition at 110 to 160 gives 2 * 50 >= 100 and is
// taken; one at 110 to 150 gives 80 and the match keeps its own lines.
Placed place(const graph::SymbolGraph& g, const Found& found) {
  const auto& m = found.rule_match;
  const std::size_t length = m.end_byte > m.start_byte ? m.end_byte - m.start_byte : 0;
  std::optional<graph::NodeIndex> inside;
  std::size_t inside_size = 0;
  for (graph::NodeIndex n : g.definitions_in(m.path)) {
    const auto* d = g.definition_of(n);
    if (!d || d->span.start_byte < m.start_byte || d->span.end_byte > m.end_byte) continue;
    const std::size_t size = d->span.end_byte - d->span.start_byte;
    // On equal sizes the definition listed later wins.
    if (!inside || size >= inside_size) {
      inside = n;
      inside_size = size;
    }
  }
  if (inside && 2 * inside_size >= length) {
    const auto* d = g.definition_of(*inside);
    return Placed{inside, d->span.start_line, d->span.end_line, d->span.start_byte, d->span.end_byte, true};
  }
  return Placed{g.definition_at(m.path, m.start_line), m.start_line, m.end_line, 0, 0, false};
}

Bodies bodies_of(const contract::ContractQuery& query, tags::Parser& parser, std::string_view bytes) {
  Bodies out;
  auto [bodies, excluded] = contract::not_promised(query, parser, bytes);
  out.bodies = std::move(bodies);
  out.excluded = std::move(excluded);
  // Entry k is the byte where line k + 1 starts, so "ab\ncd" gives 0 and 3. `shape_end` and
  // `carried` both rely on this.
  out.line_starts.push_back(0);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\n') out.line_starts.push_back(i + 1);
  }
  return out;
}

// A placement that is not whole has 0 and 0 as its bytes, so no body fits inside it and its own
// last line is returned.
std::uint64_t shape_end(const Placed& placed, const Bodies* bodies) {
  if (!bodies || bodies->bodies.empty()) return placed.end_line;
  std::optional<std::size_t> first;
  for (const auto& [b, c] : bodies->bodies) {
    if (b < placed.start_byte || c > placed.end_byte) continue;
    // A body equal to the whole placement would end the shape at its very start, so it is passed
    // over.
    if (b == placed.start_byte && c == placed.end_byte) continue;
    if (!first || b < *first) first = b;
  }
  if (!first) return placed.end_line;
  const auto& starts = bodies->line_starts;
  const std::uint64_t line = static_cast<std::uint64_t>(std::upper_bound(starts.begin(), starts.end(), *first) - starts.begin());
  // std::clamp needs its low bound no greater than its high one, which the max ensures when
  // `end_line` is below `line`.
  return std::clamp(line, placed.line, std::max(placed.line, placed.end_line));
}

// With 20 lines and one change at index 10, indexes 0, 1, 2, 9, 10 and 11 stay and 14 are counted
// as clipped. Once the cap is full, later changed lines are dropped and counted too.
std::pair<std::vector<ModelLine>, std::uint32_t> cap(std::vector<ModelLine> lines) {
  if (lines.size() <= kEndLineCap) return {std::move(lines), 0};
  const std::size_t given = lines.size();
  std::vector<bool> near(given, false);
  for (std::size_t i = 0; i < given; ++i) {
    if (lines[i].mark == ' ') continue;
    near[i] = true;
    if (i > 0) near[i - 1] = true;
    if (i + 1 < given) near[i + 1] = true;
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < given && kept < kEndLineCap; ++i) {
    if (i >= 3 && !near[i]) continue;
    // `kept` never passes `i`, so compacting in place overwrites only slots already dealt with;
    // the test avoids moving a line onto itself.
    if (kept != i) lines[kept] = std::move(lines[i]);
    ++kept;
  }
  lines.resize(kept);
  return {std::move(lines), static_cast<std::uint32_t>(given - kept)};
}

std::pair<std::vector<ModelLine>, std::uint32_t> marked(const std::vector<std::string>& lines, const FileDiff* diff,
                                                        std::uint64_t first, std::uint64_t last) {
  last = std::min<std::uint64_t>(last, lines.size());
  std::vector<ModelLine> out;
  // Lines are numbered from 1, so a first line of 0 means no range, as does one past the file's
  // end.
  if (first == 0 || first > last) return {std::move(out), 0};
  const bool first_added = diff && diff->added.contains(first);
  for (std::uint64_t n = first; n <= last; ++n) {
    // Removed lines come out before the head line they are filed under. Those under `first` sit
    // above the range, so they are shown only if `first` is itself an added line.
    if (diff && (n > first || first_added)) {
      if (auto it = diff->removed.find(n); it != diff->removed.end()) {
        for (const auto& [old, text] : it->second) {
          out.push_back(ModelLine{'-', text, std::nullopt, static_cast<std::uint32_t>(old)});
        }
      }
    }
    const char mark = diff && diff->added.contains(n) ? '+' : ' ';
    out.push_back(ModelLine{mark, lines[n - 1], static_cast<std::uint32_t>(n), std::nullopt});
  }
  return seams::cap(std::move(out));
}

// Collects the types referenced in the range, then walks outward from each one breadth first, so
// the first route found to a type is a shortest one.
std::vector<CarriedType> carried(CarryContext& ctx, const Bodies* bodies, const std::string& path, std::uint64_t first,
                                 std::uint64_t last) {
  std::vector<CarriedType> answer;
  if (ctx.changed.empty()) return answer;
  std::set<graph::NodeIndex> targets;
  for (const auto* site : ctx.graph.sites_in(path, first, last)) {
    if (site->via == graph::Resolution::Unscoped || site->confidence < 0.5 || site->to == graph::kNoNode) continue;
    if (bodies && site->line > 0 && site->line <= bodies->line_starts.size()) {
      // The site's line and column become a byte offset, to compare with the half-open excluded
      // ranges. A site whose line is out of bounds skips this test and is kept.
      const std::size_t offset = bodies->line_starts[site->line - 1] + site->col;
      bool excluded = false;
      for (const auto& [a, b] : bodies->excluded) excluded |= a <= offset && offset < b;
      if (excluded) continue;
    }
    targets.insert(site->to);
  }
  // Several targets can belong to one type; the set walks each type once and in a stable order.
  std::set<graph::NodeIndex> roots;
  for (graph::NodeIndex t : targets) {
    if (auto type = ctx.types.of(t)) roots.insert(*type);
  }
  for (graph::NodeIndex root : roots) {
    auto cached = ctx.cache.find(root);
    if (cached == ctx.cache.end()) {
      // The walk depends on the root alone, not on the path or lines asked for, so its result can
      // serve other ends in the same query.
      std::vector<CarriedType> reached;
      std::deque<std::pair<graph::NodeIndex, std::vector<std::string>>> queue{{root, {}}};
      std::unordered_set<graph::NodeIndex> visited{root};
      while (!queue.empty()) {
        auto [node, via] = std::move(queue.front());
        queue.pop_front();
        std::string id = code_map::node_id(ctx.graph, node);
        if (ctx.changed.contains(id)) reached.emplace_back(id, via);
        // Types three references away are never reached.
        if (via.size() >= 2) continue;
        auto next = ctx.adjacency.find(node);
        if (next == ctx.adjacency.end()) continue;
        const auto* d = ctx.graph.definition_of(node);
        std::vector<std::string> onward = via;
        // The length of `via` doubles as the depth, so a node without a definition still adds an
        // empty name.
        onward.push_back(d ? d->name : std::string());
        for (graph::NodeIndex n : next->second) {
          if (visited.insert(n).second) queue.emplace_back(n, onward);
        }
      }
      cached = ctx.cache.emplace(root, std::move(reached)).first;
    }
    for (const auto& [id, via] : cached->second) {
      auto same = std::find_if(answer.begin(), answer.end(), [&](const CarriedType& c) { return c.first == id; });
      // The shorter route wins. If A refers to B and B to changed C, root A gives the route A, B;
      // should B also be a root, the route B replaces it.
      if (same == answer.end()) answer.emplace_back(id, via);
      else if (via.size() < same->second.size()) same->second = via;
    }
  }
  return answer;
}

}  // namespace calvorine_index::seams
