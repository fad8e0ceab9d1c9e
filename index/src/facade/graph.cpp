// Assembling a revision's repository graph: index it, read its manifests, load every file's
// cached outline and test regions, build the symbol graph (each file's references read again from
// the cache while it is walked) and count module dependencies.
#include <algorithm>
#include <condition_variable>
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

namespace calvorine_index {

namespace {

// Leaves out the definitions and references of a file with more definitions than the graph takes
// from one, and says so; answers whether it did.
bool drop_if_too_many(graph::FileTags& f, std::vector<std::string>& problems) {
  std::size_t defs = static_cast<std::size_t>(std::count_if(
      f.symbols.begin(), f.symbols.end(), [](const tags::Symbol& s) { return s.role == tags::Role::Definition; }));
  if (defs <= kMaxDefinitionsPerFile) return false;
  problems.push_back(f.path + ": " + std::to_string(defs) + " definitions, more than the graph takes from one file (" +
                     std::to_string(kMaxDefinitionsPerFile) + "); its definitions and references are left out");
  f.symbols.clear();
  f.imports.clear();
  return true;
}

// The whole symbols of the graph's files, read again from the parse cache while the build walks
// them, so that only outlines are held for the whole revision; the rows of the outline are taken
// from it, not decoded twice. The build's walkers call it at
// once: each takes a connection of the pool for one load, waiting while every one is taken.
class CachedSymbols final : public graph::SymbolSource {
 public:
  struct File {
    const std::string* blob = nullptr;
    const std::string* analyzer = nullptr;
    bool dropped = false;  // its symbols are left out of the graph
  };
  CachedSymbols(std::vector<cache::Cache*> pool, std::vector<File> files) : free_(std::move(pool)), files_(std::move(files)) {}

  std::vector<tags::Symbol> symbols(std::size_t file, std::vector<tags::Symbol> outline) const override {
    const File& f = files_.at(file);
    if (f.dropped) return {};
    cache::Cache* conn = take();
    auto loaded = conn->load_symbols(*f.blob, *f.analyzer, std::move(outline));
    give(conn);
    if (loaded && *loaded) return std::move(**loaded);
    // The rows were read a moment ago: only a failing or changed file loses them now.
    std::lock_guard lock(mutex_);
    if (!error_) {
      error_ = loaded ? cache::sqlite::Error("the parse cache lost a file's rows while the graph was built: " + *f.blob)
                      : loaded.error();
    }
    return {};
  }
  // The first failure of a load, if any: the graph built meanwhile lacks that file's references.
  std::optional<cache::sqlite::Error> failure() const {
    std::lock_guard lock(mutex_);
    return error_;
  }

 private:
  cache::Cache* take() const {
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [&] { return !free_.empty(); });
    cache::Cache* c = free_.back();
    free_.pop_back();
    return c;
  }
  void give(cache::Cache* c) const {
    {
      std::lock_guard lock(mutex_);
      free_.push_back(c);
    }
    freed_.notify_one();
  }
  mutable std::mutex mutex_;  // guards free_ and error_
  mutable std::condition_variable freed_;
  mutable std::vector<cache::Cache*> free_;
  mutable std::optional<cache::sqlite::Error> error_;
  const std::vector<File> files_;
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
    if (!*bytes) continue;
    auto found = rules.matches(*lang, text::lossy_utf8(**bytes));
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
  auto report = index_with_progress(revision, IndexScope::all(), progress);
  if (!report) return std::unexpected(report.error());
  progress(Progress{Progress::Phase::Graph, 0, 0});
  auto listed = git::ls_tree(repo_, revision);
  if (!listed) return std::unexpected(Error(listed.error()));
  auto reader = git::BlobReader::start(repo_);
  if (!reader) return std::unexpected(Error(reader.error()));

  std::vector<std::pair<std::string, std::string>> manifests;
  std::vector<std::string> paths;
  paths.reserve(listed->size());
  for (const auto& e : *listed) {
    paths.push_back(e.path);
    if (!scope::is_layout_manifest(e.path) && !modules::is_module_manifest(e.path)) continue;
    auto bytes = reader->read(e.blob);
    if (!bytes) return std::unexpected(Error(bytes.error()));
    if (!*bytes) continue;
    manifests.emplace_back(e.path, text::lossy_utf8(**bytes));
  }
  RepoGraph out{graph::SymbolGraph{}, modules::Modules::find(paths, manifests),
                scope::RepoLayout::from_manifests(manifests), std::move(*report), {}};

  auto& conn = cache_->connection();
  if (auto ok = graph_cache::ensure_schema(conn); !ok) return std::unexpected(Error(ok.error()));
  // The packs that could not be used come first: what the graph lacks for them is not in it.
  out.problems = packs_.problems;
  auto packs = packs_in_force(revision);
  if (!packs) return std::unexpected(packs.error());
  const auto edge_rules = rules::EdgeRules::compile_each(rules::edge_rules_of(*packs));
  for (const auto& e : edge_rules.errors()) out.problems.push_back(e.display());
  // The files the graph reads, in listing order; their cached outlines are loaded on several
  // threads, each with a connection of its own, and the test regions missing from the cache are
  // worked out on the same threads, each reading blobs through a reader of its own (a cold
  // revision parses every Rust file for them), then stored from this thread. A revision's
  // references are most of its rows: the build reads them file by file as it walks, through the
  // same connections, instead of holding them all.
  struct Wanted {
    const git::Entry* entry;
    language::Language language;
    const LanguageAnalyzer* analyzer;
  };
  std::vector<Wanted> wanted;
  for (const auto& e : *listed) {
    if (e.path.starts_with(".calvorine/analyzers/") || e.size > kSizeLimit) continue;
    auto lang = language::of_path(e.path);
    if (!lang) continue;
    auto analyzer = analyzers_.find(*lang);
    if (analyzer == analyzers_.end()) continue;
    wanted.push_back(Wanted{&e, *lang, &analyzer->second});
  }
  std::vector<std::optional<graph::FileTags>> loaded(wanted.size());
  std::vector<char> regions_missing(wanted.size(), 0);
  std::vector<char> gave_up(wanted.size(), 0);
  std::vector<char> dropped(wanted.size(), 0);
  std::vector<std::vector<std::string>> dropped_problems(wanted.size());
  auto load_range = [&](cache::Cache& from, git::BlobReader* blobs, std::size_t first, std::size_t last) -> Result<void> {
    std::optional<git::BlobReader> own_blobs;
    for (std::size_t i = first; i < last; ++i) {
      const Wanted& w = wanted[i];
      auto extracted = from.load_outline(w.entry->blob, w.analyzer->fingerprint);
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
          if (*bytes && !gave_up[i]) f.test_regions = tests_of::rust_test_regions(text::lossy_utf8(**bytes));
          regions_missing[i] = 1;
        }
      }
      loaded[i] = std::move(f);
    }
    return {};
  };
  // A few hundred files a thread: fewer are read faster than a connection opens.
  constexpr std::size_t kFilesPerReader = 256;
  const std::size_t hardware = std::max(1u, std::thread::hardware_concurrency());
  std::size_t readers_wanted = std::min(hardware, wanted.size() / kFilesPerReader);
  std::vector<cache::Cache> readers;
  for (std::size_t r = 0; r < readers_wanted; ++r) {
    auto opened = cache_->reader();
    if (!opened) return std::unexpected(Error(opened.error()));
    if (!*opened) break;
    readers.push_back(std::move(**opened));
  }
  if (readers.size() < 2) {
    if (auto ok = load_range(*cache_, &*reader, 0, wanted.size()); !ok) return std::unexpected(ok.error());
  } else {
    const std::size_t slice = (wanted.size() + readers.size() - 1) / readers.size();
    std::vector<std::optional<Result<void>>> outcomes(readers.size());
    {
      std::vector<std::jthread> threads;
      for (std::size_t r = 0; r < readers.size(); ++r) {
        threads.emplace_back([&, r] {
          const std::size_t first = std::min(wanted.size(), r * slice);
          outcomes[r] = load_range(readers[r], nullptr, first, std::min(wanted.size(), first + slice));
        });
      }
    }
    for (auto& o : outcomes) {
      if (!*o) return std::unexpected(o->error());
    }
  }
  std::vector<graph::FileTags> files;
  files.reserve(wanted.size());
  std::vector<CachedSymbols::File> sources;
  sources.reserve(wanted.size());
  std::vector<std::string> too_many;
  std::vector<std::pair<std::string, std::vector<tests_of::Region>>> new_regions;
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    if (!loaded[i]) continue;
    graph::FileTags& f = *loaded[i];
    sources.push_back(CachedSymbols::File{&wanted[i].entry->blob, &wanted[i].analyzer->fingerprint, dropped[i] != 0});
    too_many.insert(too_many.end(), dropped_problems[i].begin(), dropped_problems[i].end());
    if (gave_up[i]) {
      out.problems.push_back(f.path + ": not parsed: it is not text, or its parse and extraction passed the bound of " +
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
  std::vector<cache::Cache*> pool;
  for (auto& r : readers) pool.push_back(&r);
  if (pool.empty()) pool.push_back(cache_.get());
  {
    const CachedSymbols symbols(std::move(pool), std::move(sources));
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
