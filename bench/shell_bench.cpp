// The one shell runner on a command that prints 100 MiB, as a check or a criterion runs it (the
// output read from its pipes into the log file and the tail, live chunks to a watcher), against the
// same command run by plain `sh -c '… > file'`, in one run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "bench_support.h"
#include "checks/shell.h"

namespace {

namespace fs = std::filesystem;
namespace checks = calvorine_machine::checks;
using namespace std::chrono_literals;

constexpr std::int64_t kBytes = 104'857'600;
const std::string kPrint = "yes 'the quick brown fox jumps over the lazy dog' | head -c " + std::to_string(kBytes);

const fs::path& dir() {
  static const fs::path d = [] {
    auto p = calvorine_bench::scratch_root() / "shell";
    fs::create_directories(p);
    return p;
  }();
  return d;
}

void expect_log(const fs::path& log, benchmark::State& state) {
  std::error_code ec;
  if (fs::file_size(log, ec) != static_cast<std::uintmax_t>(kBytes)) state.SkipWithError("the log is not whole");
}

// The runner with a log file and a watcher of the live output, as the checks and criteria run it.
void BM_ShellRunner(benchmark::State& state) {
  const fs::path log = dir() / "runner.log";
  std::size_t chunks = 0;
  for (auto _ : state) {
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) calvorine_bench::die("open the log");
    const auto outcome = checks::run_shell_command_job(dir(), kPrint, 120s, {}, fd,
                                                       [&](std::string_view) { ++chunks; },
                                                       std::make_shared<std::atomic<bool>>(false));
    if (!outcome.succeeded()) {
      state.SkipWithError(("the command failed: " + outcome.output_tail).c_str());
      break;
    }
    state.PauseTiming();
    expect_log(log, state);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * kBytes);
  state.counters["chunks_per_run"] =
      benchmark::Counter(static_cast<double>(chunks) / static_cast<double>(std::max<std::int64_t>(state.iterations(), 1)));
}

// The floor: the shell itself writing the same bytes into a file.
void BM_PlainShToFile(benchmark::State& state) {
  const fs::path log = dir() / "plain.log";
  for (auto _ : state) {
    calvorine_bench::plain({"/bin/sh", "-c", kPrint + " > '" + log.string() + "'"});
    state.PauseTiming();
    expect_log(log, state);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * kBytes);
}

BENCHMARK(BM_PlainShToFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ShellRunner)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
