// Which files of a revision an import names: the layout read from its manifests (TypeScript path
// aliases, Cargo crate names), TypeScript and Clojure specifiers, and Rust module paths, `use`
// bindings and globs. Built and asked on one thread: its answers are remembered in members no lock
// guards, so a graph build that asks from several threads gives each a copy of its own.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "language/language.h"

namespace calvorine_index::scope {

// Recursive steps (re-exports, `use` bindings, globs) stop once their depth exceeds this.
inline constexpr int kMaxDepth = 5;

struct TsAlias {
  std::string dir;     // the declaring tsconfig's folder; "" at the root
  std::string prefix;  // the key without its trailing '*'
  std::string target;  // joined, normalised, with "/" when the declared target ended in '*'
  bool operator==(const TsAlias&) const = default;
  auto operator<=>(const TsAlias&) const = default;
};

struct RepoLayout {
  std::vector<TsAlias> aliases;              // in the order they are tried
  std::map<std::string, std::string> crates;  // crate name ('-' as '_') → folder of its Cargo.toml
  // Folders of the Cargo.toml files whose package is a 2015 crate (it names no edition, or "2015"):
  // their `use` paths and paths opening with `::` start at the crate root.
  std::set<std::string> edition_2015;

  static RepoLayout from_manifests(const std::vector<std::pair<std::string, std::string>>& manifests);
};

bool is_layout_manifest(std::string_view path);
// The aliases of one tsconfig file (comments and trailing commas allowed); none when it does not read.
std::vector<TsAlias> tsconfig_aliases(std::string_view dir, std::string_view text);
// The names of a Cargo.toml's [package] and [lib] sections, in file order.
std::vector<std::string> cargo_crate_names(std::string_view text);
// Whether a Cargo.toml declares a package of the 2015 edition: one naming no edition (an inherited
// `edition.workspace` is not taken as 2015).
bool cargo_is_2015(std::string_view text);
// The JSON left after removing // and /* */ comments outside strings, then trailing commas.
std::string strip_json_comments(std::string_view text);
// A Rust path's segments: split at "::", trimmed, empty ones dropped.
std::vector<std::string> split_path(std::string_view text);

struct Resolved {
  enum class Kind : std::uint8_t { Files, External, Unresolved } kind = Kind::Unresolved;
  std::vector<std::string> files;  // Files only: the named file first, then what re-exports or globs add
  static Resolved external() { return {Kind::External, {}}; }
  static Resolved unresolved() { return {Kind::Unresolved, {}}; }
  bool operator==(const Resolved&) const = default;
};

struct RustUse {
  std::string name;    // bound name, "self" or "*"
  std::string source;  // the whole "::" path
  std::vector<std::string> inline_path;
};

// A Rust module: its crate root folder and the module names below it.
struct RustModule {
  std::string root;
  std::vector<std::string> path;
  bool operator==(const RustModule&) const = default;
  auto operator<=>(const RustModule&) const = default;
};

class Resolver {
 public:
  Resolver(std::set<std::string> files, const RepoLayout& layout);

  Resolver& with_rust_imports(std::vector<std::pair<std::string, std::vector<RustUse>>> imports);
  Resolver& with_rust_modules(std::vector<std::pair<std::string, std::set<std::string>>> modules);
  Resolver& with_ts_imports(std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> imports);
  // (declaring file, module name, its path attribute's text) per module declaration with a path.
  Resolver& with_rust_path_mods(const std::vector<std::tuple<std::string, std::string, std::string>>& declared);

  // A resolver that answers as this one does, sharing its tables and what it has worked out and
  // remembering new answers on its own: one per thread of a graph build. This one must outlive it
  // and go unasked while it is used.
  Resolver overlay() const;

  const std::set<std::string>& files() const { return t_->files; }
  const RepoLayout& layout() const { return *layout_; }

  Resolved resolve(const std::string& file, language::Language language, std::string_view source,
                   std::string_view name) const;
  Resolved resolve_ts(const std::string& file, std::string_view source, std::string_view name, int depth) const;
  Resolved resolve_clojure(std::string_view ns) const;

  std::optional<std::string> crate_of(const std::string& file) const;
  std::vector<std::string> module_of(const std::string& file, const std::string& root) const;
  std::optional<std::string> module_file(const std::string& root, const std::vector<std::string>& path) const;

  Resolved resolve_rust_use(const std::string& file, const std::vector<std::string>& inline_path,
                            std::string_view source, std::string_view name) const;
  Resolved resolve_rust_path(const std::string& file, const std::vector<std::string>& inline_path,
                             std::string_view qualifier, std::string_view name) const;
  std::optional<std::string> resolve_rust_module(const std::string& file, const std::vector<std::string>& inline_path,
                                                 std::string_view path) const;
  std::optional<std::string> rust_use_declared_in(const std::string& file, const std::vector<std::string>& inline_path,
                                                  std::string_view source, std::string_view name) const;
  std::optional<std::pair<std::string, std::string>> rust_parent_module(const std::string& file) const;

 private:
  struct Landing {
    std::vector<std::string> files;
    std::optional<RustModule> module;
  };
  // A walk ends on a landing or on a final External / Unresolved.
  struct Walk {
    std::optional<Landing> landing;
    Resolved final_answer;
  };

  std::optional<std::string> ts_file(const std::string& file, std::string_view source) const;
  const std::vector<std::string>& ts_follow(const std::string& target, std::string_view name, int depth) const;

  const RustUse* rust_import_at(const std::string& file, const std::vector<std::string>& inline_path,
                                std::string_view name) const;
  std::optional<std::string> rust_import(const std::string& file, std::string_view name) const;
  std::vector<std::string> rust_globs(const std::string& file) const;
  const Walk& rust_walk(const std::string& file, const std::vector<std::string>& inline_path,
                        const std::vector<std::string>& segments, int depth) const;
  std::optional<std::string> module_file_uncached(const std::string& root, const std::vector<std::string>& path) const;
  Walk rust_walk_uncached(const std::string& file, const std::vector<std::string>& inline_path,
                          const std::vector<std::string>& segments, int depth) const;
  Walk walk_from(RustModule start, const std::vector<std::string>& segments, std::size_t from, int depth) const;
  std::vector<std::string> with_globbed(const std::string& module_file, int depth) const;
  bool module_holds(const RustModule& module, const std::string& file, std::string_view name, int depth) const;
  std::optional<std::string> rust_glob_holding(const std::string& file, std::string_view name) const;
  // Rewritten segments and inline path, or the final answer.
  std::variant<std::pair<std::vector<std::string>, std::vector<std::string>>, Resolved> rust_path_start(
      const std::string& file, const std::vector<std::string>& inline_path, std::vector<std::string> segments) const;
  bool is_child_module(const std::string& file, const std::string& name) const;
  // A path's segments as the file's crate reads them: in a 2015 crate a `use` path, or a path
  // opening with `::`, that names something of the crate root gets a leading "crate".
  std::vector<std::string> rust_segments(const std::string& file, std::string_view text, bool use_path) const;

  // What the with_ calls fill, shared by copies and overlays and copied before one of them changes it.
  struct Tables {
    std::set<std::string> files;
    std::unordered_map<std::string, std::vector<std::string>> clojure_stems;
    std::unordered_map<std::string, std::vector<std::pair<std::string, std::string>>> ts_imports;
    std::unordered_map<std::string, std::vector<RustUse>> rust_imports;
    std::unordered_map<std::string, std::set<std::string>> rust_modules;
    std::map<std::string, RustModule> rust_path_mods;
  };
  // The tables to change: this resolver's own from here on, and no longer an overlay, since the
  // answers it shares were worked out from the old ones.
  Tables& own();
  template <class Memo>
  const typename Memo::mapped_type* remembered(const Memo Resolver::*memo, const std::string& key) const;

  std::shared_ptr<Tables> t_;
  const RepoLayout* layout_;
  // Answers are pure functions of the filled maps, so repeated questions are remembered; this
  // keeps chains of barrels and rings of globs to one walk per (place, question, depth).
  mutable std::unordered_map<std::string, std::vector<std::string>> ts_follow_memo_;
  mutable std::unordered_map<std::string, Walk> walk_memo_;
  // Module files by crate root and module path; emptied when path attributes change the answer.
  mutable std::unordered_map<std::string, std::optional<std::string>> module_file_memo_;
  // The resolver whose remembered answers an overlay reads first; it is not asked meanwhile.
  const Resolver* under_ = nullptr;
};

}  // namespace calvorine_index::scope
