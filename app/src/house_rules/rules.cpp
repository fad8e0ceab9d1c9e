/*
 * Turns stored house rules into text for three readers: a task's agent, the Steward and a
 * repository file. The builders work on rules and repository roots handed to them, while the two
 * readers that take the state fetch the rules first and build the text after the registry call has
 * returned. Repository names link rules to roots: a rule that names no repository applies to all
 * of the project's, and names the project lacks drop out. The same name and path helpers decide
 * what enters a prompt, what is stale and what may be exported, so a change to them moves all
 * three.
 */
#include "house_rules/rules.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "git/names.h"
#include "util/replace_file.h"
#include "util/lists.h"
#include "util/text.h"

namespace calvorine_lib::house_rules {

namespace fs = std::filesystem;
namespace util = calvorine_core::util;
using store::house_rules::HouseRuleAudience;
using store::house_rules::HouseRuleHome;
using store::house_rules::HouseRuleStatus;

namespace {

constexpr std::string_view kSectionHeader =
    "## House rules\n\nWhat this project's reviews and checks keep coming back to, accepted by the user as standing "
    "instructions. Follow them in this workspace; if one of them is wrong for this task, say so with `add_comment` "
    "rather than silently working around it.\n\n";
constexpr std::string_view kStewardHeader =
    "## How to work\n\nStanding instructions from the people you work for. Follow them in every decision. They shape "
    "how you plan and steer, not what the Goal is: they never widen your reach below, and when one conflicts with the "
    "Goal or its criteria, say so in your Log rather than working around either.\n";
// Starts with a line break because the start marker is written directly before it.
constexpr std::string_view kBlockHead =
    "\n## House rules\n\nCurated in Calvorine from this project's reviews and checks — edit or remove them there, or "
    "delete this block.\n\n";
// Counts only accepted Steward rules; unlike the agents' section, this one has no byte limit.
constexpr std::size_t kMaxStewardRules = 12;

std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

// Any failure to look counts as nothing there.
bool exists_on_disk(const fs::path& path) {
  // The error-code overload reports a failed look through `ec` instead of throwing, so one
  // unreadable directory does not end a whole listing.
  std::error_code ec;
  return fs::exists(path, ec) && !ec;
}

// `text` without trailing white space.
std::string trim_end(std::string_view text) {
  std::size_t keep = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::int32_t c = util::next_code_point(text, i);
    // Reading a code point moves `i` past it, so `keep` ends up just behind the last character
    // that is not blank. For "ab \n" it becomes 1, then 2, and stays 2. Going forward by code
    // points also recognises white space of several bytes.
    if (!util::is_white_space(c)) keep = i;
  }
  return std::string(text.substr(0, keep));
}

// The rule's repositories that the project has (exact names), in the rule's order; every
// repository when the rule names none.
std::vector<std::string> applicable_names(const HouseRule& rule, const std::vector<std::string>& names) {
  // An empty result therefore means that the rule names only unknown repositories, or that the
  // project has none.
  if (rule.repos.empty()) return names;
  std::vector<std::string> out;
  for (const std::string& repo : rule.repos) {
    if (util::contains(names, repo)) out.push_back(repo);
  }
  return out;
}

// The root paths of the named repositories, in the roots' order.
std::vector<std::string> paths_of(const std::vector<RepoRoot>& roots, const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const RepoRoot& root : roots) {
    if (util::contains(names, root.name)) out.push_back(root.path);
  }
  return out;
}

bool any_path_exists(const std::vector<std::string>& root_paths, const std::vector<std::string>& paths) {
  for (const std::string& root : root_paths) {
    for (const std::string& path : paths) {
      // One surviving path in one repository is enough.
      if (exists_on_disk(fs::path(root) / path)) return true;
    }
  }
  return false;
}

// Equal, or one lies under the other at a "/" boundary.
bool path_touches(std::string_view a, std::string_view b) {
  // After the swap `a` is the shorter, so the test works in both directions. "src/ui" touches
  // "src/ui/a.ts" because b[6] is '/', but not "src/uikit", where b[6] is 'k'.
  if (a.size() > b.size()) std::swap(a, b);
  return b.starts_with(a) && (b.size() == a.size() || b[a.size()] == '/');
}

}  // namespace

std::vector<RepoRoot> repo_roots(const calvorine_machine::project::Project& project) {
  std::vector<RepoRoot> out;
  out.reserve(project.repo_paths.size());
  for (const std::string& path : project.repo_paths) out.push_back({calvorine_machine::git::worktree_name(path), path});
  return out;
}

std::vector<std::string> root_names(const std::vector<RepoRoot>& roots) {
  std::vector<std::string> out;
  out.reserve(roots.size());
  for (const RepoRoot& root : roots) out.push_back(root.name);
  return out;
}

std::string head_chars(std::string_view text, std::size_t n) {
  std::string cut = util::cut_chars(text, n);
  // The cut counts characters, while the sizes compared are bytes; a smaller size just shows that
  // something was dropped. "abcdef" with n = 3 gives "abc…", so the result can be n + 1 characters
  // long.
  if (cut.size() < text.size()) cut += "…";
  return cut;
}

// Works in three passes: drop the rules that do not apply, rank the rest by closeness to the task,
// then fill the section in that order until a limit is reached.
std::optional<std::string> prompt_section(const std::vector<HouseRule>& rules, const calvorine_core::domain::Task& task,
                                          const std::vector<RepoRoot>& roots) {
  const std::vector<std::string> names = root_names(roots);
  struct Line {
    int relevance;  // 0: touches the task's code; 1: no path scope; 2: path scope, task has no code refs
    std::size_t at;
    std::string text;
  };
  std::vector<Line> lines;
  for (std::size_t i = 0; i < rules.size(); ++i) {
    const HouseRule& rule = rules[i];
    // A rule whose home is a repository file is skipped, so the prompt does not say it a second
    // time.
    if (rule.status != HouseRuleStatus::Accepted || rule.home != HouseRuleHome::Prompt ||
        rule.audience != HouseRuleAudience::Agents) {
      continue;
    }
    const std::vector<std::string> chosen = applicable_names(rule, names);
    if (chosen.empty()) continue;
    int relevance = 1;
    std::string scope;
    if (rule.paths.empty()) {
      if (!rule.repos.empty()) scope = " (applies in: " + join(rule.repos) + ")";
    } else {
      // A rule whose paths are gone from all its repositories has nothing left to apply to and is
      // skipped.
      if (!any_path_exists(paths_of(roots, chosen), rule.paths)) continue;
      if (!task.code_refs.empty()) {
        // Repository and path must match on the same code reference; a matching path in a
        // repository outside the rule's scope does not count.
        const bool touched = std::any_of(task.code_refs.begin(), task.code_refs.end(), [&](const auto& ref) {
          return util::contains(chosen, ref.repo) &&
                 std::any_of(rule.paths.begin(), rule.paths.end(),
                             [&](const std::string& p) { return path_touches(ref.path, p); });
        });
        if (!touched) continue;
        relevance = 0;
      } else {
        // Without code references there is nothing to test the paths against, so the rule stays
        // but ranks last.
        relevance = 2;
      }
      scope = rule.repos.empty() ? " (applies under: " + join(rule.paths) + ")"
                                 : " (applies in " + join(rule.repos) + " under: " + join(rule.paths) + ")";
    }
    lines.push_back({relevance, i, "- " + rule.text + scope});
  }
  // Ties fall back to the list order. Relevances 1, 0, 2, 0 at positions 0 to 3 come out as
  // positions 1, 3, 0, 2.
  std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) {
    return a.relevance != b.relevance ? a.relevance < b.relevance : a.at < b.at;
  });
  std::string text(kSectionHeader);
  std::size_t taken = 0;
  for (const Line& line : lines) {
    // The header counts towards the bytes. The line's own break is not counted, but the final one
    // is trimmed off below, so the result stays within the limit. Stopping at the first line that
    // does not fit, instead of skipping it, keeps a lower-ranked rule from taking the place of a
    // higher one.
    if (taken == kMaxSectionRules || text.size() + line.text.size() > kMaxSectionBytes) break;
    text += line.text + "\n";
    ++taken;
  }
  // Also reached when the first line alone is too long; the header is not sent without a rule
  // under it.
  if (taken == 0) return std::nullopt;
  return trim_end(text);
}

std::optional<std::string> prompt_section_for_task(commands::AppState& state, const std::string& project_id,
                                                   const calvorine_machine::project::Project& project,
                                                   const calvorine_core::domain::Task& task) {
  auto rules = state.with_registry(
      [&](store::Registry& reg) { return store::house_rules::list(reg.connection(), project_id); });
  if (!rules) {
    std::fprintf(stderr, "house rules unavailable for this prompt: %s\n", rules.error().display().c_str());
    return std::nullopt;
  }
  if (rules->empty()) return std::nullopt;
  // The path checks on disk run here, after the registry call has returned.
  return prompt_section(*rules, task, repo_roots(project));
}

std::optional<std::string> steward_prompt_section(const std::vector<HouseRule>& rules,
                                                  std::string_view initiative_text) {
  std::vector<std::string> lines;
  for (const HouseRule& rule : rules) {
    if (lines.size() == kMaxStewardRules) break;
    // Neither home nor scope is looked at here, so a Steward rule's repositories and paths have no
    // effect on this section.
    if (rule.status == HouseRuleStatus::Accepted && rule.audience == HouseRuleAudience::Steward) {
      lines.push_back("- " + rule.text);
    }
  }
  const std::string own = util::trim(initiative_text);
  if (lines.empty() && own.empty()) return std::nullopt;
  std::string text(kStewardHeader);
  if (!lines.empty()) {
    text += "\nFor every Steward in this project:\n\n";
    for (const std::string& line : lines) text += line + "\n";
  }
  if (!own.empty()) text += "\nFor this Initiative:\n\n" + own + "\n";
  return trim_end(text);
}

std::optional<std::string> steward_prompt_section_for(commands::AppState& state, const std::string& project_id,
                                                      std::string_view initiative_text) {
  auto rules = state.with_registry(
      [&](store::Registry& reg) { return store::house_rules::list(reg.connection(), project_id); });
  if (!rules) {
    std::fprintf(stderr, "steward house rules unavailable for this Wake: %s\n", rules.error().display().c_str());
    // The initiative's own text does not depend on the registry, so it still reaches the Steward
    // when the rules cannot be read.
    return steward_prompt_section({}, initiative_text);
  }
  return steward_prompt_section(*rules, initiative_text);
}

bool scope_is_stale(const HouseRule& rule, const std::vector<RepoRoot>& roots) {
  const std::vector<std::string> look_in =
      rule.repos.empty() ? [&] {
        std::vector<std::string> all;
        for (const RepoRoot& root : roots) all.push_back(root.path);
        return all;
      }()
                         : paths_of(roots, rule.repos);
  // None of the named repositories belongs to the project, or the project has no repository at
  // all.
  if (look_in.empty()) return true;
  // Without paths, belonging to the project is enough; the repository's own directory is not
  // looked at.
  if (rule.paths.empty()) return false;
  return !any_path_exists(look_in, rule.paths);
}

bool exportable_to_repo(const HouseRule& rule, const std::vector<std::string>& repo_names, std::string_view target) {
  if (rule.status != HouseRuleStatus::Accepted || rule.audience != HouseRuleAudience::Agents) return false;
  const std::vector<std::string> fires_in = applicable_names(rule, repo_names);
  // The count depends on the project. A rule naming no repository is exportable where "api" is the
  // only one, but not beside "web"; a rule for "api" and an unknown name fires in "api" alone.
  return fires_in.size() == 1 && fires_in[0] == target;
}

std::string render_rules_block(const std::vector<HouseRule>& rules) {
  std::string out(kBlockStart);
  out += kBlockHead;
  for (const HouseRule& rule : rules) {
    out += "- " + rule.text;
    if (!rule.paths.empty()) out += " (applies under: " + join(rule.paths) + ")";
    out += "\n";
  }
  out += kBlockEnd;
  return out;
}

std::expected<void, std::error_code> write_rules_block(const fs::path& file, std::string_view block) {
  std::string text;
  mode_t mode = 0644;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  // Only a missing file may pass as empty text. Going on after another failure, such as denied
  // access, would replace the existing content with the block alone.
  if (fd < 0 && errno != ENOENT) return std::unexpected(std::error_code(errno, std::generic_category()));
  if (fd >= 0) {
    struct stat st {};
    // An existing file keeps its permission bits; 0644 stays for a new file or when they cannot be
    // read.
    if (::fstat(fd, &st) == 0) mode = st.st_mode & 07777;
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR) continue;
        // Saved before the close, which may change `errno`.
        const std::error_code ec(errno, std::generic_category());
        ::close(fd);
        return std::unexpected(ec);
      }
      text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
  }
  std::string next;
  const std::size_t start = text.find(kBlockStart);
  const std::size_t end = text.find(kBlockEnd);
  if (start != std::string::npos && end != std::string::npos && start < end) {
    // Text on both sides of the markers is kept, including the line break after the end marker. As
    // the block ends without one, writing the same block twice leaves the file unchanged.
    next = text.substr(0, start) + std::string(block) + text.substr(end + kBlockEnd.size());
  } else if (!util::trim(text).empty()) {
    next = trim_end(text) + "\n" + std::string(block) + "\n";
  } else {
    next = std::string(block) + "\n";
  }
  return util::replace_file(file, next, mode);
}

}  // namespace calvorine_lib::house_rules
