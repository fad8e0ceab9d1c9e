/*
 * Turns a symbol graph's edges into plain records that carry no node indices, and reads single
 * lines of files at a revision. Incoming edges pass through each_incoming, so the totals of found
 * and the referenced_by list of references cover the same neighbours, and callers filters that
 * list. find and definition_named pick nodes by name for the other queries to start from. Source
 * keeps one revision's path-to-blob listing, splits a file into lines at the first request and
 * answers later ones from memory.
 */
#include "query/query.h"

#include <algorithm>
#include <cstdlib>
#include <cstdio>

#include "text/utf8.h"
#include "util/text.h"

namespace calvorine_index::query {

using graph::Definition;
using graph::EdgeKind;

namespace {


// References (and rule links) into a definition, then the member uses the graph keeps aside.
template <class F>
void each_incoming(const SymbolGraph& g, NodeIndex def, F&& f) {
  for (const auto& nb : g.incoming(def)) f(nb);
  for (const auto& nb : g.users(def)) f(nb);
}

// Describes the far end of an edge, in either direction. Kinds other than reference, test and rule
// give nullopt, which references skips, so referenced_by holds as many entries as found counts in
// references plus tests.
std::optional<Reference> reference_of(const SymbolGraph& g, NodeIndex other, const graph::Edge& e) {
  Reference r;
  switch (e.kind.tag) {
    case EdgeKind::Tag::Reference:
    case EdgeKind::Tag::Test:
      r.kind.tag = e.kind.tag == EdgeKind::Tag::Test ? RefKind::Tag::Test : RefKind::Tag::Reference;
      r.kind.count = e.kind.count;
      r.kind.via = e.kind.via;
      break;
    case EdgeKind::Tag::Rule:
      r.kind.tag = RefKind::Tag::Rule;
      r.kind.rule = e.kind.rule();
      r.kind.edge = e.kind.edge();
      break;
    default: return std::nullopt;
  }
  const auto& node = g.node(other);
  r.path = node.path();
  r.test = node.test();
  // A node without a definition leaves symbol empty, and the record then names only the path.
  if (const Definition* d = node.definition()) r.symbol = SymbolRef{d->name, d->kind, d->span.start_line, d->span.end_line};
  r.confidence = e.confidence;
  return r;
}

// Confidence outranks the rest: a test at 0.9 comes before a non-test at 0.5. Full ties keep the
// graph's order, as the sort is stable.
void sort_references(std::vector<Reference>& list) {
  std::stable_sort(list.begin(), list.end(), [](const Reference& a, const Reference& b) {
    if (a.confidence != b.confidence) return a.confidence > b.confidence;
    if (a.test != b.test) return !a.test;
    if (a.path != b.path) return a.path < b.path;
    std::size_t la = a.symbol ? a.symbol->line : 0, lb = b.symbol ? b.symbol->line : 0;
    // Tested before the lines, so the placeholder 0 of a missing symbol is never weighed against a
    // real line.
    if (a.symbol.has_value() != b.symbol.has_value()) return !a.symbol.has_value();
    return la < lb;
  });
}

// Identifier characters: letters of any script, ASCII digits, "_" and "$".
bool ident_code_point(std::int32_t c) {
  if (c == '_' || c == '$' || (c >= '0' && c <= '9')) return true;
  return calvorine_core::util::is_alphabetic(c);
}

// Steps back over UTF-8 continuation bytes to decode the whole character before `at`. In "éfoo"
// with at 2, byte 1 is a continuation, so decoding starts at 0 and finds a letter.
bool ident_before(std::string_view text, std::size_t at) {
  if (at == 0) return false;
  std::size_t start = at - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  return ident_code_point(calvorine_core::util::next_code_point(text, start));
}

bool ident_after(std::string_view text, std::size_t at) {
  if (at >= text.size()) return false;
  return ident_code_point(calvorine_core::util::next_code_point(text, at));
}

}  // namespace

Found found(const SymbolGraph& g, NodeIndex def) {
  const Definition* d = g.definition_of(def);
  if (!d) {
    std::fputs("found() takes a definition\n", stderr);
    std::abort();
  }
  // Counts edges, not occurrences: an edge whose count is 5 adds one.
  Found f{d->path, d->name, d->kind, d->span.start_line, d->span.end_line, 0, 0, d->test};
  each_incoming(g, def, [&](const graph::Neighbour& nb) {
    switch (nb.edge->kind.tag) {
      case EdgeKind::Tag::Reference:
      case EdgeKind::Tag::Rule: ++f.references; break;
      case EdgeKind::Tag::Test: ++f.tests; break;
      default: break;
    }
  });
  return f;
}

// The substring search runs only when no exact match passes the filters, so a name defined solely
// outside under_dir still yields partial matches inside it. Here exact tells which of the two
// searches filled the result.
FindResult find(const SymbolGraph& g, std::string_view name, std::optional<std::string_view> under_dir,
                std::optional<std::string_view> kind, std::size_t limit) {
  auto keep = [&](NodeIndex n) {
    // Dereferences unchecked, so the scan over all nodes below must test for a definition before
    // calling keep.
    const Definition& d = *g.definition_of(n);
    if (under_dir && !under(d.path, *under_dir)) return false;
    return !kind || d.kind == *kind;
  };
  FindResult out;
  std::vector<NodeIndex> cands;
  for (NodeIndex n : g.definitions_named(name)) {
    if (keep(n)) cands.push_back(n);
  }
  out.exact = !cands.empty();
  if (!out.exact) {
    const std::string needle = calvorine_core::util::lower_full(name);
    for (std::size_t i = 0; i < g.graph.node_count(); ++i) {
      auto n = static_cast<NodeIndex>(i);
      const Definition* d = g.definition_of(n);
      if (!d || !keep(n)) continue;
      if (calvorine_core::util::lower_full(d->name).find(needle) != std::string::npos) cands.push_back(n);
    }
  }
  const bool exact = out.exact;
  std::stable_sort(cands.begin(), cands.end(), [&](NodeIndex a, NodeIndex b) {
    const Definition& x = *g.definition_of(a);
    const Definition& y = *g.definition_of(b);
    if (x.test != y.test) return !x.test;
    // Among partial matches the shorter name is nearer the needle: for "pars", "parse" comes
    // before "parse_all".
    if (!exact && x.name.size() != y.name.size()) return x.name.size() < y.name.size();
    if (x.path != y.path) return x.path < y.path;
    return x.span.start_line < y.span.start_line;
  });
  // Cut after sorting, so the best ones stay: 12 candidates with limit 10 give 10 found and more =
  // 2.
  for (std::size_t i = 0; i < cands.size() && i < limit; ++i) out.found.push_back(found(g, cands[i]));
  out.more = cands.size() > limit ? cands.size() - limit : 0;
  return out;
}

References references(const SymbolGraph& g, NodeIndex def) {
  References out;
  out.found = found(g, def);
  each_incoming(g, def, [&](const graph::Neighbour& nb) {
    if (auto r = reference_of(g, nb.node, *nb.edge)) out.referenced_by.push_back(std::move(*r));
  });
  for (const auto& nb : g.outgoing(def)) {
    if (auto r = reference_of(g, nb.node, *nb.edge)) out.refers_to.push_back(std::move(*r));
  }
  sort_references(out.referenced_by);
  sort_references(out.refers_to);
  return out;
}

std::vector<Reference> callers(const SymbolGraph& g, NodeIndex def) {
  std::vector<Reference> out;
  // The loop keeps the returned temporary alive, so its entries can be moved out. Both test edges
  // and other edges from test code are dropped; rule links stay.
  for (auto& r : references(g, def).referenced_by) {
    if (r.kind.tag == RefKind::Tag::Test || r.test) continue;
    out.push_back(std::move(r));
  }
  return out;
}

std::optional<NodeIndex> definition_named(const SymbolGraph& g, const std::string& path, std::string_view name, std::size_t line) {
  auto cands = g.definition(path, name);
  if (cands.empty()) return std::nullopt;
  for (NodeIndex n : cands) {
    if (g.definition_of(n)->span.start_line == line) return n;
  }
  std::optional<NodeIndex> best;
  std::size_t best_size = 0;
  for (NodeIndex n : cands) {
    const auto& s = g.definition_of(n)->span;
    if (s.start_line > line || line > s.end_line) continue;
    std::size_t size = s.end_byte - s.start_byte;
    if (!best || size < best_size) {
      best = n;
      best_size = size;
    }
  }
  return best ? best : std::optional<NodeIndex>(cands.front());
}

bool under(std::string_view path, std::string_view dir) {
  while (dir.ends_with('/')) dir.remove_suffix(1);
  if (dir.empty() || dir == ".") return true;
  // The slash check stops "src" from covering "srcs/a.rs", while "src" itself and "src/a.rs" pass.
  return path == dir || (path.size() > dir.size() && path.starts_with(dir) && path[dir.size()] == '/');
}

bool names_word(std::string_view text, std::string_view word) {
  if (word.empty()) return false;
  // Advances one byte, not a word's length, since occurrences can overlap: in "xa.a.a" the "a.a"
  // at 1 fails because of the x, and the one at 3 matches.
  for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
    if (!ident_before(text, at) && !ident_after(text, at + word.size())) return true;
  }
  return false;
}

git::Result<Source> Source::at(const std::string& repo, const std::string& revision) {
  auto listed = git::ls_tree(repo, revision);
  if (!listed) return std::unexpected(listed.error());
  std::unordered_map<std::string, std::string> blobs;
  for (auto& e : *listed) blobs.emplace(std::move(e.path), std::move(e.blob));
  auto reader = git::BlobReader::start(repo);
  if (!reader) return std::unexpected(reader.error());
  return Source(repo, std::move(blobs), std::move(*reader));
}

// Lines count from 1. An unreadable file is stored with no lines, so later requests for it return
// nullopt without another read.
std::optional<std::string> Source::line(const std::string& path, std::size_t n) {
  auto it = lines_.find(path);
  if (it == lines_.end()) {
    auto blob = blobs_.find(path);
    if (blob == blobs_.end()) return std::nullopt;
    std::string bytes;
    auto read = reader_.read(blob->second);
    // A file past the reader's bound has no lines here, as it has no definitions.
    if (read && read->bytes) bytes = std::move(*read->bytes);
    if (!read) {
      // The reader is out of step after an error: the file counts as empty and a fresh reader
      // serves the next one.
      if (auto fresh = git::BlobReader::start(repo_)) reader_ = std::move(*fresh);
    }
    std::string text = text::lossy_utf8(bytes);
    std::vector<std::string> lines;
    std::size_t start = 0;
    // A final newline opens no extra line, but blank lines inside are kept so numbers stay true:
    // "a\r\n\nb\n" gives "a", "" and "b".
    while (start < text.size()) {
      auto nl = text.find('\n', start);
      std::string l = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
      if (l.ends_with('\r')) l.pop_back();
      lines.push_back(std::move(l));
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
    it = lines_.emplace(path, std::move(lines)).first;
  }
  if (n == 0 || n > it->second.size()) return std::nullopt;
  return it->second[n - 1];
}

}  // namespace calvorine_index::query
