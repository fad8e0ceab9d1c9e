// The editor's file watcher under a burst: 10,000 new files written into a watched repository, timed
// until the last batch naming them has been delivered, against the same writes with nothing
// watching. Report the ratio of the two times from one run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "bench_support.h"
#include "editor/watch.h"
#include "json/value.h"

namespace {

namespace fs = std::filesystem;
namespace json = calvorine_core::json;
namespace ew = calvorine_machine::editor::watch;

constexpr int kFiles = 10'000;

// Counts the paths delivered; the bench waits for all of them.
class CountingHost : public calvorine_machine::host::Host {
 public:
  void emit(std::string_view, const json::Value& payload) override {
    size_t n = 0;
    for (const auto& [key, value] : payload.as_object()) {
      if (key == "paths") n = value.as_array().size();
    }
    {
      std::lock_guard lock(mutex_);
      seen_ += n;
    }
    cv_.notify_all();
  }
  void wait_for(size_t n) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, std::chrono::seconds(60), [&] { return seen_ >= n; })) {
      calvorine_bench::die("the watcher delivered " + std::to_string(seen_) + " of " + std::to_string(n) + " paths");
    }
  }

 private:
  std::mutex mutex_;  // guards seen_
  std::condition_variable cv_;
  size_t seen_ = 0;
};

fs::path fresh_repo(int round) {
  const fs::path dir = calvorine_bench::scratch_root() / ("watch-" + std::to_string(round));
  fs::remove_all(dir);
  fs::create_directories(dir / "src");
  calvorine_bench::must_git(dir, {"init", "-q"});
  return dir;
}

void write_burst(const fs::path& dir) {
  for (int i = 0; i < kFiles; ++i) {
    std::ofstream(dir / "src" / ("f" + std::to_string(i) + ".ts")) << "export const a = " << i << ";\n";
  }
}

void BM_WritesAlone(benchmark::State& state) {
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path dir = fresh_repo(round++);
    state.ResumeTiming();
    write_burst(dir);
  }
}
BENCHMARK(BM_WritesAlone)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_WritesToLastBatch(benchmark::State& state) {
  int round = 100;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path dir = fresh_repo(round++);
    auto host = std::make_shared<CountingHost>();
    auto watcher = ew::watch("bench", {calvorine_machine::editor::Root{"repo", dir.string(), dir.string(), std::nullopt}}, host);
    if (!watcher) calvorine_bench::die(watcher.error().display());
    state.ResumeTiming();
    write_burst(dir);
    host->wait_for(kFiles);
    state.PauseTiming();
    watcher->reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_WritesToLastBatch)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
