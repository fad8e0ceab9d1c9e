// Text search at a commit against git grep itself on the same repository (Debian's Rust crate
// sources): the same fixed-string query, the same options, once read through the search with its
// caps and its hit shaping, once as git's raw output read to its end. A rare word that ends with
// git, and a common one that the search stops at 10,000 lines.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>

#include "bench_repo.h"
#include "code_map/grep.h"
#include "process/spawn.h"

namespace {

namespace fs = std::filesystem;

[[noreturn]] void die(const std::string& what) { calvorine_bench::die("code_map_grep_bench", what); }

fs::path folder() { return fs::temp_directory_path() / ("grep-bench-" + std::to_string(::getpid())); }

const std::pair<fs::path, std::string>& repo() {
  static const std::pair<fs::path, std::string> made = [] {
    const fs::path d = folder();
    fs::create_directories(d);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(folder(), ec);
    });
    calvorine_bench::git("code_map_grep_bench", d, {"init", "-q", "-b", "main"});
    const fs::path crates = "/usr/share/cargo/registry";
    if (!fs::exists(crates)) die("Debian's crate sources are not installed");
    fs::copy(crates, d / "crates", fs::copy_options::recursive);
    calvorine_bench::git("code_map_grep_bench", d, {"add", "-A"});
    calvorine_bench::git("code_map_grep_bench", d, {"commit", "-q", "-m", "corpus"});
    calvorine_core::process::Command c;
    c.argv = {"git", "-C", d.string(), "rev-parse", "HEAD"};
    auto out = calvorine_core::process::run(c);
    if (!out || !out->success()) die("rev-parse failed");
    std::string id = out->out;
    while (!id.empty() && id.back() == '\n') id.pop_back();
    return std::pair{d, id};
  }();
  return made;
}

const char* const kQueries[] = {"unsafe_cell", "self"};

void BM_CodeMapGrep(benchmark::State& state) {
  const auto& [dir, commit] = repo();
  const std::string query = kQueries[state.range(0)];
  std::uint64_t total = 0;
  for (auto _ : state) {
    auto got = calvorine_index::code_map::grep_at(dir.string(), commit, query);
    if (!got) die(got.error());
    total = got->total;
    benchmark::DoNotOptimize(got->hits.data());
  }
  state.SetLabel(query + ": " + std::to_string(total) + " lines");
}
BENCHMARK(BM_CodeMapGrep)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RawGitGrep(benchmark::State& state) {
  const auto& [dir, commit] = repo();
  const std::string query = kQueries[state.range(0)];
  std::size_t lines = 0;
  for (auto _ : state) {
    calvorine_core::process::Command c;
    c.argv = {"git", "-C", dir.string(), "grep", "-I", "-n", "--column", "-z", "--no-color", "-F", "-i", "-e", query,
              commit, "--"};
    c.max_output = std::size_t(1) << 31;
    c.timeout = std::chrono::minutes(5);
    auto out = calvorine_core::process::run(c);
    if (!out || !(out->exit_code == 0 || out->exit_code == 1)) die("git grep failed");
    lines = static_cast<std::size_t>(std::count(out->out.begin(), out->out.end(), '\n'));
    benchmark::DoNotOptimize(out->out.data());
  }
  state.SetLabel(query + ": " + std::to_string(lines) + " lines");
}
BENCHMARK(BM_RawGitGrep)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
