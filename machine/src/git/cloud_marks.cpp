/*
 * Keeps one git ref for each branch fetched from the cloud and uses these refs to tell whether a
 * checkout contains commits nobody has read. record_fetched sets a mark, acknowledge_fetched
 * deletes it once the shown commit is read, and unread_cloud_work_refusal holds the marks against
 * HEAD in between. The git commands go through marks_query, for output, or marks_run, for plain
 * success, both with hooks off. Separately, self_running_changes picks out changed paths that
 * match the two tables below.
 */
#include "git/cloud_marks.h"

#include <algorithm>
#include <array>

namespace calvorine_machine::git {

namespace {

// The branch name is kept whole, slashes included: "calvorine/voq-12" is marked at
// "refs/calvorine/fetched/calvorine/voq-12".
std::string mark_of(const std::string& branch) { return std::string(kFetchedMarkPrefix) + "/" + branch; }

// The trimmed output of a run that succeeded; none otherwise (its error stream is not wanted).
std::optional<std::string> marks_query(const std::string& dir, const std::vector<std::string>& args) {
  GitOptions unhooked;
  unhooked.hooks = false;
  auto out = git_with(dir, args, unhooked);
  if (!out) return std::nullopt;
  return std::move(*out);
}

bool marks_run(const std::string& dir, const std::vector<std::string>& args) {
  // Hooks off: the checkout may just have moved onto the fetched commits and the hooks they bring.
  GitOptions unhooked;
  unhooked.hooks = false;
  auto out = git_run(dir, args, unhooked);
  return out && out->success();
}

// True for a file below the folder at any depth. The slashes make it match whole components:
// "app/.vscode/tasks.json" is under ".vscode", "my.vscode/tasks.json" is not.
bool under_folder(std::string_view path, std::string_view folder) {
  const std::string lead = std::string(folder) + "/";
  return path.starts_with(lead) || path.find("/" + lead) != std::string_view::npos;
}

constexpr std::array<std::string_view, 8> kSelfRunningFolders = {".claude", ".codex",        ".cursor", ".vscode",
                                                                 ".idea",   ".devcontainer", ".husky",  ".githooks"};
// Compared with the last path component, exactly and with case, hence both "justfile" and
// "Justfile". The size must match the entries: a larger one would pad the table with empty names,
// which a path ending in "/" would match.
constexpr std::array<std::string_view, 28> kSelfRunningNames = {
    ".mcp.json",      ".env",          ".envrc",        "mise.toml",      ".mise.toml",
    ".tool-versions", ".pre-commit-config.yaml",        "lefthook.yml",   ".gitattributes",
    ".gitmodules",    "package.json",  ".npmrc",        ".yarnrc",        ".yarnrc.yml",
    "bunfig.toml",    ".pnpmfile.cjs", "build.rs",      "Cargo.toml",     "setup.py",
    "pyproject.toml", "conftest.py",   "Makefile",      "justfile",       "Justfile",
    "CLAUDE.md",      "AGENTS.md",     "CLAUDE.local.md", ".cursorrules"};

}  // namespace

Result<void> record_fetched(const std::string& dir, const std::string& branch, const std::string& commit) {
  // Checked first, so a commit that plain_word refuses never becomes a git argument.
  CV_TRY_VOID(plain_word(commit));
  if (marks_run(dir, {"update-ref", mark_of(branch), commit})) return {};
  return std::unexpected(StoreError::other("could not record what was fetched for " + branch));
}

std::optional<std::string> unreviewed(const std::string& dir, const std::string& branch) {
  auto out = marks_query(dir, {"rev-parse", "--verify", "--quiet", mark_of(branch)});
  if (!out || out->empty()) return std::nullopt;
  return out;
}

Result<void> acknowledge_fetched(const std::string& dir, const std::string& branch, const std::string& shown) {
  const auto mark = unreviewed(dir, branch);
  // No mark means nothing is left to read, so acknowledging the same commit twice succeeds.
  if (!mark) return {};
  // Compared as text, so `shown` has to be the full object name, as unreviewed returns it.
  if (*mark != shown) {
    return std::unexpected(StoreError::other(
        branch + " was fetched from the cloud again since these changes were shown; read the new ones first."));
  }
  // The old value makes git delete only the mark that was shown, should a fetch land meanwhile.
  if (marks_run(dir, {"update-ref", "-d", mark_of(branch), shown})) return {};
  return std::unexpected(StoreError::other("could not mark " + branch + " as read"));
}

bool is_ancestor(const std::string& dir, const std::string& commit, const std::string& descendant) {
  if (option_like(commit) || option_like(descendant)) return false;
  // The answer is git's exit status: a commit counts as its own ancestor, and a commit git cannot
  // find gives false just as an unrelated one does.
  return marks_run(dir, {"merge-base", "--is-ancestor", commit, descendant});
}

std::optional<std::string> unread_cloud_work_refusal(const std::string& dir) {
  const auto listing =
      marks_query(dir, {"for-each-ref", "--format=%(objectname) %(refname)", std::string(kFetchedMarkPrefix) + "/"});
  if (!listing || listing->empty()) return std::nullopt;
  std::vector<std::pair<std::string, std::string>> marks;  // (branch, commit)
  const std::string prefix = std::string(kFetchedMarkPrefix) + "/";
  std::string_view rest = *listing;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    // The trimmed listing has no newline at its end; for the last line `end` is npos and substr
    // takes all that is left.
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Each line is the commit, one blank and the full ref; a ref name cannot contain a blank, so
    // the first one is the divider.
    const auto blank = line.find(' ');
    if (blank == std::string_view::npos) continue;
    const std::string_view ref = line.substr(blank + 1);
    if (!ref.starts_with(prefix)) continue;
    marks.emplace_back(std::string(ref.substr(prefix.size())), std::string(line.substr(0, blank)));
  }
  if (marks.empty()) return std::nullopt;
  const auto head = marks_query(dir, {"rev-parse", "--verify", "--quiet", "HEAD"});
  if (!head || head->empty()) return std::nullopt;
  for (const auto& [branch, commit] : marks) {
    // Equality settles the common case without another git run; otherwise the mark matters only if
    // HEAD contains its commit. The first such mark is the one named in the refusal.
    if (commit != *head && !is_ancestor(dir, commit, *head)) continue;
    return "This checkout holds work a cloud session wrote on " + branch +
           ", and nobody has read it on this machine yet. Its hooks, scripts and checks would run here outside the "
           "sandbox it was written in, so nothing runs in it until its changes are read: open the Task, read what "
           "changed, and mark it read.";
  }
  return std::nullopt;
}

std::vector<std::string> self_running_changes(const std::string& dir, const std::string& base,
                                              const std::string& head) {
  if (option_like(base) || option_like(head)) return {};
  // Comparing from the merge base leaves out what changed on `base` after the two parted.
  const auto merge_base = marks_query(dir, {"merge-base", base, head});
  if (!merge_base || merge_base->empty()) return {};
  // The two --no options keep configured diff and text conversion programs from being started just
  // to list names.
  const auto names = marks_query(dir, {"diff", "--no-ext-diff", "--no-textconv", "--name-only", *merge_base, head});
  std::vector<std::string> found;
  if (!names) return found;
  std::string_view rest = *names;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (!line.empty() && runs_on_its_own(line)) found.emplace_back(line);
  }
  return found;
}

bool runs_on_its_own(std::string_view path) {
  while (path.starts_with("./")) path.remove_prefix(2);
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  for (const auto folder : kSelfRunningFolders) {
    if (under_folder(path, folder)) return true;
  }
  // Only the config files in ".cargo" count, in either spelling: the prefix test accepts both
  // "config" and "config.toml".
  if (under_folder(path, ".cargo") && name.size() >= 6 && name.starts_with("config")) return true;
  return std::find(kSelfRunningNames.begin(), kSelfRunningNames.end(), name) != kSelfRunningNames.end();
}

}  // namespace calvorine_machine::git
