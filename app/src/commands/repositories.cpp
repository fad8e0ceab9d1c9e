/*
 * Checks folders a user enters as repositories and turns a folder into one that can be worked on.
 * The check changes nothing and sorts a path into ready, needsInit, needsCommit, nested or error.
 * The init creates what is lacking, from the folder to the first commit, and reports the outcome.
 * Both trim the input, expand the tilde, demand an absolute path, and run git through the same
 * small helpers.
 */
#include "commands/repositories.h"

#include "agent/git/runner.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "commands/texts_links.h"
#include "json/record.h"
#include "process/run.h"
#include "store/data_paths.h"

namespace calvorine_core::json {
template <>
constexpr auto record<calvorine_lib::commands::InitReport> =
    record_def("InitReport", field("path", &calvorine_lib::commands::InitReport::path),
               field("branch", &calvorine_lib::commands::InitReport::branch),
               field("files", &calvorine_lib::commands::InitReport::files),
               field("createdFolder", &calvorine_lib::commands::InitReport::created_folder),
               field("existingRepo", &calvorine_lib::commands::InitReport::existing_repo));
template <>
constexpr auto record<calvorine_lib::commands::RepoPathCheck> =
    record_def("RepoPathCheck", field("input", &calvorine_lib::commands::RepoPathCheck::input),
               field("path", &calvorine_lib::commands::RepoPathCheck::path),
               field("status", &calvorine_lib::commands::RepoPathCheck::status),
               field("message", &calvorine_lib::commands::RepoPathCheck::message),
               field("occupied", &calvorine_lib::commands::RepoPathCheck::occupied));
}  // namespace calvorine_core::json

namespace calvorine_lib::commands {

CALVORINE_JSON_RECORD_IMPL(InitReport)
CALVORINE_JSON_RECORD_IMPL(RepoPathCheck)

namespace fs = std::filesystem;
using calvorine_core::store::StoreError;

namespace {

// Both ends are inclusive positions, hence the + 1: " a b " has its first kept character at 1 and
// its last at 3, so 3 characters remain. Text of blanks alone returns early, before the
// subtraction.
std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// git in `dir`; every path reaches it as the working directory, never as an argument.
process::Result<process::Output> git(const std::string& dir, std::vector<std::string> args) {
  calvorine_machine::agent::git::GitOptions options;
  options.network = true;
  // Bounds each git call, so one that hangs comes back as an error.
  options.timeout = std::chrono::seconds(60);
  auto ran = calvorine_machine::agent::git::git_run(dir, args, options);
  // An error here means git gave no output to judge; a run that exits with a failure code is still
  // a value, so callers test success() too.
  if (!ran) return std::unexpected(process::RunError(ran.error().display()));
  return std::move(*ran);
}

bool git_ok(const std::string& dir, std::vector<std::string> args) {
  auto out = git(dir, std::move(args));
  return out && out->success();
}

// A failed command and one that prints nothing both give an empty string, so it suits questions
// where the two mean the same, such as an unset config key.
std::string git_text(const std::string& dir, std::vector<std::string> args) {
  auto out = git(dir, std::move(args));
  if (!out || !out->success()) return {};
  return trim(out->out);
}

// A folder that cannot be opened counts as having no entries.
bool folder_has_entries(const fs::path& p) {
  std::error_code ec;
  fs::directory_iterator it(p, ec);
  return !ec && it != fs::directory_iterator();
}

// Takes git's stderr, or its stdout when stderr is empty, since some git refusals are printed
// there.
StoreError git_failure(std::string_view step, const process::Result<process::Output>& out) {
  if (!out) return StoreError::other("git " + std::string(step) + " failed: " + out.error().message());
  return StoreError::other("git " + std::string(step) + " failed: " + trim(out->err.empty() ? out->out : out->err));
}

}  // namespace

std::string expand_tilde(const std::string& path) { return calvorine_machine::store::paths::expand_tilde(path); }

// Each step is skipped when its result is already there, so an existing repository with commits is
// only reported on. A failure returns at once and leaves earlier steps in place, for example a
// created folder without a repository.
std::expected<InitReport, StoreError> init_repo(const std::string& input) {
  const std::string expanded = expand_tilde(trim(input));
  if (expanded.empty() || expanded.front() != '/') {
    return std::unexpected(StoreError::other(std::string(texts::kUseAbsolutePath)));
  }
  InitReport report;
  // Resolves "." and ".." by text alone, without following links: "/work/a/../b/" becomes
  // "/work/b/", and the next line drops the last slash. The root "/" keeps its slash.
  report.path = fs::path(expanded).lexically_normal().string();
  if (report.path.size() > 1 && report.path.back() == '/') report.path.pop_back();
  std::error_code ec;
  if (!fs::exists(report.path, ec)) {
    if (!fs::create_directories(report.path, ec) || ec) return std::unexpected(StoreError::io(ec));
    report.created_folder = true;
  } else if (!fs::is_directory(report.path, ec)) {
    return std::unexpected(StoreError::other(report.path + " is a file, not a folder"));
  }
  // A .git file counts as well as a folder, so linked worktrees and submodules are taken as
  // existing repositories.
  report.existing_repo = fs::exists(fs::path(report.path) / ".git", ec);
  if (!report.existing_repo) {
    auto init = git(report.path, {"init", "--initial-branch=main"});
    if (!init || !init->success()) return std::unexpected(git_failure("init", init));
  }
  // Fails for a repository just made and for an existing one without commits, so both get a first
  // commit.
  if (!git_ok(report.path, {"rev-parse", "--verify", "--quiet", "HEAD"})) {
    // A first commit of whatever the folder holds, so the repository has a base to branch from.
    auto add = git(report.path, {"add", "--all"});
    if (!add || !add->success()) return std::unexpected(git_failure("add", add));
    // --allow-empty lets an empty folder get its commit, and --no-verify keeps commit hooks from
    // stopping it.
    std::vector<std::string> commit = {"commit", "--allow-empty", "--no-verify", "-m", "Initial commit"};
    if (git_text(report.path, {"config", "user.email"}).empty()) {
      // Git reads -c only before the subcommand, hence the insert at the front. It holds for this
      // one run and leaves the user's configuration untouched.
      commit.insert(commit.begin(), {"-c", "user.name=Calvorine", "-c", "user.email=calvorine@localhost"});
    }
    auto made = git(report.path, commit);
    if (!made || !made->success()) return std::unexpected(git_failure("commit", made));
  }
  // Empty when HEAD is detached, since it then names no branch.
  report.branch = git_text(report.path, {"symbolic-ref", "--short", "HEAD"});
  const std::string listed = git_text(report.path, {"ls-files"});
  // Counts the line starts: "a\nb" has them at 0 and 2, giving 2 files, and an empty listing gives
  // none. Untracked files are not listed.
  for (std::size_t i = 0; i < listed.size(); ++i) {
    if (i == 0 || listed[i - 1] == '\n') ++report.files;
  }
  return report;
}

// The order matters: existence and type come before any git call, which needs a folder to run in,
// and a .git entry in the folder itself is looked for before asking about an enclosing repository.
RepoPathCheck check_repo_path(const std::string& input) {
  RepoPathCheck check;
  check.input = input;
  check.path = expand_tilde(trim(input));
  auto fail = [&](std::string status, std::string message) {
    check.status = std::move(status);
    check.message = std::move(message);
    return check;
  };
  if (check.path.empty()) return fail("error", "enter the folder of a repository");
  if (check.path.front() != '/') return fail("error", std::string(texts::kUseAbsolutePath));
  std::error_code ec;
  const bool exists = fs::exists(check.path, ec);
  // A missing path is not an error to exists(), so this catches real failures such as a folder
  // that may not be read.
  if (ec) return fail("error", texts::cannot_read(check.path, ec.message()));
  if (!exists) return fail("needsInit", "this folder does not exist yet \u2014 it can be created as a new repository");
  if (!fs::is_directory(check.path, ec)) return fail("error", "this is a file, not a folder");
  check.occupied = folder_has_entries(check.path);
  if (fs::exists(fs::path(check.path) / ".git", ec)) {
    if (git_ok(check.path, {"rev-parse", "--verify", "--quiet", "HEAD"})) {
      check.status = "ready";
      return check;
    }
    return fail("needsCommit", "this repository has no commits yet \u2014 make a first commit to work on it");
  }
  // Git searches upward from the folder, so an answer here, with no .git in the folder itself,
  // means a parent folder holds the repository.
  const std::string top = git_text(check.path, {"rev-parse", "--show-toplevel"});
  if (!top.empty()) return fail("nested", "this folder lies inside the repository " + top + " \u2014 choose that folder instead");
  return fail("needsInit", "this folder is not a git repository yet");
}

// One result per input, in the same order and with duplicates kept.
std::vector<RepoPathCheck> check_repo_paths(const std::vector<std::string>& paths) {
  std::vector<RepoPathCheck> out;
  out.reserve(paths.size());
  for (const auto& p : paths) out.push_back(check_repo_path(p));
  return out;
}

}  // namespace calvorine_lib::commands
