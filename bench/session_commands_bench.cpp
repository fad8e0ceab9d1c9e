// The session commands against plain git and a direct start: the commit capture of a closing
// span over a worktree 500 commits ahead of its base (every commit already recorded) against
// "git log --name-only main..HEAD"; and putting a task's agent to work in a new worktree until its
// first output reaches the windows against "git worktree add" plus the same fake program started
// in a pseudo-terminal by the session manager. Ratios are measured in one run.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>

#include <atomic>
#include <functional>
#include <thread>

#include "agent/session/harness_driver.h"
#include "bench_support.h"
#include "state/state.h"
#include "git/runner.h"
#include "harness/harness.h"
#include "lib/app.h"
#include "lib/jobs.h"
#include "process/spawn.h"
#include "session_commands/session_work.h"
#include "shell/recording_shell.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "registry/projects.h"

namespace {

namespace git = calvorine_machine::git;
namespace fs = std::filesystem;
namespace sc = calvorine_lib::session_commands;

// Hands the result to must, labelled git, so setup steps can be written as plain statements with
// no result to check at each call.
void must_git(const fs::path& dir, const std::vector<std::string>& args) {
  calvorine_bench::must(git::git_indexed(dir.string(), args), "git");
}

// State shared by all the benchmarks below. The ids and the worktree path belong to the data
// directory that state was built on, so they are useful only together.
struct Capture {
  std::unique_ptr<calvorine_lib::commands::AppState> state;
  std::string project_id;
  std::string task_id;
  fs::path worktree;
};

// A project whose task's worktree is 500 commits ahead of main, every commit recorded once.
Capture& capture() {
  // A function-local static runs this setup once, on the first call from whichever benchmark or
  // launch_env gets here first. Callers fetch the reference before their timed loop, so the
  // hundreds of git processes started here stay out of the figures.
  static Capture c = [] {
    Capture out;
    const fs::path root = calvorine_bench::scratch_root();
    ::setenv("CALVORINE_DATA_DIR", (root / "data").c_str(), 1);
    const fs::path repo = root / "repo";
    fs::create_directories(repo);
    must_git(repo, {"init", "--quiet", "--initial-branch=main"});
    // The identity is stored in the repository's own config, so commits work without a global one.
    // A linked worktree shares that config, which lets the commits made in the task's worktree
    // below use it too.
    must_git(repo, {"config", "user.name", "B"});
    must_git(repo, {"config", "user.email", "b@example.com"});
    std::ofstream(repo / "a.txt") << "a\n";
    must_git(repo, {"add", "-A"});
    // Main needs a commit before a worktree can branch from it. This one is the base, so it falls
    // outside main..HEAD and is not among the 500 expected below.
    must_git(repo, {"commit", "--quiet", "-m", "base"});
    // Built only after CALVORINE_DATA_DIR points into the scratch directory. Keep that order,
    // because the worktree path below is put together by hand under the same data directory.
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
    // record_new_commits is given only the project and task ids, never a path, so the worktree has
    // to sit where those ids lead: workspaces, then the task id, then the repository's directory
    // name.
    out.worktree = root / "data" / "workspaces" / out.task_id / "repo";
    must_git(repo, {"worktree", "add", "--quiet", "-b", "task", out.worktree.string(), "main"});
    for (int i = 0; i < 500; ++i) {
      // Names cycle through 50 files while the content is the counter: commit 0 writes 0 to f0.txt
      // and commit 50 overwrites it with 50. Each commit therefore changes exactly one file, and
      // git never refuses one as empty. The temporary stream closes at the end of the statement,
      // so the content is on disk before git add runs.
      std::ofstream(out.worktree / ("f" + std::to_string(i % 50) + ".txt")) << i << "\n";
      must_git(out.worktree, {"add", "-A"});
      must_git(out.worktree, {"commit", "--quiet", "-m", "c" + std::to_string(i)});
    }
    // Records everything up front, so the timed calls meet only known commits. The exact count
    // also proves that the capture found the worktree and left out the base commit.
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
    // Zero is the only valid answer here: a positive count would mean the iteration also stored
    // commits and so timed different work.
    if (!n || *n != 0) calvorine_bench::die("capture recorded again");
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_FinalizeCommitCapture)->Unit(benchmark::kMillisecond);

void BM_PlainGitLog(benchmark::State& state) {
  auto& c = capture();
  for (auto _ : state) {
    calvorine_core::process::Command cmd;
    // Lists the same 500 commits with their file names. Starting the git process and collecting
    // its output are part of each timed iteration.
    cmd.argv = {"git", "-C", c.worktree.string(), "log", "--name-only", "main..HEAD"};
    cmd.timeout = std::chrono::minutes(1);
    auto r = calvorine_core::process::run(cmd);
    if (!r || !r->success()) calvorine_bench::die("git log");
    benchmark::DoNotOptimize(r->out.size());
  }
}
BENCHMARK(BM_PlainGitLog)->Unit(benchmark::kMillisecond);

}  // namespace

// ---- putting an agent to work until its first output ----


namespace {

namespace session = calvorine_machine::agent::session;

// The runner's worktree answers a launch needs, without a runner.
class WorktreeOnlyRunner final : public sc::RunDriver {
 public:
  // The one method of this class that returns an error: a launch is not expected to begin a run,
  // so reaching it shows up as a failure. The others report success with empty, false or unchanged
  // values.
  sc::Result<calvorine_core::domain::Task> begin(const sc::ReplicaHandle&, const std::string&, const std::string&, bool,
                                                 calvorine_core::circuit::Circuit,
                                                 const std::optional<std::string>&) override {
    return std::unexpected(sc::StoreError::other("no runner"));
  }
  sc::Result<void> cancel(const sc::ReplicaHandle&, const std::string&, const std::string&, const std::string&) override {
    return {};
  }
  sc::Result<void> cancel_review_lane(const sc::ReplicaHandle&, const std::string&, const std::string&,
                                      const std::string&) override {
    return {};
  }
  sc::Result<void> ensure_runnable(const calvorine_core::circuit::Circuit&) override { return {}; }
  sc::Result<calvorine_core::circuit::Circuit> resolve_circuit(const sc::ReplicaHandle&, const std::string&,
                                                               const calvorine_core::domain::Task&,
                                                               const std::optional<std::string>&) override {
    return calvorine_core::circuit::Circuit{};
  }
  sc::Result<calvorine_core::circuit::Circuit> inline_used_circuits(const sc::ReplicaHandle&,
                                                                    const calvorine_core::circuit::Circuit& c) override {
    // Passes the circuit through unchanged, with nothing inlined.
    return c;
  }
  sc::Result<bool> close_standby(const sc::ReplicaHandle&, const std::string&, const std::string&) override { return false; }
  sc::Result<void> finish_session(const sc::ReplicaHandle&, const std::string&, const std::string&, bool) override {
    return {};
  }
  sc::Result<void> session_exited(const sc::ReplicaHandle&, const std::string&, const std::string&,
                                  std::optional<std::uint64_t>, const std::string&) override {
    return {};
  }
  sc::Result<std::vector<std::string>> fill_missing_worktrees(const sc::ReplicaHandle&, const std::string&,
                                                              const std::string&) override {
    return std::vector<std::string>{};
  }
  sc::Result<bool> session_produced_work(const sc::ReplicaHandle&, const std::string&, const std::string&) override {
    return false;
  }
  sc::Result<sc::SplitPaths> split_read_only(const sc::ReplicaHandle&, const std::string&, const std::string&,
                                             const std::vector<std::string>& paths) override {
    // All paths go into the first list and the second stays empty.
    return sc::SplitPaths{paths, {}};
  }
  std::vector<std::string> task_worktrees(const calvorine_lib::store::registry::Project&, const std::string&) override {
    return {};
  }
};

// A host that tells when the first output arrived.
class FirstOutput final : public calvorine_machine::host::Host {
 public:
  void emit(std::string_view event, const calvorine_core::json::Value&) override {
    if (event == "session://output") seen.store(true);
  }
  // Atomic because the benchmark thread polls it while emit may run on another thread. It is never
  // reset, so each launch needs a host of its own.
  std::atomic<bool> seen{false};
};

// The app is constructed from shell and jobs, so they are kept beside it and must live at least as
// long.
struct Launch {
  calvorine_lib::shell::RecordingShell shell;
  calvorine_lib::JobPool jobs;
  std::unique_ptr<calvorine_lib::App> app;
  fs::path repo;
  fs::path fake;
};

Launch& launch_env() {
  // Allocated once and never deleted, so the app, its shell and its job pool are not torn down
  // while the program exits.
  static Launch* l = [] {
    auto* out = new Launch();
    auto& c = capture();  // the data directory, the project and the application state
    out->app = std::make_unique<calvorine_lib::App>(out->shell, out->jobs);
    out->app->manage(*c.state);
    out->repo = calvorine_bench::scratch_root() / "repo";
    const fs::path bin = calvorine_bench::scratch_root() / "bin";
    fs::create_directories(bin);
    out->fake = bin / "claude";
    // READY is the first output both launch benchmarks wait for. With exec, sleep takes over the
    // shell's process, so the session stays alive under the same pid until it is killed, with no
    // extra child left behind. The stream closes at the end of the statement, before the file is
    // made executable and run.
    std::ofstream(out->fake) << "#!/bin/sh\necho READY\nexec sleep 600\n";
    fs::permissions(out->fake, fs::perms::owner_all);
    ::setenv("PATH", (bin.string() + ":" + std::getenv("PATH")).c_str(), 1);
    ::setenv("HOME", (calvorine_bench::scratch_root() / "home").c_str(), 1);
    // Gives the launched programs an empty home, so settings found through HOME do not affect the
    // timing.
    fs::create_directories(calvorine_bench::scratch_root() / "home");
    sc::install_run_driver(std::make_shared<WorktreeOnlyRunner>());
    return out;
  }();
  return *l;
}

// Tests the condition before the deadline, so one that already holds returns at once; after 30
// seconds it gives up with false. Polling can add roughly one 200 microsecond sleep to a measured
// launch, and both launch benchmarks pay it alike.
bool wait_for(const std::function<bool()>& pred) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// A new task for each launch means that no iteration finds the worktree of an earlier one.
std::string fresh_task(Capture& c) {
  auto task = c.state->with_ledger(c.project_id, [](calvorine_core::store::sqlite::Connection& conn) {
    return calvorine_core::store::events::create_task(conn, calvorine_core::domain::Actor::user(), "Launch",
                                                      std::nullopt, std::nullopt, 1000);
  });
  return calvorine_bench::must(std::move(task), "task").task.id;
}

void BM_LaunchUntilFirstOutput(benchmark::State& state) {
  auto& l = launch_env();
  auto& c = capture();
  for (auto _ : state) {
    state.PauseTiming();
    const std::string task_id = fresh_task(c);
    // The recording shell still holds the events of earlier iterations. With 12 recorded so far,
    // the search below starts at index 12, so output already recorded cannot end this wait.
    const auto before = l.shell.emitted().size();
    state.ResumeTiming();
    auto t = sc::resume_session_with_prompt(*c.state, c.project_id, task_id, sc::ResumeOptions{});
    if (!t) calvorine_bench::die("launch: " + t.error().display());
    if (!wait_for([&] {
          const auto all = l.shell.emitted();
          for (std::size_t i = before; i < all.size(); ++i) {
            if (all[i].event == "session://output") return true;
          }
          return false;
        })) {
      calvorine_bench::die("no output");
    }
    // The fake program would sleep for ten minutes, so it is killed here, outside the timing. The
    // timer must be running again when the loop ends, because the library stops it there itself.
    state.PauseTiming();
    c.state->task_sessions().kill(task_id);
    state.ResumeTiming();
  }
}
// The fixed count keeps the library from choosing its own, since each iteration creates a task and
// starts a process.
BENCHMARK(BM_LaunchUntilFirstOutput)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_WorktreeAddAndPtySpawn(benchmark::State& state) {
  // Called for its side effects as well as the repository path: it puts the fake claude first on
  // PATH, which has to happen before the first spawn.
  auto& l = launch_env();
  session::SessionManager manager;
  // The launch keeps only a pointer to the driver. Being static, the driver outlives the manager
  // and its sessions.
  static const session::HarnessDriver driver(calvorine_machine::harness::driver(calvorine_machine::harness::HarnessId::Claude));
  int n = 0;
  for (auto _ : state) {
    // One name serves as branch, directory, session key and session id. Numbering restarts at
    // direct-0 on each call of this function, and git refuses to create a branch that exists, so
    // the function can run only once per scratch repository. The fixed iteration count below keeps
    // it to a single pass.
    const std::string name = "direct-" + std::to_string(n++);
    const fs::path dir = calvorine_bench::scratch_root() / "direct" / name;
    must_git(l.repo, {"worktree", "add", "--quiet", "-b", name, dir.string(), "main"});
    auto host = std::make_shared<FirstOutput>();
    session::SessionLaunch launch;
    launch.key = name;
    launch.harness = &driver;
    launch.session_id = name;
    launch.cwd = dir;
    launch.prompt = "go";
    // The launch is moved from here, so the later kill uses name and not launch.key.
    auto spawned = manager.spawn(host, std::move(launch));
    if (!spawned) calvorine_bench::die("spawn: " + spawned.error().display());
    if (!wait_for([&] { return host->seen.load(); })) calvorine_bench::die("no output");
    state.PauseTiming();
    manager.kill(name);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_WorktreeAddAndPtySpawn)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
