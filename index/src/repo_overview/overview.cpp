/*
 * Summarises a repository at one commit, module by module, and writes the result as JSON.
 * overview_with_progress drives the work: it builds the graph, labels files by the packs' rules
 * and ranks definitions, then groups ranked definitions and entry points by module name and joins
 * them with each module's facet shares. entry_points, module_edges and facet_shares compute from
 * their arguments alone, while signature also reads file lines through a Source. Overview::json
 * formats the finished value and looks nothing up.
 */
#include "repo_overview/overview.h"

#include <algorithm>
#include <unordered_map>

#include "facade/repo_graph.h"
#include "json/write.h"
#include "language/language.h"
#include "map/map.h"
#include "query/query.h"
#include "text/utf8.h"

namespace calvorine_index::overview {

namespace json = calvorine_core::json;
using graph::NodeIndex;

namespace {

constexpr std::size_t kSignatureChars = 120;

// Judges by the last "src/" alone, which must start a path component. "crates/a/src/main.rs" and
// "src/bin/tool.rs" pass; "mysrc/main.rs" does not.
bool rust_main_path(std::string_view path) {
  const std::size_t at = path.rfind("src/");
  if (at == std::string_view::npos) return false;
  if (at != 0 && path[at - 1] != '/') return false;
  const std::string_view rest = path.substr(at + 4);
  return rest == "main.rs" || (rest.starts_with("bin/") && rest.ends_with(".rs"));
}

// Only Rust and Clojure have a main rule here; definitions in other languages become entry points
// through framework glue regions alone.
bool main_entry(const graph::Definition& d) {
  if (d.kind != "function") return false;
  const auto lang = language::of_path(d.path);
  if (!lang) return false;
  if (*lang == language::Language::Rust) return d.name == "main" && rust_main_path(d.path);
  if (*lang == language::Language::Clojure) return d.name == "-main";
  return false;
}

// Compares whole lines, both ends included: a region of 10-20 holds a definition at 10-20 but not
// one at 9-20.
bool within(const facets::Region& r, const graph::Definition& d) {
  return r.start_line <= d.span.start_line && d.span.end_line <= r.end_line;
}

// Writes its first key without a comma, so it must come right after an opening brace. A missing
// framework is left out here, whereas write_entry writes null for it.
void write_label_fields(std::string& out, const facets::FacetLabel& label) {
  json::write_key(out, "facet", false);
  json::write_string(out, pack::facet_name(label.facet));
  if (label.framework) {
    json::write_key(out, "framework", true);
    json::write_string(out, *label.framework);
  }
}

void write_entry(std::string& out, const EntryKind& e) {
  if (e.main) {
    out += "{\"kind\":\"main\"}";
    return;
  }
  out += "{\"kind\":\"frameworkGlue\",\"framework\":";
  if (e.framework) json::write_string(out, *e.framework);
  else out += "null";
  out += ",\"rule\":";
  json::write_string(out, e.rule);
  out += '}';
}

// Shared by ranked definitions and entry points. The caller writes the braces and appends its own
// keys after these, each with a leading comma.
template <class D>
void write_definition_head(std::string& out, const D& d) {
  json::write_key(out, "name", false);
  json::write_string(out, d.name);
  json::write_key(out, "kind", true);
  json::write_string(out, d.kind);
  json::write_key(out, "path", true);
  json::write_string(out, d.path);
  json::write_key(out, "line", true);
  json::write_u64(out, d.line);
  json::write_key(out, "signature", true);
  json::write_string(out, d.signature);
}

template <class T, class F>
void write_list(std::string& out, const std::vector<T>& items, F&& one) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    one(items[i]);
  }
  out += ']';
}

}  // namespace

// The last argument of write_key says whether a comma goes first, so it is false just for the
// first key of an object. A key added at the front must take over that false. Inside this member
// json:: still means the namespace, because lookup before :: ignores functions.
std::string Overview::json() const {
  std::string out = "{";
  json::write_key(out, "commit", false);
  json::write_string(out, commit);
  json::write_key(out, "modules", true);
  write_list(out, modules, [&](const ModuleOverview& m) {
    out += '{';
    json::write_key(out, "name", false);
    json::write_string(out, m.summary.name);
    json::write_key(out, "dir", true);
    json::write_string(out, m.summary.dir);
    json::write_key(out, "kind", true);
    json::write_string(out, modules::kind_name(m.summary.kind));
    json::write_key(out, "package", true);
    json::write_string(out, m.summary.package);
    json::write_key(out, "files", true);
    json::write_u64(out, m.summary.files);
    json::write_key(out, "facets", true);
    write_list(out, m.facets, [&](const FacetShare& s) {
      out += '{';
      write_label_fields(out, s.label);
      json::write_key(out, "files", true);
      json::write_u64(out, s.files);
      json::write_key(out, "lines", true);
      json::write_u64(out, s.lines);
      out += '}';
    });
    json::write_key(out, "top", true);
    write_list(out, m.top, [&](const RankedDefinition& d) {
      out += '{';
      write_definition_head(out, d);
      json::write_key(out, "rank", true);
      json::write_f64(out, d.rank);
      out += '}';
    });
    json::write_key(out, "entryPoints", true);
    write_list(out, m.entry_points, [&](const EntryPoint& e) {
      out += '{';
      write_definition_head(out, e);
      json::write_key(out, "entry", true);
      write_entry(out, e.entry);
      out += '}';
    });
    out += '}';
  });
  json::write_key(out, "edges", true);
  write_list(out, edges, [&](const ModuleEdge& e) {
    out += '{';
    json::write_key(out, "from", false);
    json::write_string(out, e.from);
    json::write_key(out, "to", true);
    json::write_string(out, e.to);
    json::write_key(out, "weight", true);
    json::write_u64(out, e.weight);
    json::write_key(out, "references", true);
    json::write_u64(out, e.references);
    json::write_key(out, "tests", true);
    json::write_u64(out, e.tests);
    json::write_key(out, "rules", true);
    json::write_u64(out, e.rules);
    out += '}';
  });
  json::write_key(out, "problems", true);
  write_list(out, problems, [&](const std::string& p) { json::write_string(out, p); });
  json::write_key(out, "stats", true);
  out += '{';
  const std::pair<const char*, std::uint64_t> counters[] = {
      {"files", stats.files},          {"parsed", stats.parsed},
      {"cached", stats.cached},        {"facetsLabelled", stats.facets_labelled},
      {"facetsCached", stats.facets_cached}, {"definitions", stats.definitions},
  };
  for (std::size_t i = 0; i < std::size(counters); ++i) {
    json::write_key(out, counters[i].first, i > 0);
    json::write_u64(out, counters[i].second);
  }
  // Closes the stats object and then the outer one.
  out += "}}";
  return out;
}

// Finds the ways in, file by file in path order. A definition inside a framework glue region is
// judged by its nesting and uses, one outside such regions by main_entry. Files absent from
// `facets` contribute nothing, not even a main.
std::vector<std::pair<NodeIndex, EntryKind>> entry_points(const graph::SymbolGraph& g,
                                                          const std::map<std::string, FileFacetLines>& facets) {
  std::vector<std::pair<NodeIndex, EntryKind>> out;
  for (const auto& [path, labels] : facets) {
    std::vector<NodeIndex> candidates;
    for (NodeIndex n : g.definitions_in(path)) {
      const graph::Definition* d = g.definition_of(n);
      // Dropped before the nesting test too, so a test or a local definition can never count as
      // the enclosing one.
      if (!d || d->test || d->kind == "variant" || d->kind == "field" || map::is_local(g, n)) continue;
      candidates.push_back(n);
    }
    if (candidates.empty()) continue;
    std::vector<const facets::Applied*> regions;
    for (const auto& a : labels.applied) {
      // Labels on a whole file are left out, since every definition in it would otherwise lie in a
      // glue region and main_entry would not be asked. The pointers refer into `facets`, which
      // outlives them.
      if (a.label.facet == pack::Facet::FrameworkGlue && !a.region.file) regions.push_back(&a);
    }
    for (NodeIndex c : candidates) {
      const graph::Definition& d = *g.definition_of(c);
      // The first region that holds the definition supplies the framework and rule, even if others
      // hold it too.
      auto region = std::find_if(regions.begin(), regions.end(), [&](const facets::Applied* r) { return within(r->region, d); });
      if (region == regions.end()) {
        if (main_entry(d)) out.emplace_back(c, EntryKind{});
        continue;
      }
      // Inside a glue region only the outermost definition counts; one used solely from its own
      // file is wiring, not a way in.
      const facets::Region& r = (*region)->region;
      const bool enclosed = std::any_of(candidates.begin(), candidates.end(), [&](NodeIndex o) {
        if (o == c) return false;
        const graph::Definition& od = *g.definition_of(o);
        if (!within(r, od)) return false;
        const bool covers = od.span.start_byte <= d.span.start_byte && od.span.end_byte >= d.span.end_byte;
        // Two definitions with the same span must not enclose each other, or both would vanish.
        const bool same = od.span.start_byte == d.span.start_byte && od.span.end_byte == d.span.end_byte;
        return covers && !same;
      });
      if (enclosed) continue;
      // No use at all keeps the definition, as does one use from another file, even by a test;
      // uses from its own file alone drop it. Defines and co-change edges say nothing about use
      // and are skipped.
      bool any_use = false, outside_use = false;
      for (const auto& in : g.incoming(c)) {
        const auto tag = in.edge->kind.tag;
        if (tag == graph::EdgeKind::Tag::Defines || tag == graph::EdgeKind::Tag::CoChange) continue;
        any_use = true;
        if (g.node(in.node).path() != path) outside_use = true;
      }
      if (any_use && !outside_use) continue;
      out.emplace_back(c, EntryKind{false, (*region)->label.framework, (*region)->rule});
    }
  }
  return out;
}

// Sums graph edges between different modules by ordered pair, so A to B and B to A stay apart.
// Each edge adds one whatever its own count: two references and a rule link give weight 3,
// references 2, rules 1.
std::vector<ModuleEdge> module_edges(const graph::SymbolGraph& g, const modules::Modules& modules) {
  std::map<std::pair<std::string, std::string>, ModuleEdge> by_pair;
  using Tag = graph::EdgeKind::Tag;
  for (std::size_t e = 0; e < g.graph.edge_count(); ++e) {
    const auto& rec = g.graph.edge(static_cast<std::uint32_t>(e));
    const auto& k = rec.weight.kind;
    // Unscoped references and tests are ignored; rule links count whatever their resolution.
    const bool scoped = k.via != graph::Resolution::Unscoped;
    const bool reference = k.tag == Tag::Reference && scoped;
    const bool test = k.tag == Tag::Test && scoped;
    const bool rule = k.tag == Tag::Rule;
    if (!reference && !test && !rule) continue;
    const std::string& from_path = g.node(rec.from).path();
    const std::string& to_path = g.node(rec.to).path();
    if (!modules.has_file(from_path) || !modules.has_file(to_path)) continue;
    const modules::Module* from = modules.of(from_path);
    const modules::Module* to = modules.of(to_path);
    if (!from || !to || from->name == to->name) continue;
    // The first edge of a pair creates a zeroed entry. Exactly one of the three counters rises
    // with weight, so weight stays their sum.
    auto& entry = by_pair[{from->name, to->name}];
    entry.from = from->name;
    entry.to = to->name;
    ++entry.weight;
    if (reference) ++entry.references;
    else if (test) ++entry.tests;
    else ++entry.rules;
  }
  std::vector<ModuleEdge> out;
  out.reserve(by_pair.size());
  for (auto& [_, e] : by_pair) out.push_back(std::move(e));
  // The map already orders by (from, to); a stable sort keeps that among equal weights.
  std::stable_sort(out.begin(), out.end(), [](const ModuleEdge& a, const ModuleEdge& b) { return a.weight > b.weight; });
  return out;
}

// Gives the trimmed first line of the definition, or its kind and name when the source has no such
// line, as with a file that could not be read.
std::string signature(query::Source& source, const graph::Definition& def) {
  auto line = source.line(def.path, def.span.start_line);
  if (!line) return def.kind + " " + def.name;
  const std::string_view trimmed = text::trim_unicode(text::without_bom(*line));
  if (text::char_count(trimmed) <= kSignatureChars) return std::string(trimmed);
  // Cuts by characters, not bytes, and leaves room for the ellipsis: 121 characters become 119
  // plus the ellipsis, which is 120.
  return std::string(text::first_chars(trimmed, kSignatureChars - 1)) + "\u2026";
}

// Files and lines are counted differently: a file counts once, under its dominant label, while its
// lines go to the label each carries. A file with 80 Domain and 20 Test lines, dominant Domain,
// gives Domain 1 file and 80 lines, Test 0 files and 20 lines.
std::vector<FacetShare> facet_shares(const modules::Module& module, const std::map<std::string, FileFacetLines>& facets) {
  std::map<facets::FacetLabel, std::pair<std::uint64_t, std::uint64_t>> shares;  // files, lines
  for (const auto& path : module.files) {
    auto hit = facets.find(path);
    if (hit == facets.end()) continue;
    ++shares[hit->second.dominant()].first;
    // Without line counts the file still counts under its dominant label but adds no lines.
    if (!hit->second.lines) continue;
    for (const auto& [label, n] : *hit->second.lines) shares[label].second += n;
  }
  std::vector<FacetShare> out;
  out.reserve(shares.size());
  for (const auto& [label, counts] : shares) out.push_back(FacetShare{label, counts.first, counts.second});
  // Equal shares keep the label order of the map, so the output does not vary between runs.
  std::stable_sort(out.begin(), out.end(), [](const FacetShare& a, const FacetShare& b) {
    if (a.lines != b.lines) return a.lines > b.lines;
    return a.files > b.files;
  });
  return out;
}

// Failure to get the commit, graph, packs, labels or source ends the run with that error. Rules
// that fail to compile only add to the problems, and the remaining steps go on.
Result<Overview> overview_with_progress(const Index& index, const std::string& revision, std::size_t top_per_module,
                                        const ProgressFn& progress) {
  auto commit = git::commit_id(index.repo(), revision);
  if (!commit) return std::unexpected(Error(commit.error()));
  Overview out;
  out.commit = *commit;

  auto built = index.graph_with_progress(out.commit, progress);
  if (!built) return std::unexpected(built.error());
  const RepoGraph& repo = *built;
  out.problems = repo.problems;

  auto packs = index.packs_in_force(out.commit);
  if (!packs) return std::unexpected(packs.error());
  const auto rules = facets::FacetRules::compile(*packs);
  for (const auto& e : rules.errors()) out.problems.push_back(e.display());
  auto labelled = index.file_facets(out.commit, rules, progress);
  if (!labelled) return std::unexpected(labelled.error());

  progress(Progress{Progress::Phase::Ranking, 0, 0});
  auto source = index.source(out.commit);
  if (!source) return std::unexpected(source.error());
  const auto ranked = map::rank(repo.graph, map::RepoMapOptions{});

  std::unordered_map<std::string, std::vector<RankedDefinition>> top;
  for (const auto& [node, rank] : ranked) {
    const graph::Definition* d = repo.graph.definition_of(node);
    if (!d) continue;
    const modules::Module* m = repo.modules.of(d->path);
    if (!m) continue;
    auto& list = top[m->name];
    // Checked before signature is called, so source lines are read only for definitions that are
    // kept. The lists fill in the order `ranked` gives, and a limit of 0 leaves them empty.
    if (list.size() >= top_per_module) continue;
    list.push_back(RankedDefinition{d->name, d->kind, d->path, d->span.start_line, signature(*source, *d), rank});
  }
  std::unordered_map<std::string, std::vector<EntryPoint>> entries;
  // Entry points have no limit per module, unlike the ranked definitions.
  for (const auto& [node, kind] : entry_points(repo.graph, labelled->files)) {
    const graph::Definition* d = repo.graph.definition_of(node);
    const modules::Module* m = d ? repo.modules.of(d->path) : nullptr;
    if (!m) continue;
    entries[m->name].push_back(EntryPoint{d->name, d->kind, d->path, d->span.start_line, signature(*source, *d), kind});
  }

  const auto& all = repo.modules.modules();
  // The summaries set the order of the modules and which ones appear. A module with no ranked
  // definitions or entry points is still listed, with empty lists.
  for (auto& summary : repo.modules.summaries()) {
    auto module = std::find_if(all.begin(), all.end(), [&](const modules::Module& m) { return m.name == summary.name; });
    ModuleOverview mo;
    if (module != all.end()) mo.facets = facet_shares(*module, labelled->files);
    if (auto t = top.find(summary.name); t != top.end()) {
      mo.top = std::move(t->second);
      top.erase(t);
    }
    if (auto e = entries.find(summary.name); e != entries.end()) {
      mo.entry_points = std::move(e->second);
      entries.erase(e);
    }
    // Moved last, because the lookups above still need summary.name.
    mo.summary = std::move(summary);
    out.modules.push_back(std::move(mo));
  }
  out.edges = module_edges(repo.graph, repo.modules);
  // Filled by position, so the values must follow the field order of OverviewStats. The last one
  // is the number of ranked nodes, not of those shown.
  out.stats = OverviewStats{labelled->files.size(), repo.report.parsed,      repo.report.cached,
                            labelled->labelled,     labelled->cached,        ranked.size()};
  return out;
}

}  // namespace calvorine_index::overview
