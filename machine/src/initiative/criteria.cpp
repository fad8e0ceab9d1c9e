/*
 * Runs the objective criteria of an initiative one at a time and turns each run into a pass or
 * fail with short evidence. An evaluation first settles the directories and the commit text, then
 * hands each planned criterion to a shell command in the first directory or to a declared check in
 * every directory that has it. Both kinds end in the same outcome type, so one function words the
 * evidence. Separately, a mutex-guarded table maps initiative ids to stop flags; evaluating does
 * not register itself, so a caller registers first and passes the guard's flag in for a stop
 * request to reach the run.
 */
#include "initiative/criteria.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <unordered_map>

#include "checks/command_gate.h"
#include "git/runner.h"
#include "json/record.h"
#include "runner/steps.h"
#include "util/text.h"

namespace calvorine_core::json {
namespace ini = calvorine_machine::initiative;
template <>
constexpr auto record<ini::CriterionRun> =
    record_def("CriterionRun", field("index", &ini::CriterionRun::index), field("criterion", &ini::CriterionRun::criterion),
               field("passed", &ini::CriterionRun::passed), field("evidence", &ini::CriterionRun::evidence),
               field("commit", &ini::CriterionRun::commit));
}  // namespace calvorine_core::json

namespace calvorine_machine::initiative {

CALVORINE_JSON_RECORD_IMPL(CriterionRun)

namespace {

using calvorine_core::domain::Initiative;
using calvorine_core::store::StoreError;

std::unexpected<StoreError> refuse(std::string text) { return std::unexpected(StoreError::other(std::move(text))); }

constexpr std::size_t kEvidenceBytes = 600;
// 100 × 365 × 86,400 seconds. It stands for "no limit" yet stays a finite duration: even as
// nanoseconds, about 3.15e18, it fits a signed 64-bit count.
constexpr std::uint64_t kCenturySecs = 3'153'600'000ULL;
constexpr std::uint64_t kDefaultCommandSecs = 540;

// "label@0123456789" per directory whose HEAD resolves, joined; none when none answers.
std::optional<std::string> commit_text(const std::vector<std::pair<std::string, fs::path>>& dirs) {
  std::string out;
  for (const auto& [repo, dir] : dirs) {
    auto head = git::git_indexed(dir.string(), {"rev-parse", "HEAD"});
    // A directory without an answer is left out rather than failing the evaluation, so the text
    // may name fewer repositories than were run in.
    if (!head) continue;
    const std::string sha = calvorine_core::util::trim(*head);
    if (sha.empty()) continue;
    out += (out.empty() ? "" : ", ") + label(repo) + "@" + sha.substr(0, 10);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// Brings a check's outcome into the command shape, so that `succeeded()` and `describe_run` judge
// and word both kinds alike.
checks::CommandOutcome as_command(const calvorine_machine::circuit::steps::CheckOutcome& o) {
  checks::CommandOutcome c;
  c.exit_code = o.exit_code;
  c.timed_out = o.timed_out;
  c.stopped = o.stopped;
  c.duration_ms = o.duration_ms;
  c.output_tail = o.output_tail;
  return c;
}

// What either kind of criterion hands back to `evaluate`; with `stopped` set, the other two fields
// are discarded there.
struct Ran {
  bool passed = false;
  std::string evidence;
  bool stopped = false;
};

// Uses one directory only, however many repositories there are. A refusal comes back as a failed
// run with the refusal as its evidence, not as an error, so the criteria after it still run.
Ran run_command(const SuccessCriterion::Command& c, const std::pair<std::string, fs::path>& first, const EnvLookup& env_of,
                checks::OutputCallback on_output, const checks::StopFlag& stop) {
  // The text may come from an agent or another machine: it runs only once the person allowed it here.
  if (auto refusal = checks::command_refusal(c.command)) return Ran{false, std::move(*refusal), false};
  // The repository path selects the variables, while the paired directory, which may be a worktree
  // elsewhere, is where the command is run.
  const auto outcome = checks::run_shell_command_job(first.second, c.command, std::chrono::seconds(command_time_limit(c)),
                                                     env_of ? env_of(first.first) : checks::EnvPairs{}, std::nullopt,
                                                     std::move(on_output), stop);
  return Ran{outcome.succeeded(), describe_run(outcome), outcome.stopped};
}

Ran run_check(const SuccessCriterion::Check& c, const std::vector<std::pair<std::string, fs::path>>& dirs,
              const ChecksLookup& checks_of, const EnvLookup& env_of, const checks::OutputCallback& on_output,
              const checks::StopFlag& stop) {
  std::vector<std::pair<std::string, checks::CommandOutcome>> kept;
  bool stopped = false;
  for (const auto& [repo, dir] : dirs) {
    const auto declared = checks_of ? checks_of(repo) : std::vector<project::RepoCheck>{};
    const auto found = std::find_if(declared.begin(), declared.end(),
                                    [&](const project::RepoCheck& k) { return k.name == c.check; });
    // A repository that does not declare the check neither passes nor fails it; the verdict rests
    // on those that do.
    if (found == declared.end()) continue;
    const auto outcome = calvorine_machine::circuit::steps::run_check_in(dir, label(repo), *found, env_of ? env_of(repo) : checks::EnvPairs{},
                                              on_output, stop);
    kept.emplace_back(label(repo), as_command(outcome));
    // The remaining repositories are not started after a stop.
    if (outcome.stopped) {
      stopped = true;
      break;
    }
  }
  // Must come before the verdict: `all_of` over an empty list is true, so a check nobody declares
  // would otherwise pass.
  if (kept.empty()) return Ran{false, "no repo declares a check named \"" + c.check + "\"", stopped};
  const bool passed = std::all_of(kept.begin(), kept.end(), [](const auto& k) { return k.second.succeeded(); });
  std::string evidence;
  for (const auto& [repo, outcome] : kept) {
    // A failed criterion shows just the failing repositories: with one at exit 0 and another at
    // exit 1, only the second is described. When all pass, each is described.
    if (!passed && outcome.succeeded()) continue;
    evidence += (evidence.empty() ? "" : "\n") + repo + ": " + describe_run(outcome);
  }
  return Ran{passed, std::move(evidence), stopped};
}

// The process-wide table of running evaluations.
std::mutex g_running_mutex;  // guards running()
// Call with `g_running_mutex` held. The map is never destroyed, so a guard that ends during
// process exit still finds it.
std::unordered_map<std::string, checks::StopFlag>& running() {
  static auto* table = new std::unordered_map<std::string, checks::StopFlag>();
  return *table;
}

}  // namespace

Result<std::vector<std::pair<std::string, fs::path>>> evaluation_dirs(const Workspace& ws, const Initiative& initiative) {
  std::vector<std::pair<std::string, fs::path>> out;
  // An empty branch name counts as no branch. This path can return an empty list when the project
  // has no repositories, which `evaluate` handles; the worktree path refuses instead.
  if (initiative.land_as_it_goes && (!initiative.branch || initiative.branch->empty())) {
    for (const auto& repo : ws.repos) out.emplace_back(repo, fs::path(repo));
    return out;
  }
  out = worktrees(ws.repos, ws.dir);
  if (out.empty()) {
    return refuse("\"" + initiative.name +
                  "\" has no initiative branch on this machine yet \u2014 it is made when the first task in it starts, "
                  "and the criteria are run against it");
  }
  return out;
}

std::vector<std::size_t> evaluation_plan(const Initiative& initiative, std::optional<std::size_t> only) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < initiative.success_criteria.size(); ++i) {
    if (only && *only != i) continue;
    if (initiative.success_criteria[i].objective()) out.push_back(i);
  }
  return out;
}

std::uint64_t command_time_limit(const SuccessCriterion::Command& command) {
  if (!command.timeout_secs) return kDefaultCommandSecs;
  return *command.timeout_secs == 0 ? kCenturySecs : *command.timeout_secs;
}

std::string describe_run(const checks::CommandOutcome& outcome) {
  // Rounds up to whole seconds: 1 ms gives 1, 2000 ms gives 2, 2001 ms gives 3.
  const std::uint64_t secs = (outcome.duration_ms + 999) / 1000;
  std::string head;
  // Tested before the exit code, so a run that has both reads as a time-out.
  if (outcome.timed_out) {
    head = "timed out after " + std::to_string(secs) + "s";
  } else if (outcome.exit_code) {
    head = "exit " + std::to_string(*outcome.exit_code) + " in " + std::to_string(secs) + "s";
  } else {
    head = "could not be run";
  }
  const std::string tail = calvorine_core::util::trim(outcome.output_tail);
  if (tail.empty()) return head;
  if (tail.size() <= kEvidenceBytes) return head + "\n" + tail;
  // For a trimmed tail of 1000 bytes this starts at 400. If the first line break is then at offset
  // 50 of the 600 kept bytes, 51 go and 549 remain.
  std::size_t start = tail.size() - kEvidenceBytes;
  // Never start inside a character: move on to the next leading byte.
  while (start < tail.size() && (static_cast<unsigned char>(tail[start]) & 0xC0) == 0x80) ++start;
  std::string kept = tail.substr(start);
  // The output was cut: start at a whole line when there is one.
  if (const auto nl = kept.find('\n'); nl != std::string::npos) kept.erase(0, nl + 1);
  return head + "\n" + kept;
}

Result<std::vector<CriterionRun>> evaluate(const Workspace& ws, const Initiative& initiative,
                                           std::optional<std::size_t> only, const ChecksLookup& checks_of,
                                           const EnvLookup& env_of, const ProgressTo& progress,
                                           const checks::StopFlag& stop) {
  const auto& criteria = initiative.success_criteria;
  // `only` is 0-based but the messages count from 1: 3 against a list of three reads "no criterion
  // 4". Checked here because `evaluation_plan` would just return an empty plan.
  if (only) {
    if (*only >= criteria.size()) {
      return refuse("\"" + initiative.name + "\" has no criterion " + std::to_string(*only + 1) + " \u2014 it has " +
                    std::to_string(criteria.size()));
    }
    if (!criteria[*only].objective()) {
      return refuse("criterion " + std::to_string(*only + 1) + " is judged \u2014 it is assessed, not run");
    }
  }
  const auto dirs = CV_TRY(evaluation_dirs(ws, initiative));
  // Read once, before anything runs, so all results of one evaluation carry the same text even if
  // a command moves HEAD.
  const auto commit = commit_text(dirs);
  const auto report = [&](CriterionProgress p) {
    if (progress) progress(p);
  };
  // A null flag means that the evaluation cannot be stopped this way.
  const auto stop_asked = [&] { return stop && stop->load(); };
  std::vector<CriterionRun> runs;
  for (const std::size_t index : evaluation_plan(initiative, only)) {
    // A stop between two criteria returns without a `Stopped` report, since the next one was never
    // reported as started.
    if (stop_asked()) return runs;
    report({CriterionProgress::Started{index}});
    checks::OutputCallback on_output = [&, index](std::string_view chunk) {
      report({CriterionProgress::Output{index, std::string(chunk)}});
    };
    const SuccessCriterion& criterion = criteria[index];
    Ran ran;
    if (const auto* c = std::get_if<SuccessCriterion::Command>(&criterion.v)) {
      if (dirs.empty()) {
        // A project without repositories gives a command nowhere to run.
        ran = Ran{false, "there is no repository to run the command in", false};
      } else {
        ran = run_command(*c, dirs.front(), env_of, on_output, stop);
      }
    } else if (const auto* k = std::get_if<SuccessCriterion::Check>(&criterion.v)) {
      ran = run_check(*k, dirs, checks_of, env_of, on_output, stop);
    }
    // The flag is read again after the run: a stop raised just as a criterion finished drops its
    // result, even a pass.
    if (ran.stopped || stop_asked()) {
      report({CriterionProgress::Stopped{index}});
      return runs;
    }
    CriterionRun run{index, criterion, ran.passed, std::move(ran.evidence), commit};
    // Reported before the move below, which empties `run`.
    report({CriterionProgress::Finished{run}});
    runs.push_back(std::move(run));
  }
  return runs;
}

// The table and the guard share one flag. Registering the same id again replaces the entry, so
// `stop_evaluation` then reaches the newer run only, while the older guard keeps its own flag.
EvaluationGuard EvaluationGuard::register_run(const std::string& initiative_id) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(g_running_mutex);
  running()[initiative_id] = flag;
  return EvaluationGuard(initiative_id, std::move(flag));
}

// A guard without a flag does nothing when destroyed, so the moved-from one leaves the table entry
// to its new owner.
EvaluationGuard::EvaluationGuard(EvaluationGuard&& other) noexcept
    : id_(std::move(other.id_)), flag_(std::move(other.flag_)) {
  other.flag_.reset();
}

EvaluationGuard::~EvaluationGuard() {
  if (!flag_) return;
  std::lock_guard lock(g_running_mutex);
  // Only this guard's own flag: a newer run of the same initiative keeps its entry.
  if (auto it = running().find(id_); it != running().end() && it->second == flag_) running().erase(it);
}

bool is_evaluating(const std::string& initiative_id) {
  std::lock_guard lock(g_running_mutex);
  return running().contains(initiative_id);
}

// Only raises the flag; the entry stays until the guard ends, so `is_evaluating` remains true
// while the run winds down.
bool stop_evaluation(const std::string& initiative_id) {
  std::lock_guard lock(g_running_mutex);
  auto it = running().find(initiative_id);
  if (it == running().end()) return false;
  it->second->store(true);
  return true;
}

}  // namespace calvorine_machine::initiative
