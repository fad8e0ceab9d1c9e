/*
 * Runs the tree-sitter runtime for the extractor: it parses text within limits of time and memory,
 * and compiles query texts into objects that can also test text predicates. compile() builds the
 * query, gives each capture a role, and has read_predicates turn the raw predicate steps into
 * tests, which holds() later applies to a match. parse_until checks its limits through a progress
 * callback that reads the clock and a per-thread byte count. That count is kept by allocation
 * functions installed in the runtime before main.
 */
#include <algorithm>
#include <re2/re2.h>

#include <malloc.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>

#include "tags/ts_impl.h"
#include "util/text.h"

extern "C" {
const TSLanguage* tree_sitter_rust(void);
const TSLanguage* tree_sitter_typescript(void);
const TSLanguage* tree_sitter_tsx(void);
const TSLanguage* tree_sitter_clojure_orchard(void);
}

namespace calvorine_index::tags {

const TSLanguage* grammar(language::Language language) {
  switch (language) {
    case language::Language::Rust: return tree_sitter_rust();
    case language::Language::TypeScript: return tree_sitter_typescript();
    case language::Language::Tsx: return tree_sitter_tsx();
    case language::Language::Clojure: return tree_sitter_clojure_orchard();
  }
  // Reached only by a value outside the enumerators. Leaving out a default label lets a compiler
  // warn when a new language has no case.
  return tree_sitter_rust();
}

// The query is null when ts_query_new refused the text, since compile() creates the Impl first.
Query::Impl::~Impl() {
  if (query) ts_query_delete(query);
}

Parser::Impl::~Impl() {
  if (cursor) ts_query_cursor_delete(cursor);
  if (parser) ts_parser_delete(parser);
}

Parser::Parser(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Parser::Parser(Parser&&) noexcept = default;
Parser& Parser::operator=(Parser&&) noexcept = default;
Parser::~Parser() = default;

namespace {

// The bytes the parser runtime holds, counted per thread from the start of its parse: every parse
// runs on one thread, so a parse whose count passes kParseMemoryBytes is cancelled by its own
// progress check. Frees of memory another thread allocated only make the count lower.
thread_local std::int64_t parse_bytes = 0;

// Counts the usable size of the block, not the size asked for, because counted_free gets only a
// pointer and has to subtract the same amount. A request for 20 bytes that yields a block of 24
// adds 24 here and takes off 24 there.
void* counted_malloc(std::size_t n) {
  void* p = std::malloc(n);
  if (p != nullptr) parse_bytes += static_cast<std::int64_t>(malloc_usable_size(p));
  return p;
}
void* counted_calloc(std::size_t count, std::size_t n) {
  void* p = std::calloc(count, n);
  if (p != nullptr) parse_bytes += static_cast<std::int64_t>(malloc_usable_size(p));
  return p;
}
void* counted_realloc(void* old, std::size_t n) {
  // The old size must be read before realloc, which may release the block. Only the difference is
  // counted: growing from 24 to 56 adds 32. If realloc fails, the old block stays and the count is
  // left as it is.
  const auto before = old != nullptr ? static_cast<std::int64_t>(malloc_usable_size(old)) : 0;
  void* p = std::realloc(old, n);
  if (p != nullptr) parse_bytes += static_cast<std::int64_t>(malloc_usable_size(p)) - before;
  return p;
}
// Freeing blocks from before the last reset of the count can take it below zero, which is why the
// counter is signed.
void counted_free(void* p) {
  if (p != nullptr) parse_bytes -= static_cast<std::int64_t>(malloc_usable_size(p));
  std::free(p);
}

// Set before main, while no other thread can be inside the runtime.
[[maybe_unused]] const bool counting_parser_memory =
    (ts_set_allocator(counted_malloc, counted_calloc, counted_realloc, counted_free), true);

}  // namespace

// Refuses text with a NUL byte, and text where more than one byte in a hundred is malformed UTF-8.
// With 200 bytes, 2 bad ones pass (200 <= 200) and 3 do not (300 > 200). Empty text passes.
bool parseable_text(std::string_view source) {
  if (source.find('\0') != std::string_view::npos) return false;
  std::size_t bad = 0;
  for (std::size_t i = 0; i < source.size();) {
    const std::size_t at = i;
    // next_code_point moves i past what it read, so a malformed sequence counts with its full
    // length in bytes.
    if (calvorine_core::util::next_code_point(source, i) < 0) bad += i - at;
  }
  return bad * 100 <= source.size();
}

Parser make_parser(language::Language language) {
  auto impl = std::make_unique<Parser::Impl>();
  impl->parser = ts_parser_new();
  impl->cursor = ts_query_cursor_new();
  bool ok = ts_parser_set_language(impl->parser, grammar(language));
  // The grammars are built with the program; one the runtime refuses is a build defect.
  if (!ok) std::abort();
  return Parser(std::move(impl));
}

namespace {
struct Deadline {
  std::chrono::steady_clock::time_point until;
};
// Answering true cancels the parse. The callback runs on the parsing thread, so parse_bytes here
// is the count of this very parse.
bool past_deadline(TSParseState* state) {
  auto* d = static_cast<Deadline*>(state->payload);
  return std::chrono::steady_clock::now() > d->until || parse_bytes > static_cast<std::int64_t>(kParseMemoryBytes);
}
}  // namespace

// Hands out a reference so that extract can set and reset the value. The resting value,
// time_point::max(), means no limit, and each thread has its own.
std::chrono::steady_clock::time_point& thread_deadline() {
  thread_local std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  return deadline;
}

TSTree* parse_with_deadline(TSParser* parser, std::string_view source) {
  const auto own = std::chrono::steady_clock::now() + std::chrono::milliseconds(kParseDeadlineMs);
  // Taking the earlier time keeps a parse started within an extraction inside that extraction's
  // budget: with 100 ms left there and a longer limit here, it gets 100 ms.
  return parse_until(parser, source, std::min(own, thread_deadline()));
}

// Returns null when the text is refused or the parse is cancelled by time or memory; otherwise the
// caller owns the tree and must delete it.
TSTree* parse_until(TSParser* parser, std::string_view source, std::chrono::steady_clock::time_point until) {
  if (!parseable_text(source)) return nullptr;
  // After a cancelled parse, tree-sitter would resume the old text on the next call. The reset
  // makes it start afresh, and it comes before the count is zeroed so that what it frees is not
  // charged to this parse.
  ts_parser_reset(parser);
  parse_bytes = 0;
  Deadline d{until};
  struct Text {
    std::string_view bytes;
  } text{source};
  TSInput input{};
  input.payload = &text;
  // Hands over the whole rest of the text in one piece: for 10 bytes and offset 4 it returns 6
  // bytes. A length of zero tells the parser that the input has ended. The payload lives on the
  // stack, which is enough because the parser reads it only during the call below.
  input.read = [](void* payload, uint32_t byte, TSPoint, uint32_t* read) -> const char* {
    auto* t = static_cast<Text*>(payload);
    if (byte >= t->bytes.size()) {
      *read = 0;
      return "";
    }
    *read = static_cast<uint32_t>(t->bytes.size() - byte);
    return t->bytes.data() + byte;
  };
  input.encoding = TSInputEncodingUTF8;
  input.decode = nullptr;
  TSParseOptions options{};
  options.payload = &d;
  options.progress_callback = past_deadline;
  TSTree* tree = ts_parser_parse_with_options(parser, nullptr, input, options);
  // Drops the half-done parse now instead of holding its memory until the parser is next used.
  if (!tree) ts_parser_reset(parser);
  return tree;
}

Span span_of(TSNode node) {
  TSPoint s = ts_node_start_point(node);
  TSPoint e = ts_node_end_point(node);
  return Span{ts_node_start_byte(node), ts_node_end_byte(node), static_cast<std::size_t>(s.row) + 1, s.column,
              static_cast<std::size_t>(e.row) + 1, e.column};
}

// Returns a view into source, which must outlive it. Offsets that do not fit source give an empty
// view, where substr would throw for a start past the end.
std::string_view node_text(TSNode node, std::string_view source) {
  std::size_t a = ts_node_start_byte(node), b = ts_node_end_byte(node);
  if (a > source.size() || b > source.size() || b < a) return {};
  return source.substr(a, b - a);
}

std::string QueryProblem::display() const {
  if (const auto* c = compile()) {
    return c->file + " does not compile for " + c->language + ": " + c->message + " (line " + std::to_string(c->line) +
           ", column " + std::to_string(c->column) + ")";
  }
  const auto* p = capture();
  return p->file + ": capture @" + p->capture + " is not part of the convention (" + p->convention + ")";
}

std::vector<std::string> Query::capture_names() const { return impl_->captures; }

namespace {

CompileProblem at_offset(language::Language language, std::string_view file, std::string_view source,
                         std::uint32_t offset, std::string message) {
  std::size_t line = 1, col = 0;
  for (std::size_t i = 0; i < offset && i < source.size(); ++i) {
    if (source[i] == '\n') { ++line; col = 0; }
    else ++col;
  }
  return CompileProblem{std::string(file), std::move(message), std::string(language::name(language)), line, col};
}

// Cuts out the name that starts at the error offset, for the message: offset 1 in `(fn_itm)` gives
// `fn_itm`. The cast matters because std::isalnum is undefined for negative char values.
std::string word_at(std::string_view source, std::uint32_t offset) {
  std::size_t end = offset;
  while (end < source.size() && (std::isalnum(static_cast<unsigned char>(source[end])) || source[end] == '_' ||
                                 source[end] == '-' || source[end] == '.'))
    ++end;
  return std::string(source.substr(offset, end - offset));
}

// Reads the predicate steps of every pattern; a malformed text predicate is a compile problem.
std::optional<std::string> read_predicates(Query::Impl& q) {
  std::uint32_t patterns = ts_query_pattern_count(q.query);
  // One slot per pattern, even when it stays empty, so that holds() can index by the match's
  // pattern_index.
  q.predicates.resize(patterns);
  for (std::uint32_t p = 0; p < patterns; ++p) {
    std::uint32_t count = 0;
    const TSQueryPredicateStep* steps = ts_query_predicates_for_pattern(q.query, p, &count);
    std::uint32_t i = 0;
    // The steps are one flat list in which a Done step closes each predicate. `(#eq? @a "x")`
    // arrives as the string `eq?`, the capture, the string `x`, then Done; j stops on Done and the
    // next round starts after it.
    while (i < count) {
      std::uint32_t j = i;
      while (j < count && steps[j].type != TSQueryPredicateStepTypeDone) ++j;
      // steps[i..j) is one predicate: its name, then its arguments.
      if (j > i && steps[i].type == TSQueryPredicateStepTypeString) {
        std::uint32_t len = 0;
        const char* name_chars = ts_query_string_value_for_id(q.query, steps[i].value_id, &len);
        std::string name(name_chars, len);
        std::vector<const TSQueryPredicateStep*> args;
        for (std::uint32_t k = i + 1; k < j; ++k) args.push_back(&steps[k]);
        auto str = [&](const TSQueryPredicateStep* s) {
          std::uint32_t l = 0;
          const char* chars = ts_query_string_value_for_id(q.query, s->value_id, &l);
          return std::string(chars, l);
        };
        Predicate pred;
        bool known = true;
        std::string base = name;
        // Prefixes come off in this order, so `any-not-eq?` clears both all_nodes and positive and
        // leaves `eq?`. `any-of?` is a name of its own and keeps its prefix; `not-any-of?` is
        // handled separately, as stripping it here would hide which name was given.
        if (base.starts_with("any-") && base != "any-of?") { pred.all_nodes = false; base = base.substr(4); }
        if (base.starts_with("not-") && base != "not-any-of?") { pred.positive = false; base = base.substr(4); }
        if (name == "not-any-of?") { pred.positive = false; base = "any-of?"; }
        if (base == "eq?" || base == "match?") {
          if (args.size() != 2 || args[0]->type != TSQueryPredicateStepTypeCapture) {
            return "Wrong arguments to #" + name + " predicate";
          }
          pred.op = base == "eq?" ? Predicate::Op::Eq : Predicate::Op::Match;
          pred.capture = args[0]->value_id;
          if (args[1]->type == TSQueryPredicateStepTypeCapture) {
            // The pattern has to be known now, because it is compiled once here and shared by
            // later matches.
            if (pred.op == Predicate::Op::Match) return "Second argument to #" + name + " must be a string literal";
            pred.other_capture = args[1]->value_id;
          } else {
            pred.literal = str(args[1]);
          }
          if (pred.op == Predicate::Op::Match) {
            RE2::Options opt;
            // The error text goes back to the caller in the compile problem, so RE2 need not log
            // it as well.
            opt.set_log_errors(false);
            auto re = std::make_shared<RE2>(pred.literal, opt);
            if (!re->ok()) return "Invalid regular expression in #" + name + ": " + re->error();
            pred.regex = std::move(re);
          }
        } else if (base == "any-of?") {
          if (args.empty() || args[0]->type != TSQueryPredicateStepTypeCapture) {
            return "Wrong arguments to #" + name + " predicate";
          }
          pred.op = Predicate::Op::AnyOf;
          pred.capture = args[0]->value_id;
          for (std::size_t k = 1; k < args.size(); ++k) {
            if (args[k]->type != TSQueryPredicateStepTypeString) return "Arguments to #" + name + " must be strings";
            pred.values.push_back(str(args[k]));
          }
        } else {
          known = false;  // directives and other predicates carry no text test
        }
        // An unknown predicate is dropped here, so its pattern matches as though the predicate
        // were not there.
        if (known) q.predicates[p].push_back(std::move(pred));
      }
      i = j + 1;
    }
  }
  return std::nullopt;
}

}  // namespace

std::expected<Query, QueryProblem> compile(language::Language language, std::string_view file, std::string_view source) {
  auto impl = std::make_shared<Query::Impl>();
  std::uint32_t offset = 0;
  TSQueryError error = TSQueryErrorNone;
  impl->query = ts_query_new(grammar(language), source.data(), static_cast<std::uint32_t>(source.size()), &offset, &error);
  if (!impl->query) {
    std::string message;
    switch (error) {
      case TSQueryErrorSyntax: message = "Invalid syntax"; break;
      case TSQueryErrorNodeType: message = "Invalid node type " + word_at(source, offset); break;
      case TSQueryErrorField: message = "Invalid field name " + word_at(source, offset); break;
      case TSQueryErrorCapture: message = "Invalid capture name " + word_at(source, offset); break;
      case TSQueryErrorStructure: message = "Impossible pattern"; break;
      case TSQueryErrorLanguage: message = "Incompatible language"; break;
      default: message = "Invalid query"; break;
    }
    return std::unexpected(QueryProblem(at_offset(language, file, source, offset, std::move(message))));
  }
  // Captures and roles are filled in order of capture id, so the index in a TSQueryCapture selects
  // its entry directly. tag_match and import_match rely on this.
  std::uint32_t n = ts_query_capture_count(impl->query);
  for (std::uint32_t i = 0; i < n; ++i) {
    std::uint32_t len = 0;
    const char* s = ts_query_capture_name_for_id(impl->query, i, &len);
    impl->captures.emplace_back(s, len);
    const std::string& name = impl->captures.back();
    CaptureRole role;
    if (name == "name") role.sort = CaptureRole::Sort::Name;
    else if (name == "qualifier") role.sort = CaptureRole::Sort::Qualifier;
    else if (name == "import.name") role.sort = CaptureRole::Sort::ImportName;
    else if (name == "import.source") role.sort = CaptureRole::Sort::ImportSource;
    else if (name.starts_with("definition.")) role = {CaptureRole::Sort::Definition, name.substr(11)};
    else if (name.starts_with("reference.")) role = {CaptureRole::Sort::Reference, name.substr(10)};
    impl->roles.push_back(std::move(role));
  }
  if (auto bad = read_predicates(*impl)) {
    return std::unexpected(QueryProblem(at_offset(language, file, source, 0, *bad)));
  }
  return Query(std::move(impl));
}

// The runtime returns matches without testing their text predicates, so callers must ask here
// before using one. Every predicate of the pattern has to hold; a pattern without predicates holds
// at once.
bool Query::Impl::holds(const TSQueryMatch& match, std::string_view source) const {
  if (match.pattern_index >= predicates.size()) return true;
  const auto& preds = predicates[match.pattern_index];
  if (preds.empty()) return true;
  auto test = [](const Predicate& p, std::string_view text) -> bool {
    switch (p.op) {
      case Predicate::Op::Eq: return text == p.literal;
      // The match is unanchored: `foo` also accepts `xfoox`, unless the query writes `^` and `$`.
      case Predicate::Op::Match: return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *p.regex);
      case Predicate::Op::AnyOf:
        for (const auto& v : p.values) {
          if (v == text) return true;
        }
        return false;
    }
    return false;
  };
  for (const Predicate& p : preds) {
    // The start value decides when there is nothing to compare: the all-nodes form holds and the
    // any form fails. For nodes `a` and `b` against literal `a`, `eq?` fails at `b`, while
    // `any-eq?` holds at `a`.
    bool ok = p.all_nodes;
    if (p.other_capture) {
      // The i-th node of one capture against the i-th node of the other.
      std::uint16_t a = 0, b = 0;
      for (;;) {
        while (a < match.capture_count && match.captures[a].index != p.capture) ++a;
        while (b < match.capture_count && match.captures[b].index != *p.other_capture) ++b;
        // Pairing ends when either capture runs out, so surplus nodes of the longer one are not
        // compared.
        if (a >= match.capture_count || b >= match.capture_count) break;
        // Comparing with positive flips the result for the `not-` forms: two equal texts give true
        // for `eq?` and false for `not-eq?`.
        bool r = (node_text(match.captures[a].node, source) == node_text(match.captures[b].node, source)) == p.positive;
        if (p.all_nodes && !r) { ok = false; break; }
        if (!p.all_nodes && r) { ok = true; break; }
        ++a;
        ++b;
      }
    } else {
      for (std::uint16_t i = 0; i < match.capture_count; ++i) {
        if (match.captures[i].index != p.capture) continue;
        bool r = test(p, node_text(match.captures[i].node, source)) == p.positive;
        if (p.all_nodes && !r) { ok = false; break; }
        if (!p.all_nodes && r) { ok = true; break; }
      }
    }
    if (!ok) return false;
  }
  return true;
}

}  // namespace calvorine_index::tags
