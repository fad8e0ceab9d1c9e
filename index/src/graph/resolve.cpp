/*
 * Turns a reference and its candidate definitions into weighted candidates for the graph.
 * `file_scope_of` first folds a file's imports into a `FileScope`, and the TypeScript, Clojure and
 * Rust methods read that scope to tell same-file, imported and in-scope candidates apart.
 * TypeScript and Rust share the tier ladder in `generic`, while Clojure has a stricter one with no
 * by-name guess. Rust also weighs the inline modules around a reference and the impl blocks that
 * hold the candidates. An empty result means that the reference links nowhere, which is the
 * intended answer for external names and language globals.
 */
#include "graph/resolve.h"

#include <algorithm>
#include <set>

namespace calvorine_index::graph {

namespace {

// Tells a type-like last path piece from a module-like one in `rust`. Only A to Z count, so a name
// that starts with any other character is handled as a module.
bool ascii_upper_start(std::string_view s) { return !s.empty() && s.front() >= 'A' && s.front() <= 'Z'; }

// Tested against a lone qualifier, so that `u32::max` links nowhere instead of to some unrelated
// `max`.
bool is_primitive(std::string_view s) {
  static const std::set<std::string_view> kNames{"u8",  "i8",  "str", "u16",  "u32",  "u64",   "i16",  "i32", "i64",
                                                 "f32", "f64", "bool", "char", "u128", "i128", "usize", "isize"};
  return kNames.contains(s);
}

// An empty prefix matches every path, which lets a definition outside all inline modules match any
// reference. The size test has to come first, since `std::equal` would otherwise read past the end
// of `of`.
bool is_prefix(const std::vector<std::string>& prefix, const std::vector<std::string>& of) {
  return prefix.size() <= of.size() && std::equal(prefix.begin(), prefix.end(), of.begin());
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

// The sort by start byte is a rule `around` depends on, both for stopping early and for giving
// enclosing modules outermost first.
InlineMods InlineMods::of(const FileTags& file) {
  InlineMods out;
  for (const auto& s : file.symbols) {
    if (s.role == tags::Role::Definition && s.kind == "module") out.mods.emplace_back(s.span, s.name);
  }
  std::stable_sort(out.mods.begin(), out.mods.end(),
                   [](const auto& a, const auto& b) { return a.first.start_byte < b.first.start_byte; });
  return out;
}

// With `a` at bytes 0..100 and `b` at 10..50, a span 20..30 gives {a, b} and 60..70 gives {a}. A
// module that starts on the span's own first byte does not count, so the span of `b` itself gives
// {a}.
std::vector<std::string> InlineMods::around(const tags::Span& span) const {
  std::vector<std::string> out;
  for (const auto& [s, name] : mods) {
    if (s.start_byte >= span.start_byte) break;
    if (s.end_byte >= span.end_byte) out.push_back(name);
  }
  return out;
}

// Matches the implementing type or the trait, so `Type::f` and `Trait::f` both find a member of
// `impl Trait for Type`. A node that has no impl entry matches nothing.
bool RustImpls::is_of(NodeIndex node, std::string_view name) const {
  auto it = of_node.find(node);
  if (it == of_node.end()) return false;
  return it->second.ty == name || (it->second.trait_ && *it->second.trait_ == name);
}

// Picks the shortest block that contains the span, ends included; on equal lengths the earlier one
// stays. Returns null when no block contains it. The pointer refers into `blocks` and lasts only
// as long as that vector is left unchanged.
const std::pair<tags::Span, ImplOf>* innermost(const std::vector<std::pair<tags::Span, ImplOf>>& blocks, const tags::Span& span) {
  const std::pair<tags::Span, ImplOf>* best = nullptr;
  for (const auto& b : blocks) {
    if (b.first.start_byte > span.start_byte || b.first.end_byte < span.end_byte) continue;
    if (!best || b.first.end_byte - b.first.start_byte < best->first.end_byte - best->first.start_byte) best = &b;
  }
  return best;
}

// Splits the tier's base evenly: two imported candidates get 0.9 / 2 = 0.45 each. An empty list
// gives an empty result.
Resolutions tiered(const std::vector<NodeIndex>& nodes, Resolution via) {
  Resolutions out;
  out.reserve(nodes.size());
  const double c = tier_base(via) / static_cast<double>(nodes.size());
  for (NodeIndex n : nodes) out.push_back(Candidate{n, via, c});
  return out;
}

bool is_ts_global_name(std::string_view g) {
  // The bounds are the lengths of the shortest and longest names in the set ("Map" is 3,
  // "requestAnimationFrame" is 21). Adding a name outside them means moving the bounds too, or it
  // will not be found.
  if (g.size() < 3 || g.size() > 21) return false;
  static const std::set<std::string_view> kNames{
      "Map", "Set", "URL", "Math", "JSON", "Date", "Intl", "atob", "btoa", "Blob", "File", "Array", "Proxy", "Error",
      "fetch", "isNaN", "Object", "String", "Number", "Symbol", "BigInt", "RegExp", "window", "crypto", "Worker",
      "Buffer", "Boolean", "Promise", "WeakMap", "WeakSet", "WeakRef", "Reflect", "Atomics", "console", "Headers",
      "Request", "process", "DataView", "document", "parseInt", "isFinite", "FormData", "Response", "Int8Array",
      "TypeError", "navigator", "encodeURI", "decodeURI", "WebSocket", "Uint8Array", "Int16Array", "Int32Array",
      "RangeError", "globalThis", "setTimeout", "parseFloat", "ArrayBuffer", "Uint16Array", "Uint32Array",
      "SyntaxError", "performance", "setInterval", "TextEncoder", "TextDecoder", "AbortSignal", "CustomEvent",
      "EventTarget", "Float32Array", "Float64Array", "localStorage", "clearTimeout", "clearInterval",
      "sessionStorage", "queueMicrotask", "ResizeObserver", "structuredClone", "URLSearchParams", "AbortController",
      "MutationObserver", "SharedArrayBuffer", "encodeURIComponent", "decodeURIComponent", "requestIdleCallback",
      "cancelAnimationFrame", "IntersectionObserver", "requestAnimationFrame"};
  return kNames.contains(g);
}

// Both pointers may be null. Imports of the same name merge into one entry, whose files and flags
// add up.
FileScope file_scope_of(const FileTags& file, const scope::Resolver& resolver, const std::vector<std::string>* child_modules,
                        const InlineMods* inline_mods) {
  FileScope scope;
  // This return also skips the child modules, so a file without imports gets a wholly empty scope.
  if (!file.has_imports) return scope;
  const bool rust = file.language == language::Language::Rust;
  for (const auto& imp : file.imports) {
    scope::Resolved r;
    if (!rust) {
      r = resolver.resolve(file.path, file.language, imp.source, imp.name);
    } else {
      // A `use` is resolved from the inline module it stands in, since relative paths depend on
      // that place.
      std::vector<std::string> p = inline_mods ? inline_mods->around(imp.span) : std::vector<std::string>{};
      // The last path piece is the item's real name. Source `a::Foo` imported as `Bar` records the
      // alias Bar -> Foo, which `rust` needs because impl blocks are matched by the real type
      // name; imported as `Foo` it records none.
      auto at = imp.source.rfind("::");
      std::string last(trim(at == std::string::npos ? std::string_view(imp.source) : std::string_view(imp.source).substr(at + 2)));
      if (imp.name == "*") {
        if (!last.empty()) scope.globs.insert(last);
      } else if (!last.empty() && last != "self" && last != imp.name) {
        scope.aliases[imp.name] = last;
      }
      // The declaring file joins the files resolved below under this name, but is not added to
      // `imported_files` here.
      if (auto d = resolver.rust_use_declared_in(file.path, p, imp.source, imp.name)) scope.names[imp.name].files.insert(*d);
      r = resolver.resolve_rust_use(file.path, p, imp.source, imp.name);
    }
    // The entry is made even when the import is external or unresolved. Its presence alone stops
    // `is_ts_global` from treating the name as a global, and ends the Clojure lookup for that
    // name.
    auto& entry = scope.names[imp.name];
    switch (r.kind) {
      case scope::Resolved::Kind::External: entry.external = true; break;
      case scope::Resolved::Kind::Unresolved: entry.unresolved = true; break;
      case scope::Resolved::Kind::Files:
        for (const auto& f : r.files) {
          scope.imported_files.insert(f);
          entry.files.insert(f);
          if (file.language == language::Language::Clojure && imp.name == ":all") scope.refer_all.insert(f);
        }
        break;
    }
  }
  // Child modules get no name entry, so in `generic` their definitions rank as Scoped and not as
  // Imported.
  if (child_modules) {
    for (const auto& c : *child_modules) scope.imported_files.insert(c);
  }
  return scope;
}

// Null when nothing is recorded for the file; callers then take the inline path as empty.
const InlineMods* Resolve::inline_mods_of(const std::string& file) const {
  auto it = inline_mods_.find(file);
  return it == inline_mods_.end() ? nullptr : &it->second;
}

// A file may define a name several times; one definition of a listed kind is enough.
bool Resolve::defines_as(const std::string& file, std::string_view name, std::initializer_list<std::string_view> kinds) const {
  for (NodeIndex n : g_.definition(file, name)) {
    if (std::find(kinds.begin(), kinds.end(), g_.definition_of(n)->kind) != kinds.end()) return true;
  }
  return false;
}

// Walks the tiers from strongest to weakest and answers from the first that has a candidate, so
// one result never mixes tiers. A lone same-file definition gets 0.95 and hides those elsewhere;
// two candidates known by name only get 0.5 / 2 = 0.25 each.
Resolutions Resolve::generic(const std::string& file, std::string_view name, const std::vector<NodeIndex>& cands,
                             const FileScope& scope) const {
  auto entry = scope.names.find(std::string(name));
  // Dereferences `entry`, so it may be called only after the check against `end()`.
  auto in_entry = [&](NodeIndex n) { return entry->second.files.contains(path_of(n)); };
  std::vector<NodeIndex> same;
  for (NodeIndex n : cands) {
    if (path_of(n) == file) same.push_back(n);
  }
  if (!same.empty()) {
    // Same-file constants give way to an imported definition of the same name. A single same-file
    // definition of another kind keeps the whole set Local.
    bool all_constants = std::all_of(same.begin(), same.end(), [&](NodeIndex n) {
      const Definition* d = g_.definition_of(n);
      return d && d->kind == "constant";
    });
    if (all_constants && entry != scope.names.end()) {
      std::vector<NodeIndex> imported;
      for (NodeIndex n : cands) {
        if (in_entry(n)) imported.push_back(n);
      }
      if (!imported.empty()) return tiered(imported, Resolution::Imported);
    }
    return tiered(same, Resolution::Local);
  }
  if (entry != scope.names.end()) {
    std::vector<NodeIndex> imported;
    for (NodeIndex n : cands) {
      if (in_entry(n)) imported.push_back(n);
    }
    if (!imported.empty()) return tiered(imported, Resolution::Imported);
    // A name imported only from outside must stop here, or it would fall through and link to an
    // unrelated definition that shares its name.
    if (entry->second.external_only()) return {};
  }
  std::vector<NodeIndex> scoped;
  for (NodeIndex n : cands) {
    if (scope.imported_files.contains(path_of(n))) scoped.push_back(n);
  }
  if (!scoped.empty()) return tiered(scoped, Resolution::Scoped);
  if (cands.empty()) return {};
  return tiered(cands, Resolution::Unscoped);
}

// For `Math.max` the qualifier `Math` is what gets tested. An import or a same-file definition of
// that name shadows the global.
bool Resolve::is_ts_global(const std::string& file, const tags::Symbol& ref, const FileScope& scope) const {
  const std::string& g = ref.qualifier ? *ref.qualifier : ref.name;
  if (!is_ts_global_name(g)) return false;
  if (scope.names.contains(g)) return false;
  return g_.definition(file, g).empty();
}

Resolutions Resolve::ts(const std::string& file, const tags::Symbol& ref, const std::vector<NodeIndex>& cands,
                        const FileScope& scope) const {
  if (ref.qualifier) {
    auto entry = scope.names.find(*ref.qualifier);
    if (entry != scope.names.end()) {
      std::vector<NodeIndex> imported;
      for (NodeIndex n : cands) {
        if (entry->second.files.contains(path_of(n))) imported.push_back(n);
      }
      if (!imported.empty()) return tiered(imported, Resolution::Imported);
      if (entry->second.external_only()) return {};
      // The qualifier is imported but its files hold no candidate. A call or method may still be
      // found by name, leaving out this file because the receiver came from another; other kinds
      // link nowhere.
      if (ref.kind == "call" || ref.kind == "method") {
        std::vector<NodeIndex> elsewhere;
        for (NodeIndex n : cands) {
          if (path_of(n) != file) elsewhere.push_back(n);
        }
        return generic(file, ref.name, elsewhere, scope);
      }
      return {};
    }
    if (is_ts_global(file, ref, scope)) return {};
    // A value read through an unknown qualifier matches too many names to trust across files, so
    // only same-file definitions count.
    if (ref.kind == "value") {
      std::vector<NodeIndex> same;
      for (NodeIndex n : cands) {
        if (path_of(n) == file) same.push_back(n);
      }
      if (same.empty()) return {};
      return tiered(same, Resolution::Local);
    }
    return generic(file, ref.name, cands, scope);
  }
  // Methods skip the check for globals, so a method named `fetch` can still link, and they keep
  // the weaker tiers that are dropped below for other kinds.
  if (ref.kind == "method") return generic(file, ref.name, cands, scope);
  if (is_ts_global(file, ref, scope)) return {};
  auto r = generic(file, ref.name, cands, scope);
  // Looking at the front is enough, because `generic` returns candidates of a single tier.
  if (!r.empty() && (r.front().via == Resolution::Local || r.front().via == Resolution::Imported)) return r;
  // An unqualified name that is neither local nor imported is visible only through ambient
  // declarations. With one candidate in `x.ts` and one in `types.d.ts`, only the second is kept,
  // at 0.7.
  std::vector<NodeIndex> declared;
  for (NodeIndex n : cands) {
    const auto& p = path_of(n);
    if (p.ends_with(".d.ts") || p.ends_with(".d.mts") || p.ends_with(".d.cts")) declared.push_back(n);
  }
  if (declared.empty()) return {};
  return tiered(declared, Resolution::Scoped);
}

Resolutions Resolve::clojure(const std::string& file, const tags::Symbol& ref, const std::vector<NodeIndex>& cands,
                             const FileScope& scope) const {
  auto keep_in = [&](const auto& set) {
    std::vector<NodeIndex> out;
    for (NodeIndex n : cands) {
      if (set.contains(path_of(n))) out.push_back(n);
    }
    return out;
  };
  auto tier_or_empty = [](const std::vector<NodeIndex>& nodes, Resolution via) {
    return nodes.empty() ? Resolutions{} : tiered(nodes, via);
  };
  // Once the name has an entry in the scope, that entry decides, even if it leaves no candidate;
  // the `:all` files are searched only when there is none.
  if (!ref.qualifier) {
    std::vector<NodeIndex> same;
    for (NodeIndex n : cands) {
      if (path_of(n) == file) same.push_back(n);
    }
    if (!same.empty()) return tiered(same, Resolution::Local);
    if (auto entry = scope.names.find(ref.name); entry != scope.names.end()) {
      return tier_or_empty(keep_in(entry->second.files), Resolution::Imported);
    }
    return tier_or_empty(keep_in(scope.refer_all), Resolution::Scoped);
  }
  if (auto entry = scope.names.find(*ref.qualifier); entry != scope.names.end()) {
    return tier_or_empty(keep_in(entry->second.files), Resolution::Imported);
  }
  // A qualifier no import introduced may be a full namespace name, so it is resolved as one.
  auto r = resolver_.resolve(file, language::Language::Clojure, *ref.qualifier, *ref.qualifier);
  std::unordered_set<std::string> targets(r.files.begin(), r.files.end());
  return tier_or_empty(keep_in(targets), Resolution::Imported);
}

// ---- Rust ----

Resolutions Resolve::rust_reference(const std::string& file, bool has_imports, const tags::Symbol& ref,
                                    const std::vector<NodeIndex>& cands, const FileScope& scope) const {
  const InlineMods* mods = inline_mods_of(file);
  std::vector<std::string> p = mods ? mods->around(ref.span) : std::vector<std::string>{};
  // Fields resolve only through the receiver's inferred type; one that got here had none.
  if (ref.kind == "field") return {};
  auto r = rust(file, p, ref, cands, scope, has_imports);
  // `rust` tells files apart but not inline modules within a file, so ties between local
  // candidates are settled here.
  return nearest_local(mods, p, std::move(r));
}

// Tries the most exact evidence first: the enclosing impl for `self` and `Self`, then the files
// the path lands in, then the type's members anywhere, then trait members, and the bare name last.
// `inline_path` is the list of inline modules around the reference.
Resolutions Resolve::rust(const std::string& file, const std::vector<std::string>& inline_path, const tags::Symbol& ref,
                          const std::vector<NodeIndex>& cands, const FileScope& scope, bool paths_enabled) const {
  if (!paths_enabled || !ref.qualifier) return rust_untyped(file, ref, cands, scope);
  const std::string& q = *ref.qualifier;
  if (q == "self" || q == "Self") {
    auto blocks = impls_.by_file.find(file);
    if (blocks != impls_.by_file.end()) {
      // `Self::new` inside an impl of `Foo` looks for `new` among the members of `Foo`. Without an
      // enclosing block or such a member, the bare name decides.
      if (const auto* b = innermost(blocks->second, ref.span)) {
        if (auto t = rust_typed(file, b->second.ty, cands, scope)) return *t;
      }
    }
    return rust_untyped(file, ref, cands, scope);
  }
  auto pieces = scope::split_path(q);
  std::string first = pieces.empty() ? std::string() : pieces.front();
  std::string last = pieces.empty() ? std::string() : pieces.back();
  const bool simple = pieces.size() == 1 && is_ident(pieces[0]);
  // Impl blocks know a type by its real name, so after `use a::Foo as Bar` a qualifier `Bar` is
  // matched as `Foo`. `first` keeps the written name for the prelude check.
  if (simple) {
    if (auto a = scope.aliases.find(pieces[0]); a != scope.aliases.end()) last = a->second;
  }
  if (is_ident(first) && is_rust_prelude(first) && !scope.names.contains(first) && g_.definition(file, first).empty()) return {};
  if (pieces.size() == 1 && is_primitive(first)) return {};
  auto landed = resolver_.resolve_rust_path(file, inline_path, q, ref.name);
  if (landed.kind == scope::Resolved::Kind::External) return {};
  if (landed.kind == scope::Resolved::Kind::Unresolved) {
    // A longer path that cannot be resolved gives no usable type, whereas a single piece may
    // itself be a type name.
    if (!simple) return rust_untyped(file, ref, cands, scope);
    if (auto t = rust_typed(file, last, cands, scope)) return *t;
    // The places where the type may be declared: this file, and the files imported under its name
    // or by a glob.
    std::unordered_set<std::string> s{file};
    for (const std::string& key : {last, std::string("*")}) {
      if (auto e = scope.names.find(key); e != scope.names.end()) s.insert(e->second.files.begin(), e->second.files.end());
    }
    if (auto d = rust_derived(last, s, cands)) return generic(file, ref.name, *d, scope);
    return rust_untyped(file, ref, cands, scope);
  }
  std::unordered_set<std::string> landing(landed.files.begin(), landed.files.end());
  std::vector<NodeIndex> in_files;
  for (NodeIndex n : cands) {
    if (landing.contains(path_of(n))) in_files.push_back(n);
  }
  std::vector<NodeIndex> picked;
  bool to_typed = false;
  for (NodeIndex n : in_files) {
    if (impls_.is_of(n, last)) picked.push_back(n);
  }
  if (picked.empty()) {
    // The landing files declare the type but hold no matching member. Its impl may stand in
    // another file, so the search moves on to `rust_typed`.
    bool defines_type = std::any_of(landed.files.begin(), landed.files.end(),
                                    [&](const std::string& f) { return defines_as(f, last, {"interface", "class"}); });
    if (defines_type) {
      to_typed = true;
    } else if (ascii_upper_start(last)) {
      // The landing files do not declare this type-like name. Impl members there are accepted only
      // if they all belong to one type; members of both `A` and `B` would be ambiguous, and none
      // is picked.
      std::vector<NodeIndex> kept;
      std::set<std::string> tys;
      for (NodeIndex n : in_files) {
        if (auto it = impls_.of_node.find(n); it != impls_.of_node.end()) {
          kept.push_back(n);
          tys.insert(it->second.ty);
        }
      }
      if (tys.size() == 1) picked = kept;
    } else {
      // A module-like last piece can reach free definitions only, so `util::parse` does not link
      // to a method called `parse`.
      for (NodeIndex n : in_files) {
        if (!impls_.of_node.contains(n)) picked.push_back(n);
      }
    }
  }
  // Tiers can mix here, so `tiered` does not fit: one local and one imported pick get 0.95 / 2 =
  // 0.475 and 0.9 / 2 = 0.45.
  if (!to_typed && !picked.empty()) {
    Resolutions out;
    const double n = static_cast<double>(picked.size());
    for (NodeIndex c : picked) {
      bool local = path_of(c) == file;
      out.push_back(Candidate{c, local ? Resolution::Local : Resolution::Imported, (local ? 0.95 : 0.9) / n});
    }
    return out;
  }
  if (auto t = rust_typed(file, last, cands, scope)) return *t;
  if (auto d = rust_derived(last, landing, cands)) return generic(file, ref.name, *d, scope);
  // A type-like qualifier that led nowhere ends the search; linking by name alone would pick
  // members of unrelated types.
  if (ascii_upper_start(last)) return {};
  return rust_untyped(file, ref, cands, scope);
}

// Gives nullopt, not an empty list, when no candidate belongs to the type, so that callers go on
// to their next step. Members that are neither here nor imported still rank as Scoped, since the
// type name matches.
std::optional<Resolutions> Resolve::rust_typed(const std::string& file, std::string_view type, const std::vector<NodeIndex>& cands,
                                               const FileScope& scope) const {
  std::vector<NodeIndex> members;
  for (NodeIndex n : cands) {
    if (impls_.is_of(n, type)) members.push_back(n);
  }
  if (members.empty()) return std::nullopt;
  std::vector<NodeIndex> here;
  for (NodeIndex n : members) {
    if (path_of(n) == file) here.push_back(n);
  }
  if (!here.empty()) return tiered(here, Resolution::Local);
  if (auto e = scope.names.find(std::string(type)); e != scope.names.end()) {
    std::vector<NodeIndex> imported;
    for (NodeIndex n : members) {
      if (e->second.files.contains(path_of(n))) imported.push_back(n);
    }
    if (!imported.empty()) return tiered(imported, Resolution::Imported);
  }
  return tiered(members, Resolution::Scoped);
}

// For a type declared as a class in one of `files`, gives the candidates recorded under a trait
// itself and not under an impl of it for some type. Nullopt means the type is not declared there;
// an empty list means it is, but no such candidate exists, and this ends the caller's search with
// no link.
std::optional<std::vector<NodeIndex>> Resolve::rust_derived(std::string_view type, const std::unordered_set<std::string>& files,
                                                            const std::vector<NodeIndex>& cands) const {
  bool defined = std::any_of(files.begin(), files.end(), [&](const std::string& f) { return defines_as(f, type, {"class"}); });
  if (!defined) return std::nullopt;
  std::vector<NodeIndex> out;
  for (NodeIndex n : cands) {
    auto it = impls_.of_node.find(n);
    if (it != impls_.of_node.end() && !it->second.trait_ && impls_.trait_names.contains(it->second.ty)) out.push_back(n);
  }
  return out;
}

// Drops candidates the bare name cannot plausibly mean, then lets `generic` rank the rest.
// Same-file candidates skip every filter.
Resolutions Resolve::rust_untyped(const std::string& file, const tags::Symbol& ref, const std::vector<NodeIndex>& cands,
                                  const FileScope& scope) const {
  const bool prelude = is_rust_prelude(ref.name);
  const ImportSources* named = nullptr;
  const ImportSources* globbed = nullptr;
  if (auto e = scope.names.find(ref.name); e != scope.names.end()) named = &e->second;
  if (auto e = scope.names.find("*"); e != scope.names.end()) globbed = &e->second;
  std::vector<NodeIndex> kept;
  for (NodeIndex n : cands) {
    const std::string& p = path_of(n);
    if (p == file) {
      kept.push_back(n);
      continue;
    }
    // A prelude name reaches another file only if that file was imported under the name or by a
    // glob.
    if (prelude && !(named && named->files.contains(p)) && !(globbed && globbed->files.contains(p))) continue;
    // A method from an impl of a trait missing from `trait_names` is dropped, as its name is set
    // by that trait and would attract calls meant for other types.
    if (ref.kind == "method") {
      auto it = impls_.of_node.find(n);
      if (it != impls_.of_node.end() && it->second.trait_ && !impls_.trait_names.contains(*it->second.trait_)) continue;
    }
    kept.push_back(n);
  }
  return generic(file, ref.name, kept, scope);
}

// Keeps the local candidates whose module path is the deepest prefix of the reference's. From
// `a::b`, candidates at the top level, in `a` and in `a::c` leave the one in `a`: `a::c` is no
// prefix, and depth 1 beats depth 0.
Resolutions Resolve::nearest_local(const InlineMods* mods, const std::vector<std::string>& inline_path, Resolutions r) const {
  if (!mods || r.size() < 2) return r;
  // `mods` describes the reference's own file, so its byte ranges mean nothing for a candidate
  // from another one.
  if (!std::all_of(r.begin(), r.end(), [](const Candidate& c) { return c.via == Resolution::Local; })) return r;
  std::vector<std::pair<NodeIndex, std::size_t>> matching;
  for (const auto& c : r) {
    const Definition* d = g_.definition_of(c.node);
    if (!d) continue;
    auto q = mods->around(d->span);
    if (is_prefix(q, inline_path)) matching.emplace_back(c.node, q.size());
  }
  // With no candidate in an enclosing module, the tie is left as it was and the reference keeps
  // its links.
  if (matching.empty()) return r;
  std::size_t deepest = 0;
  for (const auto& m : matching) deepest = std::max(deepest, m.second);
  std::vector<NodeIndex> keep;
  for (const auto& m : matching) {
    if (m.second == deepest) keep.push_back(m.first);
  }
  // Confidence is shared out anew: when two candidates at 0.475 shrink to one, that one gets the
  // full 0.95.
  return tiered(keep, Resolution::Local);
}

}  // namespace calvorine_index::graph
