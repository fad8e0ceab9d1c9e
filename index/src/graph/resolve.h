// Name resolution while a symbol graph is built: per-file scopes, the tiered resolution shared by
// every language, the TypeScript, Clojure and Rust rules, Rust impl knowledge and inline modules.
// Working state of one build; each walker thread of the build holds its own Resolve over the
// shared, by then unchanging, graph; nothing here outlives the build.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "graph/graph.h"
#include "scope/resolver.h"

namespace calvorine_index::graph {

struct ImportSources {
  std::unordered_set<std::string> files;
  bool external = false;
  bool unresolved = false;
  bool external_only() const { return external && files.empty() && !unresolved; }
};

struct FileScope {
  std::unordered_map<std::string, ImportSources> names;
  std::unordered_set<std::string> imported_files;
  std::unordered_set<std::string> refer_all;
  std::unordered_map<std::string, std::string> aliases;
  std::unordered_set<std::string> globs;
};

// A Rust file's module definitions, by start byte.
struct InlineMods {
  std::vector<std::pair<tags::Span, std::string>> mods;
  static InlineMods of(const FileTags& file);
  // The names of the modules around a span, outermost first.
  std::vector<std::string> around(const tags::Span& span) const;
};

struct ImplOf {
  std::string ty;
  std::optional<std::string> trait_;
  bool is_impl = true;
};

struct RustImpls {
  std::unordered_map<NodeIndex, ImplOf> of_node;
  std::unordered_map<std::string, std::vector<std::pair<tags::Span, ImplOf>>> by_file;
  std::unordered_set<std::string> trait_names;
  bool is_of(NodeIndex node, std::string_view name) const;
};

// The narrowest block around a span; an earlier block wins a tie.
const std::pair<tags::Span, ImplOf>* innermost(const std::vector<std::pair<tags::Span, ImplOf>>& blocks, const tags::Span& span);

struct Candidate {
  NodeIndex node;
  Resolution via;
  double confidence;
  bool operator==(const Candidate&) const = default;
};
using Resolutions = std::vector<Candidate>;

// Every node of `nodes` in one tier, the tier's base split evenly.
Resolutions tiered(const std::vector<NodeIndex>& nodes, Resolution via);

bool is_ts_global_name(std::string_view name);

FileScope file_scope_of(const FileTags& file, const scope::Resolver& resolver, const std::vector<std::string>* child_modules,
                        const InlineMods* inline_mods);

// The resolvers read the graph under construction and the build's Rust knowledge.
class Resolve {
 public:
  Resolve(const SymbolGraph& g, const scope::Resolver& resolver, const RustImpls& impls,
          const std::unordered_map<std::string, InlineMods>& inline_mods)
      : g_(g), resolver_(resolver), impls_(impls), inline_mods_(inline_mods) {}

  Resolutions generic(const std::string& file, std::string_view name, const std::vector<NodeIndex>& cands,
                      const FileScope& scope) const;
  Resolutions ts(const std::string& file, const tags::Symbol& ref, const std::vector<NodeIndex>& cands,
                 const FileScope& scope) const;
  Resolutions clojure(const std::string& file, const tags::Symbol& ref, const std::vector<NodeIndex>& cands,
                      const FileScope& scope) const;
  bool is_ts_global(const std::string& file, const tags::Symbol& ref, const FileScope& scope) const;

  // The pipeline for one Rust reference that its receiver's inferred type did not settle.
  Resolutions rust_reference(const std::string& file, bool has_imports, const tags::Symbol& ref,
                             const std::vector<NodeIndex>& cands, const FileScope& scope) const;
  Resolutions rust(const std::string& file, const std::vector<std::string>& inline_path, const tags::Symbol& ref,
                   const std::vector<NodeIndex>& cands, const FileScope& scope, bool paths_enabled) const;
  std::optional<Resolutions> rust_typed(const std::string& file, std::string_view type, const std::vector<NodeIndex>& cands,
                                        const FileScope& scope) const;
  Resolutions rust_untyped(const std::string& file, const tags::Symbol& ref, const std::vector<NodeIndex>& cands,
                           const FileScope& scope) const;
  std::optional<std::vector<NodeIndex>> rust_derived(std::string_view type, const std::unordered_set<std::string>& files,
                                                     const std::vector<NodeIndex>& cands) const;
  Resolutions nearest_local(const InlineMods* mods, const std::vector<std::string>& inline_path, Resolutions r) const;

  const InlineMods* inline_mods_of(const std::string& file) const;

 private:
  const std::string& path_of(NodeIndex n) const { return g_.node(n).path(); }
  bool defines_as(const std::string& file, std::string_view name, std::initializer_list<std::string_view> kinds) const;

  const SymbolGraph& g_;
  const scope::Resolver& resolver_;
  const RustImpls& impls_;
  const std::unordered_map<std::string, InlineMods>& inline_mods_;
};

}  // namespace calvorine_index::graph
