/*
 * Judges folder paths typed by a person and starts a git repository in one on request. Both jobs
 * trim the text, expand a leading tilde and insist on an absolute path before git is involved. The
 * check runs a fixed series of tests and the first that applies gives the verdict, so their order
 * decides the answer for a folder that fits several. No state is kept between calls.
 */
#include "project_commands/repositories.h"

#include "git/init.h"
#include "git/names.h"
#include "git/runner.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "refusal_texts/texts_links.h"
#include "json/record.h"
#include "data_dir/data_paths.h"

namespace calvorine_core::json {
template <>
constexpr auto record<calvorine_lib::commands::RepoPathCheck> =
    record_def("RepoPathCheck", field("input", &calvorine_lib::commands::RepoPathCheck::input),
               field("path", &calvorine_lib::commands::RepoPathCheck::path),
               field("status", &calvorine_lib::commands::RepoPathCheck::status),
               field("message", &calvorine_lib::commands::RepoPathCheck::message),
               field("occupied", &calvorine_lib::commands::RepoPathCheck::occupied));
}  // namespace calvorine_core::json

namespace calvorine_lib::commands {

CALVORINE_JSON_RECORD_IMPL(RepoPathCheck)

namespace fs = std::filesystem;
namespace git = calvorine_machine::git;
using calvorine_core::store::StoreError;

namespace {

std::string trim(const std::string& s) {
  // For " ~/a " the first kept character is at 1 and the last at 3, so 3 - 1 + 1 = 3 characters
  // remain. Once the first search succeeds, the second must too.
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

bool folder_has_entries(const fs::path& p) {
  // A folder that is missing or cannot be opened counts as having no entries, and no exception is
  // thrown.
  std::error_code ec;
  fs::directory_iterator it(p, ec);
  return !ec && it != fs::directory_iterator();
}

}  // namespace

std::string expand_tilde(const std::string& path) { return calvorine_machine::store::paths::expand_tilde(path); }

std::expected<InitReport, StoreError> init_repo(const std::string& input) {
  const std::string expanded = expand_tilde(trim(input));
  // Emptiness is tested first because front() on an empty string is undefined. "~bob/x" is not
  // expanded, so it is refused here.
  if (expanded.empty() || expanded.front() != '/') {
    return std::unexpected(StoreError::other(std::string(texts::kUseAbsolutePath)));
  }
  return calvorine_machine::git::init_repo(expanded);
}

RepoPathCheck check_repo_path(const std::string& input) {
  RepoPathCheck check;
  check.input = trim(input);
  check.path = expand_tilde(check.input);
  // Returns a copy of the check with the path as it stands at that moment: early verdicts carry
  // the expanded text, later ones the resolved folder.
  auto verdict = [&](std::string status, std::optional<std::string> message, bool occupied = false) {
    check.status = std::move(status);
    check.message = std::move(message);
    check.occupied = occupied;
    return check;
  };
  if (check.path.empty() || check.path.front() != '/') {
    return verdict("error", "Use an absolute path (starting with / or ~).");
  }
  std::error_code ec;
  // A missing path is no error: it gives false with ec clear, and the checks go on towards
  // "needsInit".
  const bool exists = fs::exists(check.path, ec);
  // No privacy settings stand between the program and a folder here; the system's own reason does.
  if (ec) return verdict("error", "Cannot access this folder (" + ec.message() + ").");
  if (exists && !fs::is_directory(check.path, ec)) return verdict("error", "That is a file, not a folder.");
  // A link is judged, and named, by the folder it leads to.
  if (auto canonical = fs::canonical(check.path, ec); !ec) check.path = git::lossy_utf8(canonical.string());

  // Existence is enough, because in a linked worktree .git is a file rather than a folder.
  std::error_code probe;
  if (exists && fs::exists(fs::path(check.path) / ".git", probe) && !probe) {
    // Asked before the refusals, so a repository with history is accepted even where initialising
    // would be refused.
    if (git::has_commits(check.path)) return verdict("ready", std::nullopt);
    if (auto refusal = git::refuse_to_init(check.path)) return verdict("error", std::move(*refusal));
    return verdict("needsCommit",
                   "A git repository with no commits yet \u2014 a task can't cut a branch from it. Calvorine can make "
                   "the initial commit.",
                   folder_has_entries(check.path));
  }
  // The refusals initialising would give, told before the person asks for it.
  if (auto refusal = git::refuse_to_init(check.path)) return verdict("error", std::move(*refusal));
  // Reached only when no .git was found in the folder itself, so a repository with its own .git
  // inside another one is not called nested.
  if (auto top = git::enclosing_repo(check.path)) {
    return verdict("nested", "This sits inside the git repository at " + *top +
                                 ". Bind that repository instead, or pick a folder outside it.");
  }
  if (!exists) {
    return verdict("needsInit",
                   "This folder doesn't exist yet. Calvorine can create it and initialize a git repository in it.");
  }
  if (folder_has_entries(check.path)) {
    return verdict("needsInit",
                   "Not a git repository yet. Calvorine can initialize one here and commit what's already in the folder.",
                   true);
  }
  return verdict("needsInit", "An empty folder. Calvorine can initialize a git repository in it.");
}

std::vector<RepoPathCheck> check_repo_paths(const std::vector<std::string>& paths) {
  std::vector<RepoPathCheck> out;
  out.reserve(paths.size());
  for (const auto& p : paths) {
    // Blank entries are dropped, so results can be fewer than the paths given; match them by their
    // input text, not by position.
    if (trim(p).empty()) continue;
    out.push_back(check_repo_path(p));
  }
  return out;
}

}  // namespace calvorine_lib::commands
