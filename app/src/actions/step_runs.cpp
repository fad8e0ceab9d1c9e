/*
 * Picks the step's actions, sets aside those that ask for input and takes the rest through
 * `run_action`, each to its end before the next begins. A run that is refused leaves through
 * CV_TRY with an error and no outcome. A run that started and failed ends the loop and is counted
 * in an ordinary "failed" outcome.
 */
#include "actions/step_runs.h"

#include <cstdint>

#include "actions/consent.h"
#include "actions/runs.h"

namespace calvorine_lib::actions {

namespace json = calvorine_core::json;

namespace {

// An exit code of 0 is not enough: a run that was stopped or timed out fails whatever it returned.
bool failed(const ActionRun& run) {
  return !run.finished_at || run.timed_out || run.stopped || !run.exit_code || *run.exit_code != 0;
}

}  // namespace

OpResult<StepOutcome> run_actions_for_step(App& app, AppState& state, const std::string& project_id,
                                           const std::optional<std::string>& task_id,
                                           const std::vector<std::string>& names) {
  auto selected = CV_TRY(selected_actions(state, project_id, names));
  const UnattendedSelection split = CV_TRY(unattended_selection(std::move(selected), !names.empty()));
  std::uint64_t ran = 0;
  std::uint64_t failures = 0;
  std::string summary;
  for (const Action& action : split.runnable) {
    RunRequest request;
    request.project_id = project_id;
    request.action_id = action.id;
    request.requested_by = std::string(kByCircuit);
    request.task_id = task_id;
    const ActionRun run = CV_TRY(run_action(app, state, request));
    ++ran;
    summary += (summary.empty() ? "" : "\n") + summarize_run(run);
    if (failed(run)) {
      ++failures;
      break;
    }
  }
  if (!split.skipped.empty()) {
    std::string list;
    for (const auto& name : split.skipped) list += (list.empty() ? "" : ", ") + name;
    if (!summary.empty()) summary += "\n";
    summary += "skipped (asks for input, so only the hub can run it): " + list;
  }
  StepOutcome out;
  // With nothing runnable, `failures` stays 0 and the step passes with `ran` at 0.
  out.outcome = failures == 0 ? "passed" : "failed";
  // At most 1, as the loop breaks there. If the third of four actions fails, this gives ran 3,
  // passed 2, failed 1, and the fourth appears in no count.
  out.result = json::Value::object({{"failed", json::Value(failures)},
                                    {"passed", json::Value(ran - failures)},
                                    {"ran", json::Value(ran)},
                                    {"skipped", json::Value(static_cast<std::uint64_t>(split.skipped.size()))},
                                    {"summary", json::Value(summary)}});
  return out;
}

}  // namespace calvorine_lib::actions
