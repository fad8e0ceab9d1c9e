// An agent's code-index tool answer over a real crate (Debian's regex-syntax sources, about 50,000
// lines of Rust, committed into a scratch repository): find_symbol, references and repo_map warm
// (the parse cache filled, each call building the revision's graph from it, as every call does),
// against find_symbol cold (the parse cache removed before each call, so the call indexes the
// revision first). Compare the rows in one run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <map>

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

BENCHMARK(BM_FindSymbolCold)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FindSymbolWarm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferencesWarm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RepoMapWarm)->Unit(benchmark::kMillisecond);

}  // namespace
