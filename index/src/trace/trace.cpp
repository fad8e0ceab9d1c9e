/*
 * Finds the ways into a definition: the chains of callers and rule links that lead from an
 * outermost node down to the target. A shortest-path search runs backwards from the target over
 * incoming edges, priced by confidence; the reached nodes with no caller left, or that are a main,
 * become starts. These are ranked, starts that share their second hop are merged, and each
 * remaining one is walked forward to the target as a list of hops. Weak paths and those over the
 * limit are then dropped, and the result can be written as JSON.
 */
#include "trace/trace.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <queue>
#include <unordered_map>

#include "json/write.h"
#include "query/query.h"

namespace calvorine_index::trace {

namespace json = calvorine_core::json;
using graph::EdgeKind;

// The price of one edge in millionths: 0.1 for the hop plus the negative logarithm of its
// confidence. Adding prices thus multiplies confidences, and of equally sure ways the shorter
// wins. Confidence 1.0 costs 100,000 and 0.5 costs 793,147; the clamp keeps the logarithm finite
// at zero.
std::uint64_t step_cost(double confidence) {
  double c = std::clamp(confidence, 0.000001, 1.0);
  double v = std::round((0.1 - std::log(c)) * 1'000'000.0);
  // Written as a negation so that a NaN, which fails every comparison, ends here and not in the
  // integer cast.
  if (!(v > 0)) return 0;
  if (v >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

// The edge is the one that leads into this hop from the hop before it; it is null for a path's
// first hop, the target summary and the "also" hops, which then carry no link.
TraceHop hop_of(const SymbolGraph& g, const Entries& entries, NodeIndex node, const graph::Edge* edge) {
  TraceHop h;
  const auto& n = g.node(node);
  h.path = n.path();
  if (const auto* d = n.definition()) {
    h.name = d->name;
    h.kind = d->kind;
    h.line = d->span.start_line;
    h.end_line = d->span.end_line;
  } else {
    h.kind = "file";
  }
  if (edge) {
    TraceLink link;
    if (edge->kind.tag == EdgeKind::Tag::Rule) {
      link.rule = true;
      link.rule_id = edge->kind.rule();
      link.edge = edge->kind.edge();
    } else {
      link.via = edge->kind.via;
    }
    h.link = std::move(link);
    h.confidence = edge->confidence;
  }
  if (auto it = entries.find(node); it != entries.end()) h.entry = it->second;
  return h;
}

// Judges by the file name up to its first dot, so "index.d.ts" counts as "index". The comparison
// is case-sensitive. It only breaks ties between starts.
bool conventional_root(const SymbolGraph& g, NodeIndex node) {
  const std::string& path = g.node(node).path();
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
  std::string_view stem = name.substr(0, name.find('.'));
  return stem == "lib" || stem == "mod" || stem == "App" || stem == "index" || stem == "main";
}

namespace {
// A file node has no definition and gives 0, which sorts it before the definitions of the same
// file.
std::size_t line_of(const SymbolGraph& g, NodeIndex n) {
  const auto* d = g.definition_of(n);
  return d ? d->span.start_line : 0;
}
// The one rule for which edges count, used both by the search and by the check for remaining
// callers; the two must agree, or a start could have a caller the search went through. Self-calls
// and test callers are left out, while the target itself may be test code.
bool followed(const SymbolGraph& g, NodeIndex source, NodeIndex into, const graph::Edge& e) {
  if (source == into) return false;
  if (e.kind.tag != EdgeKind::Tag::Reference && e.kind.tag != EdgeKind::Tag::Rule) return false;
  return !g.node(source).test();
}
}  // namespace

bool order_before(const SymbolGraph& g, NodeIndex a, NodeIndex b) {
  const auto& pa = g.node(a).path();
  const auto& pb = g.node(b).path();
  if (pa != pb) return pa < pb;
  return line_of(g, a) < line_of(g, b);
}

Trace trace(const SymbolGraph& g, const Entries& entries, NodeIndex target, std::size_t max_paths) {
  std::unordered_map<NodeIndex, std::uint64_t> dist{{target, 0}};
  // For each reached node but the target, the next node towards the target and the edge taken. The
  // edges are pointers handed out by the graph, which must stay unchanged until the hops are
  // built.
  std::unordered_map<NodeIndex, std::pair<NodeIndex, const graph::Edge*>> prev;
  using Item = std::pair<std::uint64_t, NodeIndex>;
  std::priority_queue<Item, std::vector<Item>, std::greater<>> queue;
  queue.emplace(0, target);
  while (!queue.empty()) {
    auto [cost, n] = queue.top();
    queue.pop();
    // A node is queued again when a cheaper way to it turns up; its older, dearer entry is skipped
    // here.
    if (cost > dist[n]) continue;
    for (const auto& nb : g.incoming(n)) {
      if (!followed(g, nb.node, n, *nb.edge)) continue;
      std::uint64_t step = step_cost(nb.edge->confidence);
      // Saturates at the maximum, since a wrapped sum would look like a very cheap way.
      std::uint64_t next = cost > std::numeric_limits<std::uint64_t>::max() - step ? std::numeric_limits<std::uint64_t>::max() : cost + step;
      auto it = dist.find(nb.node);
      // Strictly less, so the first of equal ways stays. The target has cost 0 and can never be
      // improved, so it gets no predecessor and each walk ends there.
      if (it == dist.end() || next < it->second) {
        dist[nb.node] = next;
        prev[nb.node] = {n, nb.edge};
        queue.emplace(next, nb.node);
      }
    }
  }

  struct Start {
    NodeIndex node;
    std::uint64_t cost;
    Outermost outermost;
  };
  std::vector<Start> starts;
  std::vector<NodeIndex> reached;
  for (const auto& [n, c] : dist) reached.push_back(n);
  std::sort(reached.begin(), reached.end());  // a fixed order before the stable sort below
  for (NodeIndex n : reached) {
    bool has_in = false;
    for (const auto& nb : g.incoming(n)) {
      if (followed(g, nb.node, n, *nb.edge)) {
        has_in = true;
        break;
      }
    }
    auto entry = entries.find(n);
    bool is_main = entry != entries.end() && entry->second.main;
    // A main starts a path even when something calls it. Other entries with callers do not, and a
    // closed cycle of callers without a main yields no start.
    if (has_in && !is_main) continue;
    Outermost o = entry != entries.end() ? Outermost::Entry : g.node(n).file() ? Outermost::TopLevel : Outermost::None;
    starts.push_back(Start{n, dist[n], o});
  }
  // Starts at an entry point or at a file's top level get a head start of 3,000,000, the price of
  // 3.0 in the units of the edge costs. An entry at 3,500,000 ranks as 500,000, ahead of an
  // ordinary start at 600,000. The stored cost is not changed.
  auto effective = [](const Start& s) {
    if (s.outermost == Outermost::None) return s.cost;
    return s.cost > 3'000'000 ? s.cost - 3'000'000 : 0;
  };
  std::stable_sort(starts.begin(), starts.end(), [&](const Start& a, const Start& b) {
    if (effective(a) != effective(b)) return effective(a) < effective(b);
    bool ra = conventional_root(g, a.node), rb = conventional_root(g, b.node);
    if (ra != rb) return ra;
    return order_before(g, a.node, b.node);
  });

  struct Way {
    Start start;
    std::vector<NodeIndex> also;
  };
  std::vector<Way> ways;
  std::unordered_map<NodeIndex, std::size_t> way_of_second;
  for (const auto& s : starts) {
    auto p = prev.find(s.node);
    // The target itself and its direct callers each keep a path of their own; merging by second
    // hop would fold all direct callers into one.
    if (p == prev.end() || p->second.first == target) {
      ways.push_back(Way{s, {}});
      continue;
    }
    NodeIndex h = p->second.first;
    // The starts are already in rank order, so the first one through a second hop gives the path
    // and later ones are only listed beside it. If a and b both call h, and h leads to the target,
    // a gets the path and b goes into "also".
    if (auto w = way_of_second.find(h); w != way_of_second.end()) {
      ways[w->second].also.push_back(s.node);
      continue;
    }
    way_of_second[h] = ways.size();
    ways.push_back(Way{s, {}});
  }

  std::vector<TracePath> paths;
  for (const auto& w : ways) {
    TracePath tp;
    tp.hops.push_back(hop_of(g, entries, w.start.node, nullptr));
    for (NodeIndex at = w.start.node; at != target;) {
      // Found for every node on the way, as each reached node except the target was given a
      // predecessor when its cost was set.
      const auto& [next, edge] = prev.at(at);
      tp.hops.push_back(hop_of(g, entries, next, edge));
      at = next;
    }
    tp.weakest = 1.0;
    // Begins at the second hop, because the first has no edge into it. A path made of the target
    // alone keeps 1.0.
    for (std::size_t i = 1; i < tp.hops.size(); ++i) tp.weakest = std::min(tp.weakest, tp.hops[i].confidence);
    tp.cost = static_cast<double>(w.start.cost) / 1'000'000.0;
    // At most four are spelled out and the rest counted: six merged starts give four hops and
    // also_more 2.
    for (std::size_t i = 0; i < w.also.size() && i < 4; ++i) tp.also.push_back(hop_of(g, entries, w.also[i], nullptr));
    tp.also_more = w.also.size() > 4 ? w.also.size() - 4 : 0;
    tp.outermost = w.start.outermost;
    paths.push_back(std::move(tp));
  }
  // Weak paths go only when a better one exists, so a target reached by weak links alone still
  // shows them. This precedes the limit, so the dropped ones are not counted in "others".
  if (std::any_of(paths.begin(), paths.end(), [](const TracePath& p) { return p.weakest >= 0.05; })) {
    std::erase_if(paths, [](const TracePath& p) { return p.weakest < 0.05; });
  }
  Trace out;
  const std::size_t limit = max_paths == 0 ? 1 : max_paths;
  if (paths.size() > limit) {
    out.others = paths.size() - limit;
    paths.resize(limit);
  }
  // The notes are chosen after filtering and cutting, so they describe the paths returned, not
  // every start found.
  if (paths.empty()) {
    out.note = "Nothing the index knows of reaches this, not even through a cycle.";
  } else if (paths.size() == 1 && paths[0].hops.size() == 1 && paths[0].outermost == Outermost::None) {
    out.note = "Nothing calls this and no entry point covers it: no entry point above it that the index knows of.";
  } else if (std::all_of(paths.begin(), paths.end(), [](const TracePath& p) { return p.outermost == Outermost::None; })) {
    out.note = "None of these starts at an entry point: no `main` or framework entry the index knows of is on a short way in.";
  }
  out.paths = std::move(paths);
  out.target = hop_of(g, entries, target, nullptr);
  return out;
}

Trace trace_at(const SymbolGraph& g, const Entries& entries, const std::string& path, std::size_t line,
               const std::optional<std::string>& name, std::size_t max_paths) {
  // With a name, the lookup uses name and line together; without one, the line alone decides.
  std::optional<NodeIndex> target = name ? query::definition_named(g, path, *name, line) : g.definition_at(path, line);
  if (!target) {
    Trace t;
    t.note = "The index has no definition at " + path + ":" + std::to_string(line) + ".";
    return t;
  }
  return trace(g, entries, *target, max_paths);
}

namespace {

void write_entry(std::string& out, const std::optional<EntryKind>& e) {
  if (!e) {
    out += "null";
    return;
  }
  if (e->main) {
    out += "{\"kind\":\"main\"}";
    return;
  }
  out += "{\"kind\":\"frameworkGlue\",\"framework\":";
  if (e->framework) json::write_string(out, *e->framework);
  else out += "null";
  out += ",\"rule\":";
  json::write_string(out, e->rule);
  out += '}';
}

void write_hop(std::string& out, const TraceHop& h) {
  out += '{';
  json::write_key(out, "path", false);
  json::write_string(out, h.path);
  json::write_key(out, "name", true);
  if (h.name) json::write_string(out, *h.name);
  else out += "null";
  json::write_key(out, "kind", true);
  json::write_string(out, h.kind);
  json::write_key(out, "line", true);
  json::write_u64(out, h.line);
  json::write_key(out, "endLine", true);
  json::write_u64(out, h.end_line);
  json::write_key(out, "link", true);
  // Three shapes: null for a hop without a link, a rule with its id and edge, or a reference with
  // the way it was resolved.
  if (!h.link) {
    out += "null";
  } else if (h.link->rule) {
    out += "{\"kind\":\"rule\",\"rule\":";
    json::write_string(out, h.link->rule_id);
    out += ",\"edge\":";
    json::write_string(out, h.link->edge);
    out += '}';
  } else {
    out += "{\"kind\":\"reference\",\"via\":";
    json::write_string(out, graph::resolution_name(h.link->via));
    out += '}';
  }
  json::write_key(out, "confidence", true);
  json::write_f64(out, h.confidence);
  json::write_key(out, "entry", true);
  write_entry(out, h.entry);
  out += '}';
}

const char* outermost_text(Outermost o) {
  switch (o) {
    case Outermost::Entry: return "entry";
    case Outermost::TopLevel: return "topLevel";
    case Outermost::None: return "none";
  }
  return "none";
}

}  // namespace

// Writes the keys in a fixed order and gives absent values as null, so a reader finds the same
// keys in every answer, the one without a target included.
std::string Trace::json() const {
  std::string out = "{";
  json::write_key(out, "target", false);
  if (target) write_hop(out, *target);
  else out += "null";
  json::write_key(out, "paths", true);
  out += '[';
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const auto& p = paths[i];
    if (i) out += ',';
    out += '{';
    json::write_key(out, "hops", false);
    out += '[';
    for (std::size_t j = 0; j < p.hops.size(); ++j) {
      if (j) out += ',';
      write_hop(out, p.hops[j]);
    }
    out += ']';
    json::write_key(out, "outermost", true);
    json::write_string(out, outermost_text(p.outermost));
    json::write_key(out, "weakest", true);
    json::write_f64(out, p.weakest);
    json::write_key(out, "cost", true);
    json::write_f64(out, p.cost);
    json::write_key(out, "also", true);
    out += '[';
    for (std::size_t j = 0; j < p.also.size(); ++j) {
      if (j) out += ',';
      write_hop(out, p.also[j]);
    }
    out += ']';
    json::write_key(out, "alsoMore", true);
    json::write_u64(out, p.also_more);
    out += '}';
  }
  out += ']';
  json::write_key(out, "others", true);
  json::write_u64(out, others);
  json::write_key(out, "note", true);
  if (note) json::write_string(out, *note);
  else out += "null";
  out += '}';
  return out;
}

}  // namespace calvorine_index::trace
