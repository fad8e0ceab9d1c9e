// Assembling a revision's repository graph: index it, read its manifests, load every file's
// cached outline and test regions (all its symbols packed in the same pass over its rows), build the
// symbol graph (each file's symbols unpacked while it is walked) and count module dependencies.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "facade/index.h"
#include "facade/repo_graph.h"
#include "graph_cache/graph_cache.h"
#include "modules/modules.h"
#include "graph/rule_edges.h"
#include "query/query.h"
#include "rules/edge_rules.h"
#include "scope/resolver.h"
#include "tests_of/tests_of.h"
#include "text/digest.h"
#include "text/utf8.h"
#include "util/processors.h"

namespace calvorine_index {

namespace {

// Leaves out the definitions and references of a file with more definitions than the graph takes
// from one, and says so; answers whether it did.
bool drop_if_too_many(graph::FileTags& f, std::vector<std::string>& problems) {
  std::size_t defs = static_cast<std::size_t>(std::count_if(
      f.symbols.begin(), f.symbols.end(), [](const tags::Symbol& s) { return s.role == tags::Role::Definition; }));
  if (defs <= kMaxDefinitionsPerFile) return false;
  problems.push_back(text::one_line_path(f.path) + ": " + std::to_string(defs) +
                     " definitions, more than the graph takes from one file (" +
                     std::to_string(kMaxDefinitionsPerFile) + "); its definitions and references are left out");
  f.symbols.clear();
  f.imports.clear();
  return true;
}

// The whole symbols of the graph's files, unpacked from what was packed of each when its rows were
// read, so that only outlines and packed files are held for the whole revision, and only the packs
// once the walk begins. The build's walkers call it at once, each for files no other walker takes;
// a file's pack is given back once unpacked, as nothing reads it again.
class UnpackedSymbols final : public graph::SymbolSource {
 public:
  struct File {
    const std::string* blob = nullptr;
    cache::PackedSymbols packed;
    bool dropped = false;  // its symbols are left out of the graph
  };
  explicit UnpackedSymbols(std::vector<File> files) : files_(std::move(files)) {}

  std::vector<tags::Symbol> symbols(std::size_t file, std::vector<tags::Symbol>) const override {
    File& f = files_.at(file);
    // Taken out of the list, so that its memory goes back as this returns.
    const cache::PackedSymbols packed = std::move(f.packed);
    if (f.dropped) return {};
    auto whole = packed.unpack();
    if (whole) return std::move(*whole);
    // Packed and unpacked by this process a moment apart: only a fault of the pack gets here.
    std::lock_guard lock(mutex_);
    if (!error_) {
      error_ = cache::sqlite::Error("a file's packed symbols did not read back while the graph was built: " + *f.blob);
    }
    return {};
  }
  // The first failure of an unpack, if any: the graph built meanwhile lacks that file's references.
  std::optional<cache::sqlite::Error> failure() const {
    std::lock_guard lock(mutex_);
    return error_;
  }

 private:
  mutable std::mutex mutex_;  // guards error_
  mutable std::optional<cache::sqlite::Error> error_;
  // Each file's entry is touched by the one walker that walks it.
  mutable std::vector<File> files_;
};

}  // namespace

graph::SymbolGraph build_graph(std::vector<graph::FileTags>& files, const scope::RepoLayout& layout,
                               std::vector<std::string>& problems) {
  for (auto& f : files) drop_if_too_many(f, problems);
  return graph::SymbolGraph::build(files, layout);
}

Result<std::vector<std::pair<std::string, std::vector<rules::EndMatch>>>> Index::end_matches(
    const std::vector<git::Entry>& listed, git::BlobReader& reader, const rules::EdgeRules& rules) const {
  std::vector<std::pair<std::string, std::vector<rules::EndMatch>>> out;
  if (rules.rules().empty()) return out;
  auto covers = [&](language::Language l) {
    for (const auto& r : rules.rules()) {
      for (const auto* end : {&r.from, &r.to}) {
        if (!*end) continue;
        for (const auto& m : (*end)->rules) {
          if (m.first == l) return true;
        }
        for (const auto& m : (*end)->consts) {
          if (m.first == l) return true;
        }
      }
    }
    return false;
  };
  auto& conn = cache_->connection();
  std::vector<std::pair<std::string, std::vector<rules::EndMatch>>> fresh;  // by blob
  // Ends are matched in every file whose language some end covers, cached per blob and rule set
  // so that an unchanged file is never parsed for them again.
  for (const auto& e : listed) {
    if (e.path.starts_with(".calvorine/analyzers/") || e.size > kSizeLimit) continue;
    auto lang = language::of_path(e.path);
    if (!lang || !covers(*lang)) continue;
    auto cached = graph_cache::rule_matches(conn, e.blob, rules.fingerprint());
    if (!cached) return std::unexpected(Error(cached.error()));
    if (*cached) {
      if (!(*cached)->empty()) out.emplace_back(e.path, std::move(**cached));
      continue;
    }
    auto bytes = reader.read(e.blob);
    if (!bytes) return std::unexpected(Error(bytes.error()));
    // A blob git lacks is left unstored: it may yet arrive.
    if (!bytes->bytes) continue;
    auto found = rules.matches(*lang, text::lossy_utf8(*bytes->bytes));
    fresh.emplace_back(e.blob, found);
    if (!found.empty()) out.emplace_back(e.path, std::move(found));
  }
  if (fresh.empty()) return out;
  // One transaction for the whole revision: a commit per blob would sync the log a thousand times.
  auto tx = cache::sqlite::ImmediateTransaction::begin(conn);
  if (!tx) return std::unexpected(Error(tx.error()));
  for (const auto& [blob, matches] : fresh) {
    if (auto ok = graph_cache::store_rule_matches(conn, blob, rules.fingerprint(), matches); !ok) {
      return std::unexpected(Error(ok.error()));
    }
  }
  if (auto ok = tx->commit(); !ok) return std::unexpected(Error(ok.error()));
  return out;
}

Result<RepoGraph> Index::graph(const std::string& revision) const {
  return graph_with_progress(revision, [](const Progress&) {});
}

Result<RepoGraph> Index::graph_with_progress(const std::string& revision, const ProgressFn& progress) const {
  // One listing for the index run, the manifests, the packs in force and the files read: each
  // listing of a large revision is a whole `git ls-tree`.
  auto listed = git::ls_tree(repo_, revision);
  if (!listed) return std::unexpected(Error(listed.error()));
  auto report = index_listed(*listed, IndexScope::all(), progress);
  if (!report) return std::unexpected(report.error());
  progress(Progress{Progress::Phase::Graph, 0, 0});
  auto reader = git::BlobReader::start(repo_);
  if (!reader) return std::unexpected(Error(reader.error()));

  std::vector<std::pair<std::string, std::string>> manifests;
  std::vector<std::string> manifest_problems;
  std::vector<std::string> paths;
  paths.reserve(listed->size());
  for (const auto& e : *listed) {
    paths.push_back(e.path);
    const bool read_here = scope::is_layout_manifest(e.path) || modules::is_module_manifest(e.path);
    if (e.size > kSizeLimit && (read_here || frameworks::is_manifest(e.path))) {
      manifest_problems.push_back(too_large_manifest(e.path, e.size));
      continue;
    }
    if (!read_here) continue;
    auto bytes = reader->read(e.blob);
    if (!bytes) return std::unexpected(Error(bytes.error()));
    if (!bytes->bytes) continue;
    manifests.emplace_back(e.path, text::lossy_utf8(*bytes->bytes));
  }
  RepoGraph out{graph::SymbolGraph{}, modules::Modules::find(paths, manifests),
                scope::RepoLayout::from_manifests(manifests), std::move(*report), {}};

  auto& conn = cache_->connection();
  if (auto ok = graph_cache::ensure_schema(conn); !ok) return std::unexpected(Error(ok.error()));
  // The packs that could not be used come first: what the graph lacks for them is not in it.
  out.problems = packs_.problems;
  out.problems.insert(out.problems.end(), manifest_problems.begin(), manifest_problems.end());
  auto packs = packs_in_force_listed(*listed, *reader);
  if (!packs) return std::unexpected(packs.error());
  const auto edge_rules = rules::EdgeRules::compile_each(rules::edge_rules_of(*packs));
  for (const auto& e : edge_rules.errors()) out.problems.push_back(e.display());
  // The files the graph reads, in listing order; their cached outlines are loaded on several
  // threads, each with a connection of its own, and the test regions missing from the cache are
  // worked out on the same threads, each reading blobs through a reader of its own (a cold
  // revision parses every Rust file for them), then stored from this thread. A revision's
  // references are most of its rows: read in the same pass as the outline, the file's symbols are
  // held packed until the build walks it.
  struct Wanted {
    const git::Entry* entry;
    language::Language language;
    const LanguageAnalyzer* analyzer;
  };
  std::vector<Wanted> wanted;
  for (const auto& e : *listed) {
    if (e.path.starts_with(".calvorine/analyzers/")) continue;
    auto lang = language::of_path(e.path);
    if (!lang) continue;
    auto analyzer = analyzers_.find(*lang);
    if (analyzer == analyzers_.end()) continue;
    // A file the index would parse but for its size is named, so a lookup's silence about it is not
    // taken for an answer.
    if (e.size > kSizeLimit) {
      out.problems.push_back(text::one_line_path(e.path) + ": not parsed: it is larger than 4 MiB (" +
                             std::to_string(e.size) + " bytes)");
      continue;
    }
    wanted.push_back(Wanted{&e, *lang, &analyzer->second});
  }
  std::vector<std::optional<graph::FileTags>> loaded(wanted.size());
  std::vector<cache::PackedSymbols> packed(wanted.size());
  std::vector<char> regions_missing(wanted.size(), 0);
  std::vector<char> gave_up(wanted.size(), 0);
  std::vector<char> dropped(wanted.size(), 0);
  std::vector<std::vector<std::string>> dropped_problems(wanted.size());
  // Files go to whichever reader is free next, one at a time: their rows differ by orders of
  // magnitude, and a slice of the listing each left one reader with most of them.
  std::atomic<std::size_t> next{0};
  auto load_files = [&](cache::Cache& from, git::BlobReader* blobs) -> Result<void> {
    std::optional<git::BlobReader> own_blobs;
    for (std::size_t i = next.fetch_add(1, std::memory_order_relaxed); i < wanted.size();
         i = next.fetch_add(1, std::memory_order_relaxed)) {
      const Wanted& w = wanted[i];
      auto extracted = from.load_outline(w.entry->blob, w.analyzer->fingerprint, &packed[i]);
      if (!extracted) return std::unexpected(Error(extracted.error()));
      if (!*extracted) continue;
      graph::FileTags f;
      f.path = w.entry->path;
      f.symbols = std::move((*extracted)->symbols);
      f.imports = std::move((*extracted)->imports);
      f.parse_error = (*extracted)->has_error;
      gave_up[i] = (*extracted)->unparsed ? 1 : 0;
      f.has_imports = w.analyzer->has_imports;
      f.language = w.language;
      dropped[i] = drop_if_too_many(f, dropped_problems[i]) ? 1 : 0;
      graph::outline_of(f);
      if (w.language == language::Language::Rust && !tests_of::is_test_path(w.entry->path)) {
        auto cached = graph_cache::test_regions(from.connection(), w.entry->blob);
        if (!cached) return std::unexpected(Error(cached.error()));
        if (*cached) {
          f.test_regions = std::move(**cached);
        } else {
          if (!blobs) {
            auto started = git::BlobReader::start(repo_);
            if (!started) return std::unexpected(Error(started.error()));
            blobs = &own_blobs.emplace(std::move(*started));
          }
          auto bytes = blobs->read(w.entry->blob);
          if (!bytes) return std::unexpected(Error(bytes.error()));
          // A file whose extraction gave up is not parsed again for its regions: it has none.
          if (bytes->bytes && !gave_up[i]) f.test_regions = tests_of::rust_test_regions(text::lossy_utf8(*bytes->bytes));
          regions_missing[i] = 1;
        }
      }
      loaded[i] = std::move(f);
    }
    return {};
  };
  // A few hundred files a thread: fewer are read faster than a connection opens.
  constexpr std::size_t kFilesPerReader = 256;
  std::size_t readers_wanted = std::min(calvorine_core::util::usable_processors(), wanted.size() / kFilesPerReader);
  std::vector<cache::Cache> readers;
  for (std::size_t r = 0; r < readers_wanted; ++r) {
    auto opened = cache_->reader();
    if (!opened) return std::unexpected(Error(opened.error()));
    if (!*opened) break;
    readers.push_back(std::move(**opened));
  }
  if (readers.size() < 2) {
    if (auto ok = load_files(*cache_, &*reader); !ok) return std::unexpected(ok.error());
  } else {
    std::vector<std::optional<Result<void>>> outcomes(readers.size());
    {
      std::vector<std::jthread> threads;
      for (std::size_t r = 0; r < readers.size(); ++r) {
        threads.emplace_back([&, r] {
          outcomes[r] = load_files(readers[r], nullptr);
          // A failed reader's files are not read by the others either: the graph fails whole.
          if (!*outcomes[r]) next.store(wanted.size(), std::memory_order_relaxed);
        });
      }
    }
    for (auto& o : outcomes) {
      if (!*o) return std::unexpected(o->error());
    }
  }
  std::vector<graph::FileTags> files;
  files.reserve(wanted.size());
  std::vector<UnpackedSymbols::File> sources;
  sources.reserve(wanted.size());
  std::vector<std::string> too_many;
  std::vector<std::pair<std::string, std::vector<tests_of::Region>>> new_regions;
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    if (!loaded[i]) continue;
    graph::FileTags& f = *loaded[i];
    sources.push_back(UnpackedSymbols::File{&wanted[i].entry->blob, std::move(packed[i]), dropped[i] != 0});
    too_many.insert(too_many.end(), dropped_problems[i].begin(), dropped_problems[i].end());
    if (gave_up[i]) {
      out.problems.push_back(text::one_line_path(f.path) +
                             ": not parsed: it is not text, or its parse and extraction passed the bound of " +
                             std::to_string(tags::kExtractionBudgetMs / 1000) + " s or " +
                             std::to_string(tags::kParseMemoryBytes / (1024 * 1024)) +
                             " MB, or it nests brackets deeper than " + std::to_string(tags::kMaxNesting));
    }
    if (regions_missing[i]) new_regions.emplace_back(wanted[i].entry->blob, f.test_regions);
    files.push_back(std::move(f));
  }
  auto end_matches = this->end_matches(*listed, *reader, edge_rules);
  if (!end_matches) return std::unexpected(end_matches.error());
  if (!new_regions.empty()) {
    // One transaction for the whole run: a commit per blob would sync the log a thousand times.
    auto tx = cache::sqlite::ImmediateTransaction::begin(conn);
    if (!tx) return std::unexpected(Error(tx.error()));
    for (const auto& [blob, regions] : new_regions) {
      if (auto ok = graph_cache::store_test_regions(conn, blob, regions); !ok) return std::unexpected(Error(ok.error()));
    }
    if (auto ok = tx->commit(); !ok) return std::unexpected(Error(ok.error()));
  }

  // The problems of files with too many definitions come after the others, as they always have.
  out.problems.insert(out.problems.end(), too_many.begin(), too_many.end());
  // The walk reads nothing more from the cache: the readers' page caches go before it.
  readers.clear();
  {
    const UnpackedSymbols symbols(std::move(sources));
    out.graph = graph::SymbolGraph::build(std::move(files), symbols, out.layout);
    if (auto failed = symbols.failure()) return std::unexpected(Error(*failed));
  }
  files = {};
  if (!end_matches->empty()) {
    std::vector<graph::RuleInfo> info;
    info.reserve(edge_rules.rules().size());
    for (const auto& r : edge_rules.rules()) info.push_back(graph::RuleInfo{r.id, r.edge, r.broadcast});
    out.graph.add_rule_edges(graph::join_rule_matches(info, *end_matches));
  }
  std::vector<std::pair<std::string_view, std::string_view>> ends;
  const auto& g = out.graph;
  for (std::size_t e = 0; e < g.graph.edge_count(); ++e) {
    const auto& rec = g.graph.edge(static_cast<std::uint32_t>(e));
    using Tag = graph::EdgeKind::Tag;
    const auto& k = rec.weight.kind;
    bool counted = k.tag == Tag::Rule || ((k.tag == Tag::Reference || k.tag == Tag::Test) && k.via != graph::Resolution::Unscoped);
    if (counted) ends.emplace_back(g.node(rec.from).path(), g.node(rec.to).path());
  }
  out.modules.add_dependencies(ends);
  return out;
}

Result<std::string> Index::graph_inputs(const std::string& revision) const {
  auto packs = packs_in_force(revision);
  if (!packs) return std::unexpected(packs.error());
  // The rules' texts, not their compiled form: compiling them costs more than the rest of a kept
  // answer, and equal texts compile alike.
  std::string input = "edges";
  for (const pack::EdgeRule* r : rules::edge_rules_of(*packs)) {
    input += '\0';
    input += pack::canonical_json(*r);
  }
  for (const auto& [language, analyzer] : analyzers_) {
    input += '\0';
    input += language::name(language);
    input += '\0';
    input += analyzer.fingerprint;
    input += analyzer.has_imports ? "+" : "-";
  }
  return text::short_digest(input);
}

Result<query::Source> Index::source(const std::string& revision) const {
  auto s = query::Source::at(repo_, revision);
  if (!s) return std::unexpected(Error(s.error()));
  return std::move(*s);
}

Result<std::vector<std::size_t>> Index::call_sites(const std::string& revision, const std::string& path, std::size_t first,
                                                   std::size_t last, const std::string& name) const {
  std::vector<std::size_t> lines;
  auto extracted = file(revision, path);
  if (!extracted) return std::unexpected(extracted.error());
  if (*extracted) {
    for (const auto& s : (*extracted)->symbols) {
      std::size_t line = s.name_span.start_line;
      if (s.role == tags::Role::Reference && s.name == name && line >= first && line <= last) lines.push_back(line);
    }
  }
  if (lines.empty() && !name.empty()) {
    auto src = source(revision);
    if (!src) return std::unexpected(src.error());
    for (std::size_t n = first; n <= last; ++n) {
      auto text = src->line(path, n);
      if (!text) break;
      if (query::names_word(*text, name)) lines.push_back(n);
    }
  }
  std::sort(lines.begin(), lines.end());
  lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
  return lines;
}

}  // namespace calvorine_index
