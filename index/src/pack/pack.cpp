#include "pack/pack.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>

#include "modules/glob.h"
#include "pack/builtin_table.h"
#include "yaml_text/yaml.h"
#include "tags/tags.h"
#include "text/utf8.h"

namespace calvorine_index::pack {

using language::Language;
namespace fs = std::filesystem;

namespace {

using ErrorKind = PackError::Kind;

PackError invalid(const std::string& pack, std::string message) { return PackError{ErrorKind::Invalid, pack, "", std::move(message)}; }

// An absent file gives none; a present one must be UTF-8.
std::expected<std::optional<std::string_view>, PackError> read_text(const std::string& pack, const Files& files,
                                                                   const std::string& path) {
  auto it = files.find(path);
  if (it == files.end()) return std::optional<std::string_view>();
  if (!text::valid_utf8(it->second)) return std::unexpected(PackError{ErrorKind::NotUtf8, pack, path, ""});
  return std::optional<std::string_view>(it->second);
}

std::expected<std::string_view, PackError> read_required(const std::string& pack, const Files& files,
                                                        const std::string& path) {
  auto t = read_text(pack, files, path);
  if (!t) return std::unexpected(t.error());
  if (!*t) return std::unexpected(PackError{ErrorKind::Missing, pack, path, ""});
  return **t;
}

bool non_empty_mapping(const Value& v) { return v.is_object() && !v.as_object().empty(); }

std::string trimmed(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

std::expected<void, PackError> require_mapping(const std::string& pack, const std::string& path, const std::string& id,
                                              const Value& value) {
  if (non_empty_mapping(value)) return {};
  return std::unexpected(invalid(pack, path + ": rule " + id + ": `rule` must be a non-empty mapping"));
}

// An end's rule first (named by the manifest), then its key (named by the folder).
std::expected<void, PackError> check_end(const std::string& folder, const std::string& manifest, const std::string& path,
                                        const std::string& id, const EdgeEnd& end) {
  if (auto r = require_mapping(manifest, path, id, end.rule); !r) return r;
  if (end.key.size() < 2 || end.key[0] != '$') {
    return std::unexpected(invalid(folder, path + ": rule " + id + ": key " + pack::quoted(end.key) + " is not a metavariable like $NAME"));
  }
  return {};
}

std::expected<void, PackError> check_facet(const std::string& folder, const std::string& manifest,
                                          const std::string& path, const FacetRule& r) {
  const std::string at = path + ": rule " + r.id;
  if (r.facet == Facet::FrameworkGlue && !r.framework) return std::unexpected(invalid(folder, at + " is framework_glue but names no `framework`"));
  if (r.facet != Facet::FrameworkGlue && r.framework) return std::unexpected(invalid(folder, at + " names a `framework` but is not framework_glue"));
  if (!r.language) {
    if (r.rule) return std::unexpected(invalid(folder, at + " has a `rule` but no `language`"));
    if (r.files.empty()) return std::unexpected(invalid(folder, at + " has no `rule` to match and no `files` to label"));
  } else {
    if (!r.rule) return std::unexpected(invalid(folder, at + " names a `language` but has no `rule`"));
    if (auto m = require_mapping(manifest, path, r.id, *r.rule); !m) return m;
  }
  for (const auto* list : {&r.files, &r.ignores}) {
    for (const auto& g : *list) {
      if (!modules::Glob::compile(g)) return std::unexpected(invalid(folder, at + ": glob " + pack::quoted(g) + " does not compile"));
    }
  }
  return {};
}

std::expected<void, PackError> check_edge(const std::string& folder, const std::string& manifest,
                                         const std::string& path, const EdgeRule& r) {
  if (auto c = check_end(folder, manifest, path, r.id, r.from); !c) return c;
  if (auto c = check_end(folder, manifest, path, r.id, r.to); !c) return c;
  if (r.seam && (trimmed(r.seam->kind).empty() || trimmed(r.seam->from).empty() || trimmed(r.seam->to).empty())) {
    return std::unexpected(invalid(folder, path + ": rule " + r.id + ": `seam` needs a `kind` and a word for `from` and for `to`"));
  }
  return {};
}

std::expected<void, PackError> check_seam(const std::string& folder, const std::string& manifest,
                                         const std::string& path, const SeamRule& r) {
  if (r.from.has_value() == r.to.has_value()) {
    return std::unexpected(invalid(folder, path + ": rule " + r.id +
                                               ": a seam rule has exactly one of `from` and `to`; two ends are an edge rule with a `seam`"));
  }
  if (auto c = check_end(folder, manifest, path, r.id, r.from ? *r.from : *r.to); !c) return c;
  if (trimmed(r.seam).empty() || trimmed(r.label).empty() || trimmed(r.outside).empty()) {
    return std::unexpected(invalid(folder, path + ": rule " + r.id + ": `seam`, `label` and `outside` must each say something"));
  }
  return {};
}

bool is_rules_file(const std::string& path) {
  return path.starts_with("rules/") && (path.ends_with(".yaml") || path.ends_with(".yml"));
}

std::string file_name(Language l, std::string_view kind) { return std::string(kind) + "." + std::string(language::name(l)) + ".scm"; }

}  // namespace

std::optional<std::string> join(std::optional<std::string_view> shared, std::optional<std::string_view> own_text) {
  if (shared && own_text) return std::string(*shared) + "\n" + std::string(*own_text);
  if (shared) return std::string(*shared);
  if (own_text) return std::string(*own_text);
  return std::nullopt;
}

std::expected<Analyzer, PackError> Analyzer::from_files(const std::string& name, std::optional<std::string> dir,
                                                        const Files& files) {
  Analyzer a;
  auto manifest_text = read_required(name, files, "analyzer.yaml");
  if (!manifest_text) return std::unexpected(manifest_text.error());
  auto manifest = read_manifest(name, *manifest_text);
  if (!manifest) return std::unexpected(manifest.error());
  const std::string mname = manifest->name;

  auto notes = read_required(name, files, "NOTES.md");
  if (!notes) return std::unexpected(notes.error());

  std::optional<std::string_view> shared[3];
  const char* shared_names[3] = {"tags.scm", "imports.scm", "contract.scm"};
  for (int i = 0; i < 3; ++i) {
    auto t = read_text(name, files, shared_names[i]);
    if (!t) return std::unexpected(t.error());
    shared[i] = *t;
  }
  if (manifest->languages.empty()) {
    if (shared[0] || shared[1] || shared[2]) {
      return std::unexpected(invalid(name, "tags.scm, imports.scm or contract.scm with no `languages` to parse them as"));
    }
  }
  for (Language l : manifest->languages) {
    const std::string lname(language::name(l));
    auto tags_own = read_text(name, files, file_name(l, "tags"));
    if (!tags_own) return std::unexpected(tags_own.error());
    if (auto t = join(shared[0], *tags_own)) a.tags[l] = std::move(*t);
    auto imports_own = read_text(name, files, file_name(l, "imports"));
    if (!imports_own) return std::unexpected(imports_own.error());
    if (auto t = join(shared[1], *imports_own)) {
      if (!a.tags.contains(l)) return std::unexpected(invalid(name, "imports for " + lname + " without a tags query to scope"));
      a.imports[l] = std::move(*t);
    }
    auto contract_own = read_text(name, files, file_name(l, "contract"));
    if (!contract_own) return std::unexpected(contract_own.error());
    if (auto t = join(shared[2], *contract_own)) {
      if (!a.tags.contains(l)) {
        return std::unexpected(invalid(name, "a contract query for " + lname + " without a tags query to name its definitions"));
      }
      a.contract[l] = std::move(*t);
    }
  }

  // The queries are compiled to refuse a broken pack now; the index takes the same compiled ones.
  for (const auto& [l, tags_text] : a.tags) {
    std::optional<std::string_view> imports;
    if (auto it = a.imports.find(l); it != a.imports.end()) imports = it->second;
    auto ex = tags::compiled_extractor(l, tags_text, imports);
    if (!ex) return std::unexpected(PackError{ErrorKind::Query, mname, "", ex.error().display()});
  }
  for (const auto& [l, contract_text] : a.contract) {
    auto q = tags::compile(l, "contract.scm", contract_text);
    if (!q) return std::unexpected(PackError{ErrorKind::Query, mname, "", q.error().display()});
  }

  for (const auto& [path, bytes] : files) {
    if (!is_rules_file(path)) continue;
    if (!text::valid_utf8(bytes)) return std::unexpected(PackError{ErrorKind::NotUtf8, mname, path, ""});
    auto docs = yaml::read_stream(bytes);
    if (!docs) return std::unexpected(PackError{ErrorKind::Parse, mname, path, docs.error()});
    for (auto& doc : *docs) {
      if (doc.find("facet")) {
        auto r = facet_from_value(mname, path, std::move(doc));
        if (!r) return std::unexpected(r.error());
        if (auto c = check_facet(name, mname, path, *r); !c) return std::unexpected(c.error());
        a.facets.push_back(std::move(*r));
      } else if (doc.find("edge")) {
        auto r = edge_from_value(mname, path, std::move(doc));
        if (!r) return std::unexpected(r.error());
        if (auto c = check_edge(name, mname, path, *r); !c) return std::unexpected(c.error());
        a.edges.push_back(std::move(*r));
      } else if (doc.find("seam")) {
        auto r = seam_from_value(mname, path, std::move(doc));
        if (!r) return std::unexpected(r.error());
        if (auto c = check_seam(name, mname, path, *r); !c) return std::unexpected(c.error());
        a.seams.push_back(std::move(*r));
      } else {
        return std::unexpected(invalid(name, path + ": a rule needs `facet`, `edge` or `seam` to say what it adds"));
      }
    }
  }

  std::vector<std::string_view> ids;
  for (const auto& r : a.facets) ids.push_back(r.id);
  for (const auto& r : a.edges) ids.push_back(r.id);
  for (const auto& r : a.seams) ids.push_back(r.id);
  std::sort(ids.begin(), ids.end());
  if (auto d = std::adjacent_find(ids.begin(), ids.end()); d != ids.end()) {
    return std::unexpected(invalid(name, "rule id " + std::string(*d) + " is used twice"));
  }

  auto expected_text = read_required(name, files, "fixture/expected.yaml");
  if (!expected_text) return std::unexpected(expected_text.error());
  auto expected = read_expected(mname, *expected_text);
  if (!expected) return std::unexpected(expected.error());
  a.fixture.expected = std::move(*expected);
  for (const auto& [path, bytes] : files) {
    if (!path.starts_with("fixture/") || path == "fixture/expected.yaml") continue;
    if (!text::valid_utf8(bytes)) return std::unexpected(PackError{ErrorKind::NotUtf8, mname, path, ""});
    a.fixture.sources.emplace(path.substr(8), bytes);
  }

  a.name = mname;
  a.description = std::move(manifest->description);
  a.languages = std::move(manifest->languages);
  a.frameworks = std::move(manifest->frameworks);
  a.notes = std::string(*notes);
  a.dir = std::move(dir);
  return a;
}

namespace {

// Symbolic links are followed, so a link back up the tree would walk for ever: the walk stops
// this deep.
constexpr int kMaxTreeDepth = 32;

std::expected<void, std::string> walk_tree(const std::string& root, const std::string& dir, Files& files, int depth) {
  if (depth > kMaxTreeDepth) return std::unexpected(dir + ": folders nest deeper than " + std::to_string(kMaxTreeDepth));
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::unexpected(ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(ec.message());
    const fs::path p = it->path();
    if (fs::is_directory(p, ec)) {
      if (auto r = walk_tree(root, p.string(), files, depth + 1); !r) return r;
      continue;
    }
    std::string key = text::lossy_utf8(fs::relative(p, root, ec).string());
    if (ec) return std::unexpected(ec.message());
    std::replace(key.begin(), key.end(), '\\', '/');
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::unexpected(p.string() + ": cannot be read");
    std::ostringstream buf;
    buf << in.rdbuf();
    if (in.bad()) return std::unexpected(p.string() + ": cannot be read");
    files[key] = std::move(buf).str();
  }
  if (ec) return std::unexpected(ec.message());
  return {};
}

}  // namespace

std::expected<void, std::string> read_tree(const std::string& root, const std::string& dir, Files& files) {
  return walk_tree(root, dir, files, 0);
}

std::expected<Analyzer, PackError> Analyzer::load_dir(const std::string& dir) {
  const std::string last = fs::path(dir).filename().string();
  const std::string name = text::valid_utf8(last) ? last : "?";
  Files files;
  if (auto r = read_tree(dir, dir, files); !r) return std::unexpected(PackError{ErrorKind::Io, name, "", r.error()});
  return from_files(name, dir, files);
}

std::vector<std::expected<Analyzer, PackError>> load_repo(const std::string& repo) {
  std::vector<std::expected<Analyzer, PackError>> out;
  const fs::path root = fs::path(repo) / ".calvorine" / "analyzers";
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return out;
  std::vector<fs::path> folders;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code e2;
    if (fs::is_directory(it->path(), e2)) folders.push_back(it->path());
  }
  std::sort(folders.begin(), folders.end(), [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
  for (const auto& f : folders) out.push_back(Analyzer::load_dir(f.string()));
  return out;
}

Analyzers Analyzers::resolve(std::vector<Analyzer> builtin, std::vector<std::expected<Analyzer, PackError>> repository) {
  Analyzers out;
  out.packs = std::move(builtin);
  for (auto& outcome : repository) {
    if (!outcome) {
      out.problems.push_back(outcome.error().display());
      continue;
    }
    std::erase_if(out.packs, [&](const Analyzer& p) { return p.name == outcome->name; });
    out.packs.push_back(std::move(*outcome));
  }
  std::map<Language, std::string> owner;
  std::set<std::string> ignored;
  for (const auto& p : out.packs) {
    for (const auto& [l, _] : p.tags) {
      auto [it, fresh] = owner.emplace(l, p.name);
      if (fresh) continue;
      out.problems.push_back("packs " + it->second + " and " + p.name + " both define " + std::string(language::name(l)) +
                             " tags; " + p.name + " is ignored");
      ignored.insert(p.name);
    }
  }
  std::erase_if(out.packs, [&](const Analyzer& p) { return ignored.contains(p.name); });
  return out;
}

std::vector<std::expected<Analyzer, PackError>> try_builtin_packs() {
  const auto table = builtin_table();
  std::vector<std::optional<std::expected<Analyzer, PackError>>> made(table.size());
  {
    // Each pack on a thread of its own: compiling their queries is most of the first open.
    std::vector<std::jthread> loading;
    for (std::size_t i = 0; i < table.size(); ++i) {
      loading.emplace_back([&table, &made, i] {
        Files files;
        for (const auto& f : table[i].files) files.emplace(std::string(f.path), std::string(f.bytes));
        made[i] = Analyzer::from_files(std::string(table[i].name), std::nullopt, files);
      });
    }
  }
  std::vector<std::expected<Analyzer, PackError>> out;
  for (auto& m : made) out.push_back(std::move(*m));
  return out;
}

std::vector<std::string> builtin_names() {
  std::vector<std::string> out;
  for (const auto& entry : builtin_table()) out.emplace_back(entry.name);
  return out;
}

std::vector<Analyzer> builtin_packs() {
  // The table never changes while the program runs, so one load serves every index opened.
  static const std::vector<Analyzer> loaded = [] {
    std::vector<Analyzer> out;
    for (auto& p : try_builtin_packs()) {
      if (!p) {
        // A broken built-in pack is a defect of the program itself: nothing can be indexed right.
        std::fprintf(stderr, "%s%s\n", std::string(kBrokenBuiltin).c_str(), p.error().display().c_str());
        std::abort();
      }
      out.push_back(std::move(*p));
    }
    return out;
  }();
  return loaded;
}

Analyzers Analyzers::builtin() { return resolve(builtin_packs(), {}); }

Analyzers Analyzers::for_repo(const std::string& repo) { return resolve(builtin_packs(), load_repo(repo)); }

}  // namespace calvorine_index::pack
