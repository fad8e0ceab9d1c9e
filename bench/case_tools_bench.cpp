// `submit_case` with six evidence rows over a workspace of two repositories, against the same number
// of plain git runs (two "rev-parse HEAD", six "cat-file blob") in a loop: the tool's own cost beyond
// git. Both are timed in the same iterations and their ratio reported; the git runs of one filing are
// counted once through a logging `git` first on PATH.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <fstream>

#include "bench_support.h"
#include "case_tools/submit_case.h"
#include "cross_project/references.h"
#include "domain/event.h"
#include "domain/payloads/plans_reviews.h"
#include "domain/payloads/task_fields.h"
#include "git/runner.h"
#include "json/source.h"
#include "attachments/attachments.h"
#include "bench_tool_host.h"
#include "process/spawn.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "store/paths.h"

namespace {

namespace fs = std::filesystem;
namespace git = calvorine_machine::git;
namespace mcp = calvorine_machine::mcp;
using calvorine_core::json::Value;
using calvorine_core::store::StoreError;

// Refuses cross-task writes and stages attachments as the application does.
class Host : public calvorine_bench::QuietToolHost {
 public:
  // Both values are always passed on, so ledgers open under `data` and `project` returns `p` for
  // any id.
  Host(fs::path data, calvorine_machine::project::Project p) : QuietToolHost(std::move(data), std::move(p)) {
    cross_task_answer = mcp::CrossTaskAnswer::Denied;
  }
  std::expected<calvorine_core::domain::Attachment, StoreError> stage_attachment(
      const std::string& project_id, const std::string& task_id, const std::filesystem::path& source,
      std::int64_t at, std::uint64_t limit) override {
    return calvorine_lib::commands::stage_file(project_id, task_id, source, at, limit);
  }
};

// Everything a filing and its plain git counterpart need, built once and then only read. `tips`
// and `blobs` list the git runs of `raw_round`, while `host`, `scope` and `arguments` are what
// `submit_case` is called with.
struct Setup {
  fs::path data;
  std::string task_id;
  mcp::TaskScope scope;
  std::unique_ptr<Host> host;
  Value arguments;
  std::vector<std::pair<fs::path, std::string>> tips;  // worktree, tip
  std::vector<std::pair<fs::path, std::string>> blobs;  // worktree, "tip:path"
};

void must_git(const fs::path& dir, const std::vector<std::string>& args) {
  calvorine_bench::must(git::git_indexed(dir.string(), args), "git");
}

// The static is built on the first call, which comes before the timed loop. Later runs of the
// benchmark function reuse the same repositories and ledger.
const Setup& setup() {
  static const Setup s = [] {
    Setup s;
    s.data = calvorine_bench::scratch_root() / "data";
    ::setenv("CALVORINE_DATA_DIR", s.data.c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    s.task_id = calvorine_core::domain::Event::new_id();
    calvorine_machine::project::Project p;
    p.id = calvorine_core::domain::Event::new_id();
    // The last path components match the worktree directories made below and the `repo` of each
    // evidence row.
    p.repo_paths = {"/src/api", "/src/web"};
    std::string rows;
    for (const char* name : {"api", "web"}) {
      const fs::path dir = s.data / "workspaces" / s.task_id / name;
      fs::create_directories(dir / "src");
      must_git(dir, {"init", "--quiet", "--initial-branch=main"});
      // Each file has 400 lines, so the cited range of 10 to 40 lies well inside it.
      for (int f = 0; f < 3; ++f) {
        std::ofstream out(dir / "src" / ("f" + std::to_string(f) + ".cpp"));
        for (int l = 0; l < 400; ++l) out << "int line_" << l << " = " << l << ";\n";
      }
      must_git(dir, {"add", "-A"});
      must_git(dir, {"-c", "user.name=B", "-c", "user.email=b@example.com", "commit", "--quiet", "-m", "base"});
      // The tip can only be read once the commit exists, and the blob names below are built from
      // it.
      const std::string tip = calvorine_bench::must(git::git_indexed(dir.string(), {"rev-parse", "HEAD"}), "head");
      s.tips.emplace_back(dir, tip);
      for (int f = 0; f < 3; ++f) {
        const std::string path = "src/f" + std::to_string(f) + ".cpp";
        s.blobs.emplace_back(dir, tip + ":" + path);
        // Two repositories with three files each give six rows, with a comma before all but the
        // first. The first row claims "claim api0" for `src/f0.cpp` in `api`.
        rows += std::string(rows.empty() ? "" : ",") + R"({"claim":"claim )" + name + std::to_string(f) +
                R"(","kind":"code","repo":")" + name + R"(","path":")" + path + R"(","start_line":10,"end_line":40})";
      }
    }
    s.host = std::make_unique<Host>(s.data, p);
    s.scope = mcp::TaskScope{p.id, s.task_id, std::nullopt, mcp::SessionKind::Coding};
    // The task has to be in the ledger before anything is filed for it, so its creation is
    // appended here as the first event.
    auto conn = calvorine_bench::must(s.host->open_ledger(p.id), "ledger");
    calvorine_bench::must(calvorine_core::store::events::append_event(
                              conn, s.task_id, calvorine_core::domain::Actor::user(),
                              calvorine_core::domain::payload::TaskCreated{1, "Bench", std::nullopt, std::nullopt}, 1),
                          "task");
    // Parsing happens once here, so building the JSON arguments is not part of a timed filing.
    s.arguments = calvorine_bench::must(
        calvorine_core::json::parse(R"({"tldr":"t","need":"n","approach":"a","implications":"none","evidence":[)" +
                                    rows + "]}"),
        "arguments");
    return s;
  }();
  return s;
}

// Starts git directly through `process::run`, not through the program's git runner, so the
// baseline is little more than the cost of the process itself. The output is not looked at, only
// the success.
void raw_git(const fs::path& dir, std::vector<std::string> args) {
  calvorine_core::process::Command cmd;
  cmd.argv = {"git", "-C", dir.string()};
  cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
  auto r = calvorine_core::process::run(cmd);
  if (!r || !r->success()) calvorine_bench::die("plain git failed");
}

// Runs two "rev-parse" and six "cat-file" processes, eight in all, strictly one after another.
void raw_round(const Setup& s) {
  for (const auto& [dir, tip] : s.tips) raw_git(dir, {"rev-parse", "HEAD"});
  for (const auto& [dir, blob] : s.blobs) raw_git(dir, {"cat-file", "blob", blob});
}

// The git runs of one filing, through a logging `git` first on PATH (set up and removed here).
double count_git_runs(const Setup& s) {
  const fs::path bin = calvorine_bench::scratch_root() / "shim";
  const fs::path log = calvorine_bench::scratch_root() / "git-runs.log";
  fs::create_directories(bin);
  std::ofstream(log, std::ios::trunc).close();  // the benchmark function runs more than once
  // The script appends its arguments as one line and then replaces itself with git by absolute
  // path. A bare `git` there would find the script again, since its directory comes first on PATH.
  std::ofstream(bin / "git") << "#!/bin/sh\necho \"$@\" >> '" << log.string() << "'\nexec /usr/bin/git \"$@\"\n";
  fs::permissions(bin / "git", fs::perms::owner_all);
  // Copied into a string before PATH is changed, because the pointer from `getenv` may not survive
  // `setenv`. The copy also restores the old value after the filing.
  const std::string path = ::getenv("PATH") ? ::getenv("PATH") : "/usr/bin:/bin";
  ::setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
  // A complete filing, made before the timed loop, so the cost of the logging script stays out of
  // the figures.
  calvorine_bench::must(mcp::case_::submit_case(*s.host, s.scope, s.arguments), "submit_case");
  ::setenv("PATH", path.c_str(), 1);
  std::ifstream in(log);
  double n = 0;
  // One logged line stands for one git run, so the number of lines is the count.
  for (std::string line; std::getline(in, line);) {
    ++n;
    if (::getenv("CASE_BENCH_SHOW_RUNS")) std::fprintf(stderr, "git %s\n", line.c_str());
  }
  return n;
}

// Each iteration times a filing, a round of plain git and a sample of ledger work back to back, so
// a slow spell of the machine tends to touch all three. Only the filing counts as the iteration's
// time; the other two are summed separately and reported as counters.
void BM_SubmitCaseAgainstRawGit(benchmark::State& state) {
  const Setup& s = setup();
  const double runs = count_git_runs(s);
  using Clock = std::chrono::steady_clock;
  double tool_s = 0;
  double raw_s = 0;
  double ledger_s = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto answer = mcp::case_::submit_case(*s.host, s.scope, s.arguments);
    const auto t1 = Clock::now();
    // The answer is checked after `t1` is taken, so the check adds nothing to the filing's time.
    // It falls into the plain git span instead, where it is negligible beside eight processes.
    if (!answer) calvorine_bench::die(answer.error().display());
    raw_round(s);
    const auto t2 = Clock::now();
    // The ledger's share of a filing: a connection opened, the task read, one event appended.
    {
      auto conn = calvorine_bench::must(s.host->open_ledger(s.scope.project_id), "ledger");
      calvorine_bench::must(calvorine_core::store::events::get_task(conn, s.task_id), "task");
      calvorine_bench::must(calvorine_core::store::events::append_event(
                                conn, s.task_id, calvorine_core::domain::Actor::user(),
                                calvorine_core::domain::payload::ReviewCommentStatusChanged{
                                    "none", calvorine_core::domain::ReviewCommentStatus::Open},
                                2),
                            "append");
    }
    // The clock is read after the block has closed, so the ledger's share includes destroying the
    // connection.
    ledger_s += std::chrono::duration<double>(Clock::now() - t2).count();
    tool_s += std::chrono::duration<double>(t1 - t0).count();
    raw_s += std::chrono::duration<double>(t2 - t1).count();
    // Hands the benchmark library the filing alone; without it the plain git and ledger work would
    // count as well.
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  state.counters["git_runs"] = runs;
  state.counters["raw_runs"] = static_cast<double>(s.tips.size() + s.blobs.size());
  // The sums are in seconds, so 0.5 s over 10 iterations is reported as 50 ms for each.
  state.counters["tool_ms"] = tool_s * 1000.0 / static_cast<double>(state.iterations());
  state.counters["raw_ms"] = raw_s * 1000.0 / static_cast<double>(state.iterations());
  state.counters["ledger_ms"] = ledger_s * 1000.0 / static_cast<double>(state.iterations());
  // A ratio of the two sums, not a mean of per-iteration ratios: 0.6 s of filings against 0.4 s of
  // plain git gives 1.5. It is 0 when no plain git time was gathered.
  state.counters["ratio"] = raw_s > 0 ? tool_s / raw_s : 0;
}
// Manual time makes the library use the values from `SetIterationTime`. The minimum of three
// seconds applies to those too, so the run lasts longer by the wall clock.
BENCHMARK(BM_SubmitCaseAgainstRawGit)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace
