/*
 * Converts generic YAML values into typed manifests, fixture expectations and rule records, and
 * writes facet rules, edge rules and edge ends back out as JSON with a fixed key order. The read
 * functions parse text into a value first, while the functions for rules take a value already
 * parsed; both pass it to a converter that checks its shape and recurses into nested parts.
 * Converters return either the record or a plain refusal text, and the first refusal ends the
 * conversion. The pack name and path are added only at the outer edge, where the text becomes a
 * PackError. Calls share no mutable state.
 */
#include "pack/records.h"

#include <algorithm>
#include <functional>
#include <initializer_list>

#include "json/write.h"
#include "yaml_text/yaml.h"

namespace calvorine_index::pack {

using calvorine_core::json::Kind;
using language::Language;

namespace {

// A converted value, or the bare refusal text without pack or path; as_parse adds those two at the
// end.
template <class T>
using Conv = std::expected<T, std::string>;

// Two names read "`match` or `file`", and longer lists read "one of `a`, `b`, `c`". Refusals for
// both unknown fields and unknown variants end with this text.
std::string names_list(std::initializer_list<std::string_view> names) {
  std::vector<std::string_view> v(names);
  if (v.size() == 2) return "`" + std::string(v[0]) + "` or `" + std::string(v[1]) + "`";
  std::string out = "one of ";
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) out += ", ";
    out += "`" + std::string(v[i]) + "`";
  }
  return out;
}

// Describes the value that was met, for the first half of a type refusal. Scalars show their
// content, as in "integer `5`", while sequences and maps are named by kind only, so a large value
// cannot swell the message.
std::string found(const Value& v) {
  switch (v.kind()) {
    case Kind::Null: return "unit value";
    case Kind::Bool: return std::string("boolean `") + (v.as_bool() ? "true" : "false") + "`";
    case Kind::U64: return "integer `" + std::to_string(v.as_u64()) + "`";
    case Kind::I64: return "integer `" + std::to_string(v.as_i64()) + "`";
    case Kind::F64: {
      std::string s;
      calvorine_core::json::format_f64(s, v.as_f64(), false);
      return "floating point `" + s + "`";
    }
    case Kind::String: return "string " + pack::quoted(v.as_string());
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  // Reached only if the kind is none of the listed ones; the function must still return some text.
  return "map";
}

// For an `id` given as the number 3, this yields "invalid type: integer `3`, expected a string".
std::string invalid_type(const Value& v, std::string_view wanted) {
  return "invalid type: " + found(v) + ", expected " + std::string(wanted);
}

// Scalars of other kinds are refused rather than turned into text, so a name or key that YAML
// reads as a number or boolean has to be quoted in the pack.
Conv<std::string> text_of(const Value& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  return v.as_string();
}

// Null is not taken as an empty list: a key written without a value is refused, while leaving the
// key out keeps the record's default. The first item that is not a string ends the conversion, and
// its refusal does not say which item it was.
Conv<std::vector<std::string>> to_strings(const Value& v) {
  if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  for (const auto& item : v.as_array()) {
    auto s = text_of(item);
    if (!s) return std::unexpected(s.error());
    out.push_back(std::move(*s));
  }
  return out;
}

// An enumeration: its text, or a mapping with one key naming it.
Conv<std::string> variant_text(const Value& v, std::initializer_list<std::string_view> names) {
  // Points into `v`, which outlives this call; the text is copied only on return. In the mapping
  // form just the key counts and its value is ignored, so {test: 1} reads the same as "test".
  const std::string* text = nullptr;
  if (v.is_string()) text = &v.as_string();
  else if (v.is_object() && v.as_object().size() == 1) text = &v.as_object()[0].first;
  else return std::unexpected(invalid_type(v, "string or map"));
  for (auto n : names) if (*text == n) return *text;
  return std::unexpected("unknown variant `" + *text + "`, expected " + names_list(names));
}

Conv<Language> to_language(const Value& v) {
  auto t = variant_text(v, {"rust", "typescript", "tsx", "clojure"});
  if (!t) return std::unexpected(t.error());
  // The result of from_name is dereferenced without a check, so each name listed above must be one
  // that from_name knows. A new language has to be known there before it is added here.
  return *language::from_name(*t);
}

Conv<Facet> to_facet(const Value& v) {
  auto t = variant_text(v, {"test", "generated", "framework_glue", "config", "domain", "unknown"});
  if (!t) return std::unexpected(t.error());
  // Cannot be empty: the six names accepted above are exactly the ones facet_name spells, and
  // facet_from_name searches through those. Adding a facet means changing all three together.
  return *facet_from_name(*t);
}

Conv<RegionScope> to_region(const Value& v) {
  auto t = variant_text(v, {"match", "file"});
  if (!t) return std::unexpected(t.error());
  return *t == "file" ? RegionScope::File : RegionScope::Match;
}

// Walks a mapping's keys in byte order: unknown keys refused at once, each value handed to its
// field's reader; afterwards the first absent required field (in field order) is refused.
struct Fields {
  // A name's position here is the index passed to the reader callback and to require, so
  // reordering this list means renumbering the switch cases and the required lists too.
  std::vector<std::string_view> names;
  // The names already joined for the refusal of an unknown key; it has to list the same names as
  // `names`.
  std::string expected;
  // One flag per name, sized and filled by walk. require reads it by index, so walk must have run
  // first.
  std::vector<bool> seen;

  // `doc` must already be known to be a mapping; each caller refuses other kinds beforehand. A
  // reader's refusal is passed on at once, so a bad value is reported before any missing field.
  Conv<bool> walk(const Value& doc, const std::function<Conv<bool>(std::size_t, const Value&)>& field) {
    seen.assign(names.size(), false);
    for (const auto& [key, value] : doc.as_object()) {
      auto it = std::find(names.begin(), names.end(), key);
      if (it == names.end()) return std::unexpected("unknown field `" + key + "`, expected " + expected);
      std::size_t i = static_cast<std::size_t>(it - names.begin());
      auto r = field(i, value);
      if (!r) return r;
      // Readers return true for a null they skip as well, so a key present with a null value
      // counts as seen. An edge end with `rule: null` therefore passes require and keeps a null
      // rule.
      seen[i] = *r;
    }
    return true;
  }
  // The order of the indices decides which field is named when several are absent: with {0, 2} and
  // both missing, the message names field 0.
  Conv<bool> require(std::initializer_list<std::size_t> required) const {
    for (std::size_t i : required) {
      if (!seen[i]) return std::unexpected("missing field `" + std::string(names[i]) + "`");
    }
    return true;
  }
};

// Evaluates the expression once, then either moves its value into the target or returns its
// refusal from the enclosing function or lambda. The do/while wrapper makes it a single statement,
// so it can follow an `if` without braces.
#define TRY_SET(target, expr)                         \
  do {                                                \
    auto r_ = (expr);                                 \
    if (!r_) return std::unexpected(r_.error());      \
    target = std::move(*r_);                          \
  } while (0)

// Makes an explicit null equal to an absent key, so both leave the field empty and give the same
// JSON later.
std::optional<Value> nullable(const Value& v) {
  if (v.is_null()) return std::nullopt;
  return v;
}

// Accepts a mapping or a positional sequence. [r] sets only the rule, [r, c] sets the constraints
// as well, and a sequence of none or of three or more is refused with its length.
Conv<ConstRule> to_const_rule(const Value& v) {
  ConstRule out;
  if (v.is_array()) {
    const auto& a = v.as_array();
    if (a.empty()) return std::unexpected("invalid length 0, expected struct ConstRule with 2 elements");
    if (a.size() > 2) return std::unexpected(std::string("invalid length ") + std::to_string(a.size()) + ", expected fewer elements in array");
    out.rule = a[0];
    if (a.size() > 1) out.constraints = nullable(a[1]);
    return out;
  }
  if (!v.is_object()) return std::unexpected(invalid_type(v, "struct ConstRule"));
  Fields f{{"rule", "constraints"}, names_list({"rule", "constraints"}), {}};
  auto w = f.walk(v, [&](std::size_t i, const Value& x) -> Conv<bool> {
    if (i == 0) out.rule = x;
    else out.constraints = nullable(x);
    return true;
  });
  if (!w) return std::unexpected(w.error());
  // `constraints` may be absent, matching the one-element sequence form.
  if (auto r = f.require({0}); !r) return std::unexpected(r.error());
  return out;
}

// Reads one end of an edge or seam, written as a mapping or as a positional sequence. Both forms
// go through the same `set` lambda, so a field is checked alike either way.
Conv<EdgeEnd> to_end(const Value& v) {
  EdgeEnd out;
  // The index means the sequence position as well as the place in the Fields list below; the two
  // orders must stay equal. For [rust, r, k], index 0 is the language, 1 the rule and 2 the key.
  auto set = [&](std::size_t i, const Value& x) -> Conv<bool> {
    switch (i) {
      case 0: TRY_SET(out.language, to_language(x)); return true;
      case 1: out.rule = x; return true;
      case 2: TRY_SET(out.key, text_of(x)); return true;
      case 3: out.constraints = nullable(x); return true;
      case 4:
        // A null leaves `consts` empty; without this check to_const_rule would refuse it as a
        // wrong type.
        if (x.is_null()) return true;
        TRY_SET(out.consts, to_const_rule(x));
        return true;
    }
    return true;
  };
  if (v.is_array()) {
    const auto& a = v.as_array();
    // The first three positions are the required fields, so three to five elements pass. A short
    // sequence is refused before any element is read, whatever its elements hold.
    if (a.size() < 3) return std::unexpected("invalid length " + std::to_string(a.size()) + ", expected struct EdgeEnd with 5 elements");
    if (a.size() > 5) return std::unexpected("invalid length " + std::to_string(a.size()) + ", expected fewer elements in array");
    for (std::size_t i = 0; i < a.size(); ++i) {
      auto r = set(i, a[i]);
      if (!r) return std::unexpected(r.error());
    }
    return out;
  }
  if (!v.is_object()) return std::unexpected(invalid_type(v, "struct EdgeEnd"));
  Fields f{{"language", "rule", "key", "constraints", "consts"},
           names_list({"language", "rule", "key", "constraints", "consts"}), {}};
  auto w = f.walk(v, set);
  if (!w) return std::unexpected(w.error());
  // Indices 0 to 2 are language, rule and key, the same three that the sequence form demands.
  if (auto r = f.require({0, 1, 2}); !r) return std::unexpected(r.error());
  return out;
}

// Takes the same two forms as an edge end, but with no optional part: a sequence must have exactly
// three elements, and a mapping all three keys.
Conv<SeamOf> to_seam_of(const Value& v) {
  SeamOf out;
  auto set = [&](std::size_t i, const Value& x) -> Conv<bool> {
    std::string* target = i == 0 ? &out.kind : i == 1 ? &out.from : &out.to;
    TRY_SET(*target, text_of(x));
    return true;
  };
  if (v.is_array()) {
    const auto& a = v.as_array();
    if (a.size() < 3) return std::unexpected("invalid length " + std::to_string(a.size()) + ", expected struct SeamOf with 3 elements");
    if (a.size() > 3) return std::unexpected("invalid length " + std::to_string(a.size()) + ", expected fewer elements in array");
    for (std::size_t i = 0; i < 3; ++i) {
      auto r = set(i, a[i]);
      if (!r) return std::unexpected(r.error());
    }
    return out;
  }
  if (!v.is_object()) return std::unexpected(invalid_type(v, "struct SeamOf"));
  Fields f{{"kind", "from", "to"}, names_list({"kind", "from", "to"}), {}};
  auto w = f.walk(v, set);
  if (!w) return std::unexpected(w.error());
  if (auto r = f.require({0, 1, 2}); !r) return std::unexpected(r.error());
  return out;
}

// Turns a bare refusal into a Parse error carrying the pack and the file path, and passes a good
// value through by move.
template <class T>
std::expected<T, PackError> as_parse(const std::string& pack, const std::string& path, Conv<T> c) {
  if (c) return std::move(*c);
  return std::unexpected(PackError{PackError::Kind::Parse, pack, path, c.error()});
}

// Accepts only a mapping, with no positional form. Null is allowed for language, framework, note,
// rule, constraints and utils, but refused for the rest: `files:` without a value gives "invalid
// type: unit value, expected a sequence".
Conv<FacetRule> to_facet_rule(const Value& v) {
  if (!v.is_object()) return std::unexpected(invalid_type(v, "struct FacetRule"));
  FacetRule out;
  Fields f{{"id", "language", "facet", "framework", "note", "files", "ignores", "region", "rule", "constraints", "utils"},
           names_list({"id", "language", "facet", "framework", "note", "files", "ignores", "region", "rule",
                       "constraints", "utils"}),
           {}};
  auto w = f.walk(v, [&](std::size_t i, const Value& x) -> Conv<bool> {
    const bool null = x.is_null();
    // The case numbers follow the order of the names given to Fields above.
    switch (i) {
      case 0: TRY_SET(out.id, text_of(x)); return true;
      case 1: if (null) return true; TRY_SET(out.language, to_language(x)); return true;
      case 2: TRY_SET(out.facet, to_facet(x)); return true;
      case 3: if (null) return true; TRY_SET(out.framework, text_of(x)); return true;
      case 4: if (null) return true; TRY_SET(out.note, text_of(x)); return true;
      case 5: TRY_SET(out.files, to_strings(x)); return true;
      case 6: TRY_SET(out.ignores, to_strings(x)); return true;
      case 7: TRY_SET(out.region, to_region(x)); return true;
      case 8: out.rule = nullable(x); return true;
      case 9: out.constraints = nullable(x); return true;
      case 10: out.utils = nullable(x); return true;
    }
    return true;
  });
  if (!w) return std::unexpected(w.error());
  // Only `id` and `facet` are required here; a record with no `rule` and no `files` still
  // converts.
  if (auto r = f.require({0, 2}); !r) return std::unexpected(r.error());
  return out;
}

// Both ends are required and may not be null, since to_end refuses a null as a wrong type. Only
// `note` and `seam` accept null.
Conv<EdgeRule> to_edge_rule(const Value& v) {
  if (!v.is_object()) return std::unexpected(invalid_type(v, "struct EdgeRule"));
  EdgeRule out;
  Fields f{{"id", "edge", "note", "from", "to", "broadcast", "seam"},
           names_list({"id", "edge", "note", "from", "to", "broadcast", "seam"}), {}};
  auto w = f.walk(v, [&](std::size_t i, const Value& x) -> Conv<bool> {
    switch (i) {
      case 0: TRY_SET(out.id, text_of(x)); return true;
      case 1: TRY_SET(out.edge, text_of(x)); return true;
      case 2: if (x.is_null()) return true; TRY_SET(out.note, text_of(x)); return true;
      case 3: TRY_SET(out.from, to_end(x)); return true;
      case 4: TRY_SET(out.to, to_end(x)); return true;
      case 5:
        // Only a real boolean is taken; the string "true" or the number 1 is refused.
        if (x.kind() != Kind::Bool) return std::unexpected(invalid_type(x, "a boolean"));
        out.broadcast = x.as_bool();
        return true;
      case 6: if (x.is_null()) return true; TRY_SET(out.seam, to_seam_of(x)); return true;
    }
    return true;
  });
  if (!w) return std::unexpected(w.error());
  if (auto r = f.require({0, 1, 3, 4}); !r) return std::unexpected(r.error());
  return out;
}

// Unlike an edge rule, either end may be absent or null, even both, while `label` and `outside`
// must be present as strings.
Conv<SeamRule> to_seam_rule(const Value& v) {
  if (!v.is_object()) return std::unexpected(invalid_type(v, "struct SeamRule"));
  SeamRule out;
  Fields f{{"id", "seam", "note", "from", "to", "label", "outside"},
           names_list({"id", "seam", "note", "from", "to", "label", "outside"}), {}};
  auto w = f.walk(v, [&](std::size_t i, const Value& x) -> Conv<bool> {
    switch (i) {
      case 0: TRY_SET(out.id, text_of(x)); return true;
      case 1: TRY_SET(out.seam, text_of(x)); return true;
      case 2: if (x.is_null()) return true; TRY_SET(out.note, text_of(x)); return true;
      case 3: if (x.is_null()) return true; TRY_SET(out.from, to_end(x)); return true;
      case 4: if (x.is_null()) return true; TRY_SET(out.to, to_end(x)); return true;
      case 5: TRY_SET(out.label, text_of(x)); return true;
      case 6: TRY_SET(out.outside, text_of(x)); return true;
    }
    return true;
  });
  if (!w) return std::unexpected(w.error());
  if (auto r = f.require({0, 1, 5, 6}); !r) return std::unexpected(r.error());
  return out;
}

// Uses its own loop because Fields::walk would refuse unknown keys, which an entry here may carry.
Conv<Coverage> to_coverage(const Value& v) {
  // A null entry reads as a mapping without keys, so its first required key is what it lacks.
  if (v.is_null()) return std::unexpected("missing field `package`");
  if (!v.is_object()) return std::unexpected(invalid_type(v, "struct Coverage"));
  Coverage out;
  // Track presence separately from the values, since a default-constructed Coverage does not show
  // whether a key was given.
  bool package = false, ecosystem = false, versions = false;
  for (const auto& [key, x] : v.as_object()) {
    if (key == "package") {
      TRY_SET(out.package, text_of(x));
      package = true;
    } else if (key == "ecosystem") {
      auto t = variant_text(x, {"cargo", "npm"});
      if (!t) return std::unexpected(t.error());
      out.ecosystem = *t == "npm" ? Ecosystem::Npm : Ecosystem::Cargo;
      ecosystem = true;
    } else if (key == "versions") {
      auto s = text_of(x);
      if (!s) return std::unexpected(s.error());
      // The requirement is parsed while the manifest loads, so a malformed range is refused here
      // with its quoted text in front of the parser's message, and later users receive it already
      // parsed.
      auto req = semver::parse_requirement(*s);
      if (!req) return std::unexpected("versions " + pack::quoted(*s) + ": " + req.error());
      out.versions = std::move(*req);
      versions = true;
    }
    // Any other key of an entry is left for other readers of the manifest.
  }
  // Checked in a fixed order after the loop: an entry holding only `versions` is refused for
  // `package`, not for `ecosystem`.
  if (!package) return std::unexpected("missing field `package`");
  if (!ecosystem) return std::unexpected("missing field `ecosystem`");
  if (!versions) return std::unexpected("missing field `versions`");
  return out;
}

// Only `name` is required. A null document gets the missing-name refusal instead of a type error,
// while a null `languages` or `frameworks` is refused as not being a sequence.
Conv<Manifest> to_manifest(const Value& v) {
  if (v.is_null()) return std::unexpected("missing field `name`");
  if (!v.is_object()) return std::unexpected(invalid_type(v, "struct Manifest"));
  Manifest out;
  Fields f{{"name", "description", "languages", "frameworks"},
           names_list({"name", "description", "languages", "frameworks"}), {}};
  auto w = f.walk(v, [&](std::size_t i, const Value& x) -> Conv<bool> {
    switch (i) {
      case 0: TRY_SET(out.name, text_of(x)); return true;
      case 1: if (x.is_null()) return true; TRY_SET(out.description, text_of(x)); return true;
      case 2:
        if (!x.is_array()) return std::unexpected(invalid_type(x, "a sequence"));
        for (const auto& item : x.as_array()) {
          auto l = to_language(item);
          if (!l) return std::unexpected(l.error());
          // Items are appended in written order and duplicates are kept.
          out.languages.push_back(*l);
        }
        return true;
      case 3:
        if (!x.is_array()) return std::unexpected(invalid_type(x, "a sequence"));
        for (const auto& item : x.as_array()) {
          auto c = to_coverage(item);
          if (!c) return std::unexpected(c.error());
          out.frameworks.push_back(std::move(*c));
        }
        return true;
    }
    return true;
  });
  if (!w) return std::unexpected(w.error());
  if (auto r = f.require({0}); !r) return std::unexpected(r.error());
  return out;
}

// No field is required, so an empty mapping converts to the defaults. Null is accepted for
// `contract` alone and leaves it as it was; the other three must be sequences when present.
Conv<ExpectedFile> to_expected_file(const Value& v) {
  if (!v.is_object()) return std::unexpected(invalid_type(v, "struct ExpectedFile"));
  ExpectedFile out;
  Fields f{{"definitions", "references", "imports", "contract"},
           names_list({"definitions", "references", "imports", "contract"}), {}};
  auto w = f.walk(v, [&](std::size_t i, const Value& x) -> Conv<bool> {
    switch (i) {
      case 0: TRY_SET(out.definitions, to_strings(x)); return true;
      case 1: TRY_SET(out.references, to_strings(x)); return true;
      case 2: TRY_SET(out.imports, to_strings(x)); return true;
      case 3: if (x.is_null()) return true; TRY_SET(out.contract, to_strings(x)); return true;
    }
    return true;
  });
  if (!w) return std::unexpected(w.error());
  return out;
}

// A null document is a valid expectation that lists nothing, unlike a null manifest.
Conv<Expected> to_expected(const Value& v) {
  if (v.is_null()) return Expected{};
  if (!v.is_object()) return std::unexpected(invalid_type(v, "struct Expected"));
  Expected out;
  Fields f{{"files", "facets", "edges", "seams"}, names_list({"files", "facets", "edges", "seams"}), {}};
  auto w = f.walk(v, [&](std::size_t i, const Value& x) -> Conv<bool> {
    if (i == 0) {
      if (x.is_null()) return true;
      if (!x.is_object()) return std::unexpected(invalid_type(x, "a map"));
      // One refused entry ends the whole conversion, and the message does not carry the entry's
      // path.
      for (const auto& [path, entry] : x.as_object()) {
        auto e = to_expected_file(entry);
        if (!e) return std::unexpected(e.error());
        out.files.emplace(path, std::move(*e));
      }
      return true;
    }
    if (x.is_null()) return true;
    if (!x.is_array()) return std::unexpected(invalid_type(x, "a sequence"));
    // Indices 1, 2 and 3 choose facets, edges and seams. The items are copied as generic values
    // without looking at their shape, so a malformed item is not noticed at this point.
    auto& list = i == 1 ? out.facets : i == 2 ? out.edges : out.seams;
    list = x.as_array();
    return true;
  });
  if (!w) return std::unexpected(w.error());
  return out;
}

// Writes an absent value as null rather than leaving out its key, so the set of keys stays the
// same whether or not the field was given.
void write_opt_string(std::string& out, const std::optional<std::string>& s) {
  if (s) calvorine_core::json::write_string(out, *s);
  else out += "null";
}

void write_opt_value(std::string& out, const std::optional<Value>& v) {
  if (v) calvorine_core::json::write_value(out, *v);
  else out += "null";
}

void write_strings(std::string& out, const std::vector<std::string>& list) {
  out += '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += ',';
    calvorine_core::json::write_string(out, list[i]);
  }
  out += ']';
}

// Appends to the caller's text, so an end can stand alone or sit inside an edge rule with
// identical output. The last argument of write_key is false for the first key of an object and
// true for later ones; inserting a new first key means changing both.
void write_end(std::string& out, const EdgeEnd& e) {
  using calvorine_core::json::write_key;
  out += '{';
  write_key(out, "language", false);
  calvorine_core::json::write_string(out, language::name(e.language));
  write_key(out, "rule", true);
  calvorine_core::json::write_value(out, e.rule);
  write_key(out, "key", true);
  calvorine_core::json::write_string(out, e.key);
  write_key(out, "constraints", true);
  write_opt_value(out, e.constraints);
  // Left out entirely when absent, whereas `constraints` is written as null. Writing a null here
  // would change the canonical text of each end that has no consts.
  if (e.consts) {
    write_key(out, "consts", true);
    out += '{';
    write_key(out, "rule", false);
    calvorine_core::json::write_value(out, e.consts->rule);
    write_key(out, "constraints", true);
    write_opt_value(out, e.consts->constraints);
    out += '}';
  }
  out += '}';
}

}  // namespace

// Missing, NotUtf8 and Parse name the path; the other kinds show only the message, so theirs must
// say by itself what it concerns. A Parse error for pack p reads "pack p: analyzer.yaml: missing
// field `name`".
std::string PackError::display() const {
  switch (kind) {
    case Kind::Io: return "pack " + pack + ": " + message;
    case Kind::Missing: return "pack " + pack + ": " + path + " is missing";
    case Kind::NotUtf8: return "pack " + pack + ": " + path + " is not valid UTF-8";
    case Kind::Parse: return "pack " + pack + ": " + path + ": " + message;
    case Kind::Invalid: return "pack " + pack + ": " + message;
    case Kind::Query: return "pack " + pack + ": " + message;
  }
  return "pack " + pack + ": " + message;
}

std::string_view ecosystem_name(Ecosystem e) { return e == Ecosystem::Cargo ? "cargo" : "npm"; }

// These spellings serve both directions: canonical_json writes them and facet_from_name compares
// against them, so a changed spelling must also be changed in to_facet's list.
std::string_view facet_name(Facet f) {
  switch (f) {
    case Facet::Test: return "test";
    case Facet::Generated: return "generated";
    case Facet::FrameworkGlue: return "framework_glue";
    case Facet::Config: return "config";
    case Facet::Domain: return "domain";
    case Facet::Unknown: return "unknown";
  }
  return "unknown";
}

// Searches by comparing with facet_name, which keeps the two in step. A facet left out of this
// list could be written but never read back; text that matches none gives no value.
std::optional<Facet> facet_from_name(std::string_view text) {
  for (Facet f : {Facet::Test, Facet::Generated, Facet::FrameworkGlue, Facet::Config, Facet::Domain, Facet::Unknown}) {
    if (facet_name(f) == text) return f;
  }
  return std::nullopt;
}

// Puts text in double quotes with control characters escaped, so a refusal stays on one line
// whatever the pack contains.
std::string quoted(std::string_view s) {
  static const char* hex = "0123456789abcdef";
  std::string out = "\"";
  // Unsigned, so bytes of 0x80 and above do not turn negative and match the control range; UTF-8
  // sequences pass through unchanged.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\u{";
          if (c >= 0x10) out += hex[c >> 4];
          out += hex[c & 15];
          out += '}';
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// Broken YAML and a well-formed document of the wrong shape both come back as Parse errors with
// the same path, so a caller tells them apart only by the message.
std::expected<Manifest, PackError> read_manifest(const std::string& pack, std::string_view text) {
  auto doc = yaml::read_document(text);
  if (!doc) return std::unexpected(PackError{PackError::Kind::Parse, pack, "analyzer.yaml", doc.error()});
  return as_parse(pack, "analyzer.yaml", to_manifest(*doc));
}

std::expected<Expected, PackError> read_expected(const std::string& pack, std::string_view text) {
  const std::string path = "fixture/expected.yaml";
  auto doc = yaml::read_document(text);
  if (!doc) return std::unexpected(PackError{PackError::Kind::Parse, pack, path, doc.error()});
  return as_parse(pack, path, to_expected(*doc));
}

// Starts from a parsed value, and the path comes from the caller because rule files, unlike the
// manifest, have no fixed name here.
std::expected<FacetRule, PackError> facet_from_value(const std::string& pack, const std::string& path, Value doc) {
  return as_parse(pack, path, to_facet_rule(doc));
}
std::expected<EdgeRule, PackError> edge_from_value(const std::string& pack, const std::string& path, Value doc) {
  return as_parse(pack, path, to_edge_rule(doc));
}
std::expected<SeamRule, PackError> seam_from_value(const std::string& pack, const std::string& path, Value doc) {
  return as_parse(pack, path, to_seam_rule(doc));
}

// Writes all eleven keys in a fixed order, with null for the absent ones, so two rules that differ
// only in leaving a key out or setting it to null give the same text.
std::string canonical_json(const FacetRule& r) {
  using calvorine_core::json::write_key;
  using calvorine_core::json::write_string;
  std::string out = "{";
  write_key(out, "id", false);
  write_string(out, r.id);
  write_key(out, "language", true);
  if (r.language) write_string(out, language::name(*r.language));
  else out += "null";
  write_key(out, "facet", true);
  write_string(out, facet_name(r.facet));
  write_key(out, "framework", true);
  write_opt_string(out, r.framework);
  write_key(out, "note", true);
  write_opt_string(out, r.note);
  write_key(out, "files", true);
  write_strings(out, r.files);
  write_key(out, "ignores", true);
  write_strings(out, r.ignores);
  write_key(out, "region", true);
  write_string(out, r.region == RegionScope::File ? "file" : "match");
  write_key(out, "rule", true);
  write_opt_value(out, r.rule);
  write_key(out, "constraints", true);
  write_opt_value(out, r.constraints);
  write_key(out, "utils", true);
  write_opt_value(out, r.utils);
  return out + "}";
}

// Gives the same text as the `from` or `to` part inside an edge rule's JSON, since both come from
// write_end.
std::string canonical_json(const EdgeEnd& e) {
  std::string out;
  write_end(out, e);
  return out;
}

// `note` is always written, but `broadcast` and `seam` appear only when set, so a rule using
// neither ends after `to`.
std::string canonical_json(const EdgeRule& r) {
  using calvorine_core::json::write_key;
  using calvorine_core::json::write_string;
  std::string out = "{";
  write_key(out, "id", false);
  write_string(out, r.id);
  write_key(out, "edge", true);
  write_string(out, r.edge);
  write_key(out, "note", true);
  write_opt_string(out, r.note);
  write_key(out, "from", true);
  write_end(out, r.from);
  write_key(out, "to", true);
  write_end(out, r.to);
  // An explicit false is dropped like an absent key, so both spellings share one canonical text.
  if (r.broadcast) {
    write_key(out, "broadcast", true);
    out += "true";
  }
  // Written inline because a seam's `from` and `to` are plain strings here, not edge ends, so
  // write_end does not fit.
  if (r.seam) {
    write_key(out, "seam", true);
    out += '{';
    write_key(out, "kind", false);
    write_string(out, r.seam->kind);
    write_key(out, "from", true);
    write_string(out, r.seam->from);
    write_key(out, "to", true);
    write_string(out, r.seam->to);
    out += '}';
  }
  return out + "}";
}

}  // namespace calvorine_index::pack
