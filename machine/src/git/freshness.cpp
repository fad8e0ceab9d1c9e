/*
 * Runs git for counts, ids and ref names and parses the text it prints into numbers and
 * containers. Failure is reported in two ways: `branch_drift` and the `commits_ahead`,
 * `commits_behind` and `has_commits_ahead` group return an error that explains it, while
 * `ahead_behind`, `commits_ahead_of` and the branch listings fold it into none or an empty result.
 * The functions in the first group turn the base into a commit id before building a range, so a
 * missing base gets its own message instead of git's.
 */
#include "git/freshness.h"

#include <algorithm>

#include "json/record.h"
#include "json/write.h"
#include "util/text.h"

namespace calvorine_core::json {
using calvorine_machine::git::InitiativeBranchState;
using calvorine_machine::git::RepoBaseState;
using calvorine_machine::git::TaskBranchState;
// The JSON keys are spelled out here apart from the member names, so renaming a member leaves the
// written form unchanged.
template <>
constexpr auto record<TaskBranchState> = record_def(
    "TaskBranchState", field("taskId", &TaskBranchState::task_id), field("taskNumber", &TaskBranchState::task_number),
    field("taskNumberPending", &TaskBranchState::task_number_pending), field("taskTitle", &TaskBranchState::task_title),
    field("taskState", &TaskBranchState::task_state), field("branch", &TaskBranchState::branch),
    field("base", &TaskBranchState::base), field("tip", &TaskBranchState::tip), field("ahead", &TaskBranchState::ahead),
    field("behind", &TaskBranchState::behind), field("hasWorktree", &TaskBranchState::has_worktree),
    field("hasUncommitted", &TaskBranchState::has_uncommitted));
template <>
constexpr auto record<InitiativeBranchState> = record_def(
    "InitiativeBranchState", field("initiativeId", &InitiativeBranchState::initiative_id),
    field("name", &InitiativeBranchState::name), field("initiativeState", &InitiativeBranchState::initiative_state),
    field("branch", &InitiativeBranchState::branch), field("base", &InitiativeBranchState::base),
    field("tip", &InitiativeBranchState::tip), field("ahead", &InitiativeBranchState::ahead),
    field("behind", &InitiativeBranchState::behind), field("hasWorktree", &InitiativeBranchState::has_worktree),
    field("hasUncommitted", &InitiativeBranchState::has_uncommitted));
template <>
constexpr auto record<RepoBaseState> =
    record_def("RepoBaseState", field("branch", &RepoBaseState::branch), field("tip", &RepoBaseState::tip),
               field("ahead", &RepoBaseState::ahead), field("behind", &RepoBaseState::behind));
}  // namespace calvorine_core::json

namespace calvorine_machine::git {

CALVORINE_JSON_RECORD_IMPL(TaskBranchState)
CALVORINE_JSON_RECORD_IMPL(InitiativeBranchState)
CALVORINE_JSON_RECORD_IMPL(RepoBaseState)

using calvorine_core::util::trim;

namespace {

// An unsigned decimal number, one leading "+" allowed.
std::optional<std::uint64_t> count_of(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // Twenty digits is the length of the largest 64-bit value, so longer text is refused even if it
  // only has leading zeros. A lone "+" is empty by now and refused too.
  if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : text) {
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since unsigned overflow would wrap silently. With n at
    // 1844674407370955161, a last digit of 5 just fits and gives the maximum, while 6 lowers the
    // limit to 1844674407370955160 and is refused.
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

// Written as a JSON string so that line breaks and control characters in git's output show up
// escaped inside a one-line error message.
std::string as_quoted(std::string_view text) {
  std::string out;
  calvorine_core::json::write_string(out, text);
  return out;
}

// Each line is trimmed and blank ones are dropped, so a final newline adds no empty entry and
// empty text gives an empty list.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = trim(std::string_view(text).substr(start, end - start));
    if (!line.empty()) out.push_back(std::move(line));
    start = end + 1;
  }
  return out;
}

// Resolves in two steps, first to a name and then to a commit id. Failure of either gives the same
// error, which quotes the base as the caller wrote it.
Result<std::string> resolved_base(const std::string& dir, const std::string& base) {
  auto name = resolve_rev(dir, base);
  auto commit = name ? rev_parse(dir, *name) : std::nullopt;
  if (!commit) {
    return std::unexpected(StoreError::other("base branch `" + base +
                                             "` does not exist in this repo, so its work cannot be compared against it"));
  }
  return std::move(*commit);
}

// A run that succeeds but prints something other than a number is still an error, never a count of
// zero.
Result<std::uint64_t> count_range(const std::string& dir, const std::string& range) {
  const std::string out = CV_TRY(git_indexed(dir, {"rev-list", "--count", range}));
  auto n = count_of(out);
  if (!n) return std::unexpected(StoreError::other("git rev-list --count " + range + " returned " + as_quoted(out) + ", which is not a count"));
  return *n;
}

}  // namespace

std::optional<std::pair<std::uint64_t, std::uint64_t>> ahead_behind(const std::string& dir, const std::string& a,
                                                                    const std::string& b) {
  // Only `a` needs this check: `b` follows "..." within the same argument, so it cannot be read as
  // an option.
  if (option_like(a)) return std::nullopt;
  auto out = git_indexed(dir, {"rev-list", "--left-right", "--count", a + "..." + b});
  if (!out) return std::nullopt;
  // Git prints the two counts with a tab between them: "3\t5" splits into 3 commits only in `a`
  // and 5 only in `b`.
  const auto gap = out->find_first_of(" \t\n\r\v\f");
  if (gap == std::string::npos) return std::nullopt;
  auto left = count_of(trim(std::string_view(*out).substr(0, gap)));
  auto right = count_of(trim(std::string_view(*out).substr(gap + 1)));
  if (!left || !right) return std::nullopt;
  return std::pair(*left, *right);
}

Result<std::optional<std::pair<std::uint64_t, std::uint64_t>>> branch_drift(const std::string& dir, const std::string& branch,
                                                                           const std::string& base) {
  using Answer = std::optional<std::pair<std::uint64_t, std::uint64_t>>;
  // Success holding no answer, which callers can tell apart from the errors returned further down.
  if (option_like(branch) || !local_branch(dir, branch)) return Answer();
  // The full "refs/heads/" path keeps a tag of the same name from being picked.
  const std::string tip = CV_TRY(git_indexed(dir, {"rev-parse", "--verify", "--quiet", "refs/heads/" + branch + "^{commit}"}));
  const std::string base_commit = CV_TRY(resolved_base(dir, base));
  // The tip stands on the left, so the first number git prints is what the branch has and the base
  // lacks.
  const std::string range = tip + "..." + base_commit;
  const std::string out = CV_TRY(git_indexed(dir, {"rev-list", "--left-right", "--count", range}));
  std::vector<std::string> words;
  for (std::size_t i = 0; i < out.size();) {
    const auto start = out.find_first_not_of(" \t\n\r\v\f", i);
    if (start == std::string::npos) break;
    // The last word has no blank after it, so the search returns npos and is clamped to the end of
    // the text.
    const auto end = std::min(out.find_first_of(" \t\n\r\v\f", start), out.size());
    words.push_back(out.substr(start, end - start));
    i = end;
  }
  auto ahead = words.size() >= 1 ? count_of(words[0]) : std::nullopt;
  auto behind = words.size() >= 2 ? count_of(words[1]) : std::nullopt;
  if (!ahead || !behind) {
    return std::unexpected(StoreError::other("git rev-list --left-right --count " + range + " returned " + as_quoted(out) +
                                             ", which is not two counts"));
  }
  // The order is swapped on purpose of the return contract: output "2\t5" means 2 ahead and 5
  // behind and is returned as (5, 2). `ahead_behind` called with branch and base would give (2,
  // 5), so the two results are not interchangeable.
  return Answer(std::pair(*behind, *ahead));
}

// Counts from HEAD of the checkout in `dir`, so the answer depends on what is checked out there.
Result<std::uint64_t> commits_ahead(const std::string& dir, const std::string& base) {
  const std::string commit = CV_TRY(resolved_base(dir, base));
  return count_range(dir, commit + "..HEAD");
}

Result<std::uint64_t> commits_behind(const std::string& dir, const std::string& base) {
  const std::string commit = CV_TRY(resolved_base(dir, base));
  // The same two ends as in `commits_ahead`, reversed: what the base has and HEAD lacks.
  return count_range(dir, "HEAD.." + commit);
}

Result<bool> has_commits_ahead(const std::string& dir, const std::string& base) {
  const std::uint64_t n = CV_TRY(commits_ahead(dir, base));
  return n != 0;
}

// An empty list can mean that nothing is ahead or that git failed; callers that must know the
// difference need `commits_ahead`, which reports errors but measures HEAD.
std::vector<std::string> commits_ahead_of(const std::string& dir, const std::string& tip, const std::string& other,
                                          std::size_t max) {
  if (option_like(tip) || option_like(other)) return {};
  auto out = git_indexed(dir, {"rev-list", "--max-count=" + std::to_string(max), tip, "--not", other});
  if (!out) return {};
  return lines(*out);
}

std::set<std::string> local_branches(const std::string& dir) {
  auto out = git_indexed(dir, {"for-each-ref", "--format=%(refname:short)", "refs/heads"});
  if (!out) return {};
  auto all = lines(*out);
  return {all.begin(), all.end()};
}

std::map<std::string, std::string> local_branch_tips(const std::string& dir) {
  std::map<std::string, std::string> tips;
  auto out = git_indexed(dir, {"for-each-ref", "--format=%(refname:short) %(objectname)", "refs/heads"});
  if (!out) return tips;
  for (const auto& line : lines(*out)) {
    // Splits at the last space, as the object id after it contains none.
    const auto space = line.rfind(' ');
    if (space == std::string::npos) continue;
    tips[line.substr(0, space)] = line.substr(space + 1);
  }
  return tips;
}

std::vector<std::string> list_branches(const std::string& dir) {
  auto out = git_indexed(dir, {"for-each-ref", "--format=%(refname:short)", "refs/heads", "refs/remotes/origin"});
  std::vector<std::string> names;
  // A failed git run is read as empty text, so the result is an empty list.
  for (auto& line : lines(out ? *out : std::string())) {
    if (line == "origin/HEAD") continue;
    if (line.starts_with("origin/")) line.erase(0, 7);
    // Compared after the prefix is gone, so "main" and "origin/main" end up as one "main".
    if (std::find(names.begin(), names.end(), line) == names.end()) names.push_back(std::move(line));
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace calvorine_machine::git
