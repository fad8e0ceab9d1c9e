// The impact of a change of 1, 10 and 100 files over about 1,000 files of real code (zod from npm
// and Debian's Rust crate sources in name order), the head revision's rows already in the parse
// cache and the base revision indexed only for the changed files; and co-change mining over 1,000
// commits, cold (every file list asked of git) and warm (read back from the cache), against the
// floor of one raw `git log --name-only` of the same commits.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "bench_repo.h"
#include "cochange/cochange.h"
#include "facade/index.h"
#include "facade/repo_graph.h"
#include "impact/queries.h"
#include "process/spawn.h"

namespace {

namespace fs = std::filesystem;
using namespace calvorine_index;

constexpr std::size_t kWantedFiles = 1000;
constexpr int kHistory = 1000;

[[noreturn]] void die(const std::string& what) { calvorine_bench::die("impact_bench", what); }
void git(const fs::path& dir, std::vector<std::string> args) { calvorine_bench::git("impact_bench", dir, args); }

std::string git_out(const fs::path& dir, std::vector<std::string> args) {
  calvorine_core::process::Command c;
  c.argv = {"git", "-C", dir.string()};
  c.argv.insert(c.argv.end(), args.begin(), args.end());
  c.timeout = std::chrono::minutes(10);
  c.max_output = std::size_t{1} << 30;
  auto out = calvorine_core::process::run(c);
  if (!out || !out->success()) die("git " + args[0] + " failed");
  return out->out;
}

fs::path scratch_path(const std::string& what) {
  return fs::temp_directory_path() / ("impact-bench-" + what + "-" + std::to_string(::getpid()));
}

fs::path scratch(const std::string& what) {
  fs::path d = scratch_path(what);
  fs::create_directories(d);
  return d;
}

struct Corpus {
  fs::path dir;
  std::vector<std::string> code;  // repository-relative source files, sorted
  std::string base;
  std::map<int, std::string> heads;  // changed files -> head commit
};

// One branch per change size, each changing that many files.
const Corpus& corpus() {
  static const Corpus c = [] {
    Corpus c;
    c.dir = scratch("code");
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(scratch_path("code"), ec);
    });
    git(c.dir, {"init", "-q", "-b", "main"});
    const fs::path zod = fs::path(CALVORINE_INDEX_FIXTURES) / "npm/node_modules/zod/src";
    if (fs::exists(zod)) {
      fs::create_directories(c.dir / "ts/zod");
      fs::copy(zod, c.dir / "ts/zod", fs::copy_options::recursive);
    }
    std::set<fs::path> crates;
    for (const auto& e : fs::directory_iterator("/usr/share/cargo/registry")) crates.insert(e.path());
    auto count = [&] {
      std::size_t n = 0;
      for (const auto& e : fs::recursive_directory_iterator(c.dir)) {
        if (e.is_regular_file() && language::of_path(e.path().string())) ++n;
      }
      return n;
    };
    for (const auto& crate : crates) {
      if (count() >= kWantedFiles) break;
      fs::create_directories(c.dir / "crates" / crate.filename());
      fs::copy(crate, c.dir / "crates" / crate.filename(), fs::copy_options::recursive);
    }
    for (const auto& e : fs::recursive_directory_iterator(c.dir)) {
      if (!e.is_regular_file() || e.path().string().find("/.git/") != std::string::npos) continue;
      if (language::of_path(e.path().string())) c.code.push_back(fs::relative(e.path(), c.dir).string());
    }
    std::sort(c.code.begin(), c.code.end());
    git(c.dir, {"add", "-A"});
    git(c.dir, {"commit", "-q", "-m", "corpus"});
    c.base = git_out(c.dir, {"rev-parse", "HEAD"});
    c.base.pop_back();
    for (int n : {1, 10, 100}) {
      git(c.dir, {"checkout", "-q", "-B", "change-" + std::to_string(n), c.base});
      for (int i = 0; i < n; ++i) {
        const std::string& rel = c.code[(static_cast<std::size_t>(i) * 7919) % c.code.size()];
        // A line of top-level code in front, so the file itself is changed and its importers
        // are reached, and a new definition at the end.
        std::string text;
        {
          std::ifstream in(c.dir / rel, std::ios::binary);
          text.assign(std::istreambuf_iterator<char>(in), {});
        }
        if (rel.ends_with(".rs")) text = "use std as _bench_touched;\n" + text + "\npub fn bench_touched_" + std::to_string(i) + "() {}\n";
        else text = "export const benchTouched" + std::to_string(i) + " = " + std::to_string(i) + ";\n" + text + "\n";
        std::ofstream(c.dir / rel, std::ios::binary) << text;
      }
      git(c.dir, {"commit", "-q", "-a", "-m", "change"});
      std::string head = git_out(c.dir, {"rev-parse", "HEAD"});
      head.pop_back();
      c.heads[n] = head;
    }
    // The head revisions' rows go into the parse cache once; the base is left to each query.
    auto index = Index::open(c.dir.string());
    if (!index) die(index.error().display());
    for (const auto& [n, head] : c.heads) {
      auto g = index->graph(head);
      if (!g) die(g.error().display());
    }
    return c;
  }();
  return c;
}

void BM_ImpactOfChange(benchmark::State& state) {
  const Corpus& c = corpus();
  const int n = static_cast<int>(state.range(0));
  std::size_t changed = 0, reached = 0, parsed = 0;
  for (auto _ : state) {
    auto index = Index::open(c.dir.string());
    if (!index) die(index.error().display());
    auto answer = impact::impact(*index, c.base, c.heads.at(n), impact::ImpactOptions{});
    if (!answer) die(answer.error().display());
    changed = answer->changed.size();
    parsed = answer->parsed;
    reached = 0;
    for (const auto& g : answer->groups) reached += g.items.size();
  }
  state.counters["files"] = n;
  state.counters["changed_items"] = static_cast<double>(changed);
  state.counters["reached_items"] = static_cast<double>(reached);
  state.counters["parsed_last"] = static_cast<double>(parsed);
}
BENCHMARK(BM_ImpactOfChange)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(3);

// 1,000 commits over 300 files, each changing 2 to 6 of them, written with fast-import.
const fs::path& history() {
  static const fs::path dir = [] {
    fs::path d = scratch("history");
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(scratch_path("history"), ec);
    });
    git(d, {"init", "-q", "-b", "main"});
    std::string stream;
    unsigned seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 8); };
    for (int i = 0; i < kHistory; ++i) {
      std::string n = std::to_string(i);
      stream += "commit refs/heads/main\nmark :" + std::to_string(i + 1) + "\ncommitter b <b@e> " +
                std::to_string(1700000000 + i) + " +0000\ndata 0\n";
      if (i > 0) stream += "from :" + n + "\n";
      unsigned files = 2 + next() % 5;
      for (unsigned k = 0; k < files; ++k) {
        stream += "M 100644 inline src/dir" + std::to_string(next() % 20) + "/file" + std::to_string(next() % 15) +
                  ".rs\ndata " + std::to_string(n.size()) + "\n" + n + "\n";
      }
    }
    calvorine_core::process::Command cmd;
    cmd.argv = {"git", "-C", d.string(), "fast-import", "--quiet"};
    cmd.stdin_mode = calvorine_core::process::Stdin::pipe;
    cmd.input = stream;
    cmd.timeout = std::chrono::minutes(5);
    auto out = calvorine_core::process::run(cmd);
    if (!out || !out->success()) die("fast-import failed");
    return d;
  }();
  return dir;
}

// Runs git from an argument list with nothing between it and the benchmark (posix_spawnp, one
// pipe, waitpid): the bytes it printed.
std::size_t raw_git(const std::vector<std::string>& args) {
  int fds[2];
  if (::pipe(fds) != 0) die("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "git", &actions, nullptr, argv.data(), environ) != 0) die("spawn git");
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  std::size_t bytes = 0;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes += static_cast<std::size_t>(n);
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die("git log failed");
  return bytes;
}

// The floor: one raw `git log --name-only` of the same commits.
void BM_GitLogFloor(benchmark::State& state) {
  history();  // made before the clock runs
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = raw_git({"git", "-C", history().string(), "-c", "core.quotePath=false", "log", "--no-merges", "--no-renames",
                     "--name-only", "--format=%x01%H", "-n", std::to_string(kHistory), "main"});
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_GitLogFloor)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_CoChangeCold(benchmark::State& state) {
  auto index = Index::open(history().string());
  if (!index) die(index.error().display());
  auto& conn = index->cache().connection();
  std::size_t pairs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The first run creates the table; later ones start from it empty.
    if (auto ok = conn.exec("DROP TABLE IF EXISTS cochange_commit"); !ok) die(ok.error().display());
    state.ResumeTiming();
    auto counts = cochange::co_change(conn, history().string(), "main", cochange::CoChangeLimits{kHistory, 30});
    if (!counts) die(counts.error().display());
    pairs = counts->pair_commits.size();
  }
  state.counters["pairs"] = static_cast<double>(pairs);
}
BENCHMARK(BM_CoChangeCold)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_CoChangeWarm(benchmark::State& state) {
  auto index = Index::open(history().string());
  if (!index) die(index.error().display());
  auto& conn = index->cache().connection();
  if (!cochange::co_change(conn, history().string(), "main", cochange::CoChangeLimits{kHistory, 30})) die("warming");
  for (auto _ : state) {
    auto counts = cochange::co_change(conn, history().string(), "main", cochange::CoChangeLimits{kHistory, 30});
    if (!counts) die(counts.error().display());
    benchmark::DoNotOptimize(counts);
  }
}
BENCHMARK(BM_CoChangeWarm)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

