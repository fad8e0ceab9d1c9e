/*
 * Compiles rule cores given as JSON values into a flat table of rules, and finds the syntax nodes
 * of a source that satisfy them. Rule::compile drives one Compiler, which checks kinds, fields and
 * regexes against the grammar and turns each pattern text into a Pat tree by parsing it with that
 * grammar. Rule::visit then walks a parsed Tree and asks one Matcher about every named node it
 * reaches, with a fresh Env of metavariable bindings per node. That Matcher's work budget is
 * shared by the whole walk, and running out ends it with exhausted set. Rule::find_all parses a
 * source and collects what visit reports.
 */
#include "structural/structural.h"

#include <re2/re2.h>

#include <optional>

#include "tags/ts_impl.h"

namespace calvorine_index::structural {

using calvorine_core::json::Value;
using language::Language;

namespace {

// Rules nest at most this deep, and a pattern's tree at most this deep, so that matching, which
// recurses along both, stays within the stack whatever a pack writes.
constexpr int kMaxRuleDepth = 64;
// build gives a pattern's top node depth 0, so a node at depth 256 is still accepted and one at
// 257 is refused.
constexpr int kMaxPatternDepth = 256;
// Rust has no "$" in identifiers; patterns are parsed with this letter in its place.
constexpr std::string_view kRustExpando = "\xc2\xb5";  // µ

}  // namespace

// What Rule::Impl holds has linkage, unlike the helpers around it: a class with linkage may not
// hold a type of the anonymous namespace once files share a unit.
namespace compiled_rules {

// One node of a compiled pattern. It holds its own strings and no tree-sitter nodes, so it
// outlives the tree it was built from.
struct Pat {
  enum class Sort : std::uint8_t { Meta, Multi, Node } sort = Sort::Node;
  std::string name;  // metavariables: "" or "_..." capture nothing
  std::string type;
  std::string text;  // leaves only
  std::vector<Pat> children;
};

// How far a relational search goes past the nearest candidate. `rule` is an index into Impl::rules
// and is set with Until alone; Neighbor is what a relation without `stopBy` gets.
struct Stop {
  enum class Sort : std::uint8_t { Neighbor, End, Until } sort = Stop::Sort::Neighbor;
  int rule = -1;
};

// `rule` is the index of what the related node must satisfy. `field`, when given, must name the
// edge between a parent and its child on the way to that node.
struct Relation {
  int rule = -1;
  Stop stop;
  std::optional<std::string> field;
};

// The positions a+b·n for n = 0, 1, 2 …, from 1; a plain position has a step of 0.
struct Nth {
  // A step of -1 with position 3, from "-n+3", selects 3, 2 and 1. The position may be 0, as for
  // "2n", since Matcher::nth only compares it with real positions, which start at 1.
  long long step = 0;
  long long position = 1;
  bool reverse = false;
  int of_rule = -1;
};

// Compared for equality with a node's start and end points as tree-sitter counts them: rows from
// 0, columns from 0 in bytes.
struct Range {
  std::uint32_t start_row = 0, start_col = 0, end_row = 0, end_col = 0;
};

// One rule mapping. Every key that was given must hold for a node, and an absent key asks nothing.
// Nested rules are indices into Impl::rules, with -1 for none.
struct R {
  std::optional<Pat> pattern;
  std::optional<std::string> kind;
  // An RE2 object can't be copied, so the pointer is what lets an R be moved into the table and
  // lets copies share one compiled regex.
  std::shared_ptr<const re2::RE2> regex;
  std::optional<Nth> nth;
  std::optional<Range> range;
  std::optional<Relation> has, inside, follows, precedes;
  std::vector<int> all, any;
  // Tells an empty `any` list, which no node satisfies, from an absent `any`, which asks nothing;
  // the list alone is empty in both cases.
  bool any_given = false;
  int not_rule = -1;
  int matches = -1;
};

}  // namespace compiled_rules

namespace {

using compiled_rules::Nth;
using compiled_rules::Pat;
using compiled_rules::R;
using compiled_rules::Range;
using compiled_rules::Relation;
using compiled_rules::Stop;

}  // namespace

// All rules of one core lie in `rules`, whether nested, utility or constraint. They refer to each
// other by index, because an index stays valid while the vector grows and a pointer would not.
struct Rule::Impl {
  Language language = Language::Rust;
  std::vector<R> rules;
  int root = -1;
  std::vector<std::pair<std::string, int>> constraints;
};

// Joins the contexts from the outside in. A bad key `foo` under `has` reads: rule: `has`: `foo`:
// unknown rule key.
std::string Error::chain() const {
  std::string out = message;
  for (const auto& c : causes) out += ": " + c;
  return out;
}

namespace {

Error err(std::string message) { return Error{std::move(message), {}}; }

// The outer context first, then what went wrong inside it.
Error within(std::string context, Error inner) {
  // The list of causes stays flat: the inner message comes first, then the inner causes in their
  // order, so wrapping again at each level keeps the outermost context in front.
  Error out{std::move(context), {}};
  out.causes.push_back(std::move(inner.message));
  for (auto& c : inner.causes) out.causes.push_back(std::move(c));
  return out;
}

std::string quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string_view type_of(TSNode n) { return ts_node_type(n); }

// Reads a node's whole text as a metavariable, or gives nullopt for ordinary code. "$A" is a Meta
// named "A", "$$$ARGS" a Multi named "ARGS", and "$$$" alone a Multi without a name. "$", "$1A",
// "$$A" and "$foo" are ordinary text.
std::optional<std::pair<Pat::Sort, std::string>> metavariable(std::string_view text) {
  Pat::Sort sort = Pat::Sort::Meta;
  // The longer prefix has to be tested first, since "$$$" also starts with "$".
  if (text.starts_with("$$$")) {
    sort = Pat::Sort::Multi;
    text.remove_prefix(3);
  } else if (text.starts_with("$")) {
    text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
  } else {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool ok = (c >= 'A' && c <= 'Z') || c == '_' || (i > 0 && c >= '0' && c <= '9');
    if (!ok) return std::nullopt;
  }
  return std::make_pair(sort, std::string(text));
}

// Trailing semicolons go together with the white space, so that "foo();" and "foo()" compare equal
// when pattern() looks for the node of its text.
std::string trimmed(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && (std::isspace(static_cast<unsigned char>(s.back())) || s.back() == ';')) s.remove_suffix(1);
  return std::string(s);
}

// Builds Rule::Impl by recursive descent over the JSON. rule() opens a table slot and hands each
// key to field(), which calls rule() again for nested rules. An error at any depth ends the whole
// compile, so a half-filled table is never used.
class Compiler {
 public:
  // `utils` is borrowed, not copied, and must outlive the compiler, because util() reads the
  // bodies on demand.
  Compiler(Language language, const Value* utils) : language_(language), utils_(utils) {
    parser_ = ts_parser_new();
    ts_parser_set_language(parser_, tags::grammar(language));
  }
  ~Compiler() { ts_parser_delete(parser_); }
  // A copy would delete the same parser twice.
  Compiler(const Compiler&) = delete;
  Compiler& operator=(const Compiler&) = delete;

  Rule::Impl impl;

  // Returns the index of the compiled rule in impl.rules. The outermost rule has depth 0, so 64
  // levels below it are accepted and the next is refused.
  std::expected<int, Error> rule(const Value& v, int depth) {
    if (depth > kMaxRuleDepth) return std::unexpected(err("rules nest deeper than " + std::to_string(kMaxRuleDepth)));
    if (!v.is_object()) return std::unexpected(err("a rule must be a mapping"));
    if (v.as_object().empty()) return std::unexpected(err("a rule needs at least one key"));
    // The slot is taken before the keys are read, so a parent comes before its children: for an
    // `all` of two plain rules the parent gets 0 and the items 1 and 2. The rule is built in a
    // local R, because nested calls grow the vector and would invalidate a reference into it.
    const int at = static_cast<int>(impl.rules.size());
    impl.rules.emplace_back();
    R r;
    for (const auto& [key, value] : v.as_object()) {
      auto done = field(r, key, value, depth);
      if (!done) return std::unexpected(within("`" + key + "`", std::move(done.error())));
    }
    impl.rules[static_cast<std::size_t>(at)] = std::move(r);
    return at;
  }

 private:
  Language language_;
  const Value* utils_;
  TSParser* parser_ = nullptr;
  std::map<std::string, int> util_done_;
  std::vector<std::string> util_stack_;

  // Checks one key and stores its compiled form in `r`. Whatever can be wrong is reported here, so
  // Matcher can use the indices, kinds and regexes without checking them again.
  std::expected<void, Error> field(R& r, const std::string& key, const Value& value, int depth) {
    if (key == "pattern") {
      std::optional<std::string> selector;
      const Value* text = &value;
      // The object form parses a fuller context and takes the node of the selected kind in it.
      if (value.is_object()) {
        text = nullptr;
        for (const auto& [k, v] : value.as_object()) {
          if (k == "context" && v.is_string()) text = &v;
          else if (k == "selector" && v.is_string()) selector = v.as_string();
          else return std::unexpected(err("a pattern object has a text `context` and a text `selector`, not `" + k + "`"));
        }
        if (!text) return std::unexpected(err("a pattern object needs its `context`"));
        if (selector && ts_language_symbol_for_name(tags::grammar(language_), selector->data(),
                                                    static_cast<uint32_t>(selector->size()), true) == 0) {
          return std::unexpected(err("selector " + quote(*selector) + " is not a node kind of " + std::string(language::name(language_))));
        }
      }
      if (!text->is_string()) return std::unexpected(err("a pattern must be text"));
      auto p = pattern(text->as_string(), selector);
      if (!p) return std::unexpected(p.error());
      r.pattern = std::move(*p);
      return {};
    }
    if (key == "kind") {
      if (!value.is_string()) return std::unexpected(err("a kind must be text"));
      const auto& k = value.as_string();
      // The last argument asks for named kinds, and 0 means the grammar has none of that name.
      // Anonymous tokens such as "+" are therefore refused, which agrees with visit() offering
      // named nodes only.
      if (ts_language_symbol_for_name(tags::grammar(language_), k.data(), static_cast<uint32_t>(k.size()), true) == 0) {
        return std::unexpected(err("kind " + quote(k) + " is not a node kind of " + std::string(language::name(language_))));
      }
      r.kind = k;
      return {};
    }
    if (key == "regex") {
      if (!value.is_string()) return std::unexpected(err("a regex must be text"));
      RE2::Options opt;
      // The error goes back to the caller through re->error(), so RE2 need not log it as well.
      opt.set_log_errors(false);
      // Limits the regex to a memory budget of 8 MiB (8 · 2^20 bytes). A regex too large to
      // compile within it fails ok() and is reported like a syntax error.
      opt.set_max_mem(8 << 20);
      auto re = std::make_shared<re2::RE2>(value.as_string(), opt);
      if (!re->ok()) return std::unexpected(err("regex " + quote(value.as_string()) + ": " + re->error()));
      r.regex = std::move(re);
      return {};
    }
    if (key == "nthChild") return nth(r, value, depth);
    if (key == "range") return range(r, value);
    if (key == "has" || key == "inside" || key == "follows" || key == "precedes") {
      auto rel = relation(value, depth, key == "has" || key == "inside");
      if (!rel) return std::unexpected(rel.error());
      (key == "has" ? r.has : key == "inside" ? r.inside : key == "follows" ? r.follows : r.precedes) = std::move(*rel);
      return {};
    }
    if (key == "all" || key == "any") {
      if (!value.is_array()) return std::unexpected(err("a list of rules is needed"));
      auto& list = key == "all" ? r.all : r.any;
      // Set before the items are read, so that an empty list is recorded too.
      if (key == "any") r.any_given = true;
      std::size_t i = 0;
      for (const auto& item : value.as_array()) {
        auto sub = rule(item, depth + 1);
        if (!sub) return std::unexpected(within("item " + std::to_string(i + 1), std::move(sub.error())));
        list.push_back(*sub);
        ++i;
      }
      return {};
    }
    if (key == "not") {
      auto sub = rule(value, depth + 1);
      if (!sub) return std::unexpected(sub.error());
      r.not_rule = *sub;
      return {};
    }
    if (key == "matches") {
      if (!value.is_string()) return std::unexpected(err("`matches` names a utility rule"));
      auto u = util(value.as_string(), depth);
      if (!u) return std::unexpected(u.error());
      r.matches = *u;
      return {};
    }
    return std::unexpected(err("unknown rule key"));
  }

  // Compiles a utility rule when a `matches` first names it and answers later uses from
  // util_done_, so several users share one index. A utility that nothing names is never compiled.
  std::expected<int, Error> util(const std::string& name, int depth) {
    if (auto it = util_done_.find(name); it != util_done_.end()) return it->second;
    // The stack holds the utilities being compiled now. If a uses b and b uses a, the second
    // request for a finds it here; without this check the recursion would run on to the depth
    // limit and give a less useful error.
    for (const auto& s : util_stack_) {
      if (s == name) return std::unexpected(err("utility rule " + quote(name) + " refers to itself"));
    }
    // `utils` may be absent or null, and then every name is unknown.
    const Value* body = utils_ && utils_->is_object() ? utils_->find(name) : nullptr;
    if (!body) return std::unexpected(err("no utility rule named " + quote(name)));
    util_stack_.push_back(name);
    auto r = rule(*body, depth + 1);
    util_stack_.pop_back();
    if (!r) return std::unexpected(within("utility rule " + quote(name), std::move(r.error())));
    util_done_[name] = *r;
    return *r;
  }

  // Separates `stopBy` and `field`, which steer the search, from the remaining keys, which
  // together form the rule for the related node.
  std::expected<Relation, Error> relation(const Value& v, int depth, bool allow_field) {
    if (!v.is_object()) return std::unexpected(err("a rule must be a mapping"));
    Relation rel;
    // The remaining keys are gathered into a new mapping, so that rule() can compile them like any
    // other rule, with all of them having to hold for the same node.
    std::vector<std::pair<std::string, Value>> rest;
    for (const auto& [key, value] : v.as_object()) {
      if (key == "stopBy") {
        if (value.is_string() && value.as_string() == "end") rel.stop.sort = Stop::Sort::End;
        else if (value.is_string() && value.as_string() == "neighbor") rel.stop.sort = Stop::Sort::Neighbor;
        else if (value.is_object()) {
          auto s = rule(value, depth + 1);
          if (!s) return std::unexpected(within("`stopBy`", std::move(s.error())));
          rel.stop = Stop{Stop::Sort::Until, *s};
        } else {
          return std::unexpected(err("`stopBy` is \"neighbor\", \"end\" or a rule"));
        }
      } else if (key == "field") {
        if (!allow_field) return std::unexpected(err("`field` applies to `has` and `inside` only"));
        if (!value.is_string()) return std::unexpected(err("`field` names a field"));
        const auto& f = value.as_string();
        // An id of 0 means that the grammar has no such field. Left unchecked, a misspelt field
        // would simply never match.
        if (ts_language_field_id_for_name(tags::grammar(language_), f.data(), static_cast<uint32_t>(f.size())) == 0) {
          return std::unexpected(err("field " + quote(f) + " is not a field of " + std::string(language::name(language_))));
        }
        rel.field = f;
      } else {
        rest.emplace_back(key, value);
      }
    }
    if (rest.empty()) return std::unexpected(err("a relational rule needs a rule besides `stopBy` and `field`"));
    auto sub = rule(Value(std::move(rest)), depth + 1);
    if (!sub) return std::unexpected(sub.error());
    rel.rule = *sub;
    return rel;
  }

  // "odd", "even", "3", "2n+1", "-n+3", "n": the step and the first position.
  static std::optional<std::pair<long long, long long>> formula(std::string_view text) {
    // White space and case do not count: "2N + 1" is read as "2n+1".
    std::string t;
    for (char c : text) {
      if (!std::isspace(static_cast<unsigned char>(c))) t += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // The two words come first because "even" contains an "n" and would otherwise be read as a
    // formula.
    if (t == "odd") return std::pair{2LL, 1LL};
    if (t == "even") return std::pair{2LL, 2LL};
    auto number = [](std::string_view d, long long& out) {
      // Nine digits at most, so the sum can't overflow. A sign is not a digit here; the callers
      // take it off beforehand.
      if (d.empty() || d.size() > 9) return false;
      out = 0;
      for (char c : d) {
        if (c < '0' || c > '9') return false;
        out = out * 10 + (c - '0');
      }
      return true;
    };
    const auto at = t.find('n');
    if (at == std::string::npos) {
      long long b = 0;
      // Without an "n" this is a single position, and since positions start at 1, "0" is refused.
      if (!number(t, b) || b == 0) return std::nullopt;
      return std::pair{0LL, b};
    }
    std::string_view a_text = std::string_view(t).substr(0, at), b_text = std::string_view(t).substr(at + 1);
    // An absent factor counts as 1 and an absent offset as 0. For "-n+3" the part before the "n"
    // is just the sign, which gives a = -1, and "+3" gives b = 3; "n" gives 1 and 0, which every
    // position satisfies.
    long long a = 1, b = 0;
    bool negative = false;
    if (a_text.starts_with('-') || a_text.starts_with('+')) {
      negative = a_text.front() == '-';
      a_text.remove_prefix(1);
    }
    if (!a_text.empty() && !number(a_text, a)) return std::nullopt;
    if (negative) a = -a;
    if (!b_text.empty()) {
      // The offset needs its sign, so "2n1" is refused.
      if (b_text.front() != '+' && b_text.front() != '-') return std::nullopt;
      const bool minus = b_text.front() == '-';
      if (!number(b_text.substr(1), b)) return std::nullopt;
      if (minus) b = -b;
    }
    return std::pair{a, b};
  }

  // Takes a bare position or an object holding `position`. A text goes through formula(); a whole
  // number keeps the step of 0 and so means that one position.
  std::expected<void, Error> nth(R& r, const Value& v, int depth) {
    Nth n;
    const Value* pos = &v;
    if (v.is_object()) {
      for (const auto& [key, value] : v.as_object()) {
        if (key == "position") pos = &value;
        else if (key == "reverse" && value.kind() == calvorine_core::json::Kind::Bool) n.reverse = value.as_bool();
        else if (key == "ofRule") {
          auto s = rule(value, depth + 1);
          if (!s) return std::unexpected(within("`ofRule`", std::move(s.error())));
          n.of_rule = *s;
        } else {
          return std::unexpected(err("unknown key `" + key + "`"));
        }
      }
      // `pos` still points at the object itself when no `position` key was seen.
      if (pos == &v) return std::unexpected(err("`position` is missing"));
    }
    if (pos->is_string()) {
      auto f = formula(pos->as_string());
      if (!f) return std::unexpected(err("nthChild formula " + quote(pos->as_string()) + " is not of the form An+B"));
      n.step = f->first;
      n.position = f->second;
      r.nth = n;
      return {};
    }
    if (pos->kind() != calvorine_core::json::Kind::U64 || pos->as_u64() == 0 || pos->as_u64() > (1ull << 32)) {
      return std::unexpected(err("a position is a whole number from 1"));
    }
    n.position = static_cast<long long>(pos->as_u64());
    r.nth = n;
    return {};
  }

  std::expected<void, Error> range(R& r, const Value& v) {
    auto point = [](const Value* p, std::uint32_t& row, std::uint32_t& col) {
      if (!p || !p->is_object()) return false;
      const Value* l = p->find("line");
      const Value* c = p->find("column");
      if (!l || !c || l->kind() != calvorine_core::json::Kind::U64 || c->kind() != calvorine_core::json::Kind::U64) return false;
      row = static_cast<std::uint32_t>(l->as_u64());
      col = static_cast<std::uint32_t>(c->as_u64());
      return true;
    };
    Range out;
    if (!v.is_object() || !point(v.find("start"), out.start_row, out.start_col) || !point(v.find("end"), out.end_row, out.end_col)) {
      return std::unexpected(err("a range is {start: {line, column}, end: {line, column}}"));
    }
    r.range = out;
    return {};
  }

  // The first node of the kind in pre-order under (and including) `n`.
  static std::optional<TSNode> first_of_kind(TSNode n, std::string_view kind) {
    std::vector<TSNode> todo{n};  // a stack, not recursion: a context text may nest deeply
    while (!todo.empty()) {
      TSNode at = todo.back();
      todo.pop_back();
      if (ts_node_is_named(at) && kind == ts_node_type(at)) return at;
      // Pushed from last to first, so that the first child is popped next and the walk stays in
      // pre-order.
      for (std::uint32_t i = ts_node_named_child_count(at); i > 0; --i) todo.push_back(ts_node_named_child(at, i - 1));
    }
    return std::nullopt;
  }

  // Parses the text in each frame in turn until one gives a tree without errors and a node with
  // just this text, then turns that node into a Pat. The frames differ only in what surrounds the
  // text.
  std::expected<Pat, Error> pattern(const std::string& text, const std::optional<std::string>& selector = std::nullopt) {
    std::string src;
    if (language_ == Language::Rust) {
      // Every "$" is replaced, so "$$$A" becomes three expandos and an A, which Rust can read as
      // one identifier. build() puts the "$" back.
      for (char c : text) {
        if (c == '$') src += kRustExpando;
        else src += c;
      }
    } else {
      src = text;
    }
    while (!src.empty() && std::isspace(static_cast<unsigned char>(src.back()))) src.pop_back();
    while (!src.empty() && std::isspace(static_cast<unsigned char>(src.front()))) src.erase(0, 1);
    if (src.empty()) return std::unexpected(err("pattern " + quote(text) + " is empty"));
    // A Rust expression does not stand alone at the top of a file: it is tried as a statement,
    // then inside a function body.
    std::vector<std::pair<std::string, std::string>> frames{{"", ""}};
    if (language_ == Language::Rust) {
      frames.emplace_back("", ";");
      frames.emplace_back("fn " + std::string(kRustExpando) + "w() { ", " }");
      frames.emplace_back("fn " + std::string(kRustExpando) + "w() { ", "; }");
    }
    for (const auto& [prefix, suffix] : frames) {
      const std::string whole = prefix + src + suffix;
      TSTree* tree = ts_parser_parse_string(parser_, nullptr, whole.data(), static_cast<uint32_t>(whole.size()));
      if (!tree) continue;
      // The tree is freed at the end of each round. That is sound for the returned Pat too, as
      // build() copies kinds and texts out of it.
      std::unique_ptr<TSTree, void (*)(TSTree*)> own(tree, ts_tree_delete);
      TSNode root = ts_tree_root_node(tree);
      if (ts_node_has_error(root)) continue;
      // The pattern is the innermost node spanning exactly its text.
      const auto from = static_cast<uint32_t>(prefix.size());
      const auto to = static_cast<uint32_t>(prefix.size() + src.size());
      TSNode node = ts_node_descendant_for_byte_range(root, from, to);
      if (ts_node_start_byte(node) != from || ts_node_end_byte(node) != to) {
        // A statement with its ";" spans a little more: take the statement's one child then.
        if (ts_node_named_child_count(node) == 1 && trimmed(tags::node_text(ts_node_named_child(node, 0), whole)) == trimmed(src)) {
          node = ts_node_named_child(node, 0);
        } else if (trimmed(tags::node_text(node, whole)) != trimmed(src)) {
          // The node found here holds more than the pattern's text, so this frame is given up and
          // the next one tried.
          continue;
        }
      }
      if (selector) {
        // Searches from the pattern's own node, not the root, so the selector can't pick something
        // out of the surrounding frame.
        auto picked = first_of_kind(node, *selector);
        if (!picked) return std::unexpected(err("pattern " + quote(text) + " has no " + *selector + " to select"));
        node = *picked;
      }
      return build(node, whole, 0);
    }
    return std::unexpected(err("pattern " + quote(text) + " does not parse as " + std::string(language::name(language_))));
  }

  std::expected<Pat, Error> build(TSNode n, std::string_view src, int depth) {
    if (depth > kMaxPatternDepth) return std::unexpected(err("pattern nests deeper than " + std::to_string(kMaxPatternDepth)));
    std::string text(tags::node_text(n, src));
    if (language_ == Language::Rust) {
      // The "$" has to be back before metavariable() sees the text. Leaves need it as well: "$5"
      // inside a string is compared with source text that has a real "$".
      for (std::size_t at; (at = text.find(kRustExpando)) != std::string::npos;) text.replace(at, kRustExpando.size(), "$");
    }
    Pat p;
    // Tested before the children are read, so the outermost node whose whole text is "$A" becomes
    // the metavariable. Wrapper nodes around it with the same text then ask nothing of the matched
    // node.
    if (auto meta = metavariable(text)) {
      p.sort = meta->first;
      p.name = meta->second;
      return p;
    }
    p.type = type_of(n);
    const std::uint32_t count = ts_node_child_count(n);
    // All children count, anonymous tokens included, so that the operator in "$A + $B" is part of
    // the pattern. Extras such as comments and missing nodes are left out, as Matcher::pat leaves
    // them out of the source; the two must agree or the sequences won't line up.
    for (std::uint32_t i = 0; i < count; ++i) {
      TSNode c = ts_node_child(n, i);
      if (ts_node_is_extra(c) || ts_node_is_missing(c)) continue;
      auto child = build(c, src, depth + 1);
      if (!child) return child;
      p.children.push_back(std::move(*child));
    }
    // Only a leaf keeps its text. Inner nodes are compared child by child, so spacing in the
    // source does not matter.
    if (p.children.empty()) p.text = std::move(text);
    return p;
  }
};

// What the metavariables stand for, by name without the "$". Matching copies it before an attempt
// that may fail and keeps the copy on success. The nodes refer to the tree, which has to stay
// alive meanwhile.
struct Env {
  std::map<std::string, TSNode> single;
  std::map<std::string, std::vector<TSNode>> multi;
};

bool same_node(TSNode a, TSNode b) { return ts_node_eq(a, b); }

class Matcher {
 public:
  Matcher(const Rule::Impl& impl, std::string_view src, std::size_t budget) : impl_(impl), src_(src), budget_(budget) {}
  // Once set it stays set. A false result can then mean "not finished" rather than "no match", so
  // code that would go on to another candidate, or negate the result, has to look here first.
  bool exhausted = false;

  // Tests the keys in this fixed order, whatever their order in the mapping, with cheap checks on
  // the node itself first and searches through its relatives last. On failure `env` may keep
  // bindings from parts that held, so callers with another candidate to try pass a copy.
  bool match(int r, TSNode n, Env& env) {
    if (!step()) return false;
    const R& rule = impl_.rules[static_cast<std::size_t>(r)];
    if (rule.kind && type_of(n) != *rule.kind) return false;
    if (rule.range && !in_range(*rule.range, n)) return false;
    // A partial match: the regex may hit anywhere in the node's text unless it is anchored.
    if (rule.regex && !re2::RE2::PartialMatch(text(n), *rule.regex)) return false;
    if (rule.nth && !nth(*rule.nth, n)) return false;
    if (rule.pattern && !pat(*rule.pattern, n, env)) return false;
    // The items share `env`, so a metavariable bound by one item must stand for the same text in
    // the next.
    for (int a : rule.all) {
      if (!match(a, n, env)) return false;
    }
    if (rule.any_given) {
      bool hit = false;
      for (int a : rule.any) {
        // Each alternative starts from the bindings made before the list. The first that holds is
        // kept, and later ones are not tried even if a later key then fails.
        Env trial = env;
        if (match(a, n, trial)) {
          env = std::move(trial);
          hit = true;
          break;
        }
        if (exhausted) return false;
      }
      if (!hit) return false;
    }
    if (rule.not_rule >= 0) {
      // The negated rule sees the bindings made so far, but its own are dropped, since it holds by
      // not matching.
      Env trial = env;
      // Running out of budget makes match() return false, which the negation would turn into a
      // success; hence the check of exhausted.
      if (match(rule.not_rule, n, trial) || exhausted) return false;
    }
    if (rule.matches >= 0 && !match(rule.matches, n, env)) return false;
    if (rule.has && !has(*rule.has, n, env)) return false;
    if (rule.inside && !inside(*rule.inside, n, env)) return false;
    if (rule.follows && !sibling(*rule.follows, n, env, false)) return false;
    if (rule.precedes && !sibling(*rule.precedes, n, env, true)) return false;
    return true;
  }

  // Runs after the root rule has matched. A name without a single-node binding is passed over.
  // Constraints start from an empty Env, so their metavariables neither clash with those of the
  // match nor show up in it.
  bool constraints_hold(const Env& env) {
    for (const auto& [name, rule] : impl_.constraints) {
      auto it = env.single.find(name);
      if (it == env.single.end()) continue;
      Env fresh;
      if (!match(rule, it->second, fresh)) return false;
    }
    return true;
  }

  std::string_view text(TSNode n) const { return tags::node_text(n, src_); }

 private:
  const Rule::Impl& impl_;
  std::string_view src_;
  std::size_t budget_;

  // Takes one unit of the budget that bounds the whole walk. A bound of 0 fails on the very first
  // call.
  bool step() {
    if (budget_ == 0) {
      exhausted = true;
      return false;
    }
    --budget_;
    return true;
  }

  static bool in_range(const Range& r, TSNode n) {
    TSPoint s = ts_node_start_point(n), e = ts_node_end_point(n);
    return s.row == r.start_row && s.column == r.start_col && e.row == r.end_row && e.column == r.end_col;
  }

  // Finds the position of `n` among its parent's named children, without extras and, with
  // `ofRule`, counting only those that satisfy it. If `n` itself fails that rule it has no
  // position and the result is false, as it is for the root, which has no parent.
  bool nth(const Nth& spec, TSNode n) {
    TSNode parent = ts_node_parent(n);
    if (ts_node_is_null(parent)) return false;
    std::vector<TSNode> siblings;
    const std::uint32_t count = ts_node_named_child_count(parent);
    for (std::uint32_t i = 0; i < count; ++i) {
      TSNode c = ts_node_named_child(parent, i);
      if (ts_node_is_extra(c)) continue;
      if (spec.of_rule >= 0) {
        Env scratch;
        if (!match(spec.of_rule, c, scratch)) continue;
      }
      siblings.push_back(c);
    }
    for (std::size_t i = 0; i < siblings.size(); ++i) {
      if (!same_node(siblings[i], n)) continue;
      // Among four siblings the first is at 1, or at 4 when counted in reverse (4 - 0).
      const long long at = static_cast<long long>(spec.reverse ? siblings.size() - i : i + 1);
      if (spec.step == 0) return at == spec.position;
      // The quotient is the n of the formula and may not be negative. For "2n+1", position 5 gives
      // 4 / 2 = 2 and holds. For "-n+3", position 1 gives -2 / -1 = 2 and holds, while position 4
      // gives 1 / -1 = -1 and does not.
      const long long d = at - spec.position;
      return d % spec.step == 0 && d / spec.step >= 0;
    }
    return false;
  }

  bool pat(const Pat& p, TSNode n, Env& env) {
    if (!step()) return false;
    if (p.sort == Pat::Sort::Meta) {
      if (p.name.empty() || p.name[0] == '_') return true;
      // emplace keeps an earlier binding, so a repeated name compares texts: "$A == $A" matches "x
      // == x" but not "x == y". Names that are empty or start with "_" have returned above and may
      // differ each time.
      auto [it, fresh] = env.single.emplace(p.name, n);
      return fresh || text(it->second) == text(n);
    }
    if (p.sort == Pat::Sort::Multi) return false;  // only inside a sequence
    if (type_of(n) != p.type) return false;
    if (p.children.empty()) return text(n) == p.text;
    std::vector<TSNode> kids;
    const std::uint32_t count = ts_node_child_count(n);
    for (std::uint32_t i = 0; i < count; ++i) {
      TSNode c = ts_node_child(n, i);
      if (ts_node_is_extra(c) || ts_node_is_missing(c)) continue;
      kids.push_back(c);
    }
    return seq(p.children, 0, kids, 0, env);
  }

  // Matches the patterns from `i` on against the nodes from `j` on. Both have to end together, so
  // a node left over is a failure.
  bool seq(const std::vector<Pat>& ps, std::size_t i, const std::vector<TSNode>& ts, std::size_t j, Env& env) {
    if (i == ps.size()) return j == ts.size();
    if (ps[i].sort == Pat::Sort::Multi) {
      // Tries the shortest run first, the empty one included, and lengthens it until the rest
      // fits. For "f($$$A, $B)" on "f(1, 2, 3)", A ends up with the nodes 1, "," and 2, and B with
      // 3; the separators inside a run are part of it.
      for (std::size_t k = j; k <= ts.size(); ++k) {
        if (!step()) return false;
        // A copy for each length, since a failed attempt may already have bound names further on.
        Env trial = env;
        if (!ps[i].name.empty() && ps[i].name[0] != '_') {
          trial.multi[ps[i].name] = std::vector<TSNode>(ts.begin() + static_cast<std::ptrdiff_t>(j), ts.begin() + static_cast<std::ptrdiff_t>(k));
        }
        if (seq(ps, i + 1, ts, k, trial)) {
          env = std::move(trial);
          return true;
        }
        if (exhausted) return false;
      }
      return false;
    }
    if (j == ts.size()) return false;
    if (!pat(ps[i], ts[j], env)) return false;
    return seq(ps, i + 1, ts, j + 1, env);
  }

  static std::optional<std::string_view> field_in_parent(TSNode parent, TSNode child) {
    const std::uint32_t count = ts_node_child_count(parent);
    for (std::uint32_t i = 0; i < count; ++i) {
      if (!same_node(ts_node_child(parent, i), child)) continue;
      const char* f = ts_node_field_name_for_child(parent, i);
      if (!f) return std::nullopt;
      return std::string_view(f);
    }
    return std::nullopt;
  }

  // Runs a rule on a candidate and hands its bindings over only on success, so that has(),
  // inside() and sibling() can go on to the next candidate with `env` unchanged.
  bool try_rule(int r, TSNode n, Env& env) {
    Env trial = env;
    if (!match(r, n, trial)) return false;
    env = std::move(trial);
    return true;
  }

  // Bindings made by a stop rule are thrown away, and it does not see those of the match.
  bool stops(const Stop& s, TSNode n) {
    if (s.sort != Stop::Sort::Until) return false;
    Env scratch;
    return match(s.rule, n, scratch);
  }

  bool has(const Relation& rel, TSNode n, Env& env) {
    // Children first at each level; deeper levels only when the stop allows.
    std::vector<TSNode> stack;
    // Pushed in reverse, so the first child is popped next. As a node's own children then go on
    // top, its whole subtree is tried before its next sibling.
    auto push_children = [&](TSNode p) {
      const std::uint32_t count = ts_node_named_child_count(p);
      for (std::uint32_t i = count; i-- > 0;) stack.push_back(ts_node_named_child(p, i));
    };
    push_children(n);
    while (!stack.empty()) {
      if (!step()) return false;
      TSNode c = stack.back();
      stack.pop_back();
      bool field_ok = true;
      if (rel.field) {
        // Asks for the field in the candidate's own parent, which at deeper levels is not the node
        // the search started from.
        auto f = field_in_parent(ts_node_parent(c), c);
        field_ok = f && *f == *rel.field;
      }
      if (field_ok && try_rule(rel.rule, c, env)) return true;
      if (exhausted) return false;
      if (rel.stop.sort == Stop::Sort::Neighbor) continue;
      // The stop is inclusive: the node was tried above, and only what lies below it is left out.
      // The search goes on with the nodes still on the stack.
      if (stops(rel.stop, c)) continue;
      push_children(c);
    }
    return false;
  }

  // Climbs from the parent to the root. `child` trails one level behind, as `field` is about the
  // edge by which the path to `n` enters the ancestor being tried.
  bool inside(const Relation& rel, TSNode n, Env& env) {
    TSNode child = n;
    for (TSNode p = ts_node_parent(n); !ts_node_is_null(p); child = p, p = ts_node_parent(p)) {
      if (!step()) return false;
      bool field_ok = true;
      if (rel.field) {
        auto f = field_in_parent(p, child);
        field_ok = f && *f == *rel.field;
      }
      if (field_ok && try_rule(rel.rule, p, env)) return true;
      if (exhausted) return false;
      // With Neighbor only the direct parent is tried. A stop rule ends the climb at the first
      // ancestor that satisfies it, after that ancestor itself was tried.
      if (rel.stop.sort == Stop::Sort::Neighbor) return false;
      if (stops(rel.stop, p)) return false;
    }
    return false;
  }

  // Tries the nearest sibling first and moves away from `n`. `follows` looks backward and
  // `precedes` forward; the stop works as in inside(). Extras are not skipped here, unlike in
  // nth().
  bool sibling(const Relation& rel, TSNode n, Env& env, bool forward) {
    for (TSNode s = forward ? ts_node_next_named_sibling(n) : ts_node_prev_named_sibling(n); !ts_node_is_null(s);
         s = forward ? ts_node_next_named_sibling(s) : ts_node_prev_named_sibling(s)) {
      if (!step()) return false;
      if (try_rule(rel.rule, s, env)) return true;
      if (exhausted) return false;
      if (rel.stop.sort == Stop::Sort::Neighbor) return false;
      if (stops(rel.stop, s)) return false;
    }
    return false;
  }
};

Node node_of(TSNode n, std::string_view src) {
  tags::Span s = tags::span_of(n);
  return Node{s.start_byte, s.end_byte, s.start_line, s.end_line, std::string(tags::node_text(n, src))};
}

}  // namespace

std::expected<Rule, Error> Rule::compile(Language language, const Value& core) {
  if (!core.is_object()) return std::unexpected(err("a rule core must be a mapping"));
  // Unknown keys are refused, so that a misspelt `constraints` can't silently widen a rule.
  for (const auto& [key, _] : core.as_object()) {
    if (key != "rule" && key != "constraints" && key != "utils") return std::unexpected(err("unknown key `" + key + "` in a rule core"));
  }
  const Value* rule = core.find("rule");
  if (!rule || rule->is_null()) return std::unexpected(err("a rule core needs a `rule`"));
  const Value* utils = core.find("utils");
  if (utils && !utils->is_null() && !utils->is_object()) return std::unexpected(err("`utils` must be a mapping of named rules"));
  Compiler c(language, utils);
  c.impl.language = language;
  auto root = c.rule(*rule, 0);
  if (!root) return std::unexpected(within("rule", std::move(root.error())));
  c.impl.root = *root;
  if (const Value* cons = core.find("constraints"); cons && !cons->is_null()) {
    if (!cons->is_object()) return std::unexpected(err("`constraints` must be a mapping of metavariables to rules"));
    for (const auto& [name, body] : cons->as_object()) {
      // The same compiler is used as for the root, so constraints can name the same utilities and
      // share those already compiled. Their nesting depth starts again at 0.
      auto r = c.rule(body, 0);
      if (!r) return std::unexpected(within("constraint " + name, std::move(r.error())));
      c.impl.constraints.emplace_back(name, *r);
    }
  }
  // The finished table is const and held by a shared pointer, so nothing changes it after this
  // point.
  return Rule(std::make_shared<const Impl>(std::move(c.impl)));
}

Language Rule::language() const { return impl_->language; }

// Gives nullopt when no tree comes back. Syntax errors in the source are not checked for here, in
// contrast to patterns, which must parse cleanly.
std::optional<Tree> Tree::parse(Language language, std::string_view source) {
  auto parser = tags::make_parser(language);
  TSTree* tree = tags::parse_with_deadline(parser.impl().parser, source);
  if (!tree) return std::nullopt;
  return Tree(language, std::shared_ptr<TSTree>(tree, ts_tree_delete));
}

Outcome Rule::find_all(std::string_view source, std::size_t work_bound) const {
  Outcome out;
  auto tree = Tree::parse(impl_->language, source);
  if (!tree) {
    out.unparsed = true;
    return out;
  }
  // Matches found before the budget ran out stay in the outcome, so a reader has to look at
  // exhausted to know whether the list is complete.
  out.exhausted = visit(*tree, source, [&](const TSNode&, const Match& m) {
    out.matches.push_back(m);
    return true;
  }, work_bound);
  return out;
}

// Calls `visit` for each match in pre-order until it returns false, the budget is used up or the
// tree ends. The result says whether the budget ran out; a stop asked for by the callback does not
// count as that.
bool Rule::visit(const Tree& tree, std::string_view source, const std::function<bool(const TSNode&, const Match&)>& visit,
                 std::size_t work_bound) const {
  // Kinds and fields were checked against one grammar, so a tree of another language is not
  // searched and yields no matches.
  if (tree.language() != impl_->language) return false;
  Matcher m(*impl_, source, work_bound);
  // A cursor instead of recursion, so the depth of the source does not use up the stack in this
  // walk.
  TSTreeCursor cursor = ts_tree_cursor_new(ts_tree_root_node(tree.get()));
  bool stop = false;
  while (!stop) {
    TSNode n = ts_tree_cursor_current_node(&cursor);
    if (ts_node_is_named(n)) {
      // Bindings never carry over from one candidate node to the next.
      Env env;
      if (m.match(impl_->root, n, env) && m.constraints_hold(env)) {
        Match found{node_of(n, source), {}, {}};
        for (const auto& [name, node] : env.single) found.vars.emplace(name, node_of(node, source));
        for (const auto& [name, nodes] : env.multi) {
          auto& list = found.multi[name];
          for (TSNode x : nodes) list.push_back(node_of(x, source));
        }
        if (!visit(n, found)) break;
      }
      if (m.exhausted) break;
    }
    // Also goes below a node that has just matched, so matches nested in other matches are
    // reported too.
    if (ts_tree_cursor_goto_first_child(&cursor)) continue;
    bool moved = false;
    // With no child to enter, climbs until some ancestor has a next sibling. The cursor can't
    // leave the root it was created on, so a failed step to the parent means that the walk is
    // complete.
    while (!moved) {
      if (ts_tree_cursor_goto_next_sibling(&cursor)) {
        moved = true;
        break;
      }
      if (!ts_tree_cursor_goto_parent(&cursor)) break;
    }
    stop = !moved;
  }
  // The loop is left by its condition or by break and never by return, so that the cursor is freed
  // here.
  ts_tree_cursor_delete(&cursor);
  return m.exhausted;
}

}  // namespace calvorine_index::structural
