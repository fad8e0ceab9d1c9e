// Closing a working span against plain git: the commit capture over a worktree 500 commits ahead
// of its base, every commit already recorded, against "git log --name-only main..HEAD". Ratios
// are measured in one run.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>

#include "agent/git/runner.h"
#include "bench_support.h"
#include "commands/state.h"
#include "process/spawn.h"
#include "session_commands/spans.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "store/projects.h"

namespace {

namespace git = calvorine_machine::agent::git;
namespace fs = std::filesystem;
namespace sc = calvorine_lib::session_commands;

void must_git(const fs::path& dir, const std::vector<std::string>& args) {
  calvorine_bench::must(git::git_indexed(dir.string(), args), "git");
}

struct Capture {
  std::unique_ptr<calvorine_lib::commands::AppState> state;
  std::string project_id;
  std::string task_id;
  fs::path worktree;
};

// A project whose task's worktree is 500 commits ahead of main, every commit recorded once.
Capture& capture() {
  static Capture c = [] {
    Capture out;
    const fs::path root = calvorine_bench::scratch_root();
    ::setenv("CALVORINE_DATA_DIR", (root / "data").c_str(), 1);
    const fs::path repo = root / "repo";
    fs::create_directories(repo);
    must_git(repo, {"init", "--quiet", "--initial-branch=main"});
    must_git(repo, {"config", "user.name", "B"});
    must_git(repo, {"config", "user.email", "b@example.com"});
    std::ofstream(repo / "a.txt") << "a\n";
    must_git(repo, {"add", "-A"});
    must_git(repo, {"commit", "--quiet", "-m", "base"});
    out.state = std::make_unique<calvorine_lib::commands::AppState>();
    auto project = out.state->with_registry([&](calvorine_lib::store::Registry& r) {
      return calvorine_lib::store::registry::create_project(r, "Bench", "BEN", {repo.string()}, 1);
    });
    out.project_id = calvorine_bench::must(std::move(project), "project").id;
    auto task = out.state->with_ledger(out.project_id, [](calvorine_core::store::sqlite::Connection& conn) {
      return calvorine_core::store::events::create_task(conn, calvorine_core::domain::Actor::user(), "Bench", std::nullopt,
                                                        std::nullopt, 1000);
    });
    out.task_id = calvorine_bench::must(std::move(task), "task").task.id;
    out.worktree = root / "data" / "workspaces" / out.task_id / "repo";
    must_git(repo, {"worktree", "add", "--quiet", "-b", "task", out.worktree.string(), "main"});
    for (int i = 0; i < 500; ++i) {
      std::ofstream(out.worktree / ("f" + std::to_string(i % 50) + ".txt")) << i << "\n";
      must_git(out.worktree, {"add", "-A"});
      must_git(out.worktree, {"commit", "--quiet", "-m", "c" + std::to_string(i)});
    }
    auto first = sc::record_new_commits(*out.state, out.project_id, out.task_id);
    if (!first || *first != 500) calvorine_bench::die("the first capture did not record 500 commits");
    return out;
  }();
  return c;
}

void BM_FinalizeCommitCapture(benchmark::State& state) {
  auto& c = capture();
  for (auto _ : state) {
    auto n = sc::record_new_commits(*c.state, c.project_id, c.task_id);
    if (!n || *n != 0) calvorine_bench::die("capture recorded again");
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_FinalizeCommitCapture)->Unit(benchmark::kMillisecond);

void BM_PlainGitLog(benchmark::State& state) {
  auto& c = capture();
  for (auto _ : state) {
    calvorine_core::process::Command cmd;
    cmd.argv = {"git", "-C", c.worktree.string(), "log", "--name-only", "main..HEAD"};
    cmd.timeout = std::chrono::minutes(1);
    auto r = calvorine_core::process::run(cmd);
    if (!r || !r->success()) calvorine_bench::die("git log");
    benchmark::DoNotOptimize(r->out.size());
  }
}
BENCHMARK(BM_PlainGitLog)->Unit(benchmark::kMillisecond);

}  // namespace
