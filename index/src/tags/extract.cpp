/*
 * Turns one source text into symbols and imports by running compiled tree-sitter queries over its
 * syntax tree. Extractor::create compiles and checks the query texts, compiled_extractor keeps
 * finished extractors for reuse, and extract does the work for one text: it parses, sends query
 * matches to tag_match or import_match, lets an optional pass work on the symbol map, then drops
 * references that a definition or an import already covers. Parsing, query runs and the pass share
 * one thread-local deadline, which extract sets before parsing and resets on return. A text that
 * overruns it gives an empty result, not a partial one.
 */
#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <tuple>
#include <unordered_set>

#include "tags/ts_impl.h"
#include "text/utf8.h"

namespace calvorine_index::tags {

std::string_view role_name(Role role) { return role == Role::Definition ? "definition" : "reference"; }

namespace {

// The size checks refuse a bare prefix, because compile() cuts the prefix off and keeps the rest
// as the symbol's kind. `definition.` has 11 characters, so `definition.x` passes with kind `x`
// and `definition.` alone is refused. A leading underscore lets a query capture a node just for
// its predicates.
bool tags_capture_ok(std::string_view n) {
  if (n == "name" || n == "qualifier" || n == "doc" || n.starts_with("_")) return true;
  if (n.starts_with("definition.") && n.size() > 11) return true;
  if (n.starts_with("reference.") && n.size() > 10) return true;
  return false;
}

bool imports_capture_ok(std::string_view n) { return n == "import.name" || n == "import.source" || n.starts_with("_"); }

using Key = SymbolKey;

// The standard library has no hash for pairs. Multiplying the first half before the XOR keeps
// equal halves from cancelling: with a plain XOR every empty range, such as {5, 5}, would hash to
// the same value.
struct PairHash {
  std::size_t operator()(const std::pair<std::size_t, std::size_t>& p) const {
    return std::hash<std::size_t>()(p.first) * 1000003u ^ std::hash<std::size_t>()(p.second);
  }
};

// One match of a tags pattern into the map.
void tag_match(const Query::Impl& q, const TSQueryMatch& m, std::string_view source, SymbolMap& map) {
  using Sort = CaptureRole::Sort;
  {
    std::optional<TSNode> name, construct, qualifier;
    const CaptureRole* role = nullptr;
    for (std::uint16_t i = 0; i < m.capture_count; ++i) {
      const CaptureRole& r = q.roles[m.captures[i].index];
      switch (r.sort) {
        case Sort::Name: name = m.captures[i].node; break;
        case Sort::Qualifier: qualifier = m.captures[i].node; break;
        case Sort::Definition:
        case Sort::Reference:
          role = &r;
          construct = m.captures[i].node;
          break;
        default: break;
      }
    }
    if (!name || !role) return;
    const Role which = role->sort == Sort::Definition ? Role::Definition : Role::Reference;
    // The role is part of the key, so one name range can hold a definition and a reference side by
    // side until extract drops the reference.
    Key key{ts_node_start_byte(*name), ts_node_end_byte(*name), which};
    // An earlier pattern (or an earlier match of this one) already holds the key.
    auto it = map.find(key);
    // The lowest pattern index wins whatever the order of arrival. With pattern 3 in the map, a
    // match of pattern 3 or 5 is dropped here, while one of pattern 1 goes on and overwrites the
    // entry below. The test comes before holds(), which may have to run regular expressions.
    if (it != map.end() && it->second.first <= m.pattern_index) return;
    if (!q.holds(m, source)) return;
    auto name_text = node_text(*name, source);
    if (!text::valid_utf8(name_text)) return;
    Symbol s;
    s.role = which;
    s.kind = role->kind;
    s.name = std::string(name_text);
    s.span = span_of(*construct);
    s.name_span = span_of(*name);
    // A qualifier that is not valid UTF-8 costs only the qualifier, while a bad name above drops
    // the whole symbol. Definitions ignore a captured qualifier.
    if (which == Role::Reference && qualifier) {
      auto t = node_text(*qualifier, source);
      if (text::valid_utf8(t)) s.qualifier = std::string(t);
    }
    map[key] = {m.pattern_index, std::move(s)};
  }
}

// Answering true halts the cursor, and ts_query_cursor_next_match then returns false just as it
// does at a normal end. The match loops cannot tell the two apart, so extract reads the clock
// again after them.
bool past_until(TSQueryCursorState*) { return std::chrono::steady_clock::now() > thread_deadline(); }

// Every query run of an extraction stops at its bound. The cursor keeps a pointer to its options
// for the whole run, so they live as long as the program; only the callback is read.
const TSQueryCursorOptions kBoundedRun{nullptr, past_until};
void exec(TSQueryCursor* cursor, const TSQuery* query, TSNode node) { ts_query_cursor_exec_with_options(cursor, query, node, &kBoundedRun); }

bool past_deadline() { return std::chrono::steady_clock::now() > thread_deadline(); }

// The deepest nesting of brackets in the text, counted no further than `limit`; strings and
// comments are not told apart, which only ever counts deeper.
std::size_t nesting(std::string_view source, std::size_t limit) {
  // Closers are not matched by kind, and a surplus closer is ignored so that depth cannot wrap
  // below zero. The scan stops at the first depth past the limit: with limit 2, `((((` returns 3
  // at the third bracket.
  std::size_t depth = 0, deepest = 0;
  for (char c : source) {
    if (c == '(' || c == '[' || c == '{') {
      if (++depth > deepest && (deepest = depth) > limit) return deepest;
    } else if ((c == ')' || c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

void tag(const Query::Impl& q, TSQueryCursor* cursor, TSNode node, std::string_view source, SymbolMap& map) {
  exec(cursor, q.query, node);
  TSQueryMatch m;
  while (ts_query_cursor_next_match(cursor, &m)) tag_match(q, m, source, map);
}

std::optional<std::string> utf8(std::string_view t) {
  if (!text::valid_utf8(t)) return std::nullopt;
  return std::string(t);
}

// A Rust use binding rebuilt from the tree around its name node: the query cannot join the
// segments of nested use lists.
std::optional<Import> rust_use(TSNode n, std::string_view source) {
  // Take `use a::{b::{self, c as d}};`. For `d` the clause gives name `d` and source `c`, and the
  // two enclosing lists turn the source into `b::c` and then `a::b::c`. For `self` the source
  // becomes `b`, then `a::b`, and the name becomes the last segment, `b`.
  TSNode parent = ts_node_parent(n);
  if (ts_node_is_null(parent)) return std::nullopt;
  std::string_view pk = ts_node_type(parent);
  std::optional<std::string> name, src;
  TSNode start = n;
  if (pk == "use_as_clause") {
    name = utf8(node_text(n, source));
    TSNode path = ts_node_child_by_field_name(parent, "path", 4);
    if (ts_node_is_null(path)) return std::nullopt;
    src = utf8(node_text(path, source));
    start = parent;
  } else if (pk == "scoped_identifier") {
    name = utf8(node_text(n, source));
    src = utf8(node_text(parent, source));
    start = parent;
  } else if (pk == "use_wildcard") {
    name = "*";
    if (ts_node_named_child_count(parent) == 0) return std::nullopt;
    src = utf8(node_text(ts_node_named_child(parent, 0), source));
    start = parent;
  } else {
    name = utf8(node_text(n, source));
    src = name;
  }
  if (!name || !src) return std::nullopt;
  // Walks outward, so the innermost prefix is joined first. Plain lists carry no path and are
  // passed over; a scoped list without a path gives up the binding, since its source would be
  // incomplete.
  for (TSNode a = ts_node_parent(start); !ts_node_is_null(a); a = ts_node_parent(a)) {
    std::string_view k = ts_node_type(a);
    if (k == "use_declaration") break;
    if (k != "scoped_use_list") continue;
    TSNode path = ts_node_child_by_field_name(a, "path", 4);
    if (ts_node_is_null(path)) return std::nullopt;
    auto prefix = utf8(node_text(path, source));
    if (!prefix) return std::nullopt;
    // `self` in a list stands for the list's own path, so the prefix replaces it instead of being
    // joined to it.
    src = *src == "self" ? *prefix : *prefix + "::" + *src;
  }
  if (*name == "self") {
    auto pos = src->rfind("::");
    std::string last = pos == std::string::npos ? *src : src->substr(pos + 2);
    // The path is raw source text and may hold spaces around `::`, hence the trim.
    name = std::string(text::trim_ascii(last));
  }
  // A source that is still `self` had no enclosing path to replace it, so there is nothing to
  // import from.
  if (*src == "self" || name->empty()) return std::nullopt;
  return Import{*name, *src, span_of(n)};
}

// One match of an imports pattern into `out`.
void import_match(const Query::Impl& q, const TSQueryMatch& m, language::Language language, std::string_view source,
                  std::vector<Import>& out) {
  using Sort = CaptureRole::Sort;
  if (!q.holds(m, source)) return;
  std::optional<TSNode> name, src;
  for (std::uint16_t i = 0; i < m.capture_count; ++i) {
    const Sort sort = q.roles[m.captures[i].index].sort;
    if (sort == Sort::ImportName) name = m.captures[i].node;
    else if (sort == Sort::ImportSource) src = m.captures[i].node;
  }
  if (!name) return;
  // Rust takes only the name node from the query; a captured import.source is ignored because
  // rust_use rebuilds the source from the tree.
  if (language == language::Language::Rust) {
    if (auto imp = rust_use(*name, source)) out.push_back(std::move(*imp));
    return;
  }
  auto n = utf8(node_text(*name, source));
  if (!n) return;
  std::string s;
  // An import without a source capture, or with one that is not valid UTF-8, is kept with an empty
  // source.
  if (src) s = utf8(node_text(*src, source)).value_or("");
  out.push_back(Import{std::move(*n), std::move(s), span_of(*name)});
}

// Two patterns can capture the same name. Sorting by position, name and source brings such
// duplicates together, which std::unique needs because it compares neighbours only.
void order_imports(std::vector<Import>& out) {
  std::stable_sort(out.begin(), out.end(), [](const Import& a, const Import& b) {
    return std::tie(a.span.start_byte, a.name, a.source) < std::tie(b.span.start_byte, b.name, b.source);
  });
  out.erase(std::unique(out.begin(), out.end()), out.end());
}

std::vector<Import> imports(const Query::Impl& q, TSQueryCursor* cursor, language::Language language, TSNode root,
                            std::string_view source) {
  std::vector<Import> out;
  exec(cursor, q.query, root);
  TSQueryMatch m;
  while (ts_query_cursor_next_match(cursor, &m)) import_match(q, m, language, source, out);
  order_imports(out);
  return out;
}

}  // namespace

std::expected<Extractor, QueryProblem> Extractor::create(language::Language language, std::string_view tags_text,
                                                         std::optional<std::string_view> imports_text) {
  auto tags_q = compile(language, "tags.scm", tags_text);
  if (!tags_q) return std::unexpected(tags_q.error());
  for (const auto& n : tags_q->capture_names()) {
    if (!tags_capture_ok(n)) return std::unexpected(QueryProblem(CaptureProblem{"tags.scm", n, std::string(kTagsConvention)}));
  }
  std::optional<Query> imports_q;
  if (imports_text) {
    auto q = compile(language, "imports.scm", *imports_text);
    if (!q) return std::unexpected(q.error());
    for (const auto& n : q->capture_names()) {
      if (!imports_capture_ok(n)) {
        return std::unexpected(QueryProblem(CaptureProblem{"imports.scm", n, std::string(kImportsConvention)}));
      }
    }
    imports_q = std::move(*q);
  }
  Extractor out(language, std::move(*tags_q), std::move(imports_q));
  if (imports_text) {
    // Both texts as one query, tags patterns first: one walk of the tree finds both. Should the two
    // not compile together, each runs on its own.
    std::string both(tags_text);
    // The newline ends a comment on the last line of the tags text, which would otherwise swallow
    // the first line of the imports text.
    both += '\n';
    both += *imports_text;
    if (auto q = compile(language, "tags.scm", both)) {
      out.both_ = std::move(*q);
      // This count is the border between the two texts: with 12 tags patterns, indexes 0 to 11 go
      // to tag_match and 12 onwards to import_match. Tags patterns keep the indexes they have on
      // their own, so the precedence in tag_match is the same either way.
      out.tag_patterns_ = ts_query_pattern_count(out.tags_.impl().query);
    }
  }
  return out;
}

namespace {

// Compiled queries never change, so one copy serves every caller in the process and every thread.
// A repository's own packs add their own texts; past the bound the memo starts again.
constexpr std::size_t kCompiledKept = 32;
std::mutex compiled_mu;  // guards `compiled`
std::map<std::tuple<language::Language, std::string, std::optional<std::string>>, Extractor> compiled;

}  // namespace

std::expected<Extractor, QueryProblem> compiled_extractor(language::Language l, const std::string& tags,
                                                          std::optional<std::string_view> imports) {
  auto key = std::make_tuple(l, tags, imports ? std::optional<std::string>(*imports) : std::nullopt);
  {
    std::lock_guard lock(compiled_mu);
    // The copy to return is made while the lock is held, so a clear() by another thread cannot
    // pull the entry away first.
    if (auto hit = compiled.find(key); hit != compiled.end()) return hit->second;
  }
  // Compiling runs outside the lock so that a slow query does not hold up other threads. Two
  // threads may therefore compile the same key; try_emplace keeps the first, and each returns its
  // own. Failures are not kept and compile again on the next call.
  auto made = Extractor::create(l, tags, imports);
  if (!made) return made;
  std::lock_guard lock(compiled_mu);
  if (compiled.size() >= kCompiledKept) compiled.clear();
  compiled.try_emplace(std::move(key), *made);
  return made;
}

Extracted Extractor::extract(Parser& parser, std::string_view source) const {
  Extracted out;
  const Extracted gave_up{{}, {}, true, true};
  if (nesting(source, kMaxNesting) > kMaxNesting) return gave_up;
  thread_deadline() = std::chrono::steady_clock::now() + budget_;
  // Resets the deadline on every way out. A stale one would cut short later parses on this thread,
  // as parse_with_deadline takes the earlier of its own limit and this one.
  struct DeadlineReset {
    ~DeadlineReset() { thread_deadline() = std::chrono::steady_clock::time_point::max(); }
  } deadline_reset;
  TSTree* tree = parse_until(parser.impl().parser, source, thread_deadline());
  if (!tree) return gave_up;
  // Nodes point into the tree, so it has to live until the last node is read, down to has_error.
  // Symbols and imports hold copied text and spans and may outlive it.
  struct TreeGuard {
    TSTree* t;
    ~TreeGuard() { ts_tree_delete(t); }
  } guard{tree};
  TSNode root = ts_tree_root_node(tree);
  TSQueryCursor* cursor = parser.impl().cursor;
  SymbolMap map;
  if (both_) {
    const Query::Impl& q = both_->impl();
    exec(cursor, q.query, root);
    TSQueryMatch m;
    while (ts_query_cursor_next_match(cursor, &m)) {
      if (m.pattern_index < tag_patterns_) tag_match(q, m, source, map);
      else import_match(q, m, language_, source, out.imports);
    }
    order_imports(out.imports);
  } else {
    if (imports_) out.imports = imports(imports_->impl(), cursor, language_, root, source);
    tag(tags_.impl(), cursor, root, source, map);
  }
  if (past_deadline()) return gave_up;
  if (pass_) {
    const Query::Impl& q = tags_.impl();
    // The step reuses the cursor, which is free because the walks above have ended. It runs the
    // tags query alone, so it adds symbols but no imports.
    TagStep step = [&q, cursor](TSNode node, std::string_view text, SymbolMap& into) { tag(q, cursor, node, text, into); };
    SemanticContext context{parser.impl().parser, root, source, &map, &step};
    pass_(context);
    // The pass's own queries stop at the bound too; what they found by then is incomplete.
    if (past_deadline()) return gave_up;
  }
  // A name range tagged both ways is reported once, as a definition: if bytes 3 to 6 hold both,
  // the reference is dropped. The same goes for a reference whose name range equals that of an
  // import.
  std::unordered_set<std::pair<std::size_t, std::size_t>, PairHash> defined;
  for (const auto& [key, _] : map) {
    if (std::get<2>(key) == Role::Definition) defined.insert({std::get<0>(key), std::get<1>(key)});
  }
  std::unordered_set<std::pair<std::size_t, std::size_t>, PairHash> imported;
  for (const auto& imp : out.imports) imported.insert({imp.span.start_byte, imp.span.end_byte});
  for (auto& [key, entry] : map) {
    if (std::get<2>(key) == Role::Reference) {
      std::pair<std::size_t, std::size_t> at{std::get<0>(key), std::get<1>(key)};
      if (defined.contains(at)) continue;
      if (imported.contains({entry.second.name_span.start_byte, entry.second.name_span.end_byte})) continue;
    }
    out.symbols.push_back(std::move(entry.second));
  }
  // Tree-sitter still builds a tree around syntax errors, so the symbols found are returned
  // together with this flag.
  out.has_error = ts_node_has_error(root);
  return out;
}

}  // namespace calvorine_index::tags
