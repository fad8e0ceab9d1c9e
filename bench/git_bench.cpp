// The git module against plain git doing the same reading: a branch's diff file by file over
// ~2,000 changed files against "git diff --name-status" plus "git diff" of the same range, and a
// 500-commit history against "git log -501". Ratios are measured in one run.
#include <benchmark/benchmark.h>

#include <fstream>

#include "bench_support.h"
#include "git/diff.h"
#include "git/history.h"
#include "git/runner.h"
#include "process/spawn.h"

namespace {

namespace git = calvorine_machine::git;
namespace fs = std::filesystem;

void must_git(const fs::path& dir, const std::vector<std::string>& args) {
  calvorine_bench::must(git::git_indexed(dir.string(), args), "git");
}

// A repository whose branch "task" changes 2,000 files since main, and whose main has 500 commits.
const fs::path& repo() {
  static const fs::path dir = [] {
    const fs::path d = calvorine_bench::scratch_root() / "repo";
    fs::create_directories(d);
    must_git(d, {"init", "--quiet", "--initial-branch=main"});
    must_git(d, {"config", "user.name", "B"});
    must_git(d, {"config", "user.email", "b@example.com"});
    // Each file has two lines, and the task branch rewrites only the second, so every file's diff
    // is one line removed and one added.
    for (int i = 0; i < 2000; ++i) std::ofstream(d / ("f" + std::to_string(i) + ".txt")) << "line one\nline two\n";
    must_git(d, {"add", "-A"});
    must_git(d, {"commit", "--quiet", "-m", "base"});
    std::string parent = calvorine_bench::must(git::git_indexed(d.string(), {"rev-parse", "HEAD"}), "head");
    const std::string tree = calvorine_bench::must(git::git_indexed(d.string(), {"rev-parse", "HEAD^{tree}"}), "tree");
    // commit-tree writes a commit object straight from a tree, leaving index and working files
    // alone. Each commit takes the one before as its parent, so these 499 form a chain on the base
    // commit: 500 in all.
    for (int i = 0; i < 499; ++i) {
      parent = calvorine_bench::must(git::git_indexed(d.string(), {"commit-tree", tree, "-p", parent, "-m", "c" + std::to_string(i)}), "commit");
    }
    // commit-tree moves no branch, so main still points at the base commit until this. A soft
    // reset is enough, because every commit in the chain has the same tree as the index.
    must_git(d, {"reset", "--quiet", "--soft", parent});
    // Branching from the moved main makes the branch exactly one commit ahead, so its diff holds
    // the 2,000 rewritten files and nothing else.
    must_git(d, {"checkout", "--quiet", "-b", "task"});
    for (int i = 0; i < 2000; ++i) std::ofstream(d / ("f" + std::to_string(i) + ".txt")) << "line one\nchanged\n";
    must_git(d, {"commit", "--quiet", "-am", "change all"});
    must_git(d, {"checkout", "--quiet", "main"});
    return d;
  }();
  return dir;
}

// Answers the number of bytes git printed; a failed start or a non-zero exit ends the bench. The
// size is cast before the shift because 1 << 32 does not fit an int; the limit comes to 4 GiB.
std::size_t plain_git(const std::vector<std::string>& args) {
  calvorine_core::process::Command cmd;
  cmd.argv = {"git", "-C", repo().string()};
  cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
  cmd.timeout = std::chrono::minutes(5);
  cmd.max_output = std::size_t(1) << 32;
  auto r = calvorine_core::process::run(cmd);
  if (!r || !r->success()) calvorine_bench::die("plain git failed");
  return r->out.size();
}

void BM_DiffBranch(benchmark::State& state) {
  // The first call builds the repository, which takes hundreds of git commands. Calling it before
  // the loop keeps that out of the timing; the other benchmarks here do the same.
  repo();
  for (auto _ : state) {
    auto d = git::diff_branch(repo().string(), "api", "task", "main");
    // A short answer would look like a fast one, so any count but 2,000 ends the run.
    if (!d || d->files.size() != 2000) calvorine_bench::die("diff_branch");
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_DiffBranch)->Unit(benchmark::kMillisecond);

void BM_PlainGitDiff(benchmark::State& state) {
  repo();
  for (auto _ : state) {
    benchmark::DoNotOptimize(plain_git({"diff", "--name-status", "main", "task"}));
    benchmark::DoNotOptimize(plain_git({"diff", "main", "task"}));
  }
}
BENCHMARK(BM_PlainGitDiff)->Unit(benchmark::kMillisecond);

void BM_ReadHistory(benchmark::State& state) {
  repo();
  for (auto _ : state) {
    auto h = git::read_history(repo().string(), {"main"}, 500);
    if (!h || h->commits.size() != 500) calvorine_bench::die("read_history");
    benchmark::DoNotOptimize(h);
  }
}
BENCHMARK(BM_ReadHistory)->Unit(benchmark::kMillisecond);

void BM_PlainGitLog(benchmark::State& state) {
  repo();
  // main holds exactly 500 commits, so the limit of 501 cuts nothing off and git prints the whole
  // history.
  for (auto _ : state) benchmark::DoNotOptimize(plain_git({"log", "-501", "main"}));
}
BENCHMARK(BM_PlainGitLog)->Unit(benchmark::kMillisecond);

// The same git words read_history runs, without the parsing: what git itself costs for them.
void BM_PlainGitLogSameWords(benchmark::State& state) {
  repo();
  for (auto _ : state) {
    // Fields are parted by the byte 0x1f and each record ends in 0x1e, bytes that ordinary
    // subjects and names do not hold. The closing "--" makes git read main as a revision, never as
    // a path.
    benchmark::DoNotOptimize(plain_git({"log", "--topo-order", "--decorate=full",
                                        "--pretty=format:%H%x1f%h%x1f%s%x1f%an%x1f%aI%x1f%ar%x1f%P%x1f%D%x1e",
                                        "--max-count=501", "main", "--"}));
  }
}
BENCHMARK(BM_PlainGitLogSameWords)->Unit(benchmark::kMillisecond);

}  // namespace
