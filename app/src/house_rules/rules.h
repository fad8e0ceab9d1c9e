// A project's accepted house rules as text: the agents' prompt section, the Steward's section, the
// marked block in a repository file and the test of which rules may go there, and stale scopes.
// Pure text builders and file-system checks; any thread. The `_for` readers take the registry lock.
//
// The room `app/src/house_rules` as a whole owns a project's house rules as text and on disk: the
// agents' prompt section of a task, the Steward's section, the marked block of a repository file
// and which rules may go there, stale scopes, and the list, edit, delete, restore and
// write-to-repository work of their commands.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "state/state.h"
#include "domain/task.h"
#include "project/project.h"
#include "registry/house_rules.h"

namespace calvorine_lib::house_rules {

using store::house_rules::HouseRule;

inline constexpr std::string_view kBlockStart = "<!-- calvorine:house-rules start -->";
inline constexpr std::string_view kBlockEnd = "<!-- calvorine:house-rules end -->";
// A prompt's section stops at this many lines and bytes, so the rules never crowd out the task.
inline constexpr std::size_t kMaxSectionRules = 12;
inline constexpr std::size_t kMaxSectionBytes = 4000;

// One repository of a project: its name (the path's last component, or "repo") and its path.
struct RepoRoot {
  std::string name;
  std::string path;
  bool operator==(const RepoRoot&) const = default;
};
std::vector<RepoRoot> repo_roots(const calvorine_machine::project::Project& project);
std::vector<std::string> root_names(const std::vector<RepoRoot>& roots);

// At most `n` characters unchanged; a longer text is cut to `n` and "…".
std::string head_chars(std::string_view text, std::size_t n);

// The "## House rules" section for a task's agent, or none when no rule applies.
std::optional<std::string> prompt_section(const std::vector<HouseRule>& rules, const calvorine_core::domain::Task& task,
                                          const std::vector<RepoRoot>& roots);
// The same over the project's stored rules; none, with a line on standard error, when they cannot be read.
std::optional<std::string> prompt_section_for_task(commands::AppState& state, const std::string& project_id,
                                                   const calvorine_machine::project::Project& project,
                                                   const calvorine_core::domain::Task& task);

// The Steward's "## How to work" section from the project's Steward rules and the initiative's text.
std::optional<std::string> steward_prompt_section(const std::vector<HouseRule>& rules, std::string_view initiative_text);
std::optional<std::string> steward_prompt_section_for(commands::AppState& state, const std::string& project_id,
                                                      std::string_view initiative_text);

// Whether the rule's repositories or paths no longer exist on disk.
bool scope_is_stale(const HouseRule& rule, const std::vector<RepoRoot>& roots);
// Whether the rule goes into repository `target`'s file: accepted, for the agents, and firing there alone.
bool exportable_to_repo(const HouseRule& rule, const std::vector<std::string>& repo_names, std::string_view target);
// The marked block, from the start marker to the end marker, without a line break after it.
std::string render_rules_block(const std::vector<HouseRule>& rules);
// Puts the block into the file in place of its old one, or after its text; a missing file is created.
std::expected<void, std::error_code> write_rules_block(const std::filesystem::path& file, std::string_view block);

}  // namespace calvorine_lib::house_rules
