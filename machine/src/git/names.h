// How a repository's checkout is named inside a task workspace, and the lossy text decoding git's
// output and paths go through. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace calvorine_machine::git {

// `bytes` as UTF-8, each ill-formed subpart replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The last component of the repository's path (lossily decoded); "repo" when the path has none,
// as for "/" or a path ending in "..".
std::string worktree_name(std::string_view repo_path);

}  // namespace calvorine_machine::git
