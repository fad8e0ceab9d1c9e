// The parser-runtime side of tags: the compiled query with its predicates and the parser wrapper.
// Included only by the index's own .cpp files that talk to the runtime; same threading as tags.h.
#pragma once

#include <tree_sitter/api.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "tags/tags.h"

namespace re2 { class RE2; }

namespace calvorine_index::tags {

const TSLanguage* grammar(language::Language language);

// One text predicate of a pattern, evaluated by us: the runtime hands them back unevaluated.
struct Predicate {
  enum class Op : std::uint8_t { Eq, Match, AnyOf } op = Op::Eq;
  bool positive = true;
  bool all_nodes = true;  // the "any-" forms hold when one node does
  std::uint32_t capture = 0;
  std::optional<std::uint32_t> other_capture;  // eq against another capture
  std::string literal;
  std::shared_ptr<const re2::RE2> regex;
  std::vector<std::string> values;  // any-of
};

// What a capture name means to the extraction, worked out once per query.
struct CaptureRole {
  enum class Sort : std::uint8_t { Other, Name, Qualifier, Definition, Reference, ImportName, ImportSource } sort = Sort::Other;
  std::string kind;  // after "definition." or "reference."
};

struct Query::Impl {
  TSQuery* query = nullptr;
  std::vector<std::vector<Predicate>> predicates;  // per pattern
  std::vector<std::string> captures;
  std::vector<CaptureRole> roles;  // per capture id
  ~Impl();
  // Whether the match's predicates hold against `source`.
  bool holds(const TSQueryMatch& match, std::string_view source) const;
};

struct Parser::Impl {
  TSParser* parser = nullptr;
  // Reused by every query run on this parser's trees, so a file costs no cursor allocation.
  TSQueryCursor* cursor = nullptr;
  ~Impl();
};

// Parses `source` as a fresh parse with the deadline of kParseDeadlineMs; null when the parser
// gives up or returns no tree.
TSTree* parse_with_deadline(TSParser* parser, std::string_view source);
// The bound of the extraction running on this thread (the far future outside one): its parses,
// those of its semantic pass included, and its query runs stop there.
std::chrono::steady_clock::time_point& thread_deadline();
// The same, given up at `until`.
TSTree* parse_until(TSParser* parser, std::string_view source, std::chrono::steady_clock::time_point until);

Span span_of(TSNode node);

// The working map of one extraction: (name start byte, name end byte, role) to the index of the
// query pattern that produced the symbol, and the symbol.
using SymbolKey = std::tuple<std::size_t, std::size_t, Role>;
using SymbolMap = std::map<SymbolKey, std::pair<std::size_t, Symbol>>;

// The tags pass over one subtree of a tree parsed from `source`, into `map`.
using TagStep = std::function<void(TSNode node, std::string_view source, SymbolMap& map)>;

// What a pass after the tags pass is lent for one file: the parser (free for parses of its own),
// the tree's root and bytes, the file's symbol map and the tags pass.
struct SemanticContext {
  TSParser* parser = nullptr;
  TSNode root{};
  std::string_view source;
  SymbolMap* symbols = nullptr;
  const TagStep* tag = nullptr;
};
std::string_view node_text(TSNode node, std::string_view source);

}  // namespace calvorine_index::tags
