/*
 * Compiles the edge and seam rules of packs into matchers and runs them over the text of one file.
 * compile_each and compile_ends both build their ends with compile_end; an end that fails to
 * compile becomes a RuleError and drops its own rule only. matches walks the compiled rules, and
 * add_matches turns each hit into an EndMatch that is either a use of a key or the definition of a
 * constant. A use recorded by name gets its value from such definitions, and resolve decides which
 * value counts. The fingerprints digest the engine version together with the canonical rule text.
 */
#include "rules/edge_rules.h"

#include "text/digest.h"


namespace calvorine_index::rules {

using calvorine_core::json::Object;
using calvorine_core::json::Value;
using language::Language;

namespace {

// Both members are written in every case, with a default Value where the rule has no constraints.
Value core_of(const Value& rule, const std::optional<Value>& constraints) {
  Object members;
  members.emplace_back("constraints", constraints ? *constraints : Value());
  members.emplace_back("rule", rule);
  return Value::object(std::move(members));
}

// All or nothing: the first grammar that rejects the rule fails the end, so a typescript rule has
// to compile for both TypeScript and Tsx.
std::expected<std::vector<std::pair<Language, structural::Rule>>, std::string> compile_for(Language language, const Value& core) {
  std::vector<std::pair<Language, structural::Rule>> out;
  for (Language l : ast_langs(language)) {
    auto r = structural::Rule::compile(l, core);
    if (!r) return std::unexpected(error_chain(r.error()));
    out.emplace_back(l, std::move(*r));
  }
  return out;
}

bool opens_quote(std::string_view text) { return !text.empty() && (text.front() == '"' || text.front() == '\'' || text.front() == '`'); }

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// A surrounding pair of the same quote dropped; a lone quote character stays itself.
std::string unquoted(std::string_view text) {
  // The size test matters for a lone quote, whose front equals its back: size() - 2 would wrap
  // around and the text would come out empty.
  if (text.size() > 1 && opens_quote(text) && text.back() == text.front()) text = text.substr(1, text.size() - 2);
  return std::string(text);
}

// A captured key: where the end finds constants anything but a quoted literal names one, by the
// last segment of its path; otherwise the text is the key itself, without its quotes.
std::pair<std::string, bool> key_of(std::string_view captured, bool has_consts) {
  const std::string_view text = trim(captured);
  if (!has_consts || text.empty() || opens_quote(text)) return {unquoted(text), false};
  // With constants, `config::Keys.USER` gives {"USER", true}; without them the same text stays
  // whole, {"config::Keys.USER", false}.
  const auto at = text.find_last_of(":.");
  return {std::string(at == std::string_view::npos ? text : text.substr(at + 1)), true};
}

void add_matches(std::vector<EndMatch>& out, std::size_t rule, EndMatch::End end, const CompiledEnd& c, Language language,
                 std::string_view text) {
  for (const auto& [l, r] : c.rules) {
    if (l != language) continue;
    for (const auto& m : r.find_all(text).matches) {
      auto key = m.vars.find(c.key);
      // A match that did not bind the key variable has nothing to link by and is passed over.
      if (key == m.vars.end()) continue;
      auto [k, named] = key_of(key->second.text, !c.consts.empty());
      out.push_back(EndMatch{rule, end, k, named, std::nullopt, m.node.start_byte, m.node.end_byte, m.node.start_line, m.node.end_line});
    }
  }
  for (const auto& [l, r] : c.consts) {
    if (l != language) continue;
    for (const auto& m : r.find_all(text).matches) {
      // The constants matcher must capture under the fixed names NAME and VALUE; only the key's
      // variable is chosen by the rule.
      auto name = m.vars.find("NAME");
      auto value = m.vars.find("VALUE");
      if (name == m.vars.end() || value == m.vars.end()) continue;
      // Only a quoted literal defines a value a key can stand for.
      const std::string_view v = trim(value->second.text);
      if (!opens_quote(v)) continue;
      // In a definition the key holds the constant's name and defines its unquoted value; named
      // stays false because this is not a use.
      out.push_back(EndMatch{rule, end, name->second.text, false, unquoted(v), m.node.start_byte, m.node.end_byte,
                             m.node.start_line, m.node.end_line});
    }
  }
}

}  // namespace

std::vector<Language> ast_langs(Language language) {
  if (language == Language::TypeScript) return {Language::TypeScript, Language::Tsx};
  return {language};
}

std::string error_chain(const structural::Error& e) { return e.chain(); }

std::string RuleError::display() const { return "edge rule " + id + ": " + end + ": " + message; }

std::string short_digest(std::string_view input) { return text::short_digest(input); }

// Whitespace goes first and the leading `$` signs after it, so ` $$$ARGS ` becomes `ARGS`, the
// form in which add_matches looks the variable up. An empty key, or one of `$` signs alone, is an
// error.
std::expected<CompiledEnd, RuleError> compile_end(const std::string& id, std::string_view end, const pack::EdgeEnd& e) {
  CompiledEnd out;
  std::string_view key = e.key;
  while (!key.empty() && std::isspace(static_cast<unsigned char>(key.front()))) key.remove_prefix(1);
  while (!key.empty() && std::isspace(static_cast<unsigned char>(key.back()))) key.remove_suffix(1);
  while (key.starts_with('$')) key.remove_prefix(1);
  if (key.empty()) return std::unexpected(RuleError{id, std::string(end), "`key` names no metavariable"});
  out.key = std::string(key);
  auto rules = compile_for(e.language, core_of(e.rule, e.constraints));
  if (!rules) return std::unexpected(RuleError{id, std::string(end), rules.error()});
  out.rules = std::move(*rules);
  if (e.consts) {
    auto consts = compile_for(e.language, core_of(e.consts->rule, e.consts->constraints));
    if (!consts) return std::unexpected(RuleError{id, std::string(end), "consts: " + consts.error()});
    out.consts = std::move(*consts);
  }
  return out;
}

// The to-end is not tried once the from-end has failed, so a rule reports at most one error.
// Failed rules leave no gap in rules_, so an index there can be lower than the rule's place in the
// input; positions_ stays empty here.
EdgeRules EdgeRules::compile_each(const std::vector<const pack::EdgeRule*>& rules) {
  EdgeRules out;
  std::string set(structural::kVersion);
  for (const auto* r : rules) {
    auto from = compile_end(r->id, "from", r->from);
    if (!from) {
      out.errors_.push_back(std::move(from.error()));
      continue;
    }
    auto to = compile_end(r->id, "to", r->to);
    if (!to) {
      out.errors_.push_back(std::move(to.error()));
      continue;
    }
    const std::string canonical = pack::canonical_json(*r);
    std::string one(structural::kVersion);
    one += '\0';
    one += canonical;
    // Reached only after both ends compiled: a failed rule leaves the set's fingerprint unchanged,
    // while the order of the others counts.
    set += '\0';
    set += canonical;
    out.rules_.push_back(Compiled{r->id, r->edge, r->broadcast, std::move(*from), std::move(*to), short_digest(one)});
  }
  out.fingerprint_ = short_digest(set);
  return out;
}

EdgeRules EdgeRules::compile_ends(const std::vector<EndsOf>& ends) {
  EdgeRules out;
  std::string set(structural::kVersion);
  // Keeps this digest apart from that of compile_each, which for an empty list covers the version
  // alone.
  set += "ends";
  for (std::size_t position = 0; position < ends.size(); ++position) {
    const auto& e = ends[position];
    // The edge name and the broadcast flag keep their defaults, since EndsOf carries neither.
    Compiled c;
    c.id = e.id;
    bool failed = false;
    for (auto [end, which, target] : {std::tuple{"from", e.from, &c.from}, std::tuple{"to", e.to, &c.to}}) {
      // A missing end leaves its optional empty, and matches skips it.
      if (!which) continue;
      auto compiled = compile_end(e.id, end, *which);
      if (!compiled) {
        out.errors_.push_back(std::move(compiled.error()));
        failed = true;
        break;
      }
      *target = std::move(*compiled);
    }
    if (failed) continue;
    // The absent side is written as null, so the same end gives different text as a from-end,
    // [X,null], and as a to-end, [null,X].
    std::string ends_json = "[" + (e.from ? pack::canonical_json(*e.from) : std::string("null")) + "," +
                            (e.to ? pack::canonical_json(*e.to) : std::string("null")) + "]";
    set += '\0';
    set += e.id;
    set += ends_json;
    c.fingerprint = short_digest(std::string(structural::kVersion) + '\0' + e.id + ends_json);
    out.rules_.push_back(std::move(c));
    // If the second of three items fails, positions_ is {0, 2}, and a match with rule 1 belongs to
    // item 2.
    out.positions_.push_back(position);
  }
  out.fingerprint_ = short_digest(set);
  return out;
}

std::vector<EndMatch> EdgeRules::matches(Language language, std::string_view text) const {
  std::vector<EndMatch> out;
  for (std::size_t i = 0; i < rules_.size(); ++i) {
    if (rules_[i].from) add_matches(out, i, EndMatch::End::From, *rules_[i].from, language, text);
    if (rules_[i].to) add_matches(out, i, EndMatch::End::To, *rules_[i].to, language, text);
  }
  return out;
}

// The result points into the packs, which must outlive it with their edge lists unchanged.
std::vector<const pack::EdgeRule*> edge_rules_of(const std::vector<const pack::Analyzer*>& packs) {
  std::vector<const pack::EdgeRule*> out;
  for (const auto* p : packs) {
    for (const auto& r : p->edges) out.push_back(&r);
  }
  return out;
}

std::vector<EndsOf> ends_of(const std::vector<const pack::Analyzer*>& packs) {
  std::vector<EndsOf> out;
  for (const auto* p : packs) {
    for (const auto& r : p->edges) out.push_back(EndsOf{r.id, &r.from, &r.to});
  }
  // A second pass puts the seams of all packs after all edge rules, so the edge rules hold the
  // same positions here as in edge_rules_of.
  for (const auto* p : packs) {
    for (const auto& r : p->seams) out.push_back(EndsOf{r.id, r.from ? &*r.from : nullptr, r.to ? &*r.to : nullptr});
  }
  return out;
}

// With "x" defined in a file a and "y" in b, a use in a gives "x" and a use in c gives nothing,
// because the two disagree. Two different values within the use's own file also give nothing.
std::optional<std::string> resolve(std::string_view file, const std::vector<std::pair<std::string, std::string>>& definitions) {
  std::vector<const std::string*> values;
  for (const auto& [f, v] : definitions) {
    if (f == file) values.push_back(&v);
  }
  if (values.empty()) {
    for (const auto& [f, v] : definitions) values.push_back(&v);
  }
  if (values.empty()) return std::nullopt;
  for (const auto* v : values) {
    if (*v != *values.front()) return std::nullopt;
  }
  return *values.front();
}

}  // namespace calvorine_index::rules
