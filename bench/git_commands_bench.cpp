// The git and workspace commands against the plain programs doing the same reading: the project
// history over 10 repositories with 30 open task branches each against the same "git log" runs
// one after another, workspace sizes of 20 workspaces against "du -s --block-size=512", and a task
// read while a base-freshness fetch is stalled for its whole 8 s bound (the lock stays free).
// Ratios are measured in one run.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "bench_support.h"
#include "tasks/branch.h"
#include "tasks/branches.h"
#include "state/state.h"
#include "tasks/tasks.h"
#include "git/runner.h"
#include "git_commands/git_history.h"
#include "git_commands/workspaces.h"
#include "process/spawn.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "registry/projects.h"
#include "registry/registry.h"

namespace {

namespace fs = std::filesystem;
namespace git = calvorine_machine::git;
namespace cmd = calvorine_lib::commands;
namespace gc = calvorine_lib::git_commands;
namespace events = calvorine_core::store::events;
namespace registry = calvorine_lib::store::registry;
using calvorine_bench::must;
using calvorine_core::domain::Actor;

// The benchmarks compare their results with these three counts, so a changed fixture size carries
// through to the checks.
constexpr int kRepos = 10;
constexpr int kTasks = 30;
constexpr int kWorkspaces = 20;

using calvorine_bench::must_git;
using calvorine_bench::plain;

// Shared fixture, built once by world(). root is declared first, so the scratch directory exists
// before the constructor body uses it.
struct World {
  fs::path root = calvorine_bench::scratch_root();
  std::unique_ptr<cmd::AppState> state;
  std::string project;
  std::vector<std::string> repos;
  std::vector<std::vector<std::string>> tips;  // per repository, main then every task branch
  std::string measured_project;
  std::vector<fs::path> workspaces;

  // The environment comes first: the commits below take their identity from it, so they do not
  // depend on the machine's git configuration. The repositories must exist before the project is
  // created from their paths, and the tasks before the branches named after them.
  World() {
    ::setenv("CALVORINE_DATA_DIR", (root / "data").c_str(), 1);
    ::setenv("GIT_AUTHOR_NAME", "B", 1);
    ::setenv("GIT_AUTHOR_EMAIL", "b@example.com", 1);
    ::setenv("GIT_COMMITTER_NAME", "B", 1);
    ::setenv("GIT_COMMITTER_EMAIL", "b@example.com", 1);
    for (int r = 0; r < kRepos; ++r) {
      const fs::path d = root / "repos" / ("r" + std::to_string(r));
      fs::create_directories(d);
      must_git(d, {"init", "--quiet", "--initial-branch=main"});
      // Sixty commits over twenty files: f0 is written with 0, 20 and 40. The content differs each
      // time, because git commit fails when nothing has changed. The temporary stream closes at
      // the end of its statement, so the data is on disk before git add.
      for (int i = 0; i < 60; ++i) {
        std::ofstream(d / ("f" + std::to_string(i % 20))) << i << "\n";
        must_git(d, {"add", "-A"});
        must_git(d, {"commit", "--quiet", "-m", "c" + std::to_string(i)});
      }
      repos.push_back(d.string());
    }
    auto reg = must(registry::open(), "registry");
    const auto p = must(registry::create_project(reg.connection(), "Bench", "BEN", repos, 1), "project");
    project = p.id;
    auto ledger = must(events::open_in(calvorine_core::store::paths::DataDir(root / "data"), project), "ledger");
    std::vector<calvorine_core::domain::Task> tasks;
    // Tasks belong to the project, not to one repository, so the loop below gives every repository
    // a branch for each of the 30 tasks.
    for (int t = 0; t < kTasks; ++t) {
      tasks.push_back(must(events::create_task(ledger, Actor::user(), "Task " + std::to_string(t), std::nullopt,
                                               std::nullopt, 1000 + t),
                           "task")
                          .task);
    }
    tips.resize(repos.size());
    for (std::size_t r = 0; r < repos.size(); ++r) {
      tips[r].push_back("main");
      for (const auto& t : tasks) {
        // The name comes from the application's own function, not from a pattern repeated here, so
        // the history can match branch to task.
        const std::string branch = cmd::task_branch_name(p, t);
        // Each branch starts at c54, since main ends at c59. With its two commits below it is 2
        // ahead and 5 behind, so neither side of the divergence is empty.
        must_git(repos[r], {"checkout", "--quiet", "-b", branch, "main~5"});
        for (int i = 0; i < 2; ++i) {
          std::ofstream(fs::path(repos[r]) / ("t" + std::to_string(t.number))) << i << "\n";
          must_git(repos[r], {"add", "-A"});
          must_git(repos[r], {"commit", "--quiet", "-m", "work"});
        }
        tips[r].push_back(branch);
      }
      must_git(repos[r], {"checkout", "--quiet", "main"});
    }
    // A second project whose tasks each have a workspace of 300 small files.
    measured_project = must(registry::create_project(reg.connection(), "Sizes", "SIZ", {}, 1), "project").id;
    auto sizes = must(events::open_in(calvorine_core::store::paths::DataDir(root / "data"), measured_project), "ledger");
    for (int w = 0; w < kWorkspaces; ++w) {
      const auto t = must(events::create_task(sizes, Actor::user(), "W", std::nullopt, std::nullopt, 1), "task").task;
      // Each workspace directory is named by its task's id. The 300 files spread evenly, 30 in
      // each of d0 to d9, which makes 6,000 files over the 20 workspaces.
      const fs::path ws = root / "data" / "workspaces" / t.id;
      for (int f = 0; f < 300; ++f) {
        fs::create_directories(ws / ("d" + std::to_string(f % 10)));
        std::ofstream(ws / ("d" + std::to_string(f % 10)) / ("f" + std::to_string(f))) << std::string(700, 'x');
      }
      workspaces.push_back(ws);
    }
    // Created last, once the data directory is set and both projects are filled.
    state = std::make_unique<cmd::AppState>();
  }
};

// The first caller pays for the whole setup. Benchmarks call this before their loop, so that cost
// stays out of the measured time.
World& world() {
  static World w;
  return w;
}

void BM_ReadGitHistory_Project(benchmark::State& st) {
  World& w = world();
  for (auto _ : st) {
    auto h = gc::read_git_history(*w.state, w.project, std::nullopt, std::nullopt);
    // A short or failed answer stops the run instead of being reported as a fast one. Branches are
    // counted in the first repository only.
    if (!h || h->size() != kRepos || (*h)[0].task_branches.size() != kTasks) calvorine_bench::die("read_git_history");
    benchmark::DoNotOptimize(h);
  }
}
BENCHMARK(BM_ReadGitHistory_Project)->Unit(benchmark::kMillisecond)->UseRealTime();

// The history's own log run for every repository, one after another.
void BM_PlainGitLog_Serial(benchmark::State& st) {
  World& w = world();
  for (auto _ : st) {
    for (std::size_t r = 0; r < w.repos.size(); ++r) {
      std::vector<std::string> argv = {"git", "-C", w.repos[r], "log", "--topo-order", "--decorate=full",
                                       "--pretty=format:%H%x1f%h%x1f%s%x1f%an%x1f%aI%x1f%ar%x1f%P%x1f%D%x1e",
                                       "--max-count=241"};
      // One log walks all 31 tips and prints a shared commit once: 60 on main plus 30 × 2 on the
      // branches gives 120, below the 241 limit.
      argv.insert(argv.end(), w.tips[r].begin(), w.tips[r].end());
      // Ends the revisions, so git does not have to decide whether a branch name is a path.
      argv.push_back("--");
      benchmark::DoNotOptimize(plain(argv));
    }
  }
}
// Wall time, because the work happens in child processes that this thread's processor time leaves
// out.
BENCHMARK(BM_PlainGitLog_Serial)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every git run the project view makes for its live task branches and its graph, one after
// another: the branch list, the checkout list, the base, each task branch's divergence, the log.
void BM_PlainGitSameRuns_Serial(benchmark::State& st) {
  World& w = world();
  for (auto _ : st) {
    for (std::size_t r = 0; r < w.repos.size(); ++r) {
      const std::string& d = w.repos[r];
      benchmark::DoNotOptimize(plain({"git", "-C", d, "for-each-ref", "--format=%(refname:short) %(objectname)", "refs/heads"}));
      benchmark::DoNotOptimize(plain({"git", "-C", d, "worktree", "list", "--porcelain"}));
      benchmark::DoNotOptimize(plain({"git", "-C", d, "rev-parse", "--verify", "--quiet", "main^{commit}"}));
      // Starts at 1 because entry 0 is main itself. Each repository therefore costs 3 + 30 + 1 =
      // 34 git processes, 340 per iteration.
      for (std::size_t b = 1; b < w.tips[r].size(); ++b) {
        benchmark::DoNotOptimize(plain({"git", "-C", d, "rev-list", "--left-right", w.tips[r][b] + "...main"}));
      }
      std::vector<std::string> argv = {"git", "-C", d, "log", "--topo-order", "--decorate=full",
                                       "--pretty=format:%H%x1f%h%x1f%s%x1f%an%x1f%aI%x1f%ar%x1f%P%x1f%D%x1e",
                                       "--max-count=241"};
      argv.insert(argv.end(), w.tips[r].begin(), w.tips[r].end());
      argv.push_back("--");
      benchmark::DoNotOptimize(plain(argv));
    }
  }
}
BENCHMARK(BM_PlainGitSameRuns_Serial)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MeasureWorkspaces(benchmark::State& st) {
  World& w = world();
  for (auto _ : st) {
    auto sizes = gc::measure_workspaces(*w.state, w.measured_project);
    if (!sizes || sizes->size() != kWorkspaces) calvorine_bench::die("measure_workspaces");
    benchmark::DoNotOptimize(sizes);
  }
}
BENCHMARK(BM_MeasureWorkspaces)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Du(benchmark::State& st) {
  World& w = world();
  // One du process takes all the workspaces, so its startup cost is paid once per iteration.
  std::vector<std::string> argv = {"du", "-s", "--block-size=512"};
  for (const auto& ws : w.workspaces) argv.push_back(ws.string());
  for (auto _ : st) benchmark::DoNotOptimize(plain(argv));
}
BENCHMARK(BM_Du)->Unit(benchmark::kMillisecond)->UseRealTime();

// A remote that accepts the connection and never answers holds the fetch for its whole bound;
// meanwhile task reads go through the same application state.
void BM_GetTaskDuringStalledFetch(benchmark::State& st) {
  const fs::path root = calvorine_bench::scratch_root() / "stalled";
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port is left at 0, so the kernel picks a free one and getsockname writes it back into addr
  // for the remote's URL. Nothing calls accept: the kernel completes connections from the backlog,
  // so git connects and then waits for a reply.
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 8) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    calvorine_bench::die("listener");
  }
  const fs::path repo = root / "app";
  fs::create_directories(repo);
  must_git(repo, {"init", "--quiet", "--initial-branch=main"});
  std::ofstream(repo / "a") << "a\n";
  must_git(repo, {"add", "-A"});
  must_git(repo, {"commit", "--quiet", "-m", "a"});
  must_git(repo, {"remote", "add", "origin", "git://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/x"});
  auto reg = must(registry::open(), "registry");
  const std::string project = must(registry::create_project(reg.connection(), "Stall", "STL", {repo.string()}, 1), "p").id;
  // The fetch thread and the reads must share this one object, or they could not contend for its
  // lock.
  cmd::AppState state;
  const std::string task = must(cmd::get_task(state, project, must(state.with_ledger(project, [](auto& c) {
                                  return events::create_task(c, Actor::user(), "T", std::nullopt, std::nullopt, 1);
                                }), "task").task.id), "read").id;
  for (auto _ : st) {
    const auto start = std::chrono::steady_clock::now();
    std::jthread fetch([&] { (void)cmd::check_base_freshness(state, project, task); });
    // Gives the fetch time to start and connect before the first read.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    double worst = 0;
    int reads = 0;
    // Stops at 7 s, inside the 8 s bound, so reads overlap the stalled fetch. From 0.5 s on, with
    // 100 ms pauses, that allows at most 65 reads.
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(7)) {
      const auto t0 = std::chrono::steady_clock::now();
      if (!cmd::get_task(state, project, task)) calvorine_bench::die("get_task");
      // The worst read is kept, not the mean, since one long wait for the lock would be diluted
      // among dozens of quick reads.
      worst = std::max(worst, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      ++reads;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Joined before the counters are set, so fetch_s covers the whole fetch.
    fetch.join();
    st.counters["worst_get_task_ms"] = worst;
    st.counters["reads"] = reads;
    // The read loop alone lasts until 7 s, so a fetch that failed early still shows about 7 here;
    // a value near 8 shows that it was held to its bound.
    st.counters["fetch_s"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  ::close(listener);
}
// One iteration, as each lasts as long as the fetch and overwrites the counters. The reported time
// is that of the stall; the read latency is in worst_get_task_ms.
BENCHMARK(BM_GetTaskDuringStalledFetch)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
