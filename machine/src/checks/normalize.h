// The rules that keep a repository's provisioning and environment sound before they are stored:
// tidied in place, the first broken rule refused in the person's words. Pure; any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "project/project.h"
#include "store/error.h"

namespace calvorine_machine::checks {

// A declared check without its own timeout is stopped after this long.
inline constexpr std::uint64_t kDefaultCheckTimeoutSecs = 540;

// Commands and paths trimmed (a blank command becomes absent, blank paths go), each check's name and
// command trimmed; refuses a check without a name or command, with a timeout of 0, or named twice.
// On a refusal the record is left partly tidied and must not be stored.
calvorine_core::store::Result<void> normalize_provisioning(project::RepoProvisioning& provisioning);

// Rows with a blank name and an empty value dropped, names trimmed (values never); refuses a blank
// name, one a shell cannot use, a value holding a NUL byte, or a name used twice.
calvorine_core::store::Result<void> normalize_repo_env(std::vector<project::EnvVar>& env);

}  // namespace calvorine_machine::checks
