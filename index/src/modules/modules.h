// The modules of one revision: Cargo and npm/pnpm workspace packages, Clojure projects, their
// source units, top-level directories and the root, with the manifest readers they come from.
// Built once on one thread, then read-only from any number of threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "modules/glob.h"

namespace calvorine_index::modules {

enum class ModuleKind : std::uint8_t { Package, Source, Directory };
std::string_view kind_name(ModuleKind kind);

struct ModuleDependency {
  std::string module;
  std::uint32_t edges = 0;
  bool operator==(const ModuleDependency&) const = default;
};

struct Module {
  std::string name;
  std::string dir;  // "" for the root
  std::vector<std::string> files;
  std::vector<ModuleDependency> depends_on;
  ModuleKind kind = ModuleKind::Directory;
};

struct ModuleSummary {
  std::string name, dir;
  ModuleKind kind = ModuleKind::Directory;
  std::string package;
  std::size_t files = 0;
  std::vector<ModuleDependency> depends_on;
  std::string json() const;
};

// Manifest records: only the keys the modules read.
struct CargoManifest {
  std::optional<std::optional<std::string>> package;  // the package table, with its name if any
  std::optional<std::pair<std::vector<std::string>, std::vector<std::string>>> workspace;  // members, exclude
};
struct PackageJson {
  std::optional<std::string> name;
  std::optional<std::vector<std::string>> workspaces;
};
struct PnpmWorkspace {
  std::vector<std::string> packages;
};

std::optional<CargoManifest> read_cargo_manifest(std::string_view text);
std::optional<PackageJson> read_package_json(std::string_view text);
std::optional<PnpmWorkspace> read_pnpm_workspace(std::string_view text);

bool is_module_manifest(std::string_view path);
std::optional<std::string> defproject_name(std::string_view text);
// Include and exclude sets for the member patterns of a workspace in `dir`.
std::pair<GlobSet, GlobSet> member_globs(std::string_view dir, const std::vector<std::string>& patterns);
// Whether directory `dir` contains `path` (empty dir, equal, or prefix followed by "/").
bool contains(std::string_view dir, std::string_view path);

class Modules {
 public:
  // From a revision's file paths and its manifests' (path, text), both in listing order.
  static Modules find(const std::vector<std::string>& files, const std::vector<std::pair<std::string, std::string>>& manifests);

  const std::vector<Module>& modules() const { return modules_; }
  const Module* of(std::string_view path) const;
  bool has_file(std::string_view path) const { return by_file_.contains(std::string(path)); }
  std::vector<ModuleSummary> summaries() const;
  // Counts one dependency per (source file, target file) pair of graph edges whose files lie in
  // two different modules, and gives each module its list sorted by target module name.
  void add_dependencies(const std::vector<std::pair<std::string_view, std::string_view>>& edge_files);

 private:
  std::vector<Module> modules_;
  std::vector<std::size_t> by_depth_;
  std::unordered_map<std::string, std::size_t> by_file_;
};

}  // namespace calvorine_index::modules
