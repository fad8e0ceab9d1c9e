// Agent programs, and what they started, that an earlier run of this program left working in its
// data folder when it was killed. Called once at start-up, before any agent of this run starts.
#pragma once

#include <cstddef>
#include <filesystem>

namespace calvorine_machine::agent::session {

// Kills every process working under `root` that carries the tool server's token variable, unless a
// live run of this program (this one included) started it: a program cut off with its owner would
// otherwise keep editing a worktree nobody watches. Answers how many were killed.
std::size_t end_leftover_agents(const std::filesystem::path& root);

}  // namespace calvorine_machine::agent::session
