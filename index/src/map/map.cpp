/*
 * Ranks the definitions of a code graph by how strongly other files refer to them and prints the
 * best ones as a text map within a token budget. repo_map_at obtains the graph and a file reader
 * for a revision and hands them to repo_map. That calls rank once, then searches for the longest
 * prefix of the ranking whose render output still fits according to tokens_of. The ranking works
 * on files first and afterwards divides each file's score among the definitions it refers to.
 */
#include "map/map.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "facade/repo_graph.h"
#include "modules/modules.h"
#include "query/query.h"
#include "text/utf8.h"

namespace calvorine_index::map {

using graph::NodeIndex;

namespace {

constexpr double kDamping = 0.85;
constexpr double kSameTolerance = 1e-12;
constexpr int kMaxPasses = 100;

}  // namespace

// Compares byte spans with the other definitions in the same file, so a method inside a class is
// not local but a helper nested in that method is. Equal spans do not count, or two definitions
// sharing a span would each hide the other. Each call scans the whole file's definitions.
bool is_local(const graph::SymbolGraph& g, NodeIndex node) {
  const graph::Definition* d = g.definition_of(node);
  if (!d) return false;
  for (NodeIndex other : g.definitions_in(d->path)) {
    if (other == node) continue;
    const graph::Definition* o = g.definition_of(other);
    if (!o || (o->kind != "function" && o->kind != "method")) continue;
    bool contains = o->span.start_byte <= d->span.start_byte && d->span.end_byte <= o->span.end_byte;
    bool same = o->span.start_byte == d->span.start_byte && o->span.end_byte == d->span.end_byte;
    if (contains && !same) return true;
  }
  return false;
}

std::vector<std::pair<NodeIndex, double>> rank(const graph::SymbolGraph& g, const RepoMapOptions& options) {
  std::unordered_set<std::string> focus_files(options.focus_files.begin(), options.focus_files.end());
  std::unordered_set<std::string> focus_symbols(options.focus_symbols.begin(), options.focus_symbols.end());
  auto focus_symbol = [&](NodeIndex ix) {
    const graph::Definition* d = g.definition_of(ix);
    return d && focus_symbols.contains(d->name);
  };

  // Files numbered in the order their paths first appear among the nodes.
  std::vector<std::string_view> files;
  std::unordered_map<std::string_view, std::uint32_t> file_no;
  std::vector<std::uint32_t> file_of(g.graph.node_count());
  for (NodeIndex ix = 0; ix < g.graph.node_count(); ++ix) {
    std::string_view path = g.node(ix).path();
    auto [it, fresh] = file_no.emplace(path, static_cast<std::uint32_t>(files.size()));
    if (fresh) files.push_back(path);
    file_of[ix] = it->second;
  }
  const std::size_t n = files.size();

  using Tag = graph::EdgeKind::Tag;
  // Total weight from a source file to a definition, summed over its edges. The ordered map also
  // fixes the order of the floating-point sums below, so the same graph gives the same ranks.
  std::map<std::pair<std::uint32_t, NodeIndex>, double> def_weights;
  for (std::uint32_t e = 0; e < g.graph.edge_count(); ++e) {
    const auto& rec = g.graph.edge(e);
    const graph::EdgeKind& k = rec.weight.kind;
    if (k.tag == Tag::Defines || k.tag == Tag::CoChange) continue;
    bool rule = k.tag == Tag::Rule;
    // The square root damps repetition: 16 references weigh 4 times as much as one, not 16 times.
    double base = rule ? 1.0 : std::sqrt(static_cast<double>(k.count));
    bool guesswork = !rule && k.via == graph::Resolution::Unscoped;
    const graph::Definition* target = g.definition_of(rec.to);
    const graph::Node& source = g.node(rec.from);
    // Only references that cross files and land on a non-test definition count, and unscoped
    // matches are left out as too uncertain.
    if (!target || source.path() == target->path || guesswork || target->test) continue;
    double w = base * rec.weight.confidence;
    // The factors multiply: 9 references at confidence 0.8 weigh 2.4, which becomes 120 from a
    // focus file and 30 if that source is also a test.
    if (focus_symbols.contains(target->name)) w *= 10;
    if (focus_files.contains(source.path())) w *= 50;
    if (target->name.starts_with('_')) w *= 0.1;
    if (source.test()) w *= 0.25;
    def_weights[{file_of[rec.from], rec.to}] += w;
  }

  std::vector<double> out_weight(n, 0.0);
  // The same weights folded to file level, where references to several definitions of one file add
  // up.
  std::map<std::pair<std::uint32_t, std::uint32_t>, double> file_edges;
  for (const auto& [key, w] : def_weights) {
    out_weight[key.first] += w;
    file_edges[{key.first, file_of[key.second]}] += w;
  }

  // The restart distribution favours focus files, files that define a focus symbol and files with
  // an edge into one. Entries are set to 1 rather than added, so a file qualifying twice gains
  // nothing extra.
  std::vector<double> p(n, 0.0);
  for (std::size_t f = 0; f < n; ++f)
    if (focus_files.contains(std::string(files[f]))) p[f] = 1;
  for (NodeIndex ix = 0; ix < g.graph.node_count(); ++ix) {
    if (!focus_symbol(ix)) continue;
    p[file_of[ix]] = 1;
    for (const graph::Neighbour& in : g.incoming(ix)) p[file_of[in.node]] = 1;
  }
  double sum = 0;
  for (double v : p) sum += v;
  // Without a focus, or with one that matches nothing, all files start equal.
  if (sum == 0) {
    std::fill(p.begin(), p.end(), 1.0);
    sum = static_cast<double>(n);
  }
  for (double& v : p) v /= sum;

  std::vector<double> r = p;
  for (int pass = 0; pass < kMaxPasses && n > 0; ++pass) {
    double dangling = 0;
    for (std::size_t f = 0; f < n; ++f)
      if (out_weight[f] == 0) dangling += r[f];
    // Files with no outgoing weight would leak rank, so their share is handed out again through p.
    // With 0.2 of the rank in such files, b is 0.85 * 0.2 + 0.15 = 0.32, and the total stays at 1.
    double b = kDamping * dangling + (1.0 - kDamping);
    std::vector<double> next(n);
    for (std::size_t f = 0; f < n; ++f) next[f] = p[f] * b;
    for (const auto& [st, w] : file_edges) next[st.second] += ((r[st.first] * kDamping) * w) / out_weight[st.first];
    double change = 0;
    for (std::size_t f = 0; f < n; ++f) change += std::abs(next[f] - r[f]);
    r = std::move(next);
    // Checked after r takes the new values, so the latest pass is the one used.
    if (change < kSameTolerance) break;
  }

  std::unordered_map<NodeIndex, double> def_rank;
  // A file's rank is split by weight: with rank 0.3 and weights 2 and 1, the two definitions
  // receive 0.2 and 0.1.
  for (const auto& [key, w] : def_weights) def_rank[key.second] += (r[key.first] * w) / out_weight[key.first];

  std::vector<std::pair<NodeIndex, double>> ranked;
  for (NodeIndex ix = 0; ix < g.graph.node_count(); ++ix) {
    const graph::Definition* d = g.definition_of(ix);
    // Fields, variants and locals may have received rank above; they are left out of the list and
    // their share is not passed on.
    if (!d || d->test || d->kind == "field" || d->kind == "variant" || is_local(g, ix)) continue;
    auto it = def_rank.find(ix);
    ranked.emplace_back(ix, it == def_rank.end() ? 0.0 : it->second);
  }
  std::stable_sort(ranked.begin(), ranked.end(), [&](const auto& a, const auto& b) {
    // Focus symbols lead whatever their score, and path and line settle equal scores.
    bool fa = focus_symbol(a.first), fb = focus_symbol(b.first);
    if (fa != fb) return fa;
    if (auto c = std::strong_order(a.second, b.second); c != 0) return c > 0;
    const graph::Definition* da = g.definition_of(a.first);
    const graph::Definition* db = g.definition_of(b.first);
    if (da->path != db->path) return da->path < db->path;
    return da->span.start_line < db->span.start_line;
  });
  return ranked;
}

// Rank decides which definitions appear and the order of modules and files, while line numbers
// decide the order within a file. A k beyond the list shows all of it.
Rendered render(const graph::SymbolGraph& g, const modules::Modules& modules, query::Source& source,
                const std::vector<std::pair<NodeIndex, double>>& ranked, std::size_t k) {
  struct FileEntry {
    std::string path;
    std::vector<NodeIndex> defs;
  };
  std::vector<std::string> module_order;
  std::unordered_map<std::string, std::vector<std::size_t>> files_of_module;
  std::vector<FileEntry> file_list;
  std::unordered_map<std::string, std::size_t> file_at;
  for (std::size_t i = 0; i < k && i < ranked.size(); ++i) {
    const graph::Definition* d = g.definition_of(ranked[i].first);
    auto [it, fresh] = file_at.emplace(d->path, file_list.size());
    if (fresh) {
      file_list.push_back(FileEntry{d->path, {}});
      const modules::Module* m = modules.of(d->path);
      // Files outside any module are collected under ".".
      std::string name = m ? m->name : ".";
      auto [mit, new_module] = files_of_module.try_emplace(name);
      if (new_module) module_order.push_back(name);
      mit->second.push_back(it->second);
    }
    file_list[it->second].defs.push_back(ranked[i].first);
  }

  Rendered out;
  for (const std::string& name : module_order) {
    out.text += "Module " + name + "\n";
    for (std::size_t f : files_of_module[name]) {
      FileEntry& file = file_list[f];
      out.text += text::one_line_path(file.path) + "\n";
      std::stable_sort(file.defs.begin(), file.defs.end(), [&](NodeIndex a, NodeIndex b) {
        return g.definition_of(a)->span.start_line < g.definition_of(b)->span.start_line;
      });
      for (NodeIndex ix : file.defs) {
        const graph::Definition* d = g.definition_of(ix);
        std::string number = std::to_string(d->span.start_line);
        if (number.size() < 5) out.text.append(5 - number.size(), ' ');
        out.text += number;
        out.text += "\u2502";
        if (auto line = source.line(d->path, d->span.start_line)) {
          std::string_view shown = text::trim_unicode_end(text::without_bom(*line));
          // Measured in characters after trimming; 119 plus the ellipsis keeps a cut line at 120.
          if (text::char_count(shown) > 120) {
            out.text += text::first_chars(shown, 119);
            out.text += "\u2026";
          } else {
            out.text += shown;
          }
        } else {
          // Stands in when the source has no such line to show.
          out.text += d->kind + " " + d->name;
        }
        out.text += '\n';
      }
    }
  }
  out.files = file_list.size();
  out.modules = module_order.size();
  return out;
}

std::uint64_t tokens_of(std::string_view text) { return (text::char_count(text) + 3) / 4; }

RepoMap repo_map(const graph::SymbolGraph& g, const modules::Modules& modules, query::Source& source,
                 const RepoMapOptions& options) {
  auto ranked = rank(g, options);
  std::size_t low = 0, high = ranked.size();
  while (low < high) {
    // Rounds up so that the range shrinks: with low 3 and high 4, rounding down would try 3
    // forever. The search relies on a larger k only ever adding text. Zero entries are never
    // tried, so low stays 0 when even the first one is too long.
    std::size_t mid = low + (high - low + 1) / 2;
    if (tokens_of(render(g, modules, source, ranked, mid).text) > options.max_tokens) {
      high = mid - 1;
    } else {
      low = mid;
    }
  }
  // The search keeps only the count, so the winning text is rendered once more.
  Rendered shown = render(g, modules, source, ranked, low);
  RepoMap out;
  // Must be taken before the text is moved out on the next line.
  out.tokens = tokens_of(shown.text);
  out.text = std::move(shown.text);
  out.shown = low;
  out.total = ranked.size();
  out.files = shown.files;
  out.modules = shown.modules;
  return out;
}

// Progress reports are ignored, and a failure to build the graph or open the source is returned as
// the error.
Result<RepoMap> repo_map_at(const Index& index, const std::string& revision, const RepoMapOptions& options) {
  auto rg = index.graph_with_progress(revision, [](const Progress&) {});
  if (!rg) return std::unexpected(rg.error());
  auto source = query::Source::at(index.repo(), revision);
  if (!source) return std::unexpected(Error(source.error()));
  RepoMap map = repo_map(rg->graph, rg->modules, *source, options);
  // repo_map leaves the problems empty, so those of the graph are attached here.
  map.problems = std::move(rg->problems);
  return map;
}

}  // namespace calvorine_index::map
