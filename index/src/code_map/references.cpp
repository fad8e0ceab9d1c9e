/*
 * Answers two questions from a resolved symbol graph: which names in a range of lines lead
 * somewhere, and what uses or is used by a definition or a whole file. For links, links_in gathers
 * the targets of each position, keeps the positions with a single target and turns byte offsets
 * into UTF-16 columns by checking them against the source line. For references, references_in and
 * file_references_in choose seed nodes and references_of collects the edges around them. Both
 * sides name definitions with node_id and describe them with bare_def, so an id in a link or an
 * edge can be looked up in the returned defs.
 */
#include "code_map/references.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "code_map/shared.h"
#include "json/write.h"
#include "query/query.h"
#include "util/utf8.h"

namespace calvorine_index::code_map {

namespace {

using graph::NodeIndex;
using Tag = graph::EdgeKind::Tag;
using Position = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>;  // line, start byte, end byte

// UTF-16 code units of UTF-8 text: two for a four-byte sequence, one for every other character.
// None when the text is not well-formed.
std::optional<std::uint32_t> utf16_units(std::string_view text) {
  std::uint32_t units = 0;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = calvorine_core::util::utf8_sequence_at(text, i);
    // Besides reporting malformed text, this keeps the loop finite, since a step of zero would
    // never advance.
    if (n == 0) return std::nullopt;
    // Example: "aé😀" takes 1 + 2 + 4 bytes and counts 1 + 1 + 2 = 4 units.
    units += n == 4 ? 2 : 1;
    i += n;
  }
  return units;
}

bool boundary(std::string_view line, std::size_t at) {
  // The end of the line counts as a boundary and is tested first, so the byte past the end is not
  // read. Continuation bytes have the form 10xxxxxx, which the mask turns into 0x80: in "é",
  // offset 1 is not a boundary. The offset must not exceed the line's size.
  return at == line.size() || (static_cast<unsigned char>(line[at]) & 0xC0) != 0x80;
}

// Reference and test edges resolved better than by name with confidence 0.5 or more, and rule
// edges, never to the node itself.
bool shown_edge(const graph::Edge& e, NodeIndex other, NodeIndex seed) {
  if (other == seed) return false;
  // Rule edges pass here whatever their confidence or resolution.
  if (e.kind.tag == Tag::Rule) return true;
  return (e.kind.tag == Tag::Reference || e.kind.tag == Tag::Test) && e.kind.via != graph::Resolution::Unscoped &&
         e.confidence >= 0.5;
}

}  // namespace

// Gives columns only if the bytes in the range spell exactly the given name, so a range that
// covers other text yields none. For "é = foo" with bytes 5 to 8 and the name foo, the text before
// holds 4 units and the name 3, which gives columns 4 and 7.
std::optional<std::pair<std::uint32_t, std::uint32_t>> utf16_columns_in(std::string_view line, std::size_t start,
                                                                        std::size_t end, std::string_view name) {
  // The size check has to come before the boundary tests, which index into the line.
  if (start > end || end > line.size() || !boundary(line, start) || !boundary(line, end)) return std::nullopt;
  if (line.substr(start, end - start) != name) return std::nullopt;
  auto before = utf16_units(line.substr(0, start));
  auto width = utf16_units(name);
  if (!before || !width) return std::nullopt;
  return std::pair{*before, *before + *width};
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> utf16_columns(query::Source& source, const std::string& path,
                                                                     std::size_t line, std::size_t start,
                                                                     std::size_t end, const std::string& name) {
  auto text = source.line(path, line);
  if (!text) return std::nullopt;
  return utf16_columns_in(*text, start, end, name);
}

// A position becomes a link only when what is known about it agrees on one target; ambiguous
// positions are left unlinked. The returned defs hold an entry for each definition a link leads
// to, while links to files and to local names add none.
std::pair<std::vector<MapLink>, Defs> links_in(const RepoGraph& rg, query::Source& source, const std::string& path,
                                               std::size_t first, std::size_t last) {
  const graph::SymbolGraph& g = rg.graph;
  // 1. The definitions each position was resolved to.
  std::map<Position, std::vector<NodeIndex>> candidates;
  for (const graph::Site* s : g.sites_in(path, first, last)) {
    // Written as a negated comparison, so a confidence that is not a number is skipped as well.
    if (s->via == graph::Resolution::Unscoped || !(s->confidence >= 0.5) || s->by_name) continue;
    if (s->to == graph::kNoNode) continue;
    // Member sites bypass both the scope test and the same-name test below.
    if (!s->member) {
      // A definition local to a function links only from inside that function.
      if (auto local = g.local_to(s->to)) {
        if (g.node(s->to).path() != path || s->line < local->start_line || s->line > local->end_line) continue;
      }
      const graph::Definition* from = s->from == graph::kNoNode ? nullptr : g.definition_of(s->from);
      const graph::Definition* to = g.definition_of(s->to);
      // Skips a site whose enclosing definition has the same name as a different target, such as a
      // run that refers to another run. A definition that refers to itself is kept.
      if (from && to && s->from != s->to && from->name == to->name) continue;
    }
    auto& list = candidates[{s->line, s->col, s->end_col}];
    // Each target is listed once, so several sites agreeing on it still count as one, while two
    // different targets make the size 2 and rule the position out.
    if (std::find(list.begin(), list.end(), s->to) == list.end()) list.push_back(s->to);
  }
  // 2. Positions that lead to whole files.
  std::map<Position, std::pair<std::string, std::string>> file_links;
  if (auto it = g.module_files.find(path); it != g.module_files.end()) {
    for (const graph::ModuleFile& m : it->second) {
      // A link has one line number, so spans over several lines are passed over.
      if (m.span.start_line != m.span.end_line || m.span.start_line < first || m.span.start_line > last) continue;
      Position key{m.span.start_line, m.span.start_col, m.span.end_col};
      // Removes the resolved definitions at this position, so that step 3 links it to the file
      // alone.
      candidates.erase(key);
      file_links[key] = {m.name, m.file};
    }
  }
  for (const auto& [key, targets] : candidates) {
    if (targets.size() != 1) continue;
    // The candidate stays in the map here; step 3 skips it through the same module_file_of test.
    if (auto file = g.module_file_of(targets.front())) file_links[key] = {g.definition_of(targets.front())->name, *file};
  }

  // 3. The links: files, then definitions, then local names.
  std::vector<std::pair<std::uint64_t, MapLink>> found;
  Defs defs;
  auto line_text = [&](std::uint64_t n) { return source.line(path, n); };
  for (const auto& [key, target] : file_links) {
    auto [line, start, end] = key;
    auto cols = utf16_columns(source, path, line, start, end, target.first);
    // No columns means the source line is not there or its text at this position is not the
    // expected name, as with an alias; the position then gets no link.
    if (!cols) continue;
    found.push_back({start, MapLink{static_cast<std::uint32_t>(line), cols->first, cols->second, target.second, true,
                                    std::nullopt, std::nullopt}});
  }
  for (const auto& [key, targets] : candidates) {
    if (targets.size() != 1) continue;
    auto [line, start, end] = key;
    NodeIndex target = targets.front();
    const graph::Node& node = g.node(target);
    if (node.file()) {
      auto text = line_text(line);
      // Keeps substr within the line; an offset past its size would throw.
      if (!text || start > end || end > text->size()) continue;
      // A file node has no definition name to compare with, so the text at the position serves as
      // the name and is also stored in the link.
      std::string stretch = text->substr(start, end - start);
      auto cols = utf16_columns_in(*text, start, end, stretch);
      if (!cols) continue;
      found.push_back({start, MapLink{static_cast<std::uint32_t>(line), cols->first, cols->second, node.path(), true,
                                      stretch, std::nullopt}});
      continue;
    }
    if (g.module_file_of(target)) continue;  // linked to its file above
    auto cols = utf16_columns(source, path, line, start, end, node.definition()->name);
    if (!cols) continue;
    std::string id = node_id(g, target);
    // Several links can lead to one definition; its description is built for the first of them
    // only.
    if (!defs.contains(id)) defs.emplace(id, bare_def(g, rg.modules, source, target));
    found.push_back({start, MapLink{static_cast<std::uint32_t>(line), cols->first, cols->second, std::move(id), false,
                                    std::nullopt, std::nullopt}});
  }
  // Holds the line and UTF-16 column of the links made so far, so a local name starting at the
  // same place gives way to them.
  std::set<std::pair<std::uint32_t, std::uint32_t>> taken;
  for (const auto& [start, link] : found) taken.insert({link.line, link.col});
  for (const graph::LocalSite& s : g.local_sites_in(path, first, last)) {
    auto text = line_text(s.line);
    if (!text || s.col > s.end_col || s.end_col > text->size()) continue;
    std::string name = text->substr(s.col, s.end_col - s.col);
    auto cols = utf16_columns_in(*text, s.col, s.end_col, name);
    if (!cols) continue;
    // The binding holds a line, a start byte and an end byte. The text there must be the same
    // name, or the link is dropped.
    auto at = utf16_columns(source, path, s.binding[0], s.binding[1], s.binding[2], name);
    if (!at) continue;
    if (taken.contains({static_cast<std::uint32_t>(s.line), cols->first})) continue;
    // Here the target is the file's own path with the file flag off, and the binding's place tells
    // where to go.
    found.push_back({s.col, MapLink{static_cast<std::uint32_t>(s.line), cols->first, cols->second, path, false, name,
                                    MapPlace{static_cast<std::uint32_t>(s.binding[0]), at->first, at->second}}});
  }

  // 4. By line, then start byte; links at one position keep the order they were made in.
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    if (a.second.line != b.second.line) return a.second.line < b.second.line;
    return a.first < b.first;
  });
  std::vector<MapLink> links;
  links.reserve(found.size());
  // The start byte was needed only for sorting and is dropped.
  for (auto& [start, link] : found) links.push_back(std::move(link));
  return {std::move(links), std::move(defs)};
}

// Walks the edges around each seed, turns the shown ones into records and describes both ends.
// Seeds are described even when they have no edges.
CodeMapReferences references_of(const RepoGraph& rg, query::Source& source, const std::string& commit,
                                const std::string& id, const std::vector<NodeIndex>& seeds) {
  const graph::SymbolGraph& g = rg.graph;
  CodeMapReferences out;
  out.commit = commit;
  out.id = id;
  // This set stays fixed while described grows, because the outgoing loop must recognise seeds and
  // not every node met so far.
  std::set<NodeIndex> seed_set(seeds.begin(), seeds.end());
  std::set<NodeIndex> described(seeds.begin(), seeds.end());
  std::vector<MapEdge> edges;
  for (NodeIndex seed : seeds) {
    std::string seed_id = node_id(g, seed);
    auto keep = [&](NodeIndex other, const graph::Edge& e, bool into_seed) {
      if (!shown_edge(e, other, seed)) return;
      std::string other_id = node_id(g, other);
      // The edge's direction is kept: for incoming edges and users the other node is the source,
      // for outgoing ones the seed is.
      auto edge = into_seed ? map_edge(std::move(other_id), seed_id, e) : map_edge(seed_id, std::move(other_id), e);
      if (!edge) return;
      edges.push_back(std::move(*edge));
      // Added only after the edge was made, so a node whose edge was refused gets no description.
      described.insert(other);
    };
    for (const graph::Neighbour& n : g.incoming(seed)) keep(n.node, *n.edge, true);
    for (const graph::Neighbour& n : g.users(seed)) keep(n.node, *n.edge, true);
    for (const graph::Neighbour& n : g.outgoing(seed)) {
      // With seeds A and B where A uses B, the edge is skipped while walking A and added from B's
      // incoming edges.
      if (seed_set.contains(n.node)) continue;  // listed once, from the other seed's incoming side
      keep(n.node, *n.edge, false);
    }
  }
  out.edges = merge_edges(std::move(edges));
  for (NodeIndex node : described) out.defs[node_id(g, node)] = bare_def(g, rg.modules, source, node);
  for (NodeIndex seed : seeds) {
    std::string seed_id = node_id(g, seed);
    // Lists the seeds other than the one asked for. From references_in the single seed has the
    // answer's own id, so this list stays empty.
    if (seed_id != id) out.also.push_back(std::move(seed_id));
  }
  return out;
}

CodeMapReferences references_in(const RepoGraph& rg, query::Source& source, const std::string& commit,
                                const std::string& path, const std::string& name, std::uint32_t line) {
  const graph::SymbolGraph& g = rg.graph;
  // Has the form src/a.cpp#run@12 and is used only when nothing is found; otherwise the answer
  // carries the id of the node that was found.
  std::string id = path + "#" + name + "@" + std::to_string(line);
  std::optional<NodeIndex> found;
  if (name == kTopLevel && line == 0) {
    if (auto it = g.files.find(path); it != g.files.end()) found = it->second;
  } else {
    for (NodeIndex ix : g.definition(path, name)) {
      // Definitions in one file can share a name, so the start line decides between them.
      if (g.definition_of(ix)->span.start_line == line) {
        found = ix;
        break;
      }
    }
    // The fallback goes by line alone and ignores the name, so the answer's id can differ from the
    // one asked for.
    if (!found) found = g.definition_at(path, line);
  }
  if (!found) {
    // Not finding anything is a normal answer with the asked id and empty defs and edges, not an
    // error.
    CodeMapReferences none;
    none.commit = commit;
    none.id = std::move(id);
    return none;
  }
  return references_of(rg, source, commit, node_id(g, *found), {*found});
}

CodeMapReferences file_references_in(const RepoGraph& rg, query::Source& source, const std::string& commit,
                                     const std::string& path) {
  const graph::SymbolGraph& g = rg.graph;
  std::vector<NodeIndex> seeds;
  std::optional<NodeIndex> file;
  if (auto it = g.files.find(path); it != g.files.end()) {
    file = it->second;
    seeds.push_back(it->second);
  }
  // The file node is already the first seed and is left out here, so its edges are not collected
  // twice. Without a file node the comparison holds for every definition and all are added.
  for (NodeIndex ix : g.definitions_in(path))
    if (ix != file) seeds.push_back(ix);
  return references_of(rg, source, commit, path + "#(top level)@0", seeds);
}

void CodeMapReferences::write(std::string& out) const {
  namespace json = calvorine_core::json;
  out += '{';
  json::write_key(out, "commit", false);
  json::write_string(out, commit);
  json::write_key(out, "id", true);
  json::write_string(out, id);
  json::write_key(out, "defs", true);
  write_defs(out, defs);
  json::write_key(out, "edges", true);
  out += '[';
  for (std::size_t i = 0; i < edges.size(); ++i) {
    if (i) out += ',';
    edges[i].write(out);
  }
  out += ']';
  // The key is left out when there are no other seeds, whereas defs and edges are written even
  // when empty.
  if (!also.empty()) {
    json::write_key(out, "also", true);
    out += '[';
    for (std::size_t i = 0; i < also.size(); ++i) {
      if (i) out += ',';
      json::write_string(out, also[i]);
    }
    out += ']';
  }
  out += '}';
}

std::string CodeMapReferences::json() const {
  std::string out;
  write(out);
  return out;
}

}  // namespace calvorine_index::code_map
