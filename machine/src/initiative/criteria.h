// Running an initiative's objective success criteria against its work on this machine: where they
// run, which run, each as a command or a declared check, the words of a run and the process-wide
// table of running evaluations with their stop flags. Blocking; any thread; the table has its mutex.
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "checks/shell.h"
#include "json/codec.h"
#include "domain/initiative_records.h"
#include "initiative/branch.h"
#include "project/project.h"

namespace calvorine_machine::initiative {

using calvorine_core::domain::SuccessCriterion;

// One criterion's result. JSON keys "index", "criterion", "passed", "evidence", "commit" in this
// order; no commit as null.
struct CriterionRun {
  std::size_t index = 0;  // its 0-based place in the initiative's list
  SuccessCriterion criterion;
  bool passed = false;
  std::string evidence;
  std::optional<std::string> commit;
  bool operator==(const CriterionRun&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(CriterionRun)

// What an evaluation reports while it runs.
struct CriterionProgress {
  struct Started {
    std::size_t index = 0;
  };
  struct Output {
    std::size_t index = 0;
    std::string chunk;
  };
  struct Finished {
    CriterionRun run;
  };
  struct Stopped {
    std::size_t index = 0;
  };
  std::variant<Started, Output, Finished, Stopped> v;
};
using ProgressTo = std::function<void(const CriterionProgress&)>;

// Repository path → the checks it declares (nothing when none or unreadable), and → its variables.
using ChecksLookup = std::function<std::vector<project::RepoCheck>(const std::string& repo)>;
using EnvLookup = std::function<checks::EnvPairs(const std::string& repo)>;

// (repository path, directory) the criteria run in: the repositories themselves for an initiative
// that lands as it goes without a branch of its own, else the workspace's worktrees here (none is
// refused: the branch is made when the first member starts).
Result<std::vector<std::pair<std::string, fs::path>>> evaluation_dirs(const Workspace& ws,
                                                                      const calvorine_core::domain::Initiative& initiative);
// The indexes, ascending, of the criteria that are not judged; only `only` when given and not judged.
std::vector<std::size_t> evaluation_plan(const calvorine_core::domain::Initiative& initiative,
                                         std::optional<std::size_t> only);
// The seconds a command criterion may run: 540 without a time-out, a hundred years for 0.
std::uint64_t command_time_limit(const SuccessCriterion::Command& command);
// "exit 1 in 2s", "timed out after 9s" or "could not be run", then the end of the output on whole
// lines (at most 600 bytes).
std::string describe_run(const checks::CommandOutcome& outcome);

// Runs the planned criteria one after another, reporting each. Refuses an index past the list and a
// judged criterion; a stop ends the run with the runs finished before it (the stopped one has none).
Result<std::vector<CriterionRun>> evaluate(const Workspace& ws, const calvorine_core::domain::Initiative& initiative,
                                           std::optional<std::size_t> only, const ChecksLookup& checks_of,
                                           const EnvLookup& env_of, const ProgressTo& progress,
                                           const checks::StopFlag& stop);

// The registration of one running evaluation in the process-wide table (guarded by its own mutex):
// a newer one for the same initiative replaces it there, and its end never removes the newer one.
class EvaluationGuard {
 public:
  static EvaluationGuard register_run(const std::string& initiative_id);
  EvaluationGuard(EvaluationGuard&& other) noexcept;
  EvaluationGuard& operator=(EvaluationGuard&&) = delete;
  EvaluationGuard(const EvaluationGuard&) = delete;
  ~EvaluationGuard();
  bool stopped() const { return flag_ && flag_->load(); }
  const checks::StopFlag& flag() const { return flag_; }

 private:
  EvaluationGuard(std::string id, checks::StopFlag flag) : id_(std::move(id)), flag_(std::move(flag)) {}
  std::string id_;
  checks::StopFlag flag_;
};
bool is_evaluating(const std::string& initiative_id);
// Raises the registered run's stop flag; false when none is registered.
bool stop_evaluation(const std::string& initiative_id);

}  // namespace calvorine_machine::initiative
