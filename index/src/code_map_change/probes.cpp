/*
 * Computes the review probes from the head and base graphs, the change set and the commit history.
 * Module pairs collected from graph edges are compared between the revisions to find added,
 * removed and grown dependencies. Names whose definitions are gone are searched for with git grep,
 * and its output is split into whole words again. The other probes rank past co-changes, give
 * contract items ids, search callers for tests and count what was covered. Results are sorted or
 * built from ordered containers where the input order isn't meant to show.
 */
#include "code_map_change/probes.h"

#include <algorithm>
#include <deque>

#include "code_map/shared.h"
#include "git_reads/git.h"
#include "language/language.h"
#include "text/utf8.h"
#include "util/text.h"

namespace calvorine_index::code_map {

namespace {

using graph::NodeIndex;
using Tag = graph::EdgeKind::Tag;

// Reference and test edges not resolved by name alone, and rule edges; no confidence bar.
bool counts_for_reach(const graph::Edge& e) {
  // Rule edges count whatever their resolution; the test for unscoped names applies to references
  // and tests.
  if (e.kind.tag == Tag::Rule) return true;
  return (e.kind.tag == Tag::Reference || e.kind.tag == Tag::Test) && e.kind.via != graph::Resolution::Unscoped;
}

// Turns at most kWitnesses triples into ids. With a touched set, edges that start in changed code
// move to the front before the cut, and the stable sort keeps the given order within both groups.
// A null set leaves the order as it is.
std::vector<Witness> witnesses(const graph::SymbolGraph& g, std::vector<WitnessTriple> triples,
                               const TouchedNodes* touched) {
  if (touched)
    std::stable_sort(triples.begin(), triples.end(), [&](const WitnessTriple& a, const WitnessTriple& b) {
      return touched->contains(a.from) && !touched->contains(b.from);
    });
  std::vector<Witness> out;
  for (std::size_t i = 0; i < triples.size() && i < kWitnesses; ++i)
    out.push_back(Witness{node_id(g, triples[i].from), node_id(g, triples[i].to), std::string(triples[i].kind)});
  return out;
}

// The dollar sign counts as part of a word, and letters outside ASCII do too through
// is_alphabetic.
bool word_char(std::int32_t c) {
  if (c == '_' || c == '$' || (c >= '0' && c <= '9')) return true;
  return calvorine_core::util::is_alphabetic(c);
}

}  // namespace

// Groups edges that cross a module border by (from, to). Each edge adds one triple, so the size of
// a list is the weight of its pair, and opposite directions are separate pairs.
ModulePairs module_pairs(const graph::SymbolGraph& g, const modules::Modules& modules) {
  ModulePairs out;
  for (std::uint32_t e = 0; e < g.graph.edge_count(); ++e) {
    const auto& rec = g.graph.edge(e);
    if (!counts_for_reach(rec.weight)) continue;
    const std::string& from_path = g.node(rec.from).path();
    const std::string& to_path = g.node(rec.to).path();
    // Both files must be known to the module list, so edges to or from other paths don't count as
    // dependencies.
    if (!modules.has_file(from_path) || !modules.has_file(to_path)) continue;
    const modules::Module* a = modules.of(from_path);
    const modules::Module* b = modules.of(to_path);
    if (!a || !b || a->name == b->name) continue;
    out[{a->name, b->name}].push_back(WitnessTriple{rec.from, rec.to, rec.weight.kind.text()});
  }
  return out;
}

// Reads records of the form rev:path, NUL, line number, NUL, text. With rev abc and the names foo
// and bar, a record for abc:src/a.cc with the text foo(bar) adds src/a.cc to both names. Paths are
// kept in a set, so repeated hits in one file count once.
std::unordered_map<std::string, std::set<std::string>> parse_still_named(std::string_view output, std::string_view rev,
                                                                         const std::set<std::string>& names) {
  std::unordered_map<std::string, std::set<std::string>> out;
  std::string prefix = std::string(rev) + ":";
  std::size_t pos = 0;
  while (pos < output.size()) {
    std::size_t nl = output.find('\n', pos);
    std::string_view line = output.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? output.size() : nl + 1;
    // Drops the carriage return that a file with Windows line ends leaves on the text.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::size_t z1 = line.find('\0');
    // A line without both NUL separators isn't a match record and is passed over.
    if (z1 == std::string_view::npos) continue;
    std::size_t z2 = line.find('\0', z1 + 1);
    if (z2 == std::string_view::npos) continue;
    std::string_view path = line.substr(0, z1);
    if (path.starts_with(prefix)) path.remove_prefix(prefix.size());
    std::string_view text = line.substr(z2 + 1);
    // Cuts the text into maximal runs of word characters and looks up each run whole. For the name
    // foo, neither foo2 nor $foo is a hit, although git's -w accepts $foo because it doesn't treat
    // the dollar sign as part of a word.
    for (std::size_t i = 0; i < text.size();) {
      std::size_t start = i;
      std::int32_t c = calvorine_core::util::next_code_point(text, i);
      // next_code_point has already moved i past this character, so skipping it still makes
      // progress.
      if (!word_char(c)) continue;
      std::size_t end = i;
      while (end < text.size()) {
        std::size_t next = end;
        if (!word_char(calvorine_core::util::next_code_point(text, next))) break;
        end = next;
      }
      i = end;
      std::string word(text.substr(start, end - start));
      if (names.contains(word)) out[word].insert(std::string(path));
    }
  }
  return out;
}

std::unordered_map<std::string, std::set<std::string>> still_named(const std::string& repo, const std::string& rev,
                                                                   const std::set<std::string>& names) {
  // git grep needs at least one pattern, so an empty set returns before the command is built.
  if (names.empty()) return {};
  // -F takes the names as plain text, -I leaves out binary files, and -z with -n gives the
  // NUL-separated fields that parse_still_named expects; dropping either of those two breaks the
  // parsing.
  std::vector<std::string> args = {"-c", "core.quotePath=false", "grep", "-I", "-z", "-n", "-w", "-F"};
  // Several -e patterns match as alternatives, so one run covers all names. The -e also keeps a
  // name that starts with a dash from being read as an option.
  for (const std::string& n : names) {
    args.push_back("-e");
    args.push_back(n);
  }
  args.push_back(rev);
  args.push_back("--");
  args.push_back(".");
  auto out = git::run(repo, args);
  // A failed run gives the same empty result as a search without hits; the caller can't tell them
  // apart.
  if (!out) return {};
  return parse_still_named(*out, rev, names);
}

// Compares the edge counts of each module pair. With 0 at base the pair is added; with 3 at base
// and 5 at head it may have grown; with 5 and 3 it isn't reported. Pairs found only at base are
// removed.
ArchitectureProbe architecture_probe(const RepoGraph& head, const ModulePairs& head_pairs, const RepoGraph& base,
                                     const TouchedNodes& touched) {
  ModulePairs base_pairs = module_pairs(base.graph, base.modules);
  // Node indexes differ between the two graphs, so edges are compared through edge_key.
  std::unordered_set<std::string> base_keys;
  for (const auto& [pair, triples] : base_pairs)
    for (const WitnessTriple& t : triples) base_keys.insert(edge_key(base.graph, t.from, t.to, t.kind));

  ArchitectureProbe out;
  for (const auto& [pair, triples] : head_pairs) {
    auto h = static_cast<std::uint32_t>(triples.size());
    auto in_base = base_pairs.find(pair);
    auto b = in_base == base_pairs.end() ? 0u : static_cast<std::uint32_t>(in_base->second.size());
    if (b == 0) {
      out.added.push_back({pair.first, pair.second, 0, h, witnesses(head.graph, triples, &touched)});
      continue;
    }
    if (b >= h) continue;
    std::vector<WitnessTriple> fresh;
    // Growth is reported only if a touched node starts an edge that the base lacks. A higher count
    // without such an edge is dropped.
    for (const WitnessTriple& t : triples)
      if (touched.contains(t.from) && !base_keys.contains(edge_key(head.graph, t.from, t.to, t.kind)))
        fresh.push_back(t);
    if (fresh.empty()) continue;
    // The weights are the full counts of both revisions, while via draws on the fresh edges alone.
    out.grown.push_back({pair.first, pair.second, b, h, witnesses(head.graph, std::move(fresh), &touched)});
  }
  for (const auto& [pair, triples] : base_pairs) {
    if (head_pairs.contains(pair)) continue;
    // Touched nodes are head nodes; the base graph's own edge order is kept.
    out.removed.push_back(
        {pair.first, pair.second, static_cast<std::uint32_t>(triples.size()), 0, witnesses(base.graph, triples, nullptr)});
  }
  return out;
}

// Finds files that history pairs with a changed file but that this change leaves alone.
std::vector<ForgottenFile> forgotten_files(const cochange::CoChange& history, const impact::ChangeSet& set,
                                           const modules::Modules& head_modules) {
  std::unordered_set<std::string> changed_paths;
  for (const impact::ChangedFile& f : set.files) {
    changed_paths.insert(f.path);
    // The old name of a renamed file counts as changed too, otherwise its own past could bring it
    // up as forgotten.
    if (f.old_path) changed_paths.insert(*f.old_path);
  }
  std::map<std::string, ForgottenFile> found;
  for (const impact::ChangedFile& f : set.files) {
    if (f.status == 'D') continue;
    for (const cochange::CoChangePartner& p : history.partners(f.path, kCoChangeMinSupport)) {
      // A partner must reach the confidence bar, be outside the change and still exist in the
      // head's modules.
      if (p.confidence < kCoChangeMinConfidence || changed_paths.contains(p.path) || !head_modules.has_file(p.path))
        continue;
      // Several changed files can point to one partner and share its record. Supports of 4 from a
      // and 7 from b give support 7, with 4 and 7 kept apart in shared.
      ForgottenFile& rec = found[p.path];
      rec.path = p.path;
      rec.support = std::max(rec.support, p.support);
      rec.shared[f.path] = p.support;
      rec.partners.push_back(f.path);
      rec.of[f.path] = history.commits_of(f.path);
    }
  }
  std::vector<ForgottenFile> out;
  for (auto& [path, rec] : found) {
    std::sort(rec.partners.begin(), rec.partners.end());
    rec.partners.erase(std::unique(rec.partners.begin(), rec.partners.end()), rec.partners.end());
    out.push_back(std::move(rec));
  }
  return out;
}

// Lists base definitions whose name no head definition carries but which still appears as a word
// in head files.
std::vector<DeletedStillNamed> deleted_still_named(const std::string& repo, const impact::ChangeSet& set,
                                                   const RepoGraph& head, const RepoGraph& base) {
  std::unordered_set<std::string_view> head_names;
  // Names are gathered from the whole head graph, so a definition that moved to another file isn't
  // taken for deleted. The views point into that graph's own strings.
  for (const auto& [path, nodes] : head.graph.defs_by_file)
    for (NodeIndex ix : nodes)
      if (const graph::Definition* d = head.graph.definition_of(ix)) head_names.insert(d->name);

  struct Candidate {
    const graph::Definition* def;
    std::string head_path;
  };
  std::vector<Candidate> kept;
  for (const impact::ChangedFile& f : set.files) {
    // An added file has no base definitions to lose.
    if (f.status == 'A') continue;
    const std::string& base_path = f.old_path ? *f.old_path : f.path;
    for (NodeIndex ix : base.graph.definitions_in(base_path)) {
      // The limit spans the whole change set. The break leaves just the inner loop, but later
      // files then stop at their first definition.
      if (kept.size() >= kDeletedCandidates) break;
      const graph::Definition* d = base.graph.definition_of(ix);
      if (!d || d->test || text::char_count(d->name) < kMinNameChars || head_names.contains(d->name)) continue;
      kept.push_back({d, f.path});
    }
  }
  std::set<std::string> names;
  // The set merges equal names from different files, so each is searched for once and the hits
  // serve all candidates of that name.
  for (const Candidate& c : kept) names.insert(c.def->name);
  auto where = still_named(repo, set.head, names);

  std::vector<DeletedStillNamed> out;
  for (const Candidate& c : kept) {
    auto hit = where.find(c.def->name);
    if (hit == where.end()) continue;
    // Hits count only in files of the same language family as the deleted definition, so the same
    // word in an unrelated language doesn't keep the entry.
    std::string family = language_family(c.def->path);
    std::vector<std::string> paths;
    for (const std::string& p : hit->second)
      if (language_family(p) == family) paths.push_back(p);
    if (paths.empty()) continue;
    out.push_back({c.def->name, c.def->kind, c.head_path, static_cast<std::uint32_t>(c.def->span.start_line),
                   std::move(paths)});
  }
  std::stable_sort(out.begin(), out.end(), [](const DeletedStillNamed& a, const DeletedStillNamed& b) {
    if (a.path != b.path) return a.path < b.path;
    return a.line_at_base < b.line_at_base;
  });
  return out;
}

std::vector<ContractProbeItem> contract_probe(const contract::ContractDelta& delta, const graph::SymbolGraph& head,
                                              const graph::SymbolGraph& base) {
  std::vector<ContractProbeItem> out;
  for (const contract::ContractItem& item : delta.items) {
    ContractProbeItem p;
    p.klass = std::string(contract::change_json(item.change));
    if (item.change != contract::ContractChange::Removed) {
      std::optional<NodeIndex> node;
      // The definition at the item's line is taken only if its name agrees, since the line can
      // fall into another definition. Otherwise the first namesake in the file is used.
      if (auto at = head.definition_at(item.path, item.line)) {
        const graph::Definition* d = head.definition_of(*at);
        if (d && d->name == item.name) node = *at;
      }
      if (!node) {
        auto named = head.definition(item.path, item.name);
        if (!named.empty()) node = named.front();
      }
      p.id = node ? node_id(head, *node) : item.path + "#" + item.name + "@" + std::to_string(item.line);
    }
    p.name = item.name;
    p.path = item.path;
    p.kind = item.kind;
    for (const contract::Untouched& u : item.untouched) {
      auto at = base.definition_at(u.path, u.line);
      p.untouched_refs.push_back(at ? node_id(base, *at) : u.path + "#(top level)@0");
    }
    out.push_back(std::move(p));
  }
  return out;
}

// Searches breadth first against the direction of the edges, from a changed function to its users,
// and stops at the first test node. Definitions of other kinds, those in test files and those not
// found at their line are left out of the answer.
std::vector<std::string> untested(const graph::SymbolGraph& head, const std::vector<MapChangedDef>& changed) {
  std::vector<std::string> out;
  for (const MapChangedDef& c : changed) {
    if (c.kind != "function" && c.kind != "method" && c.kind != "macro") continue;
    if (looks_like_test(c.path)) continue;
    auto start = head.definition_at(c.path, c.line);
    if (!start || head.node(*start).test()) continue;
    std::unordered_set<NodeIndex> seen = {*start};
    std::deque<std::pair<NodeIndex, std::size_t>> queue = {{*start, 0}};
    bool tested = false;
    while (!queue.empty() && !tested) {
      auto [node, depth] = queue.front();
      queue.pop_front();
      // A node at depth kUntestedDepth is still expanded, so a test one edge beyond that depth is
      // found. With a limit of 2, a test three edges away would count.
      if (depth > kUntestedDepth) continue;
      for (const graph::Neighbour& n : head.incoming(node)) {
        // Marking nodes as seen makes the search end on call cycles, and the start node is marked
        // from the beginning.
        if (!counts_for_reach(*n.edge) || !seen.insert(n.node).second) continue;
        if (head.node(n.node).test()) {
          tested = true;
          break;
        }
        queue.push_back({n.node, depth + 1});
      }
    }
    if (!tested) out.push_back(c.id);
  }
  return out;
}

// A changed file counts under its language only if the index has an analyzer for it; files of an
// unknown language and those without an analyzer are listed together.
ProbesChecked checked(const Index& index, const impact::ChangeSet& set, const RepoGraph& head,
                      const ModulePairs& head_pairs) {
  ProbesChecked out;
  for (const impact::ChangedFile& f : set.files) {
    auto lang = language::of_path(f.path);
    if (lang && index.analyzers().contains(*lang)) {
      ++out.languages[std::string(language::name(*lang))];
      continue;
    }
    out.no_analyzer.push_back(f.path);
  }
  std::stable_sort(out.no_analyzer.begin(), out.no_analyzer.end());
  out.modules = static_cast<std::uint32_t>(head.modules.modules().size());
  out.module_edges = static_cast<std::uint32_t>(head_pairs.size());
  return out;
}

}  // namespace calvorine_index::code_map
