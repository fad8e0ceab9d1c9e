// The symbol graph of about 2,000 TypeScript and Rust files of real code (rxjs and zod from npm,
// Debian's Rust crate sources in name order) against the floor of reading the same cached rows:
// the revision's listing, every file's cached symbols and imports and its cached test regions. The
// cold build finds the parse cache full and the derived cache empty; the warm one finds both full.
// Then the build alone from rows in memory (the cost of resolution per reference site) on one
// thread and on the threads the build picks, and the latency of find and references on the built
// graph.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <optional>
#include <set>

#include "bench_repo.h"
#include "facade/index.h"
#include "facade/repo_graph.h"
#include "git_reads/git.h"
#include "graph_cache/graph_cache.h"
#include "process/spawn.h"
#include "query/query.h"
#include "tests_of/tests_of.h"

namespace {

namespace fs = std::filesystem;
using namespace calvorine_index;

constexpr std::size_t kWantedFiles = 2000;

[[noreturn]] void die(const std::string& what) { calvorine_bench::die("graph_bench", what); }

void git(const fs::path& dir, std::vector<std::string> args) { calvorine_bench::git("graph_bench", dir, args); }

std::size_t count_code(const fs::path& dir) {
  std::size_t n = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file() && language::of_path(e.path().string())) ++n;
  }
  return n;
}

const fs::path& repo() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("graph-bench-" + std::to_string(::getpid()));
    fs::create_directories(d);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(fs::temp_directory_path() / ("graph-bench-" + std::to_string(::getpid())), ec);
    });
    git(d, {"init", "-q", "-b", "main"});
    std::size_t files = 0;
    const fs::path npm = fs::path(CALVORINE_INDEX_FIXTURES) / "npm/node_modules";
    for (const char* pkg : {"rxjs/src", "zod/src"}) {
      if (!fs::exists(npm / pkg)) continue;
      fs::create_directories(d / "ts" / pkg);
      fs::copy(npm / pkg, d / "ts" / pkg, fs::copy_options::recursive);
      files += count_code(npm / pkg);
    }
    std::set<fs::path> crates;
    for (const auto& e : fs::directory_iterator("/usr/share/cargo/registry")) crates.insert(e.path());
    fs::create_directories(d / "crates");
    for (const auto& c : crates) {
      if (files >= kWantedFiles) break;
      fs::copy(c, d / "crates" / c.filename(), fs::copy_options::recursive);
      files += count_code(c);
    }
    git(d, {"add", "-A"});
    git(d, {"commit", "-q", "-m", "corpus"});
    auto index = Index::open(d.string());
    if (!index) die(index.error().display());
    auto r = index->index_with_progress("HEAD", IndexScope::all(), [](const Progress&) {});
    if (!r) die(r.error().display());
    return d;
  }();
  return dir;
}

Index open_index() {
  auto index = Index::open(repo().string());
  if (!index) die(index.error().display());
  return std::move(*index);
}

// The cached rows the graph reads: every indexed file's symbols and imports, and the test regions
// of Rust files that are not test files by path.
struct Rows {
  std::vector<graph::FileTags> files;
  std::size_t reference_sites = 0;
};

Rows read_rows(Index& index) {
  Rows rows;
  auto listed = git::ls_tree(repo().string(), "HEAD");
  if (!listed) die(listed.error().display());
  for (const auto& e : *listed) {
    auto l = language::of_path(e.path);
    if (!l || e.size > kSizeLimit || e.path.starts_with(".calvorine/analyzers/")) continue;
    auto an = index.analyzers().find(*l);
    if (an == index.analyzers().end()) continue;
    auto loaded = index.cache().load(e.blob, an->second.fingerprint);
    if (!loaded) die(loaded.error().display());
    if (!*loaded) continue;
    graph::FileTags f{e.path, std::move((*loaded)->symbols), std::move((*loaded)->imports), false, {}, an->second.has_imports, *l};
    if (*l == language::Language::Rust && !tests_of::is_test_path(e.path)) {
      auto regions = graph_cache::test_regions(index.cache().connection(), e.blob);
      if (!regions) die(regions.error().display());
      if (*regions) f.test_regions = std::move(**regions);
    }
    for (const auto& s : f.symbols) rows.reference_sites += s.role == tags::Role::Reference;
    rows.files.push_back(std::move(f));
  }
  return rows;
}

void file_counter(benchmark::State& state, std::size_t files) {
  state.counters["files"] = static_cast<double>(files);
}

void BM_CacheRead(benchmark::State& state) {
  Index index = open_index();
  if (!index.graph("HEAD")) die("warming");
  std::size_t files = 0;
  for (auto _ : state) {
    Rows rows = read_rows(index);
    files = rows.files.size();
    benchmark::DoNotOptimize(rows);
  }
  file_counter(state, files);
}

void BM_GraphCold(benchmark::State& state) {
  Index index = open_index();
  std::size_t files = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto cleared = index.cache().connection().exec("DELETE FROM test_regions");
    if (!cleared) die(cleared.error().display());
    state.ResumeTiming();
    auto g = index.graph("HEAD");
    if (!g) die(g.error().display());
    files = g->graph.files.size();
  }
  file_counter(state, files);
}

void BM_GraphWarm(benchmark::State& state) {
  Index index = open_index();
  if (!index.graph("HEAD")) die("warming");
  std::size_t files = 0, nodes = 0, edges = 0;
  for (auto _ : state) {
    auto g = index.graph("HEAD");
    if (!g) die(g.error().display());
    files = g->graph.files.size();
    nodes = g->graph.graph.node_count();
    edges = g->graph.graph.edge_count();
  }
  file_counter(state, files);
  state.counters["nodes"] = static_cast<double>(nodes);
  state.counters["edges"] = static_cast<double>(edges);
}

// The build alone over rows already in memory: resolution of every reference site, its walk on
// the given number of threads (0: as many as the build picks).
void BM_BuildOnly(benchmark::State& state) {
  const auto threads = static_cast<unsigned>(state.range(0));
  Index index = open_index();
  if (!index.graph("HEAD")) die("warming");
  Rows rows = read_rows(index);
  auto g = index.graph("HEAD");
  for (auto _ : state) {
    auto built = graph::SymbolGraph::build(rows.files, g->layout, threads);
    benchmark::DoNotOptimize(built);
  }
  state.SetLabel(threads == 0 ? "threads by the build" : std::to_string(threads) + " thread(s)");
  state.counters["sites"] = static_cast<double>(rows.reference_sites);
  // Sites scaled by 1e-9 so that the inverted rate reads in nanoseconds per site.
  state.counters["ns_per_site"] = benchmark::Counter(static_cast<double>(rows.reference_sites) / 1e9,
                                                     benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

const RepoGraph& built() {
  static const RepoGraph g = [] {
    Index index = open_index();
    auto r = index.graph("HEAD");
    if (!r) die(r.error().display());
    return std::move(*r);
  }();
  return g;
}

void BM_FindSymbol(benchmark::State& state) {
  const auto& g = built().graph;
  const char* names[] = {"Observable", "map", "Hir", "parse"};
  const char* name = names[state.range(0)];
  std::size_t found = 0;
  for (auto _ : state) {
    auto r = query::find(g, name, std::nullopt, std::nullopt, 20);
    found = r.found.size() + r.more;
    benchmark::DoNotOptimize(r);
  }
  state.SetLabel(name);
  state.counters["matches"] = static_cast<double>(found);
}

void BM_References(benchmark::State& state) {
  const auto& g = built().graph;
  // The definition with the most incoming edges.
  graph::NodeIndex best = 0;
  std::size_t most = 0;
  for (std::size_t i = 0; i < g.graph.node_count(); ++i) {
    auto n = static_cast<graph::NodeIndex>(i);
    if (!g.definition_of(n)) continue;
    std::size_t in = g.incoming(n).size();
    if (in > most) {
      most = in;
      best = n;
    }
  }
  for (auto _ : state) {
    auto r = query::references(g, best);
    benchmark::DoNotOptimize(r);
  }
  state.SetLabel(g.definition_of(best)->path + ":" + g.definition_of(best)->name);
  state.counters["edges_in"] = static_cast<double>(most);
}

BENCHMARK(BM_CacheRead)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_GraphCold)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_GraphWarm)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_BuildOnly)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_FindSymbol)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_References)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
