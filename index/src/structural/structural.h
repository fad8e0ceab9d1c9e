// The structural rule engine: a rule core (rule, constraints, utils) read from a generic value and
// compiled for one language's grammar, then matched over a file's syntax tree with metavariable
// captures and a bound on the work per rule and file. A compiled Rule is immutable and may be
// matched from any number of threads at once; each match call parses on its own parser.
//
// The room `index/src/structural` as a whole owns the structural rule engine: rule cores (pattern
// with `$` metavariables, kind, regex, nthChild, range, has/inside/follows/precedes with stopBy
// and field, all/any/not/matches, constraints, utils) compiled per grammar and matched over a
// file's syntax tree within a bound on work per rule and file.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "language/language.h"

struct TSTree;
struct TSNode;

namespace calvorine_index::structural {

// Enters every fingerprint of compiled rules: a change of matching meaning changes it.
inline constexpr std::string_view kVersion = "calvorine-structural 1";

// Steps of matching one rule over one file before the engine gives up on that file.
inline constexpr std::size_t kWorkBound = 2'000'000;

// Why a rule core was refused: its own text, then the causes from outer to inner.
struct Error {
  std::string message;
  std::vector<std::string> causes;
  // The message and each cause, joined by ": ".
  std::string chain() const;
};

struct Node {
  std::size_t start_byte = 0, end_byte = 0;  // end exclusive
  std::size_t start_line = 0, end_line = 0;  // from 1, both ends included
  std::string text;
  bool operator==(const Node&) const = default;
};

struct Match {
  Node node;
  std::map<std::string, Node> vars;                   // single metavariables
  std::map<std::string, std::vector<Node>> multi;     // $$$ metavariables
};

struct Outcome {
  std::vector<Match> matches;  // in tree order
  bool exhausted = false;      // the work bound was reached; the matches are those found before it
  bool unparsed = false;       // the file could not be parsed within the parser's deadline
};

// A file's syntax tree, parsed once so that many rules can be matched over it. Immutable once
// parsed; shared read-only.
class Tree {
 public:
  // None when the file could not be parsed within the parser's deadline.
  static std::optional<Tree> parse(language::Language language, std::string_view source);
  language::Language language() const { return language_; }
  const TSTree* get() const { return tree_.get(); }

 private:
  Tree(language::Language language, std::shared_ptr<TSTree> tree) : language_(language), tree_(std::move(tree)) {}
  language::Language language_;
  std::shared_ptr<TSTree> tree_;
};

class Rule {
 public:
  struct Impl;
  // `core` is a mapping with "rule" (required), "constraints" and "utils" (each optional or null).
  static std::expected<Rule, Error> compile(language::Language language, const calvorine_core::json::Value& core);
  language::Language language() const;
  Outcome find_all(std::string_view source, std::size_t work_bound = kWorkBound) const;
  // The matches over a tree parsed from `source` in its language, in tree order; each is handed to
  // `visit` with its node, and matching stops when `visit` answers false. True when the work bound
  // was reached.
  bool visit(const Tree& tree, std::string_view source, const std::function<bool(const TSNode&, const Match&)>& visit,
             std::size_t work_bound = kWorkBound) const;

 private:
  explicit Rule(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

}  // namespace calvorine_index::structural
