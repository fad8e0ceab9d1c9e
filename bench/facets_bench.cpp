// Facet labelling of a whole revision of real code (Debian's Rust crate sources and the
// TypeScript sources of the index's test packages) with the packs in force: cold, every file
// read, parsed for the structural rules and stored in its batch's transaction; warm, every file's
// labels read back from the parse cache. Each reports files per second and the peak resident size.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <filesystem>

#include "bench_repo.h"
#include "facade/index.h"
#include "facets/facets.h"
#include "git_reads/git.h"
#include "graph_cache/graph_cache.h"
#include "overview/file_facets.h"

namespace {

namespace fs = std::filesystem;
using namespace calvorine_index;

[[noreturn]] void die(const std::string& what) { calvorine_bench::die("facets_bench", what); }

// ru_maxrss is in KiB on Linux, so 204800 becomes 200. It is the high-water mark of the whole
// process and never falls: a row that runs after another in one process reports at least the peak
// already reached.
double peak_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// Built once, on the first call, and kept for the life of the process. The process id in the path
// keeps two runs side by side out of each other's repository.
const fs::path& repo() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("facets-bench-" + std::to_string(::getpid()));
    fs::create_directories(d);
    // atexit takes a plain function pointer, which a lambda with captures cannot become, so the
    // path is worked out again from the process id. The error_code overload keeps a failed removal
    // from throwing during exit.
    std::atexit([] { std::error_code ec; fs::remove_all(fs::temp_directory_path() / ("facets-bench-" + std::to_string(::getpid())), ec); });
    calvorine_bench::git("facets_bench", d, {"init", "-q", "-b", "main"});
    const fs::path crates = "/usr/share/cargo/registry";
    if (fs::exists(crates)) fs::copy(crates, d / "crates", fs::copy_options::recursive);
    const fs::path npm = fs::path(CALVORINE_INDEX_FIXTURES) / "npm/node_modules";
    for (const char* pkg : {"rxjs/src", "zod/src"}) {
      if (!fs::exists(npm / pkg)) continue;
      // fs::copy makes the last directory of its target but not the parents, so they are made
      // here; the contents of src then land directly in ts/rxjs/src.
      fs::create_directories(d / "ts" / pkg);
      fs::copy(npm / pkg, d / "ts" / pkg, fs::copy_options::recursive);
    }
    calvorine_bench::git("facets_bench", d, {"add", "-A"});
    calvorine_bench::git("facets_bench", d, {"commit", "-q", "-m", "corpus"});
    return d;
  }();
  return dir;
}


Index open_index() {
  auto index = Index::open(repo().string());
  if (!index) die(index.error().display());
  return std::move(*index);
}

facets::FacetRules rules_of(const Index& index) {
  auto packs = index.packs_in_force("HEAD");
  if (!packs) die(packs.error().display());
  return facets::FacetRules::compile(*packs);
}

// kIsRate divides the value by the elapsed time of all iterations, so the files of one pass are
// first multiplied by the passes: 4,000 files over 3 iterations in 6 seconds give 2,000 files/s.
void counters(benchmark::State& state, std::size_t files) {
  state.counters["files"] = static_cast<double>(files);
  state.counters["files_per_s"] = benchmark::Counter(static_cast<double>(files) * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["peak_MB"] = peak_mb();
}

void BM_FacetsCold(benchmark::State& state) {
  auto index = open_index();
  const auto rules = rules_of(index);
  // The loop's DELETE names file_facets and would fail on a new cache without that table, so the
  // schema is made first.
  if (!graph_cache::ensure_schema(index.cache().connection())) die("making the cache's tables");
  std::size_t files = 0;
  for (auto _ : state) {
    // Emptying the table is not part of the measure, so the clock stands still for it. Only the
    // stored labels go; the open index and the compiled rules serve every iteration.
    state.PauseTiming();
    if (!index.cache().connection().exec("DELETE FROM file_facets")) die("clearing the cache");
    state.ResumeTiming();
    auto r = index.file_facets("HEAD", rules, [](const Progress&) {});
    if (!r) die(r.error().display());
    if (r->cached != 0) die("the cold run found cached labels");
    files = r->labelled;
  }
  counters(state, files);
}

void BM_FacetsWarm(benchmark::State& state) {
  auto index = open_index();
  const auto rules = rules_of(index);
  // This untimed pass stores the labels that the loop reads back; without it the first iteration
  // would label files and end the run at the check below.
  if (!index.file_facets("HEAD", rules, [](const Progress&) {})) die("warming");
  std::size_t files = 0;
  for (auto _ : state) {
    auto r = index.file_facets("HEAD", rules, [](const Progress&) {});
    if (!r) die(r.error().display());
    if (r->labelled != 0) die("the warm run labelled something");
    files = r->cached;
  }
  counters(state, files);
}

}  // namespace

BENCHMARK(BM_FacetsCold)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_FacetsWarm)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
