// The git backstop of the push guard: one include file per shared git directory that rewrites every
// push URL into one git cannot push to, and the environment that makes agents' git read it. No
// in-memory state; any thread (calls that run git block until it exits).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace calvorine_machine::agent::push_guard {

// One guarded repository prepared for a session.
struct GuardedRepo {
  std::filesystem::path common_dir;    // the shared git directory of its checkouts
  std::filesystem::path include_path;  // its include file in the guard directory
  bool operator==(const GuardedRepo&) const = default;
};

// One push a command line would make: where git would run it; none when the text does not tell.
struct Push {
  std::optional<std::filesystem::path> dir;
  bool operator==(const Push&) const = default;
};

// The pushes of `command` run in `cwd`, in reading order. Never fails; what it cannot read yields fewer.
std::vector<Push> pushes(std::string_view command, const std::filesystem::path& cwd);

// The recursive worker of `pushes`: reads nested `sh -c` and `eval` commands up to depth 2.
void scan(std::string_view command, std::optional<std::filesystem::path> dir, unsigned depth, std::vector<Push>& found);

// `command` wrapped so that git in it no longer reads the guard's include entries: run after the
// user approved the push.
std::string approved_command(std::string_view command);

// The shared git directory of `dir` (canonical when it can be), or none when `dir` is no git
// checkout or git cannot run. GIT_DIR and GIT_WORK_TREE of this process are not passed on.
std::optional<std::filesystem::path> common_dir(const std::filesystem::path& dir);

// The values of the checkout's configuration entries whose keys match `pattern`, in git's order;
// empty on any failure (git fails when nothing matches).
std::vector<std::string> remote_urls(const std::filesystem::path& checkout, const std::string& pattern);

// `text` as a double-quoted git configuration value.
std::string value(const std::string& text);

// The text of an include file for these fetch and push URLs.
std::string include_file(const std::vector<std::string>& urls, const std::vector<std::string>& push_urls);

// Where the include file of `common_dir` lives in `guard_dir`: 16 hex digits of a hash of the path.
std::filesystem::path include_path(const std::filesystem::path& common_dir, const std::filesystem::path& guard_dir);

// Writes the include file for `repo` (a checkout path) into `guard_dir`, with `tail` after the push
// sections (the read-only lines), as one whole file; none when `repo` is no git checkout or the file
// cannot be written.
std::optional<GuardedRepo> prepare(const std::string& repo, const std::filesystem::path& guard_dir,
                                   std::string_view tail = {});

// The environment entries that make git include each repository's file for its main checkout and
// its linked worktrees, numbered from `base_count`; empty for an empty list.
std::vector<std::pair<std::string, std::string>> session_env(const std::vector<GuardedRepo>& guarded,
                                                             std::uint64_t base_count);

// `guard_env` with the include entries of `more` numbered after every git setting that `before` and
// it already make (`guard_env` goes last, so its count wins) and the count raised to match; its own
// push-guard base stays. Unchanged for an empty `more`.
std::vector<std::pair<std::string, std::string>> extended_env(
    const std::vector<std::pair<std::string, std::string>>& before,
    std::vector<std::pair<std::string, std::string>> guard_env, const std::vector<GuardedRepo>& more);

}  // namespace calvorine_machine::agent::push_guard
