// An agent's code-index tool answer over a real crate (Debian's regex-syntax sources, about 50,000
// lines of Rust, committed into a scratch repository): find_symbol, references and repo_map warm
// (the parse cache filled and the revision's graph kept by the first call), against find_symbol
// cold (the parse cache removed and an empty commit made before each call, so the call indexes
// the revision and builds its graph first). Compare the rows in one run.
// Beside them, eight agents asking `references` at once over all of Debian's Rust crate sources
// (about 4,800 files in one commit, the parse cache warm): the slowest of the eight calls, the
// process's peak resident size, and one more call right after them. Each measure runs in a child
// process of its own, so that its peak is its own and nothing a call keeps outlives it.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>
#include <vector>

#include "bench_repo.h"
#include "index_tools/index_tools.h"
#include "json/source.h"
#include "bench_tool_host.h"

namespace {

namespace fs = std::filesystem;
namespace mcp = calvorine_machine::mcp;
namespace json = calvorine_core::json;
namespace index_tools = calvorine_machine::mcp::index_tools;
using calvorine_core::store::StoreError;

const fs::path kCrate = "/usr/share/cargo/registry/regex-syntax-0.6.27";



struct Repo {
  fs::path dir;
  Repo() {
    if (!fs::exists(kCrate)) calvorine_bench::die("index_tools_bench", "the Debian crate regex-syntax is not installed");
    dir = fs::temp_directory_path() / ("index-tools-bench-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::copy(kCrate, dir, fs::copy_options::recursive);
    calvorine_bench::git("index_tools_bench", dir, {"init", "-q", "-b", "main"});
    calvorine_bench::git("index_tools_bench", dir, {"add", "-A"});
    calvorine_bench::git("index_tools_bench", dir, {"commit", "-q", "-m", "import"});
  }
  ~Repo() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::vector<index_tools::Repo> list() const { return {index_tools::Repo{"regex-syntax", dir, dir, std::nullopt, std::nullopt}}; }
};

Repo& repo() {
  static Repo r;
  return r;
}

void answer(benchmark::State& state, const char* tool, const char* arguments, bool cold) {
  calvorine_bench::QuietToolHost host;
  const mcp::TaskScope scope{"proj", "task", std::nullopt, mcp::SessionKind::Coding};
  const json::Value args = *json::parse(arguments);
  const fs::path cache = repo().dir / ".git" / "calvorine";
  std::size_t bytes = 0;
  for (auto _ : state) {
    if (cold) {
      state.PauseTiming();
      fs::remove_all(cache);
      // A new commit of the same files: no graph is kept for it.
      calvorine_bench::git("index_tools_bench", repo().dir, {"commit", "-q", "--allow-empty", "-m", "again"});
      state.ResumeTiming();
    }
    auto reply = index_tools::answer(host, scope, repo().list(), tool, args);
    if (!reply) {
      state.SkipWithError(reply.error().display().c_str());
      return;
    }
    bytes = reply->size();
    benchmark::DoNotOptimize(reply);
  }
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}

void BM_FindSymbolCold(benchmark::State& state) { answer(state, "find_symbol", R"({"name":"Parser"})", true); }
void BM_FindSymbolWarm(benchmark::State& state) { answer(state, "find_symbol", R"({"name":"Parser"})", false); }
void BM_ReferencesWarm(benchmark::State& state) { answer(state, "references", R"({"name":"escape"})", false); }
void BM_RepoMapWarm(benchmark::State& state) { answer(state, "repo_map", R"({"max_tokens":4096})", false); }

const fs::path kCrates = "/usr/share/cargo/registry";

struct Crates {
  fs::path dir;
  Crates() {
    if (!fs::exists(kCrates)) calvorine_bench::die("index_tools_bench", "Debian's Rust crate sources are not installed");
    dir = fs::temp_directory_path() / ("index-tools-bench-crates-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::copy(kCrates, dir / "crates", fs::copy_options::recursive);
    calvorine_bench::git("index_tools_bench", dir, {"init", "-q", "-b", "main"});
    calvorine_bench::git("index_tools_bench", dir, {"add", "-A"});
    calvorine_bench::git("index_tools_bench", dir, {"commit", "-q", "-m", "crates"});
  }
  ~Crates() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::vector<index_tools::Repo> list() const { return {index_tools::Repo{"crates", dir, dir, std::nullopt, std::nullopt}}; }
};

Crates& crates() {
  static Crates c;
  return c;
}

constexpr std::size_t kAgents = 8;

bool ask_references() {
  calvorine_bench::QuietToolHost host;
  const mcp::TaskScope scope{"proj", "task", std::nullopt, mcp::SessionKind::Coding};
  const json::Value args = *json::parse(R"({"name":"new"})");
  return index_tools::answer(host, scope, crates().list(), "references", args).has_value();
}

struct Wave {
  double slowest_s = 0;  // the slowest of the eight calls
  double repeat_s = 0;   // the call after them
  double peak_mb = 0;
  bool ok = false;
};

// In a child: eight calls at once, then one more; their times come back through a pipe.
Wave wave() {
  int fds[2];
  if (::pipe(fds) != 0) calvorine_bench::die("index_tools_bench", "pipe failed");
  const pid_t pid = ::fork();
  if (pid < 0) calvorine_bench::die("index_tools_bench", "fork failed");
  if (pid == 0) {
    ::close(fds[0]);
    std::array<double, kAgents> took{};
    std::array<char, kAgents> fine{};
    {
      std::vector<std::jthread> agents;
      for (std::size_t a = 0; a < kAgents; ++a) {
        agents.emplace_back([&, a] {
          const auto start = std::chrono::steady_clock::now();
          fine[a] = ask_references() ? 1 : 0;
          took[a] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        });
      }
    }
    const auto start = std::chrono::steady_clock::now();
    const bool again = ask_references();
    const std::array<double, 2> out{*std::max_element(took.begin(), took.end()),
                                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()};
    const bool all = again && std::all_of(fine.begin(), fine.end(), [](char c) { return c != 0; });
    if (::write(fds[1], out.data(), sizeof out) != static_cast<ssize_t>(sizeof out)) ::_exit(1);
    ::_exit(all ? 0 : 1);
  }
  ::close(fds[1]);
  std::array<double, 2> got{};
  const bool read_all = ::read(fds[0], got.data(), sizeof got) == static_cast<ssize_t>(sizeof got);
  ::close(fds[0]);
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid) calvorine_bench::die("index_tools_bench", "wait4 failed");
  return Wave{got[0], got[1], static_cast<double>(usage.ru_maxrss) / 1024.0,
              read_all && WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

void BM_ReferencesEightAtOnce(benchmark::State& state) {
  // The copy is made here, before any child: made in a child, it was made again by each (inside the
  // timed calls, with a cold cache) and left behind, since a child ends with _exit.
  (void)crates();
  // The parse cache and the derived results filled by one call of a child of its own.
  if (const pid_t pid = ::fork(); pid == 0) {
    ::_exit(ask_references() ? 0 : 1);
  } else {
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("the warming call failed");
      return;
    }
  }
  for (auto _ : state) {
    const Wave w = wave();
    if (!w.ok) {
      state.SkipWithError("a call failed");
      return;
    }
    state.SetIterationTime(w.slowest_s);
    state.counters["repeat_ms"] = w.repeat_s * 1000.0;
    state.counters["peak_MB"] = w.peak_mb;
  }
}

BENCHMARK(BM_FindSymbolCold)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FindSymbolWarm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferencesWarm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RepoMapWarm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferencesEightAtOnce)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

}  // namespace
