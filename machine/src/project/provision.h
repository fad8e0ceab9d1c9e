// Preparing a freshly cut worktree from its repository's provisioning (paths linked or copied from
// the primary checkout, then the user's setup command). Blocking, any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json/codec.h"
#include "project/project.h"

namespace calvorine_machine::project {

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

// How long a setup command may run before it is killed.
inline constexpr std::chrono::seconds kSetupDeadline{1800};

// The result of one shell command; it succeeded exactly when it exited with 0 and was neither
// killed at its deadline nor stopped.
struct CommandOutcome {
  std::optional<std::int32_t> exit_code;  // none when killed, ended by a signal or never started
  bool timed_out = false;
  bool stopped = false;
  std::uint64_t duration_ms = 0;
  std::string output_tail;  // the last 8192 bytes of output, with the runner's notes
  bool succeeded() const { return exit_code == 0 && !timed_out && !stopped; }
  bool operator==(const CommandOutcome&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(CommandOutcome)

// What provisioning did in one repository's worktree.
struct ProvisionReport {
  std::string repo;                  // the repository's display name
  std::vector<std::string> linked;   // configured link paths, as written
  std::vector<std::string> copied;   // configured copy paths, as written
  std::vector<std::string> skipped;  // one note per path not materialised, in processing order
  std::optional<CommandOutcome> setup;  // none when no setup command ran
  bool operator==(const ProvisionReport&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(ProvisionReport)

// A repository's own shell command (setup, cleanup) run the way the user wrote it: through /bin/sh
// in `worktree` with `env` added, killed at the setup deadline. Never fails: the outcome says it.
CommandOutcome run_setup_command(const std::string& worktree, const std::string& command, const EnvPairs& env);

// Links, then copies, the configured paths from `repo_path` into `worktree_path`, then runs the
// trimmed setup command through /bin/sh in the worktree with `env` added. Never fails: every
// problem is a skipped note or shows in the setup outcome. Paths must stay inside both checkouts.
ProvisionReport provision_worktree(const std::string& repo_path, const std::string& worktree_path,
                                   const project::RepoProvisioning& provisioning, const EnvPairs& env);

// Nothing for an empty provisioning; otherwise provision_worktree, with only a line on standard
// error when the setup command did not succeed.
void provision_best_effort(const std::string& repo_path, const std::string& worktree_path,
                           const project::RepoProvisioning& provisioning, const EnvPairs& env);

}  // namespace calvorine_machine::project
