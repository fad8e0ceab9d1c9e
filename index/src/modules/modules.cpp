/*
 * Builds the modules of a revision from its file paths and manifest texts, then maps paths,
 * dependencies and summaries onto them. Modules::find parses the manifests, lets workspace
 * patterns choose among the directories that have one, and adds source units and plain directories
 * before it hands each file to the deepest module around it. The lookup tables hold indices into
 * modules_, so that vector must keep its order once find has filled them. add_dependencies
 * resolves files through those tables and has to run before summaries if the summaries are to
 * carry dependencies.
 */
#include "modules/modules.h"

#include <algorithm>
#include <map>
#include <set>

#include <toml++/toml.h>

#include "json/source.h"
#include "json/value.h"
#include "json/write.h"
#include "language/language.h"
#include "scope/scope.h"
#include "util/text.h"
#include "yaml_text/yaml.h"

namespace calvorine_index::modules {

namespace json = calvorine_core::json;

std::string_view kind_name(ModuleKind kind) {
  switch (kind) {
    case ModuleKind::Package: return "package";
    case ModuleKind::Source: return "source";
    case ModuleKind::Directory: return "directory";
  }
  return "directory";
}

namespace {

// A path without a slash gives "", the spelling of the root used throughout: "Cargo.toml" gives ""
// and "a/b/Cargo.toml" gives "a/b".
std::string dir_of(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

std::string last_component(std::string_view dir) {
  auto slash = dir.rfind('/');
  return std::string(slash == std::string_view::npos ? dir : dir.substr(slash + 1));
}

// An absent key counts as an empty list, while a non-array or a single non-string element gives
// nullopt, so callers can tell missing from malformed.
std::optional<std::vector<std::string>> toml_strings(const toml::node* n) {
  if (!n) return std::vector<std::string>{};
  const toml::array* a = n->as_array();
  if (!a) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& item : *a) {
    if (!item.is_string()) return std::nullopt;
    out.emplace_back(item.as_string()->get());
  }
  return out;
}

std::optional<std::vector<std::string>> json_strings(const json::Value& v) {
  if (!v.is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& item : v.as_array()) {
    if (!item.is_string()) return std::nullopt;
    out.push_back(item.as_string());
  }
  return out;
}

}  // namespace

// The slash test keeps "src/app" from claiming "src/application/x.ts". The size comparison comes
// first so that path[dir.size()] stays in range.
bool contains(std::string_view dir, std::string_view path) {
  if (dir.empty() || path == dir) return true;
  return path.size() > dir.size() && path.starts_with(dir) && path[dir.size()] == '/';
}

std::optional<CargoManifest> read_cargo_manifest(std::string_view text) {
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error&) {
    return std::nullopt;
  }
  CargoManifest m;
  if (const toml::node* p = root.get("package")) {
    const toml::table* t = p->as_table();
    if (!t) return std::nullopt;
    std::optional<std::string> name;
    if (const toml::node* n = t->get("name")) {
      if (!n->is_string()) return std::nullopt;
      name = std::string(n->as_string()->get());
    }
    // Assigning the inner optional engages the outer one even when the name is missing, so a
    // package table without a name still counts as a package and find falls back to the
    // directory's name.
    m.package = name;
  }
  if (const toml::node* w = root.get("workspace")) {
    const toml::table* t = w->as_table();
    if (!t) return std::nullopt;
    auto members = toml_strings(t->get("members"));
    auto exclude = toml_strings(t->get("exclude"));
    if (!members || !exclude) return std::nullopt;
    m.workspace = std::make_pair(std::move(*members), std::move(*exclude));
  }
  return m;
}

std::optional<PackageJson> read_package_json(std::string_view text) {
  auto held = json::parse_held(text);
  if (!held || !held->is_object()) return std::nullopt;
  PackageJson p;
  std::set<std::string> seen;
  // Held content keeps repeated keys: a read key given twice makes the file unreadable.
  for (const auto& [key, value] : held->as_object()) {
    if (key != "name" && key != "workspaces") continue;
    if (!seen.insert(key).second) return std::nullopt;
    if (key == "name") {
      if (value.is_null()) continue;
      if (!value.is_string()) return std::nullopt;
      p.name = value.as_string();
      continue;
    }
    // Null is treated like an absent key, though it has already been entered in `seen`, so a
    // second "workspaces" still refuses the file.
    if (value.is_null()) continue;
    if (auto list = json_strings(value)) {
      p.workspaces = std::move(*list);
      continue;
    }
    if (!value.is_object()) return std::nullopt;
    // An object without "packages" leaves this list empty yet still sets workspaces, so find
    // records a workspace that accepts just its own directory.
    std::vector<std::string> packages;
    bool had = false;
    for (const auto& [k, v] : value.as_object()) {
      if (k != "packages") continue;
      if (had) return std::nullopt;
      had = true;
      auto list = json_strings(v);
      if (!list) return std::nullopt;
      packages = std::move(*list);
    }
    p.workspaces = std::move(packages);
  }
  return p;
}

std::optional<PnpmWorkspace> read_pnpm_workspace(std::string_view text) {
  // Through the one YAML reader, with its bounds on what a repository's file can stand for.
  auto doc = pack::yaml::read_document(text);
  if (!doc) return std::nullopt;
  PnpmWorkspace w;
  // An empty document, or one without "packages", is a valid workspace with no patterns; nullopt
  // is kept for text that cannot be read or has the wrong shape.
  if (doc->is_null()) return w;
  if (!doc->is_object()) return std::nullopt;
  const json::Value* packages = doc->find("packages");
  if (!packages || packages->is_null()) return w;
  if (!packages->is_array()) return std::nullopt;
  for (const auto& item : packages->as_array()) {
    if (!item.is_string()) return std::nullopt;
    w.packages.push_back(item.as_string());
  }
  return w;
}

bool is_module_manifest(std::string_view path) {
  auto parts = scope::components(path);
  for (auto c : parts) {
    if (c == "node_modules") return false;
  }
  auto file = parts.back();
  return file == "Cargo.toml" || file == "package.json" || file == "pnpm-workspace.yaml" || file == "project.clj" ||
         file == "deps.edn";
}

// Takes the first token after "(defproject" (11 bytes) and drops its group: "(defproject acme/web
// ..." gives "web". A missing token, one ending in "/" or a quoted string in its place gives
// nullopt, and find then uses the directory's name.
std::optional<std::string> defproject_name(std::string_view text) {
  auto at = text.find("(defproject");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(at + 11);
  std::size_t i = 0, start = std::string_view::npos, end = rest.size();
  while (i < rest.size()) {
    // next_code_point moves `i` forward, so the offset is saved first; `end` then falls before the
    // white space and not after it.
    std::size_t here = i;
    std::int32_t c = calvorine_core::util::next_code_point(rest, i);
    bool space = calvorine_core::util::is_white_space(c);
    if (start == std::string_view::npos) {
      if (!space) start = here;
    } else if (space) {
      end = here;
      break;
    }
  }
  if (start == std::string_view::npos) return std::nullopt;
  std::string_view token = rest.substr(start, end - start);
  auto slash = token.rfind('/');
  std::string_view part = slash == std::string_view::npos ? token : token.substr(slash + 1);
  if (part.empty() || part.front() == '"') return std::nullopt;
  return std::string(part);
}

// Patterns are rewritten relative to the repository, so with dir "web" the pattern
// "!packages/old/" becomes "web/packages/old" in the exclude set. Keeping two sets means the
// position of a "!" pattern in the list has no effect: find lets an exclusion beat any inclusion.
std::pair<GlobSet, GlobSet> member_globs(std::string_view dir, const std::vector<std::string>& patterns) {
  GlobSet include, exclude;
  std::size_t budget = kMaxGlobBytes;  // one file's patterns share it
  for (const auto& raw : patterns) {
    std::string_view p = raw;
    bool excluded = p.starts_with("!");
    if (excluded) p.remove_prefix(1);
    while (!p.empty() && p.back() == '/') p.remove_suffix(1);
    std::string normal = scope::normalize(scope::join(dir, p));
    auto glob = Glob::compile(normal, budget);
    if (!glob) continue;  // a pattern refused counts for nothing
    (excluded ? exclude : include).add(std::move(*glob));
  }
  return {std::move(include), std::move(exclude)};
}

namespace {

struct Workspace {
  std::string dir;
  std::vector<std::string> patterns;
  bool npm = false;
};

// Immediate sub-directories of `dir` that hold files, ascending.
std::vector<std::string> subdirs_with_files(const std::vector<std::string>& files, const std::string& dir) {
  std::set<std::string> out;
  // With dir "a", "a/b/c.rs" leaves "b/c.rs" and yields "a/b", while "a/x.rs" has no further slash
  // and yields nothing. The set removes repeats and gives the ascending order.
  std::string prefix = dir.empty() ? "" : dir + "/";
  for (const auto& f : files) {
    if (!f.starts_with(prefix)) continue;
    std::string_view rest = std::string_view(f).substr(prefix.size());
    auto slash = rest.find('/');
    if (slash == std::string_view::npos) continue;
    out.insert(prefix + std::string(rest.substr(0, slash)));
  }
  return {out.begin(), out.end()};
}

// The source units of directory `dir`: below its "src", with Clojure namespace roots.
std::vector<std::string> source_units(const std::vector<std::string>& files, const std::string& dir) {
  std::vector<std::string> units;
  std::string src = scope::join(dir, "src");
  for (const auto& sub : subdirs_with_files(files, src)) {
    // Files of no known language count on neither side. A tie, including 0 to 0, takes the plain
    // branch, where the sub-directory is one unit.
    std::size_t clojure = 0, other = 0;
    for (const auto& f : files) {
      if (!contains(sub, f)) continue;
      auto l = language::of_path(f);
      if (!l) continue;
      (*l == language::Language::Clojure ? clojure : other) += 1;
    }
    if (clojure <= other) {
      units.push_back(sub);
      continue;
    }
    std::vector<std::string> roots;
    std::string name = last_component(sub);
    // A "clj", "cljs" or "cljc" directory is just a holder, so the roots are its children:
    // src/clj/acme/db/x.clj gives units src/clj/acme and src/clj/acme/db. Otherwise the directory
    // is itself the root, and src/acme/db/x.clj gives src/acme and src/acme/db.
    if (name == "clj" || name == "cljs" || name == "cljc") roots = subdirs_with_files(files, sub);
    else roots = {sub};
    for (const auto& root : roots) {
      units.push_back(root);
      for (const auto& s : subdirs_with_files(files, root)) units.push_back(s);
    }
  }
  return units;
}

}  // namespace

Modules Modules::find(const std::vector<std::string>& all_files, const std::vector<std::pair<std::string, std::string>>& manifests) {
  std::vector<std::string> files;
  for (const auto& f : all_files) {
    bool nm = false;
    for (auto c : scope::components(f)) nm = nm || c == "node_modules";
    if (!nm) files.push_back(f);
  }
  std::map<std::string, std::string> cargo, npm;  // candidate dir -> name
  std::map<std::string, std::string> clojure;
  std::set<std::string> named_by_project;
  std::vector<Workspace> workspaces;
  for (const auto& [path, text] : manifests) {
    if (!is_module_manifest(path)) continue;
    std::string dir = dir_of(path);
    std::string file = last_component(path);
    if (file == "Cargo.toml") {
      auto m = read_cargo_manifest(text);
      if (!m) continue;
      if (m->package) cargo.emplace(dir, m->package->value_or(last_component(dir)));
      if (m->workspace) {
        Workspace w{dir, m->workspace->first, false};
        // Cargo's exclude list is folded into the npm "!" form so that member_globs serves both
        // kinds.
        for (const auto& e : m->workspace->second) w.patterns.push_back("!" + e);
        workspaces.push_back(std::move(w));
      }
    } else if (file == "package.json") {
      auto p = read_package_json(text);
      if (!p) continue;
      npm.emplace(dir, p->name.value_or(last_component(dir)));
      if (p->workspaces) workspaces.push_back(Workspace{dir, *p->workspaces, true});
    } else if (file == "pnpm-workspace.yaml") {
      auto w = read_pnpm_workspace(text);
      if (!w) continue;
      workspaces.push_back(Workspace{dir, w->packages, true});
    } else if (file == "project.clj") {
      // Assignment replaces a name that a deps.edn gave earlier, and the deps.edn branch leaves an
      // existing name alone, so project.clj wins in either order.
      clojure[dir] = defproject_name(text).value_or(last_component(dir));
      named_by_project.insert(dir);
    } else if (file == "deps.edn") {
      if (!named_by_project.contains(dir)) clojure.emplace(dir, last_component(dir));
    }
  }
  std::map<std::string, std::string> packages;  // dir -> name
  for (const auto& w : workspaces) {
    auto [include, exclude] = member_globs(w.dir, w.patterns);
    for (const auto& [dir, name] : w.npm ? npm : cargo) {
      // The workspace's own directory is accepted without a match. Everything else must be a
      // candidate with a readable manifest of the same kind, so a directory that matches a pattern
      // but has no such manifest does not become a package.
      bool accepted = dir == w.dir || (include.matches(dir) && !exclude.matches(dir));
      if (accepted) packages.emplace(dir, name);
    }
  }
  // Clojure projects need no workspace. emplace keeps a name already given by a Cargo or npm
  // workspace.
  for (const auto& [dir, name] : clojure) packages.emplace(dir, name);
  // The root is added below as the "." directory module, so a package there must not take the ""
  // entry first.
  packages.erase("");

  Modules out;
  std::set<std::string> dirs, names;
  // The first call for a directory wins, which is why packages and their source units are added
  // before plain directories. Names must differ too: packages called "core" in a/core and b/core
  // become "core" and "core (b/core)".
  auto add = [&](std::string name, std::string dir, ModuleKind kind) {
    if (!dirs.insert(dir).second) return;
    if (!names.insert(name).second) {
      name = name + " (" + dir + ")";
      names.insert(name);
    }
    out.modules_.push_back(Module{std::move(name), std::move(dir), {}, {}, kind});
  };
  for (const auto& [dir, name] : packages) {
    add(name, dir, ModuleKind::Package);
    // Cuts the unit's path down to what follows "src/": package "net" in crates/net with unit
    // crates/net/src/tcp gives "net/tcp".
    std::string src = dir + "/src/";
    for (const auto& unit : source_units(files, dir)) add(name + "/" + unit.substr(src.size()), unit, ModuleKind::Source);
  }
  add(".", "", ModuleKind::Directory);
  for (const auto& top : subdirs_with_files(files, "")) add(top, top, ModuleKind::Directory);
  for (const auto& unit : source_units(files, "")) add(unit, unit, ModuleKind::Directory);

  for (const auto& f : files) {
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < out.modules_.size(); ++i) {
      if (!contains(out.modules_[i].dir, f)) continue;
      // Directories that contain the same file are nested, so their lengths differ and the longest
      // is the innermost. The root contains every path, so each file finds a module.
      if (!best || out.modules_[i].dir.size() > out.modules_[*best].dir.size()) best = i;
    }
    if (best) out.modules_[*best].files.push_back(f);
  }
  // Dropping empty modules and sorting both move elements, so they must be finished before the
  // indices below are stored.
  std::erase_if(out.modules_, [](const Module& m) { return m.files.empty(); });
  std::sort(out.modules_.begin(), out.modules_.end(), [](const Module& a, const Module& b) { return a.dir < b.dir; });
  for (std::size_t i = 0; i < out.modules_.size(); ++i) {
    auto& m = out.modules_[i];
    std::sort(m.files.begin(), m.files.end());
    for (const auto& f : m.files) out.by_file_.emplace(f, i);
    out.by_depth_.push_back(i);
  }
  // Longest directory first, so that the first hit in of() is the innermost module.
  std::stable_sort(out.by_depth_.begin(), out.by_depth_.end(), [&](std::size_t a, std::size_t b) {
    return out.modules_[a].dir.size() > out.modules_[b].dir.size();
  });
  return out;
}

// A known file is answered from the table; another path, such as one not in this revision, goes to
// the deepest module around it. The result is null when none contains it, which can happen once a
// root module without files of its own has been dropped.
const Module* Modules::of(std::string_view path) const {
  if (auto it = by_file_.find(std::string(path)); it != by_file_.end()) return &modules_[it->second];
  for (std::size_t i : by_depth_) {
    if (contains(modules_[i].dir, path)) return &modules_[i];
  }
  return nullptr;
}

// Each listed pair adds one to the count for its two modules, so a repeated pair counts again.
// Files outside the table and pairs within one module are skipped.
void Modules::add_dependencies(const std::vector<std::pair<std::string_view, std::string_view>>& edge_files) {
  std::map<std::pair<std::size_t, std::size_t>, std::uint32_t> counts;
  for (const auto& [from, to] : edge_files) {
    auto a = by_file_.find(std::string(from));
    auto b = by_file_.find(std::string(to));
    if (a == by_file_.end() || b == by_file_.end() || a->second == b->second) continue;
    ++counts[{a->second, b->second}];
  }
  // Clearing first makes a second call replace the earlier lists instead of adding to them.
  for (auto& m : modules_) m.depends_on.clear();
  for (const auto& [pair, n] : counts) modules_[pair.first].depends_on.push_back(ModuleDependency{modules_[pair.second].name, n});
  for (auto& m : modules_) {
    // `counts` is ordered by module index, which follows directories, so the lists still need
    // sorting by name.
    std::sort(m.depends_on.begin(), m.depends_on.end(),
              [](const ModuleDependency& x, const ModuleDependency& y) { return x.module < y.module; });
  }
}

std::vector<ModuleSummary> Modules::summaries() const {
  std::vector<ModuleSummary> out;
  for (const auto& m : modules_) {
    ModuleSummary s{m.name, m.dir, m.kind, {}, m.files.size(), m.depends_on};
    if (m.kind == ModuleKind::Package) {
      s.package = m.name;
    } else if (m.kind == ModuleKind::Source) {
      // Packages can nest, so the one with the longest directory around the source unit is its
      // owner.
      const Module* owner = nullptr;
      for (const auto& p : modules_) {
        if (p.kind == ModuleKind::Package && contains(p.dir, m.dir) && (!owner || p.dir.size() > owner->dir.size())) owner = &p;
      }
      s.package = owner ? owner->name : m.name;
    } else {
      // A plain directory is grouped under its top-level component: "src/net" gives "src", and
      // "src" stays whole because find returns npos.
      s.package = m.dir.empty() ? "." : m.dir.substr(0, m.dir.find('/'));
    }
    out.push_back(std::move(s));
  }
  return out;
}

std::string ModuleSummary::json() const {
  std::string out = "{";
  json::write_key(out, "name", false);
  json::write_string(out, name);
  json::write_key(out, "dir", true);
  json::write_string(out, dir);
  json::write_key(out, "kind", true);
  json::write_string(out, kind_name(kind));
  json::write_key(out, "package", true);
  json::write_string(out, package);
  json::write_key(out, "files", true);
  json::write_u64(out, files);
  json::write_key(out, "dependsOn", true);
  out += '[';
  for (std::size_t i = 0; i < depends_on.size(); ++i) {
    if (i) out += ',';
    out += '{';
    json::write_key(out, "module", false);
    json::write_string(out, depends_on[i].module);
    json::write_key(out, "edges", true);
    json::write_u64(out, depends_on[i].edges);
    out += '}';
  }
  return out + "]}";
}

}  // namespace calvorine_index::modules
