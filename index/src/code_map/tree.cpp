/*
 * Builds the tree of a revision in one of two ways that meet in assemble. The full way resolves
 * the commit, tries a tree kept in the cache under a digest of its inputs, and otherwise takes the
 * graph, counts lines, works out who relies on what and stores the result. The picture way reads
 * only the git listing and the manifests, and passes no graph and an empty usage. In both, the
 * line counts decide which files appear: a file that is skipped, uncounted or has zero lines gets
 * no node.
 */
#include "code_map/tree.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <functional>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "code_map/shared.h"
#include "git_reads/git.h"
#include "graph_cache/graph_cache.h"
#include "modules/modules.h"
#include "scope/resolver.h"
#include "text/digest.h"
#include "text/utf8.h"

namespace calvorine_index::code_map {

namespace {

// A definition, or a file's top level, by texts the graph owns.
struct Triple {
  // These are views, so a Triple must not outlive the graph it was made from; reliance copies the
  // texts into strings before it returns.
  std::string_view path, name;
  std::size_t line = 0;
  bool operator==(const Triple&) const = default;
};
struct TripleHash {
  // Equality compares all three fields, so a collision here costs time and never merges two
  // definitions.
  std::size_t operator()(const Triple& t) const {
    std::size_t h = std::hash<std::string_view>()(t.path);
    h ^= std::hash<std::string_view>()(t.name) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h ^ (t.line * 0x100000001b3ULL);
  }
};

Triple triple_of(const graph::SymbolGraph& g, graph::NodeIndex ix) {
  const graph::Node& n = g.node(ix);
  if (const graph::Definition* d = n.definition()) return {d->path, d->name, d->span.start_line};
  return {n.path(), kTopLevel, 0};
}

struct Usage {
  std::unordered_map<std::string, std::uint32_t> used_by;
  std::unordered_map<std::string, std::vector<UserEntry>> users;
};

// The same test that assemble applies to files, so usage is gathered only between files that can
// have a node in the tree.
bool counted(const std::map<std::string, std::uint32_t>& counts, std::string_view path) {
  if (skipped(path)) return false;
  auto it = counts.find(std::string(path));
  return it != counts.end() && it->second != 0;
}

// Which files and definitions use which, over the edges that show real use: confident scoped
// references and every rule edge.
Usage reliance(const RepoGraph& rg, const std::map<std::string, std::uint32_t>& counts) {
  Usage out;
  if (counts.empty()) return out;
  const graph::SymbolGraph& g = rg.graph;
  std::unordered_map<std::string_view, std::unordered_set<std::string_view>> using_files;
  std::unordered_map<Triple, std::unordered_set<Triple, TripleHash>, TripleHash> users;
  using Tag = graph::EdgeKind::Tag;
  for (std::uint32_t e = 0; e < g.graph.edge_count(); ++e) {
    const auto& rec = g.graph.edge(e);
    const graph::EdgeKind& k = rec.weight.kind;
    // An unscoped reference is dropped whatever its confidence, and a scoped one counts from
    // exactly 0.5 up. Rule edges have no threshold, and test edges do not count as use.
    bool counts_edge = (k.tag == Tag::Reference && k.via != graph::Resolution::Unscoped && rec.weight.confidence >= 0.5) ||
                       k.tag == Tag::Rule;
    if (!counts_edge) continue;
    Triple from = triple_of(g, rec.from), to = triple_of(g, rec.to);
    // A definition that refers to itself, as in recursion, is not its own user.
    if (from == to) continue;
    if (!counted(counts, from.path) || !counted(counts, to.path)) continue;
    // Use within one file counts for the definition but not for the file. Both sides are sets, so
    // many edges between the same two ends count once.
    if (from.path != to.path) using_files[to.path].insert(from.path);
    users[to].insert(from);
  }
  for (const auto& [path, files] : using_files) out.used_by[std::string(path)] = static_cast<std::uint32_t>(files.size());
  for (const auto& [target, who] : users) {
    const modules::Module* home = rg.modules.of(target.path);
    std::unordered_set<const modules::Module*> outside_modules;
    std::uint32_t outside = 0;
    // Splits the users by module. With a target in A and users in A, B, B and C, the entry says 4
    // users, 3 outside, from 2 modules. Files without a module share the null pointer and so
    // behave as one module of their own.
    for (const Triple& u : who) {
      const modules::Module* m = rg.modules.of(u.path);
      if (m == home) continue;
      ++outside;
      outside_modules.insert(m);
    }
    out.users[std::string(target.path)].push_back(UserEntry{std::string(target.name),
                                                            static_cast<std::uint32_t>(target.line),
                                                            static_cast<std::uint32_t>(who.size()), outside,
                                                            static_cast<std::uint32_t>(outside_modules.size())});
  }
  // The lists were filled in hash order, which is unspecified; sorting by line and then name makes
  // the output repeatable.
  for (auto& [path, list] : out.users)
    std::sort(list.begin(), list.end(), [](const UserEntry& a, const UserEntry& b) {
      return a.line != b.line ? a.line < b.line : a.name < b.name;
    });
  return out;
}

// The top-level definitions of a file: what no earlier definition already covers.
std::vector<OutlineEntry> outline_of(const graph::SymbolGraph& g, const std::string& path) {
  std::vector<const graph::Definition*> defs;
  for (graph::NodeIndex ix : g.definitions_in(path))
    if (const graph::Definition* d = g.definition_of(ix)) defs.push_back(d);
  // On a shared first line the longer definition goes first, so that an enclosing one is seen
  // before what it holds.
  std::stable_sort(defs.begin(), defs.end(), [](const graph::Definition* a, const graph::Definition* b) {
    if (a->span.start_line != b->span.start_line) return a->span.start_line < b->span.start_line;
    return a->span.end_line > b->span.end_line;
  });
  std::vector<OutlineEntry> out;
  std::size_t covered = 0;
  for (std::size_t i = 0; i < defs.size(); ++i) {
    const graph::Definition* d = defs[i];
    // Skipped only when it lies wholly inside what is covered. After 1-50, a definition at 10-20
    // is dropped, while 40-60 is kept and moves the covered end to 60.
    if (i > 0 && d->span.start_line <= covered && d->span.end_line <= covered) continue;
    covered = std::max(covered, d->span.end_line);
    out.push_back(OutlineEntry{d->name, d->kind, static_cast<std::uint32_t>(d->span.start_line),
                               static_cast<std::uint32_t>(d->span.end_line)});
  }
  return out;
}

// Ordered maps, so that children come out by name and the tree does not depend on the order in
// which files were listed.
struct Dir {
  std::map<std::string, Dir> dirs;
  std::map<std::string, std::string> files;  // name -> full path
};

// Without a graph the nodes carry only their files and lines: what the picture needs.
struct TreeInput {
  const graph::SymbolGraph* graph;
  const std::map<std::string, std::uint32_t>& counts;
  const Usage& usage;
};

// Works depth first: subdirectories come before files, and a node's line total is the sum of its
// children, which are complete by then. Every node below carries the module name it was called
// with.
MapNode dir_node(const std::string& name, const std::string& path, const std::string& module, const Dir& dir,
                 const TreeInput& in) {
  MapNode node;
  node.name = name;
  node.path = path;
  node.kind = MapNodeKind::Dir;
  node.module = module;
  for (const auto& [sub, child] : dir.dirs)
    node.children.push_back(dir_node(sub, path.empty() ? sub : path + "/" + sub, module, child, in));
  for (const auto& [file, full] : dir.files) {
    MapNode f;
    f.name = file;
    f.path = full;
    f.kind = MapNodeKind::File;
    f.module = module;
    // at() throws for an unknown path, so assemble must put only counted files into the Dir.
    f.lines = in.counts.at(full);
    if (in.graph)
      if (auto outline = outline_of(*in.graph, full); !outline.empty()) f.outline = std::move(outline);
    if (auto it = in.usage.used_by.find(full); it != in.usage.used_by.end()) f.used_by = it->second;
    if (auto it = in.usage.users.find(full); it != in.usage.users.end()) f.users = it->second;
    node.children.push_back(std::move(f));
  }
  std::uint32_t lines = 0;
  for (const MapNode& c : node.children) lines += c.lines.value_or(0);
  node.lines = lines;
  return node;
}

// The parts are views into `path`, which has to outlive them. An empty path has no parts rather
// than one empty part.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  if (path.empty()) return out;
  for (std::size_t i = 0;;) {
    std::size_t j = path.find('/', i);
    out.push_back(path.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  return out;
}

// Compares whole components, so "libs/ab" and "libs/ac" share "libs" and not "libs/a". The list
// must not be empty, since the first node seeds the comparison.
std::string common_path(const std::vector<MapNode>& nodes) {
  std::vector<std::string_view> common = components(nodes.front().path);
  for (const MapNode& n : nodes) {
    std::vector<std::string_view> parts = components(n.path);
    std::size_t k = 0;
    while (k < common.size() && k < parts.size() && common[k] == parts[k]) ++k;
    common.resize(k);
  }
  std::string out;
  for (std::size_t i = 0; i < common.size(); ++i) {
    if (i) out += '/';
    out += common[i];
  }
  return out;
}

}  // namespace

std::map<std::string, std::uint32_t> parse_line_counts(std::string_view output, std::string_view commit) {
  std::map<std::string, std::uint32_t> out;
  std::string prefix = std::string(commit) + ":";
  std::size_t pos = 0;
  while (pos < output.size()) {
    std::size_t nl = output.find('\n', pos);
    std::string_view line = output.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? output.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The NUL separates name from count, so a colon or a space in a path does no harm; a line
    // without one is no record.
    std::size_t nul = line.find('\0');
    if (nul == std::string_view::npos) continue;
    std::string_view name = line.substr(0, nul);
    if (name.starts_with(prefix)) name.remove_prefix(prefix.size());
    std::string_view num = text::trim_ascii(line.substr(nul + 1));
    // from_chars takes no plus sign, so one is removed first.
    if (num.starts_with('+')) num.remove_prefix(1);
    std::uint32_t v = 0;
    auto [end, ec] = std::from_chars(num.data(), num.data() + num.size(), v);
    // The whole field must be a number that fits 32 bits: "12" is kept, while "12x", an empty
    // field or an overflowing value drops the line.
    if (num.empty() || ec != std::errc() || end != num.data() + num.size()) continue;
    out[std::string(name)] = v;
  }
  return out;
}

std::map<std::string, std::uint32_t> line_counts(const std::string& repo, const std::string& commit) {
  // The empty pattern matches every line, which turns the match count into a line count. -I leaves
  // binary files out, and -z ends each name with the NUL that the parser looks for.
  auto out = git::run(repo, {"-c", "core.quotePath=false", "grep", "-I", "-z", "-c", "", commit, "--", "."});
  if (!out) return {};
  return parse_line_counts(*out, commit);
}

Result<RepoGraph> code_map_graph(const Index& index, const std::string& rev) {
  auto commit = commit_of(index.repo(), rev);
  if (!commit) return std::unexpected(commit.error());
  return index.graph_with_progress(*commit, [](const Progress&) {});
}

namespace {

std::string repo_name_of(const std::string& repo) {
  std::filesystem::path dir(repo);
  std::string last = dir.filename().string();
  // A trailing slash leaves the last component empty: "/work/app/" then takes its name from the
  // parent, "app". The root directory has neither and becomes ".".
  if (last.empty()) last = dir.parent_path().filename().string();
  return last.empty() ? "." : text::lossy_utf8(last);
}

// The tree of the modules' files with their lines, and with the graph's outlines, users and
// module dependencies when there is a graph.
CodeMapTree assemble(const std::string& repo, const std::string& commit, const modules::Modules& found,
                     const std::map<std::string, std::uint32_t>& counts, const graph::SymbolGraph* graph,
                     const Usage& usage) {
  const std::string repo_name = repo_name_of(repo);
  TreeInput in{graph, counts, usage};
  std::unordered_map<std::string, std::string> package_of;
  for (const modules::ModuleSummary& s : found.summaries()) package_of[s.name] = s.package;

  std::map<std::string, std::vector<MapNode>> groups;
  for (const modules::Module& m : found.modules()) {
    Dir root;
    bool any = false;
    for (const std::string& path : m.files) {
      if (skipped(path) || counts.empty()) continue;
      auto it = counts.find(path);
      if (it == counts.end() || it->second == 0) continue;
      std::string_view rel = path;
      // The slash is part of the prefix, so a module at "src/a" does not cut into "src/ab/x.cpp".
      // A file outside the module's directory keeps its full path below the module.
      if (!m.dir.empty() && rel.starts_with(m.dir + "/")) rel.remove_prefix(m.dir.size() + 1);
      std::vector<std::string_view> parts = components(rel);
      if (parts.empty()) continue;
      Dir* at = &root;
      // Walks down all parts but the last, creating directories on the way; the last part is the
      // file name.
      for (std::size_t i = 0; i + 1 < parts.size(); ++i) at = &at->dirs[std::string(parts[i])];
      at->files[std::string(parts.back())] = path;
      any = true;
    }
    // A module left with no file to show gets no node.
    if (!any) continue;
    MapNode node = dir_node(m.name, m.dir, m.name, root, in);
    // dir_node marks what it returns as a directory, so the kind is set again for the module's
    // root.
    node.kind = MapNodeKind::Module;
    auto pkg = package_of.find(m.name);
    groups[pkg == package_of.end() ? m.name : pkg->second].push_back(std::move(node));
  }

  CodeMapTree out;
  out.commit = commit;
  out.tree.name = repo_name;
  out.tree.kind = MapNodeKind::Repo;
  for (auto& [package, nodes] : groups) {
    // A package made of a single module of the same name becomes one node, without a level that
    // would only repeat it.
    if (nodes.size() == 1 && nodes.front().name == package) {
      nodes.front().kind = MapNodeKind::Package;
      out.tree.children.push_back(std::move(nodes.front()));
      continue;
    }
    MapNode pkg;
    pkg.name = package;
    // Must be read before the nodes are moved into the package below.
    pkg.path = common_path(nodes);
    pkg.kind = MapNodeKind::Package;
    std::uint32_t lines = 0;
    std::string lead = package + "/";
    for (MapNode& n : nodes) {
      // Inside package "core" the module "core/net" is labelled "net"; a name without that lead
      // gets no label here.
      if (n.name.starts_with(lead)) n.label = n.name.substr(lead.size());
      lines += n.lines.value_or(0);
    }
    pkg.lines = lines;
    pkg.children = std::move(nodes);
    out.tree.children.push_back(std::move(pkg));
  }
  std::uint32_t lines = 0;
  for (const MapNode& c : out.tree.children) lines += c.lines.value_or(0);
  out.tree.lines = lines;

  for (const modules::Module& m : found.modules())
    for (const modules::ModuleDependency& d : m.depends_on) out.module_edges.push_back(MapModuleEdge{m.name, d.module, d.edges});
  // Heaviest dependency first, with both names breaking ties so that the order is fixed.
  std::stable_sort(out.module_edges.begin(), out.module_edges.end(), [](const MapModuleEdge& a, const MapModuleEdge& b) {
    if (a.weight != b.weight) return a.weight > b.weight;
    if (a.from != b.from) return a.from < b.from;
    return a.to < b.to;
  });
  return out;
}

}  // namespace

namespace {

// The program that builds a tree is part of its key: another build may resolve names, count lines
// or lay out modules differently, and a kept tree must never outlive the code that made it.
const std::string& tree_builder_identity() {
  // Worked out once per process. Device, inode, size and modification time stand for the
  // executable, so a rebuilt program gets a new key without its contents being hashed.
  static const std::string id = [] {
    struct stat st{};
    // The empty string means the program could not be identified; kept_tree_key then gives no key,
    // and the tree is neither looked up nor stored.
    if (::stat("/proc/self/exe", &st) != 0) return std::string();
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
           std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
  }();
  return id;
}

// Bumped when what a kept tree holds changes shape.
constexpr std::string_view kKeptTreeFormat = "code-map-tree 1";
// A tree larger than this is built again on each restart rather than kept.
constexpr std::size_t kMaxKeptTree = 64u << 20;

std::optional<std::string> kept_tree_key(const Index& index, const std::string& commit) {
  const std::string& builder = tree_builder_identity();
  if (builder.empty()) return std::nullopt;
  auto inputs = index.graph_inputs(commit);
  if (!inputs) return std::nullopt;
  // The NUL bytes keep the fields apart, so text moving from the end of one to the start of the
  // next cannot give the same digest input.
  return text::short_digest(std::string(kKeptTreeFormat) + '\0' + builder + '\0' + *inputs);
}

}  // namespace

Result<CodeMapTree> code_map_tree(const Index& index, const std::string& rev) {
  auto commit = commit_of(index.repo(), rev);
  if (!commit) return std::unexpected(commit.error());
  // A tree kept by an earlier run answers at once: rebuilding the graph of thousands of files from
  // the parse cache takes seconds and a gigabyte. The cache is only a shortcut, so a tree that
  // cannot be read or kept is built as if none were there.
  auto& conn = index.cache().connection();
  // Without a ready schema there is no key, and having no key switches off both the lookup here
  // and the store at the end.
  const std::optional<std::string> key =
      graph_cache::ensure_schema(conn) ? kept_tree_key(index, *commit) : std::nullopt;
  if (key) {
    auto kept = graph_cache::code_map_tree(conn, *commit, *key);
    if (kept && *kept) {
      auto tree = CodeMapTree::read(**kept);
      // The cache is shared by every worktree of the repository; the name is this one's.
      if (tree && tree->commit == *commit) {
        tree->tree.name = repo_name_of(index.repo());
        return std::move(*tree);
      }
    }
  }
  auto rg = index.graph_with_progress(*commit, [](const Progress&) {});
  if (!rg) return std::unexpected(rg.error());
  // An empty result is not an error: reliance then returns nothing and assemble shows no files.
  std::map<std::string, std::uint32_t> counts = line_counts(index.repo(), *commit);
  Usage usage = reliance(*rg, counts);
  CodeMapTree out = assemble(index.repo(), *commit, rg->modules, counts, &rg->graph, usage);
  if (key) {
    std::string text = out.json();
    // A failed store is ignored on purpose, since the tree in hand is complete and the next call
    // can build it again.
    if (text.size() <= kMaxKeptTree) (void)graph_cache::store_code_map_tree(conn, *commit, *key, text);
  }
  return out;
}

Result<CodeMapTree> code_map_picture(const std::string& repo, const std::string& rev) {
  auto commit = commit_of(repo, rev);
  if (!commit) return std::unexpected(commit.error());
  auto listed = git::ls_tree(repo, *commit);
  if (!listed) return std::unexpected(Error(listed.error()));
  // The modules come from the same listing and manifests the graph reads, so the picture's
  // nodes are the full tree's.
  std::vector<std::string> paths;
  paths.reserve(listed->size());
  std::vector<std::pair<std::string, std::string>> manifests;
  std::optional<git::BlobReader> reader;
  for (const auto& e : *listed) {
    // Every listed path goes to the module search, while contents are read for manifests alone.
    paths.push_back(e.path);
    if (!scope::is_layout_manifest(e.path) && !modules::is_module_manifest(e.path)) continue;
    // As in the graph: a manifest past the index's bound is not read, and the modules go without it.
    if (e.size > git::kMaxBlobBytes) continue;
    // The reader is started at the first manifest that needs it and reused for the rest, so a
    // repository without manifests starts none.
    if (!reader) {
      auto started = git::BlobReader::start(repo);
      if (!started) return std::unexpected(Error(started.error()));
      reader.emplace(std::move(*started));
    }
    auto bytes = reader->read(e.blob);
    if (!bytes) return std::unexpected(Error(bytes.error()));
    // A blob that yields no bytes is left out without failing the picture, unlike a read error,
    // which ends it.
    if (bytes->bytes) manifests.emplace_back(e.path, text::lossy_utf8(*bytes->bytes));
  }
  const modules::Modules found = modules::Modules::find(paths, manifests);
  const std::map<std::string, std::uint32_t> counts = line_counts(repo, *commit);
  // Dependencies are counted over the graph's edges: the picture has none.
  return assemble(repo, *commit, found, counts, nullptr, Usage{});
}

}  // namespace calvorine_index::code_map
