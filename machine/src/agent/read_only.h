// The enforcement of read-only repositories outside agents' tool calls: the shared folder of
// refusing git hooks, the include lines that point a repository at it, and the sandbox deny list;
// plus the path resolution every comparison goes through. No in-memory state; any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "store/error.h"

namespace calvorine_machine::agent::read_only {

// `path` with the symbolic links of what exists of it followed and the missing rest appended, so a
// path through a link and its target compare equal; unchanged when no ancestor can be resolved.
std::filesystem::path resolve(const std::filesystem::path& path);

// Creates (or refreshes) "read-only-hooks" in `guard_dir` with the seven refusing hooks, mode 0755;
// none when any step fails.
std::optional<std::filesystem::path> hooks_dir(const std::filesystem::path& guard_dir);

// The four git configuration lines (each ended by a line feed) that take hooks from `folder`.
std::string include_lines(const std::filesystem::path& folder);

// The places a sandboxed session may not write, resolved and without duplicates: each checkout, its
// shared git directory, and with a workspace the task's worktree of it.
std::vector<std::string> deny_writes(const std::vector<std::string>& read_only_paths,
                                     const std::optional<std::filesystem::path>& workspace);

// The operating system's sandbox program when it exists; otherwise the refusal that tells the
// user to turn the sandbox setting off.
std::expected<std::filesystem::path, calvorine_core::store::StoreError> sandbox_exec();

// The sandbox profile that allows everything except writing under each of `paths`.
std::string seatbelt_profile(const std::vector<std::string>& paths);

}  // namespace calvorine_machine::agent::read_only
