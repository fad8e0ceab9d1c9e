// Tag extraction: one file's bytes to its definitions, references and imports, through a
// language's compiled tags and imports queries. An Extractor is immutable and shared read-only by
// every worker thread; a Parser belongs to one thread; the process's compiled extractors serve any.
//
// The room `index/src/tags` as a whole owns tag extraction: the parser runtime and grammars,
// compiled queries with the text predicates evaluated here (each text's extractor compiled once
// per process and shared by the pack loader's check and every `Index`), the capture convention,
// definitions, references and imports of one file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "language/language.h"

namespace calvorine_index::tags {

struct Span {
  std::size_t start_byte = 0;
  std::size_t end_byte = 0;  // exclusive
  std::size_t start_line = 0;  // from 1
  std::size_t start_col = 0;   // bytes, from 0
  std::size_t end_line = 0;
  std::size_t end_col = 0;
  bool operator==(const Span&) const = default;
};

// Definitions order before references.
enum class Role : std::uint8_t { Definition, Reference };
std::string_view role_name(Role role);

struct Symbol {
  Role role = Role::Definition;
  std::string kind;
  std::string name;
  Span span;       // the whole construct
  Span name_span;  // the name node
  std::optional<std::string> qualifier;  // references only
  std::optional<std::string> hint;
  bool operator==(const Symbol&) const = default;
};

struct Import {
  std::string name;    // as the file uses it ("*" for a glob)
  std::string source;  // module specifier, or the whole Rust path
  Span span;
  bool operator==(const Import&) const = default;
};

struct Extracted {
  std::vector<Symbol> symbols;
  std::vector<Import> imports;
  bool has_error = false;
  // The extraction gave up at its bound (time, or brackets nested too deep to parse in bounded
  // memory): nothing of the file is kept and has_error holds too.
  bool unparsed = false;
  bool operator==(const Extracted&) const = default;
};

// Why a query text was refused.
struct CompileProblem {
  std::string file;  // "tags.scm", "imports.scm", ...
  std::string message;
  std::string language;
  std::size_t line = 0;  // from 1
  std::size_t column = 0;  // from 0
};
struct CaptureProblem {
  std::string file;
  std::string capture;  // without "@"
  std::string convention;
};
class QueryProblem {
 public:
  QueryProblem(CompileProblem p) : v_(std::move(p)) {}
  QueryProblem(CaptureProblem p) : v_(std::move(p)) {}
  const CompileProblem* compile() const { return std::get_if<CompileProblem>(&v_); }
  const CaptureProblem* capture() const { return std::get_if<CaptureProblem>(&v_); }
  std::string display() const;

 private:
  std::variant<CompileProblem, CaptureProblem> v_;
};

inline constexpr std::string_view kTagsConvention =
    "@name, @qualifier, @definition.<kind>, @reference.<kind>, @doc, or one starting with _";
inline constexpr std::string_view kImportsConvention = "@import.name, @import.source, or one starting with _";

// A compiled query with its text predicates read out; opaque so that callers need no parser headers.
class Query {
 public:
  struct Impl;
  explicit Query(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  const Impl& impl() const { return *impl_; }
  // Capture names in the query's own order.
  std::vector<std::string> capture_names() const;

 private:
  std::shared_ptr<const Impl> impl_;
};

std::expected<Query, QueryProblem> compile(language::Language language, std::string_view file, std::string_view source);

// One parser for one language; owned by one thread and reused for file after file.
class Parser {
 public:
  struct Impl;
  explicit Parser(std::unique_ptr<Impl> impl);
  Parser(Parser&&) noexcept;
  Parser& operator=(Parser&&) noexcept;
  ~Parser();
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// A fresh parser of the language's grammar.
Parser make_parser(language::Language language);

// How long one parse may take before it is given up (hostile input can take seconds per MB).
inline constexpr int kParseDeadlineMs = 10'000;
// How much memory one parse may hold before it is given up: a flood of tokens builds a tree of
// millions of nodes (three million ";" took 1.3 GB), far above what any real file of the index's
// size limit needs.
inline constexpr std::size_t kParseMemoryBytes = 256u * 1024u * 1024u;
// Whether a file is text the parser is given at all: no NUL byte, and at most one byte in a
// hundred outside well-formed UTF-8. Random or binary bytes under a source name are left out
// rather than parsed into a tree of errors.
bool parseable_text(std::string_view source);
// How long one file's whole extraction (parse, queries, the semantic pass) may take.
inline constexpr int kExtractionBudgetMs = 30'000;
// Brackets nested deeper than this are not parsed: the parser's stacks and the queries' states
// grow with the depth, and no real source nests this deep.
inline constexpr std::size_t kMaxNesting = 100'000;

// A pass run over a file's tree after the tags pass (the Rust walker); it may add to the symbols.
struct SemanticContext;
using SemanticPass = void (*)(SemanticContext& context);

class Extractor {
 public:
  static std::expected<Extractor, QueryProblem> create(language::Language language, std::string_view tags,
                                                       std::optional<std::string_view> imports);
  language::Language language() const { return language_; }
  bool has_imports() const { return imports_.has_value(); }
  Parser parser() const { return make_parser(language_); }
  // The whole extraction of one file; never fails (what cannot be read is left out).
  Extracted extract(Parser& parser, std::string_view source) const;
  // The pass run after the tags pass of every file (none by default).
  void set_semantic_pass(SemanticPass pass) { pass_ = pass; }
  // The bound of one file's extraction (kExtractionBudgetMs unless set).
  void set_budget(std::chrono::milliseconds budget) { budget_ = budget; }
  bool has_semantic_pass() const { return pass_ != nullptr; }

 private:
  Extractor(language::Language language, Query tags, std::optional<Query> imports)
      : language_(language), tags_(std::move(tags)), imports_(std::move(imports)) {}
  language::Language language_;
  Query tags_;
  std::optional<Query> imports_;
  std::optional<Query> both_;      // the tags patterns, then the imports patterns
  std::uint32_t tag_patterns_ = 0;  // how many of both_'s patterns are the tags query's
  SemanticPass pass_ = nullptr;
  std::chrono::milliseconds budget_{kExtractionBudgetMs};
};

// The extractor of these texts (without a semantic pass), compiled once per process: compiling a
// language's queries costs more than most answers on a small repository, and the pack loader's
// check and every Index need the same ones. A few dozen texts are kept at most.
std::expected<Extractor, QueryProblem> compiled_extractor(language::Language language, const std::string& tags,
                                                          std::optional<std::string_view> imports);

}  // namespace calvorine_index::tags
