// The code map of a change of 10 files over about 500 files of real code (zod from npm and
// Debian's Rust crate sources in name order): computed anew through the memo of the code-map
// service (a memo miss, the parse cache already holding both revisions) against the memo's hit
// for the same pair of commits; and the ranked map of the head revision across token budgets,
// once as a call pays for it (the graph built from the warm cache, then ranked and fitted) and once
// over a graph already held (the ranking and the bisection alone), in one run.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "bench_repo.h"
#include "code_map_service/service.h"
#include "code_map_change/change_view.h"
#include "facade/index.h"
#include "facade/repo_graph.h"
#include "map/map.h"
#include "process/spawn.h"
#include "query/query.h"

namespace {

namespace fs = std::filesystem;
using namespace calvorine_index;
using calvorine_lib::code_map::Memo;

constexpr std::size_t kWantedFiles = 500;
constexpr std::size_t kChanged = 10;

[[noreturn]] void die(const std::string& what) { calvorine_bench::die("code_map_bench", what); }
void git(const fs::path& dir, std::vector<std::string> args) { calvorine_bench::git("code_map_bench", dir, args); }

// Runs git with an argument list, without a shell, and returns its output without trailing
// newlines. The commit ids it yields serve as revisions and as parts of the memo key, where a
// newline would get in the way.
std::string git_out(const fs::path& dir, std::vector<std::string> args) {
  calvorine_core::process::Command c;
  c.argv = {"git", "-C", dir.string()};
  c.argv.insert(c.argv.end(), args.begin(), args.end());
  auto out = calvorine_core::process::run(c);
  if (!out || !out->success()) die("git " + args[0] + " failed");
  std::string s = out->out;
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// The process id keeps runs at the same time apart. The path is the same at each call, which lets
// the exit handler work it out again.
fs::path scratch_path() { return fs::temp_directory_path() / ("code-map-bench-" + std::to_string(::getpid())); }

struct Corpus {
  fs::path dir;
  std::string base, head;
};

// Builds the repository once per process, on first use: copy the sources, commit them as base,
// touch ten files, commit again as head, then parse both. All benchmarks share the result and
// leave it unchanged.
const Corpus& corpus() {
  static const Corpus c = [] {
    Corpus c;
    c.dir = scratch_path();
    fs::create_directories(c.dir);
    // std::atexit takes a plain function pointer, so the lambda can't capture the directory and
    // asks scratch_path for it. Registering it before the copying starts means that an exit
    // halfway through also cleans up.
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(scratch_path(), ec);
    });
    git(c.dir, {"init", "-q", "-b", "main"});
    const fs::path zod = fs::path(CALVORINE_INDEX_FIXTURES) / "npm/node_modules/zod/src";
    if (fs::exists(zod)) {
      fs::create_directories(c.dir / "ts/zod");
      fs::copy(zod, c.dir / "ts/zod", fs::copy_options::recursive);
    }
    // Lists the files whose language is recognised, as sorted paths relative to the repository.
    // Directory iteration has no fixed order, and without the sort the choice of changed files
    // below could differ between runs.
    auto code = [&] {
      std::vector<std::string> out;
      for (const auto& e : fs::recursive_directory_iterator(c.dir)) {
        if (!e.is_regular_file() || e.path().string().find("/.git/") != std::string::npos) continue;
        if (language::of_path(e.path().string())) out.push_back(fs::relative(e.path(), c.dir).string());
      }
      std::sort(out.begin(), out.end());
      return out;
    };
    // The set puts the crates in name order, so the same installed crates give the same corpus.
    std::set<fs::path> crates;
    for (const auto& e : fs::directory_iterator("/usr/share/cargo/registry")) crates.insert(e.path());
    for (const auto& crate : crates) {
      // Checked before each crate and never within one, so the corpus can pass 500 files by part
      // of the last crate, or stay below if the crates run out.
      if (code().size() >= kWantedFiles) break;
      fs::create_directories(c.dir / "crates" / crate.filename());
      fs::copy(crate, c.dir / "crates" / crate.filename(), fs::copy_options::recursive);
    }
    std::vector<std::string> files = code();
    git(c.dir, {"add", "-A"});
    git(c.dir, {"commit", "-q", "-m", "corpus"});
    c.base = git_out(c.dir, {"rev-parse", "HEAD"});
    for (std::size_t i = 0; i < kChanged; ++i) {
      // The factor spreads the picks over the sorted list: with 500 files they start at 0, 419,
      // 338. As 7919 is prime, the ten picks are distinct unless there are fewer than ten files or
      // their number is a multiple of 7919.
      const std::string& rel = files[(i * 7919) % files.size()];
      std::string text;
      {
        // The inner scope closes this stream before the same path is opened again for writing,
        // which truncates it.
        std::ifstream in(c.dir / rel, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), {});
      }
      // The new function goes at the end, so the existing lines keep their numbers, and the index
      // in its name makes each addition unique. Files without the .rs ending get the JavaScript
      // form.
      if (rel.ends_with(".rs")) text += "\npub fn bench_touched_" + std::to_string(i) + "() -> u32 {\n    1\n}\n";
      else text += "\nexport function benchTouched" + std::to_string(i) + "() {\n  return 1;\n}\n";
      std::ofstream(c.dir / rel, std::ios::binary) << text;
    }
    git(c.dir, {"commit", "-q", "-a", "-m", "change"});
    c.head = git_out(c.dir, {"rev-parse", "HEAD"});
    // Both revisions parsed once, so the miss measures the view and not the first parse.
    auto index = Index::open(c.dir.string());
    if (!index) die(index.error().display());
    for (const std::string& rev : {c.base, c.head})
      if (auto g = index->graph(rev); !g) die(g.error().display());
    return c;
  }();
  return c;
}

// The work behind a memo miss, shared by both benchmarks below. It opens the index afresh on each
// call, so opening is part of the cold time, and index errors are turned into the command error
// type the memo's callers expect.
calvorine_lib::commands::CmdResult<code_map::CodeMapChange> compute(const Corpus& c) {
  auto index = Index::open(c.dir.string());
  if (!index) return std::unexpected(calvorine_lib::code_map::index_error(index.error()));
  auto change = code_map::code_map_change(*index, c.base, c.head);
  if (!change) return std::unexpected(calvorine_lib::code_map::index_error(change.error()));
  return std::move(*change);
}

// Taken from the last answer, so equal counters on the cold and the hit benchmark show that both
// returned a change of the same size.
void report(benchmark::State& state, const code_map::CodeMapChange& change) {
  state.counters["files"] = static_cast<double>(change.files.size());
  state.counters["changed_defs"] = static_cast<double>(change.changed.size());
  state.counters["shown_defs"] = static_cast<double>(change.defs.size());
}

void BM_CodeMapChangeCold(benchmark::State& state) {
  const Corpus& c = corpus();
  code_map::CodeMapChange last;
  for (auto _ : state) {
    Memo<code_map::CodeMapChange> memo(16);  // empty: every request computes
    auto answer = memo.get_or(c.dir.string(), c.base + ".." + c.head, [&] { return compute(c); });
    if (!answer) die(answer.error().display());
    last = std::move(*answer);
  }
  report(state, last);
}
// The count is fixed at five, where the library would otherwise choose the number of iterations
// itself.
BENCHMARK(BM_CodeMapChangeCold)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_CodeMapChangeMemoHit(benchmark::State& state) {
  const Corpus& c = corpus();
  Memo<code_map::CodeMapChange> memo(16);
  // Fills the memo before timing starts, under the same key the loop asks for. A different
  // spelling of the key would turn the first timed request into a miss.
  if (auto warm = memo.get_or(c.dir.string(), c.base + ".." + c.head, [&] { return compute(c); }); !warm)
    die(warm.error().display());
  code_map::CodeMapChange last;
  for (auto _ : state) {
    auto answer = memo.get_or(c.dir.string(), c.base + ".." + c.head, [&] { return compute(c); });
    if (!answer) die(answer.error().display());
    last = std::move(*answer);
  }
  // The one permitted build is the warm-up above; a second would mean that a timed request was
  // computed and not served from the memo.
  if (memo.builds() != 1) die("the memo computed again on a hit");
  report(state, last);
}
BENCHMARK(BM_CodeMapChangeMemoHit)->Unit(benchmark::kMillisecond);

// Shown against total tells how much of the code fitted the budget, and tokens how much of the
// budget was used.
void map_counters(benchmark::State& state, const map::RepoMap& m) {
  state.counters["tokens"] = static_cast<double>(m.tokens);
  state.counters["shown_defs"] = static_cast<double>(m.shown);
  state.counters["total_defs"] = static_cast<double>(m.total);
}

// A budget past what the whole map needs, where the bisection ends at every definition.
constexpr std::int64_t kBudgets[] = {256, 1024, 4096, 16384, 65536};

// The index is opened once outside the loop, so each iteration pays for building the graph,
// ranking it and fitting the text, but not for opening.
void BM_RankedMapCall(benchmark::State& state) {
  const Corpus& c = corpus();
  auto index = Index::open(c.dir.string());
  if (!index) die(index.error().display());
  map::RepoMapOptions options;
  options.max_tokens = static_cast<std::uint64_t>(state.range(0));
  map::RepoMap last;
  for (auto _ : state) {
    auto m = map::repo_map_at(*index, c.head, options);
    if (!m) die(m.error().display());
    last = std::move(*m);
  }
  map_counters(state, last);
}

void BM_RankedMapOnGraph(benchmark::State& state) {
  const Corpus& c = corpus();
  auto index = Index::open(c.dir.string());
  if (!index) die(index.error().display());
  auto rg = index->graph(c.head);
  if (!rg) die(rg.error().display());
  // The source must be at the same commit as the graph, so that the text it gives belongs to the
  // definitions in the graph.
  auto source = query::Source::at(index->repo(), c.head);
  if (!source) die(source.error().display());
  map::RepoMapOptions options;
  options.max_tokens = static_cast<std::uint64_t>(state.range(0));
  map::RepoMap last;
  for (auto _ : state) {
    // The graph and the source are reused, so at equal budgets the gap to BM_RankedMapCall is
    // roughly the cost of getting them.
    last = map::repo_map(rg->graph, rg->modules, *source, options);
    benchmark::DoNotOptimize(last.text.data());
  }
  map_counters(state, last);
}

// Gives both benchmarks the same five budgets, so their results pair up line by line.
void budgets(benchmark::internal::Benchmark* b) {
  for (std::int64_t budget : kBudgets) b->Arg(budget);
}
BENCHMARK(BM_RankedMapCall)->Apply(budgets)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RankedMapOnGraph)->Apply(budgets)->Unit(benchmark::kMillisecond);

}  // namespace
