/*
 * Stateless helpers that turn paths, graph nodes and graph edges into the keys and records the map
 * is written from. Paths are judged by their text alone, with no look at file contents. map_edge
 * picks and shapes edges one at a time, and merge_edges then folds repeated rule edges. Line
 * numbers are 1-based, with 0 standing for a whole file.
 */
#include "code_map/shared.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "code_map/diff.h"
#include "git_reads/git.h"
#include "modules/modules.h"
#include "query/query.h"
#include "text/utf8.h"

namespace calvorine_index::code_map {

namespace {

bool ends(std::string_view s, std::string_view p) { return s.size() >= p.size() && s.substr(s.size() - p.size()) == p; }

// Files outside every module share the name ".", so a missing match still gives a usable name.
std::string module_name(const modules::Modules& modules, std::string_view path) {
  const modules::Module* m = modules.of(path);
  return m ? m->name : ".";
}

}  // namespace

Result<std::string> commit_of(const std::string& repo, const std::string& rev) {
  auto id = git::commit_id(repo, rev);
  if (!id) return std::unexpected(Error(id.error()));
  return *id;
}

bool skipped(std::string_view path) {
  std::string p(path);
  for (char& c : p)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // Matching runs on the lower-cased copy, so "Cargo.LOCK" and "package-lock.json" both end here,
  // before the extension is looked at.
  if (ends(p, ".lock") || ends(p, "lock.json")) return true;
  std::size_t dot = p.rfind('.');
  if (dot == std::string::npos) return false;
  static constexpr std::array<std::string_view, 21> kSkip = {
      "png", "jpg", "gif", "ico", "svg", "ttf", "otf", "pdf", "mp4", "zip", "bin",
      "jpeg", "icns", "woff", "webm", "wasm", "woff2", "gz", "db", "sqlite", "sqlite3"};
  std::string_view ext = std::string_view(p).substr(dot + 1);
  return std::find(kSkip.begin(), kSkip.end(), ext) != kSkip.end();
}

std::string language_family(std::string_view path) {
  std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return "";
  std::string_view ext = path.substr(dot + 1);
  static constexpr std::array<std::string_view, 8> kJs = {"ts", "tsx", "mts", "cts", "js", "jsx", "mjs", "cjs"};
  if (std::find(kJs.begin(), kJs.end(), ext) != kJs.end()) return "js";
  return std::string(ext);
}

bool looks_like_test(std::string_view path) {
  std::vector<std::string_view> parts;
  for (std::size_t i = 0;;) {
    std::size_t j = path.find('/', i);
    parts.push_back(path.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  // Only directories are compared here, hence the bound that stops before the last part:
  // "tests/a.cpp" counts, a file simply called "test" does not.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    std::string_view c = parts[i];
    if (c == "e2e" || c == "test" || c == "spec" || c == "tests" || c == "__tests__") return true;
  }
  std::string_view last = parts.back();
  if (last.size() >= 5 && last.starts_with("test_") && ends(last, ".py")) return true;
  std::size_t dot = last.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string_view stem = last.substr(0, dot);
  for (std::string_view word : {"test", "spec"}) {
    // The stem must be longer than the word so that a character stands before it to read as the
    // separator: "a.test.ts" has the stem "a.test" and passes, "latest.ts" has an 'a' there and
    // fails, and "test.ts" is passed over.
    if (stem.size() <= word.size() || !ends(stem, word)) continue;
    char sep = stem[stem.size() - word.size() - 1];
    if (sep == '.' || sep == '_' || sep == '-') return true;
  }
  return false;
}

std::string node_id(const graph::SymbolGraph& g, graph::NodeIndex node) {
  const graph::Node& n = g.node(node);
  if (const graph::Definition* d = n.definition()) return d->path + "#" + d->name + "@" + std::to_string(d->span.start_line);
  return n.path() + "#(top level)@0";
}

std::string edge_key(const graph::SymbolGraph& g, graph::NodeIndex a, graph::NodeIndex b, std::string_view kind) {
  auto key = [&](graph::NodeIndex ix) {
    const graph::Node& n = g.node(ix);
    if (const graph::Definition* d = n.definition()) return d->path + "#" + d->name;
    return n.path();
  };
  std::string out = key(a);
  out += '>';
  out += key(b);
  out += '>';
  out += kind;
  return out;
}

MapDef bare_def(const graph::SymbolGraph& g, const modules::Modules& modules, query::Source& source,
                graph::NodeIndex node) {
  const graph::Node& n = g.node(node);
  MapDef out;
  out.path = n.path();
  out.test = n.test();
  out.module = module_name(modules, out.path);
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
  // The signature is the definition's first line, trimmed and cut to 140 characters; it stays
  // empty when the source cannot give that line.
  if (auto line = source.line(d->path, d->span.start_line)) {
    out.sig = std::string(text::first_chars(text::trim_unicode(text::without_bom(*line)), 140));
  }
  return out;
}

std::optional<MapEdge> map_edge(std::string from, std::string to, const graph::Edge& edge) {
  using Tag = graph::EdgeKind::Tag;
  const graph::EdgeKind& k = edge.kind;
  if (k.tag != Tag::Reference && k.tag != Tag::Test && k.tag != Tag::Rule) return std::nullopt;
  MapEdge out;
  out.from = std::move(from);
  out.to = std::move(to);
  out.confidence = std::round(edge.confidence * 100.0) / 100.0;
  if (k.tag == Tag::Rule) {
    out.kind = "rule";
    // Each rule edge starts at one so that merge_edges can add the counts up: three equal edges
    // end as one record with a count of 3.
    out.count = 1;
    out.rule = k.rule();
    out.key = k.key();
    return out;
  }
  out.kind = k.tag == Tag::Reference ? "reference" : "test";
  out.via = std::string(graph::resolution_name(k.via));
  out.count = k.count;
  return out;
}

// Only neighbours are compared, so the sort has to come first. Reference and test edges are never
// folded. A folded rule record keeps the confidence of its first edge, which the stable sort makes
// the earliest in the input.
std::vector<MapEdge> merge_edges(std::vector<MapEdge> edges) {
  std::stable_sort(edges.begin(), edges.end(), [](const MapEdge& a, const MapEdge& b) {
    if (a.from != b.from) return a.from < b.from;
    if (a.to != b.to) return a.to < b.to;
    if (a.kind != b.kind) return a.kind < b.kind;
    return a.key < b.key;  // an absent key sorts first
  });
  std::vector<MapEdge> out;
  out.reserve(edges.size());
  for (MapEdge& e : edges) {
    if (!out.empty()) {
      MapEdge& kept = out.back();
      if (kept.kind == "rule" && e.kind == "rule" && kept.from == e.from && kept.to == e.to && kept.rule == e.rule &&
          kept.key == e.key) {
        kept.count += e.count;
        continue;
      }
    }
    out.push_back(std::move(e));
  }
  return out;
}

std::string capped(const std::vector<std::string>& lines) {
  std::string out;
  std::size_t shown = std::min(lines.size(), kCappedLines);
  for (std::size_t i = 0; i < shown; ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  // With 63 lines the text holds 60 and ends in "3 more lines"; with exactly 60 there is no tail.
  if (lines.size() > kCappedLines) out += "\n\u2026 " + std::to_string(lines.size() - kCappedLines) + " more lines";
  return out;
}

// Runs of neighbouring numbers in `first` become ranges. Numbers from `second` are added as
// single-line ranges only where nothing covers them, and are not joined to a neighbour: first 3,
// 4, 5, 9 and second 4, 6 give 3-5, 6-6, 9-9.
std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges(std::vector<std::uint64_t> first,
                                                            std::vector<std::uint64_t> second) {
  using Range = std::pair<std::uint32_t, std::uint32_t>;
  auto unique_sorted = [](std::vector<std::uint64_t>& v) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
  };
  // Sorting lets a run be extended by looking at the last range alone; a repeated number would
  // otherwise open a second range on the same line.
  unique_sorted(first);
  unique_sorted(second);
  std::vector<Range> out;
  for (std::uint64_t n64 : first) {
    auto n = static_cast<std::uint32_t>(n64);
    if (!out.empty() && out.back().second + 1 == n) {
      out.back().second = n;
      continue;
    }
    out.push_back({n, n});
  }
  for (std::uint64_t n64 : second) {
    auto n = static_cast<std::uint32_t>(n64);
    bool inside = std::any_of(out.begin(), out.end(), [&](const Range& r) { return r.first <= n && n <= r.second; });
    if (!inside) out.push_back({n, n});
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<graph::NodeIndex> owner_at(const graph::SymbolGraph& g, const std::vector<std::string>* lines,
                                         const std::string& path, std::size_t line) {
  if (auto at = g.definition_at(path, line)) return at;
  if (!lines || line == 0) return std::nullopt;
  // A comment or attribute block counts with the definition it leads into, at most 15 lines down.
  std::size_t first_code = 0;
  for (std::size_t n = line; n < line + 15; ++n) {
    if (n > lines->size()) return std::nullopt;
    if (!lead_in((*lines)[n - 1])) {
      first_code = n;
      break;
    }
  }
  // Either the line is itself code that no definition covers, or all 15 lines were lead-in.
  if (first_code == 0 || first_code <= line) return std::nullopt;
  for (graph::NodeIndex ix : g.definitions_in(path)) {
    // Only a definition starting exactly at the first code line owns the block; other code there
    // leaves it without an owner.
    const graph::Definition* d = g.definition_of(ix);
    if (d && d->span.start_line == first_code) return ix;
  }
  return std::nullopt;
}

}  // namespace calvorine_index::code_map
