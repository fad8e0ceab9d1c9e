// The edge and seam rules of the packs in force, compiled per language through the structural
// rule engine, with their fingerprints, and matched over one file into EndMatch records. The
// narrow interface through which the symbol graph takes rule edges. Compiled rules are
// immutable: `matches` may run from any number of threads at once.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "language/language.h"
#include "pack/pack.h"
#include "pack/records.h"
#include "rules/end_match.h"
#include "structural/structural.h"

namespace calvorine_index::rules {

// A rule written for typescript also runs over TSX; the others over their own grammar.
std::vector<language::Language> ast_langs(language::Language language);

// An engine error as one message: its text, then each cause after ": ".
std::string error_chain(const structural::Error& e);

struct RuleError {
  std::string id;
  std::string end;  // "from" or "to"
  std::string message;
  std::string display() const;  // "edge rule {id}: {end}: {message}"
};

struct CompiledEnd {
  std::vector<std::pair<language::Language, structural::Rule>> rules;
  std::string key;  // the metavariable's name, without "$"
  std::vector<std::pair<language::Language, structural::Rule>> consts;
};

std::expected<CompiledEnd, RuleError> compile_end(const std::string& id, std::string_view end, const pack::EdgeEnd& e);

// One rule's ends: an edge rule has both, a seam rule one.
struct EndsOf {
  std::string id;
  const pack::EdgeEnd* from = nullptr;
  const pack::EdgeEnd* to = nullptr;
};

class EdgeRules {
 public:
  struct Compiled {
    std::string id;
    std::string edge;  // empty for a seam rule's end
    bool broadcast = false;
    std::optional<CompiledEnd> from, to;
    std::string fingerprint;  // 24 lowercase hex digits
  };

  // Edge rules in order; one that fails is left out and reported.
  static EdgeRules compile_each(const std::vector<const pack::EdgeRule*>& rules);
  // The ends of edge rules and the single end of each seam rule.
  static EdgeRules compile_ends(const std::vector<EndsOf>& ends);

  const std::vector<Compiled>& rules() const { return rules_; }
  const std::vector<RuleError>& errors() const { return errors_; }
  const std::string& fingerprint() const { return fingerprint_; }
  // For compile_ends: the position in the given list of each compiled rule's item.
  const std::vector<std::size_t>& positions() const { return positions_; }

  // The file's matches of every end that has a matcher for the language, in rule order, then
  // from-end before to-end, then the end's key matches before its constant definitions, each in
  // tree order.
  std::vector<EndMatch> matches(language::Language language, std::string_view text) const;

 private:
  std::vector<Compiled> rules_;
  std::vector<RuleError> errors_;
  std::string fingerprint_;
  std::vector<std::size_t> positions_;
};

// The edge rules of the given packs, packs in order and rules in pack order: what compile_each takes.
std::vector<const pack::EdgeRule*> edge_rules_of(const std::vector<const pack::Analyzer*>& packs);
// The ends of the packs' edge rules, then the single end of each seam rule: what compile_ends takes.
std::vector<EndsOf> ends_of(const std::vector<const pack::Analyzer*>& packs);

// The value of a named use: the definitions in the use's own file if it has any, else all of
// them, when they all agree; otherwise none.
std::optional<std::string> resolve(std::string_view file, const std::vector<std::pair<std::string, std::string>>& definitions);

// The first 12 bytes of the SHA-256 of `input`, in 24 lowercase hex digits.
std::string short_digest(std::string_view input);

}  // namespace calvorine_index::rules
