// The analyzer packs of a repository: one pack loaded and checked from its files, the built-in
// packs compiled into the program, a repository's own packs under ".calvorine/analyzers", and
// the merge by manifest name with its problem texts. Built on the thread that opens an index
// (a repository's packs kept in a process-wide cache under its own mutex); read-only afterwards.
//
// The room `index/src/pack` as a whole owns the analyzer packs: the pack YAML read into generic
// values (a key repeated in one mapping refused), the manifest, fixture expectations and rule
// records with their refusal texts and canonical JSON, one pack's load and checks, the ten
// built-in packs compiled in from `index/builtin-packs/<pack>/`, a repository's own packs under
// ".calvorine/analyzers", and the merge by manifest name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "language/language.h"
#include "pack/records.h"

namespace calvorine_index::pack {

// A pack's files by path relative to its folder ("/"-separated), in byte order of the path.
using Files = std::map<std::string, std::string>;

struct Fixture {
  Expected expected;
  std::map<std::string, std::string> sources;  // keyed without the leading "fixture/"
};

struct Analyzer {
  std::string name;
  std::optional<std::string> description;
  std::vector<language::Language> languages;
  std::vector<Coverage> frameworks;  // empty: a pack in force in every repository
  std::vector<FacetRule> facets;
  std::vector<EdgeRule> edges;
  std::vector<SeamRule> seams;
  std::map<language::Language, std::string> tags;
  std::map<language::Language, std::string> imports;   // keys are keys of tags
  std::map<language::Language, std::string> contract;  // keys are keys of tags
  std::string notes;
  Fixture fixture;
  std::optional<std::string> dir;  // none for a built-in pack

  // Builds and checks one pack; the first failure ends the load and nothing of it is kept.
  static std::expected<Analyzer, PackError> from_files(const std::string& name, std::optional<std::string> dir,
                                                       const Files& files);
  static std::expected<Analyzer, PackError> load_dir(const std::string& dir);
};

struct Analyzers {
  std::vector<Analyzer> packs;  // built-in ones first, then the repository's
  std::vector<std::string> problems;

  static Analyzers resolve(std::vector<Analyzer> builtin, std::vector<std::expected<Analyzer, PackError>> repository);
  // The built-in packs and the repository's own, merged; kept per repository while no pack file
  // changes (a stat of each file tells), so an unchanged pack is read once.
  static Analyzers for_repo(const std::string& repo);
  // The built-in packs alone.
  static Analyzers builtin();
};

// The fatal text when a built-in pack does not load.
inline constexpr std::string_view kBrokenBuiltin = "a built-in pack is broken: ";

// The ten built-in packs, loaded and checked; a broken one stops the program with kBrokenBuiltin.
std::vector<Analyzer> builtin_packs();
// The same load without stopping, for tests: each pack or its error, in table order.
std::vector<std::expected<Analyzer, PackError>> try_builtin_packs();
// The built-in packs' names in table order.
std::vector<std::string> builtin_names();

// What one repository pack may hand the program: a file, all its files, how many files.
inline constexpr std::uint64_t kMaxPackFileBytes = 1024 * 1024;
inline constexpr std::uint64_t kMaxPackBytes = 8 * 1024 * 1024;
inline constexpr std::size_t kMaxPackFiles = 1000;

// Every file below `dir` into `files`, keyed relative to `root`, to a depth of 32 folders. A pack
// is untrusted: only folders and regular files are read, each opened without following a link and
// within the caps above; a link is taken only when its target lies inside the repository (the
// folder holding ".calvorine/analyzers" when `root` stands in one, else `root`). Anything else, a
// device, a FIFO or a link out, ends the walk with an error naming it.
std::expected<void, std::string> read_tree(const std::string& root, const std::string& dir, Files& files);
// Every pack folder below the repository's ".calvorine/analyzers", in byte order of the names; a
// folder that links out of the repository is an error in its place.
std::vector<std::expected<Analyzer, PackError>> load_repo(const std::string& repo);
// How many times this process has read and checked a repository's packs, rather than reused them
// (for_repo reads them again only when a file of them changed).
std::size_t repo_pack_reads();

// Both: shared, a line feed, then own; one: that one; neither: none.
std::optional<std::string> join(std::optional<std::string_view> shared, std::optional<std::string_view> own);

}  // namespace calvorine_index::pack
