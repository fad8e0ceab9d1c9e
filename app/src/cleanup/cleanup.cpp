/*
 * Runs each repository's cleanup command in the task's worktree and turns the outcomes into a
 * comment. run_cleanup skips repositories with nothing to run and records a refused command as an
 * outcome; summarize_cleanup then lists statuses and the output of what did not succeed.
 */
#include "cleanup/cleanup.h"

#include <filesystem>

#include "checks/command_gate.h"
#include "tasks/branches.h"
#include "git/names.h"
#include "util/text.h"

namespace calvorine_lib::checks {

namespace {

std::string status_of(const CommandOutcome& o) {
  if (o.timed_out) return "timed out";
  if (!o.exit_code) return "could not run";
  // A stopped run does not count as done even with exit code 0.
  if (*o.exit_code == 0 && !o.stopped) return "done";
  return "failed (exit " + std::to_string(*o.exit_code) + ")";
}

}  // namespace

std::expected<std::vector<CleanupOutcome>, calvorine_core::store::StoreError> run_cleanup(
    const store::registry::Project& project, const std::string& task_id, const ProvisioningLookup& provisioning,
    const EnvLookup& env) {
  auto workspace = commands::workspace_dir(task_id);
  if (!workspace) return std::unexpected(std::move(workspace).error());
  std::vector<CleanupOutcome> outcomes;
  for (const std::string& repo : project.repo_paths) {
    auto settings = provisioning(repo);
    // Settings that fail to read are treated like a missing command, so one repository does not
    // end the loop.
    if (!settings || !settings->cleanup_command) continue;
    const std::string command = calvorine_core::util::trim(*settings->cleanup_command);
    if (command.empty()) continue;
    const std::string name = calvorine_machine::git::worktree_name(repo);
    const std::filesystem::path worktree = *workspace / name;
    // With an error code, exists does not throw on a file system error; the repository is skipped
    // instead.
    std::error_code ec;
    if (!std::filesystem::exists(worktree, ec)) continue;
    // A refused command is never run; the refusal takes the place of its output.
    if (auto refusal = calvorine_machine::checks::command_refusal(command)) {
      CommandOutcome refused;
      refused.output_tail = std::move(*refusal);
      outcomes.push_back(CleanupOutcome{name, command, std::move(refused)});
      continue;
    }
    outcomes.push_back(
        CleanupOutcome{name, command, run_shell_command_job(worktree, command, kSetupDeadline, env(repo), std::nullopt, {}, {})});
  }
  return outcomes;
}

std::string summarize_cleanup(const std::vector<CleanupOutcome>& outcomes) {
  std::string text = "Cleanup before review:";
  for (const CleanupOutcome& c : outcomes) {
    text += "\n- " + c.repo + " \u00b7 `" + c.command + "` \u2014 " + status_of(c.outcome);
  }
  // A second pass keeps the status lines together above the longer output blocks.
  for (const CleanupOutcome& c : outcomes) {
    if (c.outcome.succeeded()) continue;
    const std::string tail = calvorine_core::util::trim(c.outcome.output_tail);
    if (tail.empty()) continue;
    text += "\n\n" + c.repo + " output:\n```\n" + tail + "\n```";
  }
  return text;
}

}  // namespace calvorine_lib::checks
