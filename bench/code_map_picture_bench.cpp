// The code map's first answer on Debian's Rust crate sources, all of them in one commit (about
// 4,800 files): the picture (files and line counts from git alone) against the full tree with
// outlines, cold (the parse cache empty) and after a restart (a new index over the warm cache),
// beside the cold parse alone.
// Each measure runs in a child process of its own, so that its peak resident size is its own;
// each reports files/s and that peak.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "bench_repo.h"
#include "code_map/tree.h"
#include "facade/index.h"
#include "git_reads/git.h"

namespace {

namespace fs = std::filesystem;
using namespace calvorine_index;

constexpr const char* kBench = "code_map_picture_bench";
const fs::path kCrates = "/usr/share/cargo/registry";

fs::path scratch() { return fs::temp_directory_path() / ("code-map-picture-bench-" + std::to_string(::getpid())); }

struct Corpus {
  fs::path dir;
  std::size_t files = 0;
};

const Corpus& corpus() {
  static const Corpus c = [] {
    if (!fs::exists(kCrates)) calvorine_bench::die(kBench, "Debian's Rust crate sources are not installed");
    Corpus c{scratch(), 0};
    fs::create_directories(c.dir);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(scratch(), ec);
    });
    calvorine_bench::git(kBench, c.dir, {"init", "-q", "-b", "main"});
    fs::copy(kCrates, c.dir / "crates", fs::copy_options::recursive);
    calvorine_bench::git(kBench, c.dir, {"add", "-A"});
    calvorine_bench::git(kBench, c.dir, {"commit", "-q", "-m", "crates"});
    auto listed = git::ls_tree(c.dir.string(), "HEAD");
    if (!listed) calvorine_bench::die(kBench, listed.error().display());
    c.files = listed->size();
    return c;
  }();
  return c;
}

struct Measured {
  double seconds = 0;
  double peak_mb = 0;
  bool ok = false;
};

// Runs `work` in a child and answers its wall time and peak resident size.
template <class F>
Measured in_child(F work) {
  // Made before the child, so that a row run alone neither times the copy nor leaves one per child.
  (void)corpus();
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) calvorine_bench::die(kBench, "fork failed");
  if (pid == 0) ::_exit(work() ? 0 : 1);
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid) calvorine_bench::die(kBench, "wait4 failed");
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return Measured{seconds, static_cast<double>(usage.ru_maxrss) / 1024.0, WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

bool picture() { return code_map::code_map_picture(corpus().dir.string(), "HEAD").has_value(); }

bool full_tree() {
  auto index = Index::open(corpus().dir.string());
  return index && code_map::code_map_tree(*index, "HEAD").has_value();
}

// The parse alone, to tell the index run's share of the cold peak from the graph's.
bool index_only() {
  auto index = Index::open(corpus().dir.string());
  return index && index->index_with_progress("HEAD", IndexScope::all(), [](const Progress&) {}).has_value();
}

void report(benchmark::State& state, const Measured& m) {
  if (!m.ok) state.SkipWithError("the map failed");
  state.SetIterationTime(m.seconds);
  state.counters["files"] = static_cast<double>(corpus().files);
  state.counters["files_per_s"] = static_cast<double>(corpus().files) / m.seconds;
  state.counters["peak_MB"] = m.peak_mb;
}

void drop_cache() {
  auto path = default_cache_path(corpus().dir.string());
  if (!path) calvorine_bench::die(kBench, path.error().display());
  std::error_code ec;
  fs::remove_all(fs::path(*path).parent_path(), ec);
}

// What the page draws first: no index is opened.
void BM_PictureCold(benchmark::State& state) {
  drop_cache();
  for (auto _ : state) report(state, in_child(picture));
}
// What the page waited for before it could draw anything: every file parsed first.
void BM_FullTreeCold(benchmark::State& state) {
  for (auto _ : state) {
    drop_cache();
    report(state, in_child(full_tree));
  }
}
void BM_IndexOnlyCold(benchmark::State& state) {
  for (auto _ : state) {
    drop_cache();
    report(state, in_child(index_only));
  }
}
// A restart: a new process over the cache the cold run filled.
void BM_FullTreeAfterRestart(benchmark::State& state) {
  if (!in_child(full_tree).ok) state.SkipWithError("the cache could not be filled");
  for (auto _ : state) report(state, in_child(full_tree));
}

BENCHMARK(BM_PictureCold)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullTreeCold)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexOnlyCold)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullTreeAfterRestart)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
