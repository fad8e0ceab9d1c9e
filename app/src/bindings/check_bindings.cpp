/*
 * Runs a task's declared checks against the app's replica, inside `blocking`, so an interruption
 * becomes an error text.
 */
#include "bindings/check_bindings.h"

#include "lib/blocking.h"
#include "lib/replica.h"

namespace calvorine_lib::check_bindings {

namespace {

std::string checks_interrupted(std::string_view why) { return "the check run was interrupted: " + std::string(why); }

}  // namespace

commands::CmdResult<std::vector<calvorine_machine::circuit::steps::CheckOutcome>> run_task_checks(
    App& app, std::string project_id, std::string task_id, std::optional<std::vector<std::string>> names) {
  return bindings::blocking(&checks_interrupted, [&] {
    // An absent list is turned into an empty one, so the runner has one case to handle instead of
    // two.
    return calvorine_machine::circuit::steps::run_declared_checks(*replica::of(app), project_id, task_id,
                                                                   names.value_or(std::vector<std::string>{}));
  });
}

}  // namespace calvorine_lib::check_bindings
