// The read-only check of agents' tool calls: the places one session may not write, whether a shell
// command line or a file edit would write there, and the texts that tell an agent so. No state; any
// thread (git commands and path resolution block the caller).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/session_spawn.h"
#include "json/value.h"

namespace calvorine_machine::agent::read_only {

// The refusal shown to an agent for a shell command or an edit that would write a read-only place.
extern const std::string_view kRefusal;

class ReadOnly {
 public:
  // `repos`: the read-only checkouts; `extra`: more places (each one's worktree in the task).
  static ReadOnly make(const std::vector<std::string>& repos, const std::vector<std::string>& extra);

  // Whether git run in `dir` works on a read-only repository; an unknown directory counts when
  // anything is denied.
  bool contains_repo_dir(const std::optional<std::filesystem::path>& dir) const;
  // Whether `path`, resolved, lies inside a denied place.
  bool inside(const std::filesystem::path& path) const;

  const std::vector<std::filesystem::path>& denied() const { return denied_; }
  const std::vector<std::filesystem::path>& repos() const { return repos_; }

 private:
  std::vector<std::filesystem::path> denied_;
  std::vector<std::filesystem::path> repos_;
};

// True when `command`, run in `cwd`, would write into a read-only place. Callers pass depth 0.
bool scan(std::string_view command, std::optional<std::filesystem::path> cwd, unsigned depth, const ReadOnly& ro);

std::optional<std::string> bash_refusal(std::string_view command, const std::filesystem::path& cwd, const ReadOnly& ro);
std::optional<std::string> edit_refusal(std::string_view tool_name, const calvorine_core::json::Value& tool_input,
                                        const std::filesystem::path& cwd, const ReadOnly& ro);
bool is_edit_tool(std::string_view name);

// (name, location) of one repository as the task sees it.
using RepoPair = std::pair<std::string, std::string>;

// The start prompt's section listing the read-only repositories; none for an empty list.
std::optional<std::string> prompt_section(const std::vector<RepoPair>& repos);
// What a running session is told when the user changed the setting; none when nothing changed.
std::optional<std::string> change_notice(const std::vector<RepoPair>& freed, const std::vector<RepoPair>& added,
                                         const std::vector<std::string>& still_sandboxed);
// Whether the session must restart before the repository's new setting holds for it.
bool needs_restart(const session::SpawnedReadOnly& spawned, const std::filesystem::path& repo,
                   const std::filesystem::path& in_task, bool now_read_only, bool hook_context);

}  // namespace calvorine_machine::agent::read_only
