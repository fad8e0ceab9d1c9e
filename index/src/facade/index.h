// The code index of one repository: the packs in force, the parse cache and one analyzer per
// language, and the indexing run that brings a revision's blobs into the cache. An Index serves one
// thread at a time; within a run, a batch's parse runs on worker threads (which read the analyzers)
// and its store on a thread of its own, which alone holds the cache until it is joined.
//
// The room `index/src/facade` as a whole owns the `Index` facade: analyzers and fingerprints, the
// indexing run on a pool of worker threads that take files one at a time, stored in chunks on a
// thread of its own with progress per batch, progress, the index's error, the lookups on it, the
// frameworks of a revision, the repository graph of a revision with its rule edges
// (`facade/repo_graph.h`; its cached rows read on several threads, each with a reading connection
// of its own), the process's one memo of revisions' graphs shared by every caller
// (`facade/shared_graphs.h`), the facet labels of a revision.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "cache/cache.h"
#include "frameworks/frameworks.h"
#include "git_reads/git.h"
#include "language/language.h"
#include "pack/pack.h"
#include "tags/tags.h"

namespace calvorine_index {

struct RepoGraph;  // facade/repo_graph.h
namespace query {
class Source;  // query/query.h
}
namespace facets {  // facets/facets.h
class FacetRules;
struct FacetScope;
struct RevisionFacets;
}  // namespace facets
namespace overview {
struct FacetReport;  // overview/file_facets.h
}
namespace rules {  // rules/edge_rules.h, rules/end_match.h
class EdgeRules;
struct EndMatch;
}  // namespace rules

// The index's one error: its cache's database error, or a git failure.
class Error {
 public:
  Error(cache::sqlite::Error e) : v_(std::move(e)) {}
  Error(git::GitError e) : v_(std::move(e)) {}
  const cache::sqlite::Error* cache() const { return std::get_if<cache::sqlite::Error>(&v_); }
  const git::GitError* git() const { return std::get_if<git::GitError>(&v_); }
  // "index cache: {}" or the git error's text.
  std::string display() const;

 private:
  std::variant<cache::sqlite::Error, git::GitError> v_;
};

template <class T>
using Result = std::expected<T, Error>;

// What a long index query is doing.
struct Progress {
  enum class Phase : std::uint8_t { Parsing, Graph, Facets, Ranking } phase = Phase::Parsing;
  std::size_t done = 0;   // Parsing and Facets only
  std::size_t total = 0;
  bool operator==(const Progress&) const = default;
  // {"phase":"parsing","done":0,"total":3} and so on.
  std::string json() const;
};
using ProgressFn = std::function<void(const Progress&)>;

struct IndexScope {
  // Absent: every entry of the listing; present: only these repository-relative paths.
  std::optional<std::vector<std::string>> paths;
  static IndexScope all() { return {}; }
  static IndexScope only(std::vector<std::string> p) { return IndexScope{std::move(p)}; }
};

struct IndexReport {
  std::vector<std::string> missing;
  std::size_t files = 0;
  std::size_t parsed = 0;
  std::size_t cached = 0;
  std::size_t skipped = 0;
  std::size_t too_large = 0;
};

struct LanguageAnalyzer {
  std::string pack;
  std::string fingerprint;  // 24 lower-case hexadecimal digits
  tags::Extractor extractor;
  bool has_imports = false;
};

// Larger files are left out of the index; the blob reader never brings them into memory.
inline constexpr std::uint64_t kSizeLimit = git::kMaxBlobBytes;
inline constexpr std::size_t kBatchSize = 512;

// The problem of a manifest past kSizeLimit, which is not read: its path and size.
std::string too_large_manifest(const std::string& path, std::uint64_t size);

// The runtime and grammar versions this program is built with; they enter every fingerprint.
struct Component {
  const char* name;
  const char* version;
};
extern const Component kComponents[4];

// SHA-256 over the language, the components, the tags and imports texts (and Rust's own tail),
// cut to 12 bytes as hex.
std::string fingerprint(language::Language language, std::string_view tags, std::optional<std::string_view> imports);
// <git common dir>/calvorine/index.sqlite3
Result<std::string> default_cache_path(const std::string& repo);
// Workers for a batch of k blobs on p hardware threads: min(p, max(k, 1)).
std::size_t worker_count(std::size_t k, std::size_t p);
// The processors this process may run on (its CPU set, else the machine's), at least 1: the p of an
// indexing run.
std::size_t hardware_threads();

class Index {
 public:
  static Result<Index> open(const std::string& repo);
  static Index with_cache(const std::string& repo, pack::Analyzers packs, cache::Cache cache);

  Index(Index&&) noexcept;
  Index& operator=(Index&&) noexcept;
  ~Index();

  const std::string& repo() const { return repo_; }
  const pack::Analyzers& packs() const { return packs_; }
  const std::map<language::Language, LanguageAnalyzer>& analyzers() const { return analyzers_; }
  cache::Cache& cache() const { return *cache_; }

  std::optional<std::string> fingerprint(language::Language language) const;
  Result<IndexReport> index_with_progress(const std::string& revision, const IndexScope& scope,
                                          const ProgressFn& progress) const;
  Result<std::optional<tags::Extracted>> file(const std::string& revision, const std::string& path) const;
  Result<std::vector<std::pair<std::string, tags::Symbol>>> definitions(const std::string& revision,
                                                                        const std::string& name,
                                                                        const std::string& used_in) const;
  Result<std::set<std::string>> defined_names(const std::string& revision) const;
  std::optional<tags::Extracted> extract_source(const std::string& path, std::string_view bytes) const;
  // The framework uses the revision's package.json and Cargo.lock files name, with their coverage.
  Result<std::vector<frameworks::FrameworkUse>> frameworks(const std::string& revision) const;
  // The packs that apply at the revision: those naming no framework and those covering a used version.
  Result<std::vector<const pack::Analyzer*>> packs_in_force(const std::string& revision) const;
  // The revision's symbol graph with its modules and layout, indexing what is not cached first
  // (progress: the parsing reports, then one graph report).
  Result<RepoGraph> graph_with_progress(const std::string& revision, const ProgressFn& progress) const;
  Result<RepoGraph> graph(const std::string& revision) const;
  // A digest of what the revision's graph is built with beside the revision's own files (the
  // analyzers and the edge rules in force), to key what is derived from the graph and kept.
  Result<std::string> graph_inputs(const std::string& revision) const;
  // The end matches of the rules in each listed file that some end's language covers and that is
  // neither a pack file nor over the size limit: read from the derived-result cache, or matched
  // and stored there. Files without a match are left out; the cache's schema must exist.
  Result<std::vector<std::pair<std::string, std::vector<rules::EndMatch>>>> end_matches(
      const std::vector<git::Entry>& listed, git::BlobReader& reader, const rules::EdgeRules& rules) const;
  // Lines of the repository's files at the revision.
  Result<query::Source> source(const std::string& revision) const;
  // The sorted lines within [first, last] of the file where `name` is used: its recorded
  // references, else the lines that name it as a whole word.
  Result<std::vector<std::size_t>> call_sites(const std::string& revision, const std::string& path, std::size_t first,
                                              std::size_t last, const std::string& name) const;
  // The facet labels of named files or of line ranges at the revision, without the cache.
  Result<facets::RevisionFacets> facets(const std::string& revision, const facets::FacetScope& scope) const;
  // Every file of the revision labelled line by line with the given rules, each file's labels
  // cached under its blob, path and the rules' fingerprint; 512 files per stored transaction.
  Result<overview::FacetReport> file_facets(const std::string& revision, const facets::FacetRules& rules,
                                            const ProgressFn& progress) const;
  static std::optional<std::string> text_at(const std::string& repo, const std::string& revision, const std::string& path);

 private:
  Index(std::string repo, pack::Analyzers packs, std::unique_ptr<cache::Cache> cache,
        std::map<language::Language, LanguageAnalyzer> analyzers);
  // The same as index_with_progress, frameworks and packs_in_force over a listing of the revision
  // already made: a graph reads one listing for all three, each a whole `git ls-tree` otherwise.
  // Given a reader, the manifests are read through it.
  Result<IndexReport> index_listed(const std::vector<git::Entry>& listed, const IndexScope& scope,
                                   const ProgressFn& progress) const;
  Result<std::vector<frameworks::FrameworkUse>> frameworks_listed(const std::vector<git::Entry>& listed,
                                                                  git::BlobReader* reader) const;
  Result<std::vector<const pack::Analyzer*>> packs_in_force_listed(const std::vector<git::Entry>& listed,
                                                                   git::BlobReader& reader) const;
  std::string repo_;
  pack::Analyzers packs_;
  std::unique_ptr<cache::Cache> cache_;  // one connection, used by the calling thread only
  std::map<language::Language, LanguageAnalyzer> analyzers_;
};

}  // namespace calvorine_index

namespace calvorine_index {
// The format of what Rust extraction adds after the tags pass (the walker's type hints), hashed
// last for Rust, so parses stored without hints are parsed again.
inline constexpr unsigned char kRustExtractionFormat = 0x38;

// The fingerprint over a given component table and Rust format (the build's own are kComponents
// and kRustExtractionFormat).
std::string fingerprint_with(const Component* components, std::size_t count, language::Language language,
                             std::string_view tags, std::optional<std::string_view> imports,
                             unsigned char rust_format = kRustExtractionFormat);
}  // namespace calvorine_index
