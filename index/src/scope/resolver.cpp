/*
 * Works out which repository files an import names, using a set of known paths and the text of
 * manifests, never the disk. Manifest text becomes a RepoLayout, which a Resolver points to; the
 * with_ calls then add per-file imports and module declarations to tables that copies and overlays
 * share. TypeScript sources become a path and follow re-exports, Clojure namespaces are looked up
 * by path ending, and Rust paths are rewritten into segments and walked module by module. Fill the
 * tables before asking anything: a later with_ call empties at most the module-file memo, not the
 * remembered walks or re-export chains.
 */
#include "scope/resolver.h"

#include <algorithm>

#include "json/source.h"
#include "scope/scope.h"

namespace calvorine_index::scope {

namespace json = calvorine_core::json;

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The result is a view into the caller's text, so it lives no longer than that text does.
std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// "a/src/x.rs" gives "a/src"; a path without a slash gives "", which stands for the repository
// root.
std::string_view parent_dir(std::string_view path) {
  auto at = path.rfind('/');
  return at == std::string_view::npos ? std::string_view() : path.substr(0, at);
}

std::string_view file_name(std::string_view path) {
  auto at = path.rfind('/');
  return at == std::string_view::npos ? path : path.substr(at + 1);
}

bool has_node_modules(std::string_view path) {
  for (auto c : components(path)) {
    if (c == "node_modules") return true;
  }
  return false;
}

// Letters, digits and '_'; bytes of non-ASCII characters count as letters.
bool ident_char(unsigned char c) { return c >= 0x80 || c == '_' || (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }

// Serves two purposes: with '/' it builds a relative file path ({"net", "tcp"} gives "net/tcp"),
// with other separators it builds part of a memo key.
std::string key_of(const std::vector<std::string>& parts, char sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// The size test has to come first, as std::equal reads as many elements of `of` as `prefix` has.
// An empty prefix matches everything, so a `use` at file level is visible in every inline module.
bool is_prefix(const std::vector<std::string>& prefix, const std::vector<std::string>& of) {
  return prefix.size() <= of.size() && std::equal(prefix.begin(), prefix.end(), of.begin());
}

}  // namespace

bool is_layout_manifest(std::string_view path) {
  if (has_node_modules(path)) return false;
  auto name = file_name(path);
  if (name == "Cargo.toml") return true;
  return name.starts_with("tsconfig") && name.ends_with(".json");
}

std::string strip_json_comments(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      out += c;
      // The escaped character is copied together with its backslash, so `\"` does not end the
      // string and a later `//` inside it is kept.
      if (c == '\\' && i + 1 < text.size()) {
        out += text[++i];
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
      out += c;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      auto nl = text.find('\n', i);
      // A comment with no end swallows the rest of the text.
      if (nl == std::string_view::npos) break;
      i = nl - 1;  // the line break itself is kept
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      auto close = text.find("*/", i + 2);
      if (close == std::string_view::npos) break;
      // This is the closing slash; the loop's own increment steps past it.
      i = close + 1;
    } else {
      out += c;
    }
  }
  // Trailing commas, looking at characters only.
  std::string done;
  done.reserve(out.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i] == ',') {
      std::size_t j = i + 1;
      while (j < out.size() && is_space(out[j])) ++j;
      if (j < out.size() && (out[j] == '}' || out[j] == ']')) continue;
    }
    done += out[i];
  }
  return done;
}

std::vector<TsAlias> tsconfig_aliases(std::string_view dir, std::string_view text) {
  auto parsed = json::parse(strip_json_comments(text));
  if (!parsed) return {};
  const json::Value* options = parsed->find("compilerOptions");
  if (!options) return {};
  std::string base_url = ".";
  if (const auto* b = options->find("baseUrl"); b && b->is_string()) base_url = b->as_string();
  std::string base = join(dir, base_url);
  const json::Value* paths = options->find("paths");
  if (!paths || !paths->is_object()) return {};
  std::vector<TsAlias> out;
  // Keys come back sorted; the layout sorts the aliases anyway.
  for (const auto& [key, value] : paths->as_object()) {
    // The first target listed for a key is the one used; a key whose list is empty or does not
    // open with a string is skipped.
    if (!value.is_array() || value.as_array().empty() || !value.as_array().front().is_string()) continue;
    std::string_view t = value.as_array().front().as_string();
    bool star = t.ends_with('*');
    while (t.ends_with('*')) t.remove_suffix(1);
    std::string target = normalize(join(base, t));
    // The slash is added after normalising, so that the rest of a specifier can be appended
    // directly. An empty target stands for the repository root and stays empty, since "/x" would
    // match no repository path.
    if (star && !target.empty()) target += '/';
    std::string_view prefix = key;
    while (prefix.ends_with('*')) prefix.remove_suffix(1);
    out.push_back(TsAlias{std::string(dir), std::string(prefix), std::move(target)});
  }
  return out;
}

// The next line of a manifest from `start` (moved past it), without its line end and blanks.
static std::string_view next_manifest_line(std::string_view text, std::size_t& start) {
  auto nl = text.find('\n', start);
  std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
  // Going one past the end is what stops the callers' `start <= text.size()` loops. Text that ends
  // in a line break still yields one last empty line, which they skip.
  start = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
  if (line.ends_with('\r')) line.remove_suffix(1);
  return trim(line);
}

// Scans lines rather than parsing TOML. `name = "my-crate"` under [package] or [lib] gives
// my-crate, with the hyphen left for from_manifests to change.
std::vector<std::string> cargo_crate_names(std::string_view text) {
  std::vector<std::string> out;
  bool in_names = false;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::string_view line = next_manifest_line(text, start);
    if (line.empty()) continue;
    if (line.front() == '[') {
      // The header must match exactly, so the `name` lines of tables such as [[bin]] or
      // [dependencies.x] are passed over.
      in_names = line == "[package]" || line == "[lib]";
      continue;
    }
    if (!in_names || line.size() < 4 || !line.starts_with("name")) continue;
    std::string_view rest = trim(line.substr(4));
    // Requiring '=' right after the key rejects longer keys that merely begin with "name".
    if (rest.empty() || rest.front() != '=') continue;
    std::string_view value = trim(rest.substr(1));
    while (!value.empty() && value.front() == '"') value.remove_prefix(1);
    while (!value.empty() && value.back() == '"') value.remove_suffix(1);
    out.emplace_back(value);
  }
  return out;
}

bool cargo_is_2015(std::string_view text) {
  bool in_package = false, package = false;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::string_view line = next_manifest_line(text, start);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // An exact match again: an `edition` under [workspace.package] does not decide anything
      // here.
      in_package = line == "[package]";
      package = package || in_package;
      continue;
    }
    if (!in_package || !line.starts_with("edition")) continue;
    std::string_view rest = trim(line.substr(7));
    if (rest.empty() || rest.front() != '=') return false;  // `edition.workspace = true` and the like
    std::string_view value = trim(rest.substr(1));
    while (!value.empty() && (value.front() == '"' || value.front() == '\'')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '"' || value.back() == '\'')) value.remove_suffix(1);
    return value == "2015";
  }
  // Reached when no `edition` line stood under [package]. A manifest with a package is then 2015,
  // while one that holds just a [workspace] is not.
  return package;
}

RepoLayout RepoLayout::from_manifests(const std::vector<std::pair<std::string, std::string>>& manifests) {
  RepoLayout layout;
  for (const auto& [path, text] : manifests) {
    std::string dir(parent_dir(path));
    auto name = file_name(path);
    if (name == "Cargo.toml") {
      for (auto crate : cargo_crate_names(text)) {
        // Rust source spells a crate my_crate even when its manifest says my-crate, and lookups
        // use the source spelling. If two manifests give the same name, the later one in the input
        // wins.
        std::replace(crate.begin(), crate.end(), '-', '_');
        layout.crates[crate] = dir;
      }
      if (cargo_is_2015(text)) layout.edition_2015.insert(dir);
    } else if (name.starts_with("tsconfig") && name.ends_with(".json") && !has_node_modules(path)) {
      auto found = tsconfig_aliases(dir, text);
      layout.aliases.insert(layout.aliases.end(), found.begin(), found.end());
    }
  }
  // ts_file takes the first alias that fits, so this order is the precedence: longer folder first,
  // then longer prefix. For a file in web/app, the aliases of "web/app" come before those of
  // "web", and "@/ui/" is tried before "@/". The final comparison covers the remaining fields,
  // which makes the order independent of the manifests' order.
  std::stable_sort(layout.aliases.begin(), layout.aliases.end(), [](const TsAlias& a, const TsAlias& b) {
    if (a.dir.size() != b.dir.size()) return a.dir.size() > b.dir.size();
    if (a.prefix.size() != b.prefix.size()) return a.prefix.size() > b.prefix.size();
    return std::tie(a.dir, a.prefix, a.target) < std::tie(b.dir, b.prefix, b.target);
  });
  // std::unique drops adjacent equals only, so it depends on the sort above.
  layout.aliases.erase(std::unique(layout.aliases.begin(), layout.aliases.end()), layout.aliases.end());
  return layout;
}

// "::a::b" and "a::b" both give {"a", "b"}. The leading "::" is lost, which is why rust_segments
// looks at the text itself for it.
std::vector<std::string> split_path(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    auto at = text.find("::", start);
    auto piece = trim(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (!piece.empty()) out.emplace_back(piece);
    if (at == std::string_view::npos) break;
    start = at + 2;
  }
  return out;
}

// Keeps a pointer to the layout, not a copy, so the layout must outlive the resolver and its
// copies and overlays. Clojure files are indexed under every path ending: "src/my_app/core.clj" is
// filed as "src/my_app/core", "my_app/core" and "core". A namespace is thus found without knowing
// the source folder, and files that share an ending are listed in path order.
Resolver::Resolver(std::set<std::string> files, const RepoLayout& layout)
    : t_(std::make_shared<Tables>(Tables{std::move(files), {}, {}, {}, {}, {}})), layout_(&layout) {
  for (const auto& path : t_->files) {
    if (language::of_path(path) != language::Language::Clojure) continue;
    auto dot = path.rfind('.');
    std::string_view stem = std::string_view(path).substr(0, dot);
    t_->clojure_stems[std::string(stem)].push_back(path);
    for (std::size_t i = 0; i < stem.size(); ++i) {
      if (stem[i] == '/') t_->clojure_stems[std::string(stem.substr(i + 1))].push_back(path);
    }
  }
}

// The new resolver starts with empty memos and the same tables; questions look in its own memos
// first and then in this one's through `under_`.
Resolver Resolver::overlay() const {
  Resolver out({}, *layout_);
  out.t_ = t_;
  out.under_ = this;
  return out;
}

// Call this before each write to the tables. It copies them while another resolver shares them, so
// the change stays invisible there; once they are unshared, further calls copy nothing.
Resolver::Tables& Resolver::own() {
  under_ = nullptr;
  if (t_.use_count() > 1) t_ = std::make_shared<Tables>(*t_);
  return *t_;
}

template <class Memo>
const typename Memo::mapped_type* Resolver::remembered(const Memo Resolver::*memo, const std::string& key) const {
  // A null result means the question was never answered, which differs from a remembered "no
  // file". The pointers stay valid while more answers are added, because inserting into an
  // unordered_map does not move its elements; callers rely on this when they hold references
  // across further walks.
  for (const Resolver* r = this; r; r = r->under_) {
    const Memo& m = r->*memo;
    if (auto it = m.find(key); it != m.end()) return &it->second;
  }
  return nullptr;
}

Resolver& Resolver::with_rust_imports(std::vector<std::pair<std::string, std::vector<RustUse>>> imports) {
  // A file's earlier entry is replaced, not extended, so pass all of its uses in one go. The two
  // calls below treat their entries the same way.
  for (auto& [file, uses] : imports) own().rust_imports[file] = std::move(uses);
  return *this;
}

Resolver& Resolver::with_rust_modules(std::vector<std::pair<std::string, std::set<std::string>>> modules) {
  for (auto& [file, names] : modules) own().rust_modules[file] = std::move(names);
  return *this;
}

Resolver& Resolver::with_ts_imports(
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> imports) {
  for (auto& [file, pairs] : imports) own().ts_imports[file] = std::move(pairs);
  return *this;
}

// If "a/src/lib.rs" declares module `imp` with the path "unix/imp.rs", then "a/src/unix/imp.rs" is
// recorded as module {imp} of crate root "a/src". Declarations whose target is not a known file
// are skipped.
Resolver& Resolver::with_rust_path_mods(const std::vector<std::tuple<std::string, std::string, std::string>>& declared) {
  for (const auto& [file, name, hint] : declared) {
    auto root = crate_of(file);
    if (!root) continue;
    std::string target = normalize(join(parent_dir(file), hint));
    if (!t_->files.contains(target)) continue;
    // crate_of and module_of read the entries recorded so far. When a file is itself placed by a
    // path attribute, its own declaration must therefore come before those it makes.
    auto path = module_of(file, *root);
    path.push_back(name);
    own().rust_path_mods[target] = RustModule{*root, std::move(path)};
  }
  // module_file prefers these entries over the usual file names, so answers remembered before them
  // may be out of date.
  module_file_memo_.clear();
  return *this;
}

Resolved Resolver::resolve(const std::string& file, language::Language language, std::string_view source,
                           std::string_view name) const {
  switch (language) {
    case language::Language::TypeScript:
    case language::Language::Tsx: return resolve_ts(file, source, name, 0);
    case language::Language::Rust: return resolve_rust_use(file, {}, source, name);
    case language::Language::Clojure: return resolve_clojure(source);
  }
  return Resolved::unresolved();
}

// ---- TypeScript ----

std::optional<std::string> Resolver::ts_file(const std::string& file, std::string_view source) const {
  // Has three outcomes: a known file; an empty string when the specifier is neither relative nor
  // covered by an alias; and nullopt when it is blank or points into the repository without
  // matching a known file. resolve_ts turns the last two into External and Unresolved.
  std::string_view spec = trim(source);
  auto quote = [](char c) { return c == '"' || c == '\'' || c == '`'; };
  while (!spec.empty() && quote(spec.front())) spec.remove_prefix(1);
  while (!spec.empty() && quote(spec.back())) spec.remove_suffix(1);
  if (spec.empty()) return std::nullopt;
  std::string path;
  if (spec == "." || spec == ".." || spec.starts_with("./") || spec.starts_with("../")) {
    path = normalize(join(parent_dir(file), spec));
  } else {
    const TsAlias* hit = nullptr;
    for (const auto& a : layout_->aliases) {
      // The slash test keeps the aliases of "web" away from "webapp/x.ts". A tsconfig at the root
      // covers every file.
      bool inside = a.dir.empty() || (file.size() > a.dir.size() && file.starts_with(a.dir) && file[a.dir.size()] == '/');
      if (inside && spec.starts_with(a.prefix)) {
        hit = &a;
        break;
      }
    }
    if (!hit) return std::string();  // outside the repository
    path = normalize(hit->target + std::string(spec.substr(hit->prefix.size())));
  }
  // TypeScript sources may import "./a.js" where the file is a.ts, so the extension is dropped
  // before the others are tried. The path as written is still tried first.
  std::string_view stem = path;
  if (stem.ends_with(".js")) stem.remove_suffix(3);
  else if (stem.ends_with(".jsx")) stem.remove_suffix(4);
  const std::string s(stem);
  // The order decides between candidates: for "./a", a.ts wins over a.tsx, and both win over
  // a/index.ts.
  for (const std::string& c : {path, s + ".ts", s + ".tsx", s + ".d.ts", s + "/index.ts", s + "/index.tsx"}) {
    if (!c.empty() && t_->files.contains(c)) return c;
  }
  return std::nullopt;
}

const std::vector<std::string>& Resolver::ts_follow(const std::string& target, std::string_view name, int depth) const {
  // Collects the target and then, depth first, the files reached through its imports that bind
  // `name` or "*". Depth is part of the key because a question asked deeper has fewer steps left
  // and may give a shorter list.
  std::string key = target;
  key += '\0';
  key += name;
  key += '\0';
  key += std::to_string(depth);
  if (const auto* known = remembered(&Resolver::ts_follow_memo_, key)) return *known;
  std::vector<std::string> out{target};
  // The limit also ends rings: when two files re-export each other, the call past kMaxDepth
  // returns just its own target.
  if (depth <= kMaxDepth) {
    if (auto it = t_->ts_imports.find(target); it != t_->ts_imports.end()) {
      for (const auto& [n, s] : it->second) {
        if (n != name && n != "*") continue;
        auto next = ts_file(target, s);
        if (!next || next->empty()) continue;
        const auto& more = ts_follow(*next, name, depth + 1);
        out.insert(out.end(), more.begin(), more.end());
      }
    }
  }
  std::vector<std::string> unique;
  // Keeps the first occurrence, so the target stays in front. The views point into `out`, so its
  // strings must be copied and not moved out while `seen` is in use.
  std::set<std::string_view> seen;
  for (auto& f : out) {
    if (seen.insert(f).second) unique.push_back(f);
  }
  return ts_follow_memo_.emplace(std::move(key), std::move(unique)).first->second;
}

Resolved Resolver::resolve_ts(const std::string& file, std::string_view source, std::string_view name, int depth) const {
  auto target = ts_file(file, source);
  if (!target) return Resolved::unresolved();
  if (target->empty()) return Resolved::external();
  return Resolved{Resolved::Kind::Files, ts_follow(*target, name, depth)};
}

// ---- Clojure ----

Resolved Resolver::resolve_clojure(std::string_view ns) const {
  ns = trim(ns);
  while (!ns.empty() && ns.front() == '\'') ns.remove_prefix(1);
  if (ns.empty()) return Resolved::unresolved();
  std::string key(ns);
  // Clojure stores the namespace my-app.core in my_app/core.clj, so the key becomes "my_app/core",
  // the form the constructor indexed.
  std::replace(key.begin(), key.end(), '-', '_');
  std::replace(key.begin(), key.end(), '.', '/');
  auto it = t_->clojure_stems.find(key);
  // A namespace with no matching file is taken to come from a library, hence External and not
  // Unresolved.
  if (it == t_->clojure_stems.end()) return Resolved::external();
  return Resolved{Resolved::Kind::Files, it->second};
}

// ---- Rust: crates, modules and their files ----

std::optional<std::string> Resolver::crate_of(const std::string& file) const {
  // A file placed by a path attribute belongs to the crate that declares it, wherever it lies.
  if (auto it = t_->rust_path_mods.find(file); it != t_->rust_path_mods.end()) return it->second.root;
  std::string_view dir = parent_dir(file);
  // Climbs from the file's own folder, so the nearest matching folder wins: "a/src/net/tcp.rs"
  // gives "a/src". A file below none of these folders has no crate, and Rust questions about it
  // end Unresolved.
  while (!dir.empty()) {
    auto name = file_name(dir);
    if (name == "src" || name == "tests" || name == "benches" || name == "examples") return std::string(dir);
    dir = parent_dir(dir);
  }
  return std::nullopt;
}

// Under root "a/src", net/tcp.rs is {net, tcp}, net/mod.rs is {net}, and lib.rs is the empty path,
// which means the crate root.
std::vector<std::string> Resolver::module_of(const std::string& file, const std::string& root) const {
  if (auto it = t_->rust_path_mods.find(file); it != t_->rust_path_mods.end()) return it->second.path;
  std::string_view rel = file;
  if (rel.size() > root.size() && rel.starts_with(root) && rel[root.size()] == '/') rel.remove_prefix(root.size() + 1);
  if (rel.size() > 2 && rel.ends_with(".rs")) rel.remove_suffix(3);
  std::vector<std::string> segs;
  for (auto c : components(rel)) segs.emplace_back(c);
  if (!segs.empty() && segs.back() == "mod") segs.pop_back();
  if (segs.size() == 1 && (segs[0] == "lib" || segs[0] == "main")) return {};
  // Cargo builds a file such as a/tests/api.rs as a crate of its own, so it is a root and not a
  // module named `api`.
  if (segs.size() == 1 && file_name(root) != "src") return {};
  return segs;
}

std::optional<std::string> Resolver::module_file(const std::string& root, const std::vector<std::string>& path) const {
  // The separators keep {"a", "b"} and {"ab"} apart. Misses are remembered too, which matters
  // because walks probe many names that are not modules.
  std::string key = root;
  key += '\0';
  key += key_of(path, '\x1f');
  if (const auto* known = remembered(&Resolver::module_file_memo_, key)) return *known;
  auto found = module_file_uncached(root, path);
  module_file_memo_.emplace(std::move(key), found);
  return found;
}

std::optional<std::string> Resolver::module_file_uncached(const std::string& root, const std::vector<std::string>& path) const {
  // Path attributes take precedence over the usual file names.
  for (const auto& [file, module] : t_->rust_path_mods) {
    if (module.root == root && module.path == path) return file;
  }
  std::vector<std::string> candidates;
  // With both files present, lib.rs stands for the crate root rather than main.rs.
  if (path.empty()) {
    candidates = {join(root, "lib.rs"), join(root, "main.rs")};
  } else {
    std::string p = join(root, key_of(path, '/'));
    candidates = {p + ".rs", p + "/mod.rs"};
  }
  for (auto& c : candidates) {
    if (t_->files.contains(c)) return c;
  }
  return std::nullopt;
}

bool Resolver::is_child_module(const std::string& file, const std::string& name) const {
  auto root = crate_of(file);
  if (!root) return false;
  auto path = module_of(file, *root);
  path.push_back(name);
  return module_file(*root, path).has_value();
}

// In a 2015 crate with a root module `net`, `use net::Tcp` becomes {crate, net, Tcp}. Elsewhere
// the segments are returned as split, and a path outside a `use` is changed only if it opens with
// "::".
std::vector<std::string> Resolver::rust_segments(const std::string& file, std::string_view text, bool use_path) const {
  auto segs = split_path(text);
  const bool rooted = trim(text).starts_with("::");
  if (segs.empty() || (!use_path && !rooted)) return segs;
  auto root = crate_of(file);
  // The crate root is a folder like "a/src", while edition_2015 holds the folder of the
  // Cargo.toml, "a".
  if (!root || !layout_->edition_2015.contains(std::string(parent_dir(*root)))) return segs;
  static const std::set<std::string_view> kOwnStarts{"self", "super", "crate", "std", "core", "alloc"};
  const std::string& first = segs.front();
  if (kOwnStarts.contains(first) || layout_->crates.contains(first)) return segs;
  // A `::` path always starts at the root; a plain `use` path only where the root has a module by
  // that name, since the name may as well be a crate this layout does not know.
  if (!rooted && !module_file(*root, {first})) return segs;
  segs.insert(segs.begin(), "crate");
  return segs;
}

// ---- Rust: uses visible in a file ----

std::optional<std::string> Resolver::rust_import(const std::string& file, std::string_view name) const {
  auto it = t_->rust_imports.find(file);
  if (it == t_->rust_imports.end()) return std::nullopt;
  for (const auto& u : it->second) {
    // Uses inside inline modules are left out, because this is asked when a path enters the file's
    // module from outside.
    if (u.name == name && u.inline_path.empty()) return u.source;
  }
  return std::nullopt;
}

// Picks the matching `use` whose inline module encloses the place most closely. Asked at {a, b},
// one declared in {a} beats one at file level, and one in {c} is not considered; between equals
// the last wins. The pointer leads into the tables and must not be kept across a with_ call.
const RustUse* Resolver::rust_import_at(const std::string& file, const std::vector<std::string>& inline_path,
                                        std::string_view name) const {
  auto it = t_->rust_imports.find(file);
  if (it == t_->rust_imports.end()) return nullptr;
  const RustUse* best = nullptr;
  for (const auto& u : it->second) {
    if (u.name != name || !is_prefix(u.inline_path, inline_path)) continue;
    if (!best || u.inline_path.size() >= best->inline_path.size()) best = &u;
  }
  return best;
}

std::vector<std::string> Resolver::rust_globs(const std::string& file) const {
  std::vector<std::string> out;
  auto it = t_->rust_imports.find(file);
  if (it == t_->rust_imports.end()) return out;
  for (const auto& u : it->second) {
    // Globs count wherever they stand in the file, inline modules included.
    if (u.name == "*") out.push_back(u.source);
  }
  return out;
}

// ---- Rust: walks ----

const Resolver::Walk& Resolver::rust_walk(const std::string& file, const std::vector<std::string>& inline_path,
                                          const std::vector<std::string>& segments, int depth) const {
  std::string key = file;
  key += '\0';
  key += key_of(inline_path, ':');
  key += '\0';
  key += key_of(segments, ':');
  key += '\0';
  // Nested walks use a greater depth, so a walk never meets its own unfinished key.
  key += std::to_string(depth);
  if (const auto* known = remembered(&Resolver::walk_memo_, key)) return *known;
  Walk w = rust_walk_uncached(file, inline_path, segments, depth);
  return walk_memo_.insert_or_assign(std::move(key), std::move(w)).first->second;
}

// The first segment decides where the walk starts. The order is: self, crate, super, a crate of
// the repository, a child module of the file, and then a visible `use`. A child module therefore
// hides a `use` of the same name.
Resolver::Walk Resolver::rust_walk_uncached(const std::string& file, const std::vector<std::string>& inline_path,
                                            const std::vector<std::string>& segments, int depth) const {
  auto root = crate_of(file);
  if (!root || segments.empty()) return Walk{std::nullopt, Resolved::unresolved()};
  auto file_module = module_of(file, *root);
  auto current = file_module;
  current.insert(current.end(), inline_path.begin(), inline_path.end());
  const std::string& first = segments.front();
  if (first == "self") return walk_from(RustModule{*root, current}, segments, 1, depth);
  if (first == "crate") return walk_from(RustModule{*root, {}}, segments, 1, depth);
  if (first == "super") {
    std::size_t k = 0;
    // From module {net, tcp}, `super::super::x` pops twice and continues at the crate root with x.
    // Further supers stay at the root.
    while (k < segments.size() && segments[k] == "super") {
      if (!current.empty()) current.pop_back();
      ++k;
    }
    return walk_from(RustModule{*root, current}, segments, k, depth);
  }
  if (auto it = layout_->crates.find(first); it != layout_->crates.end()) {
    return walk_from(RustModule{join(it->second, "src"), {}}, segments, 1, depth);
  }
  auto child = file_module;
  child.push_back(first);
  // The walk starts at index 0, so walk_from itself steps into the child.
  if (module_file(*root, child)) return walk_from(RustModule{*root, file_module}, segments, 0, depth);
  if (depth <= kMaxDepth) {
    if (const RustUse* u = rust_import_at(file, inline_path, first)) {
      // The bound name is replaced by its source: with `use a::b as c`, the path c::D becomes
      // a::b::D. It is then read from the inline module that holds the `use`. The greater depth
      // ends cases like `use foo::foo`, where the new path begins with the same name.
      auto next = rust_segments(file, u->source, true);
      next.insert(next.end(), segments.begin() + 1, segments.end());
      return rust_walk(file, u->inline_path, next, depth + 1);
    }
  }
  // Once the layout knows some crate, an unknown leading name is taken as an outside dependency.
  // With no crate known there is nothing to judge by, and it stays Unresolved.
  if (first == "std" || first == "core" || first == "alloc" || !layout_->crates.empty()) {
    return Walk{std::nullopt, Resolved::external()};
  }
  return Walk{std::nullopt, Resolved::unresolved()};
}

// Steps into submodules while segments name them. The first one that does not is looked for among
// the file's uses, then behind its globs, and otherwise taken as an item of the current file.
// Landing.module is set only when every segment turned out to be a module.
Resolver::Walk Resolver::walk_from(RustModule start, const std::vector<std::string>& segments, std::size_t from,
                                   int depth) const {
  // May be empty without ending the walk, since a deeper module can still have a file. It matters
  // once a segment is not a module or the segments run out.
  auto mfile = module_file(start.root, start.path);
  for (std::size_t i = from; i < segments.size(); ++i) {
    const std::string& s = segments[i];
    auto deeper = start.path;
    deeper.push_back(s);
    if (auto f = module_file(start.root, deeper)) {
      start.path = std::move(deeper);
      mfile = std::move(f);
      continue;
    }
    if (!mfile) return Walk{std::nullopt, Resolved::unresolved()};
    if (depth > kMaxDepth) return Walk{Landing{with_globbed(*mfile, depth), std::nullopt}, {}};
    if (auto src = rust_import(*mfile, s)) {
      // If api.rs holds `pub use net::Client`, then crate::api::Client::new continues from api.rs
      // as net::Client::new.
      auto next = rust_segments(*mfile, *src, true);
      next.insert(next.end(), segments.begin() + static_cast<std::ptrdiff_t>(i) + 1, segments.end());
      const Walk& w = rust_walk(*mfile, {}, next, depth + 1);
      // A re-export that leads outside the repository or nowhere is not an answer here; the search
      // goes on and can end at the file that holds it.
      if (w.landing) return w;
    }
    for (const auto& g : rust_globs(*mfile)) {
      Walk w = rust_walk(*mfile, {}, rust_segments(*mfile, g, true), depth + 1);
      // files.front() is the landed module's own file, because with_globbed puts it first.
      // module_holds reads the uses in that file.
      if (w.landing && w.landing->module && module_holds(*w.landing->module, w.landing->files.front(), s, depth + 1)) {
        // Resumes at i, not i + 1: the segment has not been consumed and is looked up again inside
        // the globbed module.
        return walk_from(*w.landing->module, segments, i, depth + 1);
      }
    }
    // What remains names an item, and later segments are not checked. The globbed files are
    // included because the item may be defined in one of them.
    return Walk{Landing{with_globbed(*mfile, depth), std::nullopt}, {}};
  }
  if (!mfile) return Walk{std::nullopt, Resolved::unresolved()};
  return Walk{Landing{with_globbed(*mfile, depth), std::move(start)}, {}};
}

std::vector<std::string> Resolver::with_globbed(const std::string& module_file, int depth) const {
  std::vector<std::string> out{module_file};
  if (depth <= kMaxDepth) {
    for (const auto& g : rust_globs(module_file)) {
      const Walk& w = rust_walk(module_file, {}, rust_segments(module_file, g, true), depth + 1);
      // A glob over something that is not a module, such as an enum, adds no files. The files of a
      // landed module already include those of its own globs, down to the depth limit.
      if (w.landing && w.landing->module) out.insert(out.end(), w.landing->files.begin(), w.landing->files.end());
    }
  }
  std::vector<std::string> unique;
  std::set<std::string_view> seen;
  for (auto& f : out) {
    if (seen.insert(f).second) unique.push_back(f);
  }
  return unique;
}

// Sees submodules, file-level uses and what globs bring in, but not items defined in the file,
// which the tables do not hold. A false result therefore does not prove that the name is absent.
bool Resolver::module_holds(const RustModule& module, const std::string& file, std::string_view name, int depth) const {
  auto child = module.path;
  child.emplace_back(name);
  if (module_file(module.root, child)) return true;
  if (rust_import(file, name)) return true;
  if (depth > kMaxDepth) return false;
  for (const auto& g : rust_globs(file)) {
    const Walk& w = rust_walk(file, {}, rust_segments(file, g, true), depth + 1);
    if (w.landing && w.landing->module && module_holds(*w.landing->module, w.landing->files.front(), name, depth + 1)) {
      return true;
    }
  }
  return false;
}

// Returns the source of the first matching glob, to be put in front of a path.
std::optional<std::string> Resolver::rust_glob_holding(const std::string& file, std::string_view name) const {
  for (const auto& g : rust_globs(file)) {
    const Walk& w = rust_walk(file, {}, rust_segments(file, g, true), 0);
    if (w.landing && w.landing->module && module_holds(*w.landing->module, w.landing->files.front(), name, 1)) return g;
  }
  return std::nullopt;
}

// Prepares a path written in code for rust_walk: it stays as it is when its first segment is a
// keyword, a known crate or a child module, and is otherwise rewritten through a `use` or a glob.
std::variant<std::pair<std::vector<std::string>, std::vector<std::string>>, Resolved> Resolver::rust_path_start(
    const std::string& file, const std::vector<std::string>& inline_path, std::vector<std::string> segments) const {
  if (segments.empty()) return Resolved::unresolved();
  for (const auto& s : segments) {
    for (unsigned char c : s) {
      // Segments with generics or other punctuation, such as `Vec<T>`, cannot be walked as module
      // names.
      if (!ident_char(c)) return Resolved::unresolved();
    }
  }
  if (!crate_of(file)) return Resolved::unresolved();
  // A copy, since `segments` is moved from below.
  const std::string first = segments.front();
  static const std::set<std::string_view> kStarts{"std", "self", "core", "crate", "super", "alloc"};
  if (kStarts.contains(first) || layout_->crates.contains(first) || is_child_module(file, first)) {
    return std::pair{std::move(segments), inline_path};
  }
  if (const RustUse* u = rust_import_at(file, inline_path, first)) {
    auto next = rust_segments(file, u->source, true);
    next.insert(next.end(), segments.begin() + 1, segments.end());
    return std::pair{std::move(next), u->inline_path};
  }
  if (auto g = rust_glob_holding(file, first)) {
    auto next = rust_segments(file, *g, true);
    // The glob names the containing module, so all segments are kept: with `use crate::net::*`,
    // tcp::X becomes crate::net::tcp::X.
    next.insert(next.end(), segments.begin(), segments.end());
    return std::pair{std::move(next), std::vector<std::string>{}};
  }
  // A lower-case first segment reads as a crate name and may be External. A capital suggests a
  // type, and a name listed among the file's modules is local, so both stay Unresolved.
  bool lower = first.front() >= 'a' && first.front() <= 'z';
  auto mods = t_->rust_modules.find(file);
  bool own_module = mods != t_->rust_modules.end() && mods->second.contains(first);
  if (lower && !own_module) return layout_->crates.empty() ? Resolved::unresolved() : Resolved::external();
  return Resolved::unresolved();
}

Resolved Resolver::resolve_rust_use(const std::string& file, const std::vector<std::string>& inline_path,
                                    std::string_view source, std::string_view name) const {
  auto segs = rust_segments(file, source, true);
  // With no path in the source, the bound name itself is walked.
  if (segs.empty()) segs.emplace_back(name);
  const Walk& w = rust_walk(file, inline_path, segs, 0);
  if (!w.landing) return w.final_answer;
  return Resolved{Resolved::Kind::Files, w.landing->files};
}

Resolved Resolver::resolve_rust_path(const std::string& file, const std::vector<std::string>& inline_path,
                                     std::string_view qualifier, std::string_view name) const {
  auto start = rust_path_start(file, inline_path, rust_segments(file, qualifier, false));
  if (auto* final_answer = std::get_if<Resolved>(&start)) return *final_answer;
  auto& [segs, inl] = std::get<0>(start);
  // The name is added after the rewriting, so the choice of start depends on the qualifier alone.
  segs.emplace_back(name);
  const Walk& w = rust_walk(file, inl, segs, 0);
  if (!w.landing) return w.final_answer;
  return Resolved{Resolved::Kind::Files, w.landing->files};
}

std::optional<std::string> Resolver::resolve_rust_module(const std::string& file, const std::vector<std::string>& inline_path,
                                                         std::string_view path) const {
  auto start = rust_path_start(file, inline_path, rust_segments(file, path, false));
  if (std::holds_alternative<Resolved>(start)) return std::nullopt;
  auto& [segs, inl] = std::get<0>(start);
  const Walk& w = rust_walk(file, inl, segs, 0);
  // A path that ends on an item has landed in a file but is not a module, so it gives no answer.
  if (!w.landing || !w.landing->module) return std::nullopt;
  return module_file(w.landing->module->root, w.landing->module->path);
}

// Finds the file of the module that contains the imported one: for `use crate::net::tcp` that is
// the file of `net`. Imports of items, of a crate root or of "*" give nothing.
std::optional<std::string> Resolver::rust_use_declared_in(const std::string& file, const std::vector<std::string>& inline_path,
                                                          std::string_view source, std::string_view name) const {
  if (name == "*") return std::nullopt;
  auto segs = rust_segments(file, source, true);
  if (segs.empty()) segs.emplace_back(name);
  const Walk& w = rust_walk(file, inline_path, segs, 0);
  if (!w.landing || !w.landing->module || w.landing->module->path.empty()) return std::nullopt;
  auto parent = w.landing->module->path;
  parent.pop_back();
  return module_file(w.landing->module->root, parent);
}

// For a/src/net/tcp.rs this gives the file of `net` and the name "tcp". A file placed by a path
// attribute yields its declared module name, and a crate root has no parent.
std::optional<std::pair<std::string, std::string>> Resolver::rust_parent_module(const std::string& file) const {
  auto root = crate_of(file);
  if (!root) return std::nullopt;
  auto path = module_of(file, *root);
  if (path.empty()) return std::nullopt;
  std::string m = path.back();
  path.pop_back();
  auto parent = module_file(*root, path);
  if (!parent) return std::nullopt;
  return std::pair{*parent, m};
}

}  // namespace calvorine_index::scope
