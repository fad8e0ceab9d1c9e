// The changes view of a task branch with 20 --no-ff sub-task merges over 200 files, cold (cache
// emptied) and warm, against the plain programs doing the least of the same reading: the diff from
// the fork point to the tip plus one incremental blame of every file, one after another. Ratios are
// measured in one run.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "changes/compute.h"
#include "git/runner.h"
#include "process/spawn.h"

namespace {

namespace fs = std::filesystem;
namespace git = calvorine_machine::git;
namespace changes = calvorine_machine::changes;
using calvorine_bench::must;

// kFiles must stay a multiple of kSubTasks: each sub-task changes kFiles / kSubTasks files, here
// 10, and a remainder would leave the last files unchanged.
constexpr int kFiles = 200;
constexpr int kSubTasks = 20;
constexpr int kLines = 30;

using calvorine_bench::must_git;
using calvorine_bench::plain;

struct World {
  fs::path repo = calvorine_bench::scratch_root() / "api";
  std::string point;
  std::string tip;
  changes::LedgerView view;
  changes::Scope scope;

  // The identity goes into the environment before the first commit, and the final 1 overwrites
  // values inherited from the caller's shell. The rest builds main, then feat with its merges, and
  // records each merge in the view as it is made.
  World() {
    ::setenv("GIT_AUTHOR_NAME", "B", 1);
    ::setenv("GIT_AUTHOR_EMAIL", "b@example.com", 1);
    ::setenv("GIT_COMMITTER_NAME", "B", 1);
    ::setenv("GIT_COMMITTER_EMAIL", "b@example.com", 1);
    fs::create_directories(repo);
    must_git(repo, {"init", "--quiet", "--initial-branch=main"});
    for (int f = 0; f < kFiles; ++f) {
      std::ofstream out(repo / ("f" + std::to_string(f) + ".txt"));
      for (int l = 0; l < kLines; ++l) out << "line " << l << " of file " << f << "\n";
    }
    must_git(repo, {"add", "-A"});
    must_git(repo, {"commit", "--quiet", "-m", "base"});
    point = must(git::git_indexed(repo.string(), {"rev-parse", "HEAD"}), "rev-parse");
    must_git(repo, {"checkout", "--quiet", "-b", "feat"});
    calvorine_core::domain::Task parent;
    parent.id = "parent";
    for (int s = 0; s < kSubTasks; ++s) {
      const std::string branch = "sub" + std::to_string(s);
      // Each branch starts from feat as it stands, with the earlier sub-tasks already merged. As
      // no two sub-tasks touch the same file, no merge can conflict.
      must_git(repo, {"checkout", "--quiet", "-b", branch, "feat"});
      // Sub-task 3 rewrites f30 to f39; the last one, 19, ends at f199.
      for (int f = s * (kFiles / kSubTasks); f < (s + 1) * (kFiles / kSubTasks); ++f) {
        std::ofstream out(repo / ("f" + std::to_string(f) + ".txt"));
        for (int l = 0; l < kLines; ++l) out << (l % 3 == 0 ? "changed " : "line ") << l << " of file " << f << "\n";
      }
      must_git(repo, {"commit", "--quiet", "-am", "sub-task " + std::to_string(s)});
      must_git(repo, {"checkout", "--quiet", "feat"});
      // feat has not moved since the branch was made, so a plain merge would fast-forward and
      // leave no merge commit. With --no-ff, the HEAD read next is the merge itself, which the
      // record needs.
      must_git(repo, {"merge", "--no-ff", "--quiet", "-m", "merge " + branch, branch});
      const std::string merge = must(git::git_indexed(repo.string(), {"rev-parse", "HEAD"}), "rev-parse");
      view.merges.emplace_back("task" + std::to_string(s),
                               calvorine_core::domain::MergeRecord{"api", merge, merge.substr(0, 7), false, "feat", {}});
    }
    tip = must(git::git_indexed(repo.string(), {"rev-parse", "HEAD"}), "rev-parse");
    must_git(repo, {"checkout", "--quiet", "main"});
    view.subject = calvorine_core::domain::ChangesSubject{calvorine_core::domain::ChangesSubject::Task{"parent"}};
    view.whose = parent;
    // The branch named here is the one the merges were made into and the one each merge record
    // carries. The callback answers main whatever it is asked.
    scope = changes::Scope{{repo.string()}, "feat",
                           [](const std::string&) -> changes::Result<std::string> { return std::string("main"); }};
  }
};

World& world() {
  static World w;
  return w;
}

// Expects the one repository and a slice for each of the 20 recorded merges, so a result that
// missed some cannot pass as a quick one.
void check(const changes::Changes& c) {
  if (c.repos.size() != 1 || c.repos[0].slices.size() != kSubTasks) calvorine_bench::die("changes found no slices");
}

void BM_Changes_Cold(benchmark::State& st) {
  World& w = world();
  for (auto _ : st) {
    // Cleared in every iteration, since the call below would otherwise find what the last one
    // left. The clock is not paused, so the clearing counts towards the time.
    changes::cache::clear_for_tests();
    auto c = must(changes::changes_of(w.view, w.scope), "changes");
    check(c);
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_Changes_Cold)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Changes_Warm(benchmark::State& st) {
  World& w = world();
  // Fills the cache before the clock starts and checks the result once; the timed calls repeat the
  // same view and scope.
  check(must(changes::changes_of(w.view, w.scope), "changes"));
  for (auto _ : st) {
    auto c = must(changes::changes_of(w.view, w.scope), "changes");
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_Changes_Warm)->Unit(benchmark::kMillisecond)->UseRealTime();

// The diff of the whole change, then one incremental blame of every file, one after another.
void BM_PlainDiffAndSerialBlame(benchmark::State& st) {
  World& w = world();
  const std::string d = w.repo.string();
  for (auto _ : st) {
    benchmark::DoNotOptimize(plain({"git", "-C", d, "diff", w.point + ".." + w.tip}));
    for (int f = 0; f < kFiles; ++f) {
      // Every file gets a git process of its own, so one iteration starts 201 with the diff. The
      // range stops blame at the fork point: lines older than that are put down to the boundary
      // commit, not traced further.
      benchmark::DoNotOptimize(plain({"git", "-C", d, "blame", "--incremental", w.point + ".." + w.tip, "--",
                                      "f" + std::to_string(f) + ".txt"}));
    }
  }
}
BENCHMARK(BM_PlainDiffAndSerialBlame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
